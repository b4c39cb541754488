#include "screens/profiles/profiles_routes.h"

#include "screens/profiles/add_profile_by_link_screen.h"
#include "screens/profiles/my_profiles_merge_screen.h"
#include "screens/profiles/my_profiles_screen.h"
#include "ui/route_registry.h"

void ProfilesRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(addProfileByLinkOrContentScreen,
                 [](const AddProfileByLinkArgs& args) { return new AddProfileByLinkOrContentScreen(args); });
    registry.add(myProfilesScreen, [] { return new MyProfilesScreen; });
    registry.add(myProfilesMergeScreen, [] { return new MyProfilesMergeScreen; });
}
