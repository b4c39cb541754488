#pragma once

#include <QMetaType>
#include <QString>

#include "ui/typed_route.h"

class RouteRegistry;

// The routes of the option pages (TUN, DNS, diversion, rule sets, sharing, statistics) and their
// registration.
struct OptionsRoutes {
    static void registerRoutes(RouteRegistry& registry);
};
