#pragma once

#include <QMetaType>
#include <QString>

#include "ui/typed_route.h"

class RouteRegistry;

// The routes of the connection, statistics and network-check screens and their registration.
struct MonitorRoutes {
    static void registerRoutes(RouteRegistry& registry);
};
