#include "screens/profiles/profiles_routes.h"

#include "screens/profiles/add_profile_by_link_screen.h"
#include "ui/route_registry.h"

void ProfilesRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(addProfileByLinkOrContentScreen,
                 [](const AddProfileByLinkArgs& args) { return new AddProfileByLinkOrContentScreen(args); });
}
