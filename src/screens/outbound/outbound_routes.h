#pragma once

#include <QMetaType>
#include <QString>

#include "ui/typed_route.h"

class RouteRegistry;

// The routes of the outbound editor's pages and their registration.
struct OutboundRoutes {
    static void registerRoutes(RouteRegistry& registry);
};
