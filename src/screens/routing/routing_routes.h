#pragma once

#include <QMetaType>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "stores/diversion_group_edit.h"
#include "ui/typed_route.h"

class DiversionCustomRules;
class RouteRegistry;

// The custom rules checklist. The first run gives no way back and the forward label; without `rules`
// the checklist offers the rules shipped for `region` under the preset title.
struct DiversionRulesCustomSetArgs {
    bool canPop = true;
    bool showBack = true;
    // None: a done icon confirms.
    QString nextText;
    QString region;
    // Empty: the preset title.
    QString title;
    // Switched in place as the user ticks them.
    std::shared_ptr<DiversionCustomRules> rules;
};

// The list of custom diversion groups; the connections monitor passes one field and its value, which
// every editor opened from the list then shows.
struct DiversionGroupCustomArgs {
    std::optional<DiversionGroupCustomEditOptions> options;
};

struct DiversionGroupCustomEditArgs {
    QString groupName;
    DiversionGroupCustomEditOptions options = DiversionGroupCustomEditOptions::allFields();
};

// The DNS server picker's arguments: the servers checked when it opens, those shown but fixed, the most
// that may be checked at once, and the opener's callback for every checkbox change (URL, now checked).
struct DnsSettingsArgs {
    QString title;
    QSet<QString> selectedUrls;
    QSet<QString> disabledUrls;
    int maxCount = 10;
    std::function<void(const QString& url, bool selected)> onChanged;
};

// The routes of the routing-rule and DNS screens and their registration.
struct RoutingRoutes {
    static inline const TypedRoute<DiversionRulesCustomSetArgs> diversionRulesCustomSetScreen{
        QStringLiteral("DiversionRulesCustomSetScreen")};
    static inline const TypedRoute<DiversionGroupCustomArgs> diversionGroupCustomScreen{
        QStringLiteral("DiversionGroupCustomScreen")};
    static inline const TypedRoute<DiversionGroupCustomEditArgs> diversionGroupCustomEditScreen{
        QStringLiteral("DiversionGroupCustomEditScreen")};

    static inline const TypedRoute<> urlTestGroupCustomScreen{QStringLiteral("UrlTestGroupCustomScreen")};
    static inline const TypedRoute<> diversionRuleDetectScreen{QStringLiteral("DiversionRuleDetectScreen")};
    static inline const TypedRoute<> diversionRulesScreen{QStringLiteral("DiversionRulesScreen")};

    static inline const TypedRoute<DnsSettingsArgs> dnsSettingsScreen{QStringLiteral("DnsSettingsScreen")};
    static inline const TypedRoute<> dnsAutoSetupScreen{QStringLiteral("DnsAutoSetupScreen")};

    static void registerRoutes(RouteRegistry& registry);
};

Q_DECLARE_METATYPE(DnsSettingsArgs)
