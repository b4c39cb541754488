#include "screens/outbound/outbound_routes.h"

#include "ui/route_registry.h"

void OutboundRoutes::registerRoutes(RouteRegistry& registry)
{
    Q_UNUSED(registry);
}
