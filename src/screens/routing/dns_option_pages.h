#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSet>
#include <QString>

#include "settings_kit/group_item.h"
#include "settings_kit/group_screen.h"
#include "stores/setting_config_item_dns.h"
#include "ui/page_context.h"

// The DNS page, its server page (the four server lists and their picker) and its static-IP page. The
// pages edit the live settings at once and set the change flag; apart from the test domain and the
// TTL, which are saved at once, the page that opened them saves the settings.
class DnsOptionPages {
public:
    // The most servers one list may hold through the picker.
    static constexpr int kMaxServersPerList = 10;

    // Open the pages over `context`'s screen and complete when they are closed.
    static QCoro::Task<void> showDns(PageContext context);
    static QCoro::Task<void> onTapDNSServer(PageContext context);
    static QCoro::Task<void> onTapDNSStaticIP(PageContext context);
    // Opens the server picker for one list; completes when the picker is closed.
    static QCoro::Task<void> onTapByType(PageContext context, DNSType type, QString title);

    // The pages as screens, for the routes other areas push by name.
    static GroupScreen* createDnsScreen();
    static GroupScreen* createServerScreen();
    static GroupScreen* createStaticIpScreen();

    // The page providers.
    static QList<GroupItem> dnsGroups(PageContext context, GroupScreen::Refresh refresh);
    static QList<GroupItem> serverGroups(PageContext context, GroupScreen::Refresh refresh);
    static QList<GroupItem> staticIpGroups(PageContext context, GroupScreen::Refresh refresh);

    // The servers the resolver list cannot take: every known server addressed by a host name, since
    // the resolver must be reached without resolving a name first.
    static QSet<QString> resolverUnselectable(const QList<DnsServerEntry>& known);
    // Drops every address that is not a bare IPv4 or IPv6 address, then every entry whose key is not
    // a domain. Entries left without addresses stay.
    static void cleanStaticIps(SettingConfigItemDNS::StaticIps& ips);
};
