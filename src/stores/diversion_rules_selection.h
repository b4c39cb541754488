#pragma once

#include "stores/diversion_group_config.h"
#include "stores/proxy_config.h"
#include "stores/server_use.h"

#include <QString>
#include <QStringList>

// What a diversion group leads to: the server (a profile's or a pseudo-server; the none server when
// nothing usable is chosen), the label shown for a pseudo choice, and the DNS servers chosen.
struct DiversionRuleSelection {
    ProxyConfigPtr server;
    QString label;
    QStringList dnsServers;
};

// The outbound and DNS choices of the diversion groups, kept in the selection store.
class DiversionRulesSelection {
public:
    // The first choice of `group`: the same group id and, except for the final rule, the same name.
    static DiversionGroupSettingPtr settingOf(const DiversionRulesGroup& group);
    // A choice whose profile is disabled or whose server is gone reads as none (the final rule: the
    // current selection); it stays stored.
    static DiversionRuleSelection getSelected(const DiversionRulesGroup& group);
    // Picking the stored choice again, or none with `deleteIfSelectNone`, removes the choice; anything
    // else is stored (DNS servers kept). Marks the servers changed.
    static void setRuleSelected(const DiversionRulesGroup& group, const ProxyConfig& picked,
                                bool deleteIfSelectNone);
    static void setDnsSelected(const DiversionRulesGroup& group, const QStringList& dnsServers);
};
