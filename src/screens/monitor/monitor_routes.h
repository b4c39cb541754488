#pragma once

#include <QMetaType>
#include <QString>

#include "screens/monitor/net_connections_filter_screen.h"
#include "screens/monitor/net_connections_screen.h"
#include "ui/typed_route.h"

class RouteRegistry;

// The routes of the connection, statistics and network-check screens and their registration.
struct MonitorRoutes {
    static inline const TypedRoute<NetConnectionsScreenArgs> netConnectionsScreen{
        QStringLiteral("NetConnectionsScreen")};
    // Answers true when the selection should be applied now.
    static inline const TypedRoute<NetConnectionsFilterArgs, bool> netConnectionsFilterScreen{
        QStringLiteral("NetConnectionsFilterScreen")};
    static inline const TypedRoute<> netInterfacesScreen{QStringLiteral("NetInterfacesScreen")};

    static void registerRoutes(RouteRegistry& registry);
};
