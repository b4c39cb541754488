#include "screens/options/options_routes.h"

#include "screens/options/diversion_pages.h"
#include "screens/options/mixed_port_pages.h"
#include "screens/options/net_share_pages.h"
#include "ui/route_registry.h"

void OptionsRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(diversionPage, [] { return DiversionPages::diversionScreen(); });
    registry.add(socksLocalPage, [] { return MixedPortPages::socksLocalScreen(); });
    registry.add(netSharePage, [] { return NetSharePages::netShareScreen(); });
    registry.add(statisticsPage, [] { return NetSharePages::statisticsScreen(); });
}
