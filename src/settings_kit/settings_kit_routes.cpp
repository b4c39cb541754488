/*
 * Registers the factory that lets the multi-select screen be opened by route name, built from the
 * caller's request.
 */
#include "settings_kit/settings_kit_routes.h"

#include "settings_kit/multi_select_screen.h"
#include "ui/route_registry.h"

void SettingsKitRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(UiRoutes::multiSelectScreen,
                 [](const MultiSelectRequest& request) { return new MultiSelectScreen(request); });
}
