#include "screens/online/online_routes.h"

#include "ui/route_registry.h"

void OnlineRoutes::registerRoutes(RouteRegistry& registry)
{
    Q_UNUSED(registry);
}
