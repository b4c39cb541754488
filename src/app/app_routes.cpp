/*
 * Fills the given registry by passing it to the registerRoutes of each screen area in turn,
 * keeping no state of its own; an area's routes reach the registry through its call here, so a new
 * area needs its own line in this list.
 */
#include "app/app_routes.h"

#include "screens/home/home_routes.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/online/online_routes.h"
#include "screens/options/options_routes.h"
#include "screens/outbound/outbound_routes.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/routing/routing_routes.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/settings_kit_routes.h"
#include "ui/route_registry.h"

void AppRoutes::registerRoutes(RouteRegistry& registry)
{
    SettingsKitRoutes::registerRoutes(registry);
    SettingsRoutes::registerRoutes(registry);
    HomeRoutes::registerRoutes(registry);
    ProfilesRoutes::registerRoutes(registry);
    RoutingRoutes::registerRoutes(registry);
    OptionsRoutes::registerRoutes(registry);
    OutboundRoutes::registerRoutes(registry);
    OnlineRoutes::registerRoutes(registry);
    MonitorRoutes::registerRoutes(registry);
}
