#include "screens/settings/settings_routes.h"

#include "screens/settings/launch_failed_screen.h"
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
}
