#pragma once

#include <QMetaType>
#include <QString>

#include "ui/typed_route.h"

class RouteRegistry;

// The routes of the option pages (TUN, DNS, diversion, rule sets, sharing, statistics) and their
// registration.
struct OptionsRoutes {
    static inline const TypedRoute<> tunPage{QStringLiteral("GroupScreen:TUN")};
    static inline const TypedRoute<> tunRouteExcludePage{QStringLiteral("GroupScreen:TunRouteExclude")};
    static inline const TypedRoute<> dnsPage{QStringLiteral("GroupScreen:dns")};
    static inline const TypedRoute<> dnsServerPage{QStringLiteral("GroupScreen:server")};
    static inline const TypedRoute<> dnsStaticIpPage{QStringLiteral("GroupScreen:staticIP")};
    // Option pages other areas open by name; each is the page's "GroupScreen:" route. The diversion
    // page and the pages of the local mixed ports, of network sharing and of statistics need nothing
    // from their caller.
    static inline const TypedRoute<> diversionPage{QStringLiteral("GroupScreen:diversion")};
    static inline const TypedRoute<> socksLocalPage{QStringLiteral("GroupScreen:Mixed")};
    static inline const TypedRoute<> netSharePage{QStringLiteral("GroupScreen:networkShare")};
    static inline const TypedRoute<> statisticsPage{QStringLiteral("GroupScreen:statisticsAndAnalysis")};
    // Pages opened only from their own area, with the caller's data in hand.
    static inline const TypedRoute<> chainProxyPage{QStringLiteral("GroupScreen:DeversionChainProxy")};
    static inline const TypedRoute<> proxyFilterPage{QStringLiteral("GroupScreen:ProxyFilter")};
    static inline const TypedRoute<> userAgentPage{QStringLiteral("GroupScreen:UserAgent")};
    static inline const TypedRoute<> ruleSetPage{QStringLiteral("GroupScreen:Rule Set")};
    static inline const TypedRoute<> ruleSetGeoSitePage{QStringLiteral("GroupScreen:rulesetGeoSite")};
    static inline const TypedRoute<> ruleSetGeoIpPage{QStringLiteral("GroupScreen:rulesetGeoIp")};
    static inline const TypedRoute<> ruleSetAclPage{QStringLiteral("GroupScreen:rulesetAcl")};
    static inline const TypedRoute<> ruleSetDirectDownloadPage{
        QStringLiteral("GroupScreen:rulesetDirectDownlad")};

    static void registerRoutes(RouteRegistry& registry);
};
