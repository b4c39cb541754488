#pragma once

#include <QString>

class RouteRegistry;

// The routes the frame itself knows: the root page of a successful start, and every area's pages.
struct AppRoutes {
    // The root page after a successful start; its argument is the launch link (text).
    static inline const QString homeScreen = QStringLiteral("HomeScreen");

    // Every screen area's routes, then the frame's stand-in for a home screen when no area gave one.
    static void registerRoutes(RouteRegistry& registry);
};
