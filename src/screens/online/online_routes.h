#pragma once

#include <QMetaType>
#include <QString>

#include "ui/typed_route.h"

class RouteRegistry;

// The routes of the backup, sync and online-service screens and their registration.
struct OnlineRoutes {
    static inline const TypedRoute<> versionUpdateScreen{QStringLiteral("VersionUpdateScreen")};
    static void registerRoutes(RouteRegistry& registry);
};
