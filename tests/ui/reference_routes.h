#pragma once

#include <QString>

class RouteRegistry;

// The reference area's route names and its one registration call, the shape every screen area copies:
// names are constants here, pushes use the constants, and the program calls registerRoutes() at start.
struct ReferenceRoutes {
    static inline const QString referenceScreen = QStringLiteral("ReferenceScreen");
    static inline const QString referenceListScreen = QStringLiteral("ReferenceListScreen");

    static void registerRoutes(RouteRegistry& registry);
};
