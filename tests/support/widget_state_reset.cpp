/*
 * Calls the reset function of one widget layer after another, so that a test starts without what
 * an earlier test in the same process left behind. It keeps no state of its own and returns
 * nothing.
 */
#include "support/widget_state_reset.h"

#include "screens/frame/biz.h"
#include "screens/home/home_screen.h"
#include "screens/home/server_select_screen.h"
#include "screens/online/version_update_screen.h"
#include "screens/profiles/add_profile_by_link_screen.h"
#include "screens/profiles/add_profile_by_scan_qrcode_screen.h"
#include "screens/profiles/my_profiles_screen.h"
#include "screens/profiles/scheme_handler.h"
#include "screens/routing/diversion_group_custom_edit_screen.h"
#include "screens/routing/dns_latency_tests.h"
#include "screens/settings/launch_failed_screen.h"
#include "screens/settings/region_settings_screen.h"
#include "ui/app_route_observer.h"
#include "ui/dialog_utils.h"
#include "ui/group_expansion.h"
#include "ui/screen_reader.h"
#include "ui/subscription_traffic_row.h"
#include "ui/themes.h"

namespace test {

void resetWidgetLayers()
{
    // These two are reached through their shared instance, the rest through static functions. A
    // class that gains state outliving its widgets needs a line in this list, or that state
    // carries over into the next test.
    AppRouteObserver::instance().resetForTest();
    Themes::instance().resetForTest();
    DialogUtils::resetForTest();
    TrafficReload::resetForTest();
    ScreenReader::resetForTest();
    Biz::resetForTest();
    HomeScreen::resetForTest();
    GroupExpansion::resetForTest();
    AddProfileByLinkOrContentScreen::resetForTest();
    AddProfileByScanQrcodeScanScreen::resetForTest();
    SchemeHandler::resetForTest();
    DiversionGroupCustomEditScreen::resetForTest();
    LaunchFailedScreen::resetForTest();
    RegionSettingsScreen::resetForTest();
    DnsLatencyTests::resetForTest();
    VersionUpdateScreen::resetForTest();
}

}  // namespace test
