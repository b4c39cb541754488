#pragma once

// Points the widget kit at what it shows but does not own: the traffic row's reloads at the profile
// manager, and the alert's FAQ button at the FAQ page. Called once at start, after the lower layers'
// installers; calling it again installs the same.
class UiHooks {
public:
    static void install();
};
