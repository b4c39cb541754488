#pragma once

#include <QMetaType>
#include <QSet>
#include <QString>
#include <functional>

#include "ui/typed_route.h"

class RouteRegistry;

// The custom rules checklist as the first run opens it: no way back, the forward label, and the region
// whose rule sets it offers first.
struct DiversionRulesCustomSetArgs {
    bool canPop = true;
    bool showBack = true;
    QString nextText;
    QString region;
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

    static inline const TypedRoute<DnsSettingsArgs> dnsSettingsScreen{QStringLiteral("DnsSettingsScreen")};
    static inline const TypedRoute<> dnsAutoSetupScreen{QStringLiteral("DnsAutoSetupScreen")};

    static void registerRoutes(RouteRegistry& registry);
};

Q_DECLARE_METATYPE(DnsSettingsArgs)
