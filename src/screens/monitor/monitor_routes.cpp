#include "screens/monitor/monitor_routes.h"

#include "ui/route_registry.h"

void MonitorRoutes::registerRoutes(RouteRegistry& registry)
{
    Q_UNUSED(registry);
}
