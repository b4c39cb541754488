/*
 * Ties route names to factories, so that pushing a typed route can build its screen without the
 * caller knowing the screen's class. A route declared with an argument struct has a factory that
 * takes that struct, and a plain route has one that takes nothing. The option pages whose names
 * begin with GroupScreen get no factory here, as they are opened with their rows in hand.
 */
#include "screens/settings/settings_routes.h"

#include "screens/settings/about_screen.h"
#include "screens/settings/accessibility_screen.h"
#include "screens/settings/builtin_list_screens.h"
#include "screens/settings/file_content_viewer_screen.h"
#include "screens/settings/file_view_screen.h"
#include "screens/settings/hash_string_screen.h"
#include "screens/settings/language_settings_screen.h"
#include "screens/settings/launch_failed_screen.h"
#include "screens/settings/novice_screen.h"
#include "screens/settings/qrcode_screen.h"
#include "screens/settings/region_settings_screen.h"
#include "screens/settings/richtext_view_screen.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/text_to_qrcode_screen.h"
#include "screens/settings/user_agreement_screen.h"
#include "screens/settings/uwp_loopback_exemption_screen.h"
#include "ui/route_registry.h"

void SettingsRoutes::registerRoutes(RouteRegistry& registry)
{
    // The failure is split in two because the constructor takes the parts separately. The lambda's
    // parameter type has to agree with the argument type in the route's declaration.
    registry.add(launchFailedScreen, [](const StartFailure& failure) {
        return new LaunchFailedScreen(failure.reason, failure.detail);
    });
    registry.add(userAgreementScreen, [] { return new UserAgreementScreen; });
    registry.add(languageSettingsScreen, [](const LanguageSettingsArgs& a) {
        return new LanguageSettingsScreen(a.canPop, a.showBack, a.nextText);
    });
    registry.add(accessibilityScreen,
                 [](const AccessibilityArgs& a) { return new AccessibilityScreen(a.nextText); });
    // Here nextText is an optional string settled at the push, while the language page above gets
    // a function it can ask again on a redraw.
    registry.add(regionSettingsScreen, [](const RegionSettingsArgs& a) {
        return new RegionSettingsScreen(a.canPop, a.showBack, a.nextText);
    });
    registry.add(noviceScreen, [] { return new NoviceScreen; });
    registry.add(settingsScreen, [] { return new SettingsScreen; });
    registry.add(aboutScreen, [] { return new AboutScreen; });
    // Registered without a platform test; the settings page decides by
    // AppPlatform::kWindowsFacilities whether to show the row that opens it.
    registry.add(uwpLoopbackExemptionScreen, [] { return new UWPLoopbackExemptionWindowsScreen; });
    registry.add(urlTestSettingsScreen, [] { return new UrlTestSettingsScreen; });
    registry.add(speedTestSettingsScreen, [] { return new SpeedTestSettingsScreen; });
    registry.add(userAgentSettingsScreen, [] { return new UserAgentSettingsScreen; });
    registry.add(qrcodeScreen, [](const QrcodeScreenArgs& a) { return new QrcodeScreen(a); });
    registry.add(fileViewScreen, [](const FileViewScreenArgs& a) { return new FileViewScreen(a); });
    registry.add(richtextViewScreen,
                 [](const RichtextViewScreenArgs& a) { return new RichtextViewScreen(a); });
    registry.add(fileContentViewerScreen, [] { return new FileContentViewerScreen; });
    registry.add(textToQrCodeScreen, [] { return new TextToQrCodeScreen; });
    registry.add(hashStringScreen, [] { return new HashStringScreen; });
}
