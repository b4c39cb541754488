#include "reference_routes.h"

#include "reference_list_screen.h"
#include "reference_screen.h"
#include "ui/route_registry.h"

void ReferenceRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(referenceScreen, [](const QVariant& args) { return new ReferenceScreen(args.toString()); });
    registry.add(referenceListScreen, [](const QVariant& args) {
        return new ReferenceListScreen(args.isValid() ? args.toInt() : ReferenceListScreen::kDefaultRows);
    });
}
