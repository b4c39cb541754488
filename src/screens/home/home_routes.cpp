/*
 * Registers the home screen and the server selection, each with a factory that builds a new screen
 * from the pushed arguments.
 */
#include "screens/home/home_routes.h"

#include "screens/home/home_screen.h"
#include "screens/home/server_select_screen.h"
#include "ui/route_registry.h"

void HomeRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(homeScreen, [](const QString& launchUrl) { return new HomeScreen(launchUrl); });
    registry.add(serverSelectScreen,
                 [](const ServerSelectScreenArgs& args) { return new ServerSelectScreen(args); });
}
