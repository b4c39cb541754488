#include "screens/outbound/outbound_routes.h"

#include "ui/route_registry.h"

void OutboundRoutes::registerRoutes(RouteRegistry& registry)
{
    // The editor's pages are pushed with the edited outbound in hand (GroupScreen pages under
    // "GroupScreen:<key>", the list and map editors of the option kit); none is built by name.
    Q_UNUSED(registry);
}
