/*
 * Ties the routes of the profile screens to factories that build the page when a route is opened.
 * A route with an argument type passes its argument to the factory, as the add-by-link and edit
 * screens show; the others build their screen from nothing. A route has to be registered here
 * before a navigator can open it by name.
 */
#include "screens/profiles/profiles_routes.h"

#include "i18n/translations.h"
#include "screens/profiles/add_profile_by_import_from_file_screen.h"
#include "screens/profiles/add_profile_by_link_screen.h"
#include "screens/profiles/add_profile_by_scan_qrcode_screen.h"
#include "screens/profiles/add_profile_page.h"
#include "screens/profiles/my_profiles_edit_screen.h"
#include "screens/profiles/my_profiles_merge_screen.h"
#include "screens/profiles/my_profiles_screen.h"
#include "settings_kit/group_screen.h"
#include "ui/route_registry.h"

void ProfilesRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(addProfileByLinkOrContentScreen,
                 [](const AddProfileByLinkArgs& args) { return new AddProfileByLinkOrContentScreen(args); });
    registry.add(myProfilesScreen, [] { return new MyProfilesScreen; });
    registry.add(myProfilesMergeScreen, [] { return new MyProfilesMergeScreen; });
    registry.add(myProfilesEditScreen,
                 [](const QString& groupId) { return new MyProfilesEditScreen(groupId); });
    registry.add(addProfileByImportFromFileScreen, [] { return new AddProfileByImportFromFileScreen; });
    registry.add(addProfileByScanQrcodeScanScreen, [] { return new AddProfileByScanQrcodeScanScreen; });
    // The state is made once per opening of the page and captured by the provider, so groups built
    // again on a refresh keep working on the same state.
    registry.add(addProfilePage, []() -> LasyRenderingState* {
        auto state = AddProfilePage::openingState();
        GroupScreen::Provider provider = [state](PageContext context, GroupScreen::Refresh) {
            return AddProfilePage::groups(context, state);
        };
        return new GroupScreen(PageContext().texts()->meta.addProfile(), provider);
    });
}
