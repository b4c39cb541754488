#pragma once

#include <QString>
#include <functional>
#include <optional>

// The window-state notifier: one paused flag (`AppFlags::windowPaused`) and the listeners called when
// the main window comes back, turns inactive or goes away. A repeated pause or resume fires once.
class AppLifecycleStateNofity {
public:
    using Callback = std::function<void()>;

    static bool windowPaused();

    // Without an id the callback stays until `uninit` (its id is not handed back); with one it is stored
    // (or replaces the one under that id, keeping its place).
    static void onStateResumed(std::optional<int> id, Callback callback);
    static void onStatePaused(int id, Callback callback);
    static void removeStateResumed(int id);
    static void removeStatePaused(int id);

    static void stateResumed(const QString& source);
    static void statePaused(const QString& source);
    static void stateInactive(const QString& source);
    static void stateLaunch(bool launchedAtStartup);
    // The paused flag follows the window's visibility.
    static void updateState(bool windowVisible);

    static void uninit();
    // `uninit` plus a flag that is not paused.
    static void resetForTest();
};
