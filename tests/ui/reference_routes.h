#pragma once

#include <QString>

#include "ui/typed_route.h"

class RouteRegistry;

// The reference area's routes and its one registration call, the shape every screen area copies: each
// route is a typed constant here (what it is opened with, what it answers), registration and pushes use
// the constants, and the program calls registerRoutes() at start.
struct ReferenceRoutes {
    // Opened with the page's title; answers a text.
    static inline const TypedRoute<QString, QString> referenceScreen{QStringLiteral("ReferenceScreen")};
    // Opened with the number of rows.
    static inline const TypedRoute<int> referenceListScreen{QStringLiteral("ReferenceListScreen")};

    static void registerRoutes(RouteRegistry& registry);
};
