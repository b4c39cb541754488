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

    static void registerRoutes(RouteRegistry& registry);
};
