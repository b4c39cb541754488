#pragma once

#include <functional>

// Hides the main window a moment after a connect, disconnect or reconnect asked for in the
// background. The window lives above this layer: the application installs the hook that hides it.
class MoveToBackgroundUtils {
public:
    static constexpr int kDelayMs = 300;

    static void setHideWindowHook(std::function<void()> hook);
    // Returns at once; the window hides `kDelayMs` later (nothing happens without a hook).
    static void moveToBackground();

    // Forgets the hook and cancels a pending hide.
    static void resetForTest();
};
