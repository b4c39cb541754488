#include "screens/online/online_routes.h"

#include "screens/online/version_update_screen.h"
#include "ui/route_registry.h"

void OnlineRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(versionUpdateScreen, [] { return new VersionUpdateScreen; });
}
