#include "screens/settings/settings_routes.h"

#include "screens/settings/accessibility_screen.h"
#include "screens/settings/language_settings_screen.h"
#include "screens/settings/launch_failed_screen.h"
#include "screens/settings/novice_screen.h"
#include "screens/settings/region_settings_screen.h"
#include "screens/settings/user_agreement_screen.h"
#include "ui/route_registry.h"

QVariantMap SettingsRoutes::launchFailedArgs(const StartFailure& failure)
{
    return {{QStringLiteral("reason"), int(failure.reason)}, {QStringLiteral("text"), failure.detail}};
}

void SettingsRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(launchFailedScreen, [](const QVariant& args) {
        const QVariantMap map = args.toMap();
        return new LaunchFailedScreen(StartFailedReason(map.value(QStringLiteral("reason")).toInt()),
                                      map.value(QStringLiteral("text")).toString());
    });
    registry.add(userAgreementScreen, [](const QVariant&) { return new UserAgreementScreen; });
    registry.add(languageSettingsScreen, [](const QVariant& args) {
        const auto a = args.value<LanguageSettingsArgs>();
        return new LanguageSettingsScreen(a.canPop, a.showBack, a.nextText);
    });
    // The forward label is the argument itself.
    registry.add(accessibilityScreen,
                 [](const QVariant& args) { return new AccessibilityScreen(args.toString()); });
    registry.add(regionSettingsScreen, [](const QVariant& args) {
        const auto a = args.value<RegionSettingsArgs>();
        return new RegionSettingsScreen(a.canPop, a.showBack, a.nextText);
    });
    registry.add(noviceScreen, [](const QVariant&) { return new NoviceScreen; });
}
