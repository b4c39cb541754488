#include "screens/routing/routing_routes.h"

#include "ui/route_registry.h"

void RoutingRoutes::registerRoutes(RouteRegistry& registry)
{
    Q_UNUSED(registry);
}
