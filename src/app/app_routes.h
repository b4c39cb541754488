#pragma once

class RouteRegistry;

// Every screen area's routes, registered once at start; the frame's two root pages are among them
// (HomeRoutes::homeScreen after a successful start, SettingsRoutes::launchFailedScreen otherwise).
struct AppRoutes {
    static void registerRoutes(RouteRegistry& registry);
};
