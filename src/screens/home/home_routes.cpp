#include "screens/home/home_routes.h"

#include "screens/home/home_screen.h"
#include "screens/home/server_select_screen.h"
#include "ui/route_registry.h"

void HomeRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(homeScreen, [](const QVariant& args) { return new HomeScreen(args.toString()); });
    registry.add(serverSelectScreen, [](const QVariant& args) {
        return new ServerSelectScreen(args.value<ServerSelectScreenArgs>());
    });
}
