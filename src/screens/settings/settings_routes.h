#pragma once

#include <QString>
#include <QVariantMap>

#include "screens/frame/start_failed_reason.h"

class RouteRegistry;

// The route names of the settings, about and tool screens.
struct SettingsRoutes {
    static inline const QString launchFailedScreen = QStringLiteral("LaunchFailedScreen");

    // The launch-failed screen's arguments.
    static QVariantMap launchFailedArgs(const StartFailure& failure);

    static void registerRoutes(RouteRegistry& registry);
};
