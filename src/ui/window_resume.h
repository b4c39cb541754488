#pragma once

#include <QString>
#include <functional>

// The screens' view of the window-state notifier: a callback per key that runs when the window is
// shown again after being paused.
// SEAM: forwards to AppLifecycleStateNofity once the foundation's notifier is on main; until then it
// keeps its own registry, which `stateResumed` drives.
class WindowResume {
public:
    // With a callback: stores it under `key`; without: removes `key`.
    static void onStateResumed(int key, std::function<void()> callback);
    // Clears the paused flag and runs every resume callback (when the window was paused).
    static void stateResumed(const QString& reason);
};
