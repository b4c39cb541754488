#include "screens/monitor/monitor_routes.h"

#include "screens/monitor/net_interfaces_screen.h"
#include "ui/route_registry.h"

void MonitorRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(netConnectionsScreen,
                 [](const NetConnectionsScreenArgs& args) { return new NetConnectionsScreen(args); });
    registry.add(netConnectionsFilterScreen,
                 [](const NetConnectionsFilterArgs& args) { return new NetConnectionsFilterScreen(args); });
    registry.add(netInterfacesScreen, [] { return new NetInterfacesScreen; });
}
