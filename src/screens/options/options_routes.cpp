#include "screens/options/options_routes.h"

#include "ui/route_registry.h"

void OptionsRoutes::registerRoutes(RouteRegistry& registry)
{
    Q_UNUSED(registry);
}
