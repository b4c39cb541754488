/*
 * Ties each route constant to a factory that builds a new page from the value given to the push.
 */
#include "reference_routes.h"

#include "reference_list_screen.h"
#include "reference_screen.h"
#include "ui/route_registry.h"

void ReferenceRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(referenceScreen, [](const QString& title) { return new ReferenceScreen(title); });
    registry.add(referenceListScreen, [](int rows) { return new ReferenceListScreen(rows); });
}
