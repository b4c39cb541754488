#pragma once

#include <functional>

// The program's screen-reader support switch: kept in memory for the run (off at start) and stored
// as the registry value "accessibility" (1 or 0, also in portable mode). Announcements need a page
// and live in the user-interface layer; they read `isAnnouncing`.
class AccessibilityUtils {
public:
    // Tells the host to switch its screen-reader support off (true) or on (false); installed by the
    // application at start.
    using DisabledHook = std::function<void(bool disabled)>;
    static void setAccessibilityDisabledHook(DisabledHook hook);

    static void setAccessibilityEnabled(bool enabled);
    static bool getAccessibilityEnabled();
    // The in-memory switch that announcements follow.
    static bool isAnnouncing();

    // Turns the in-memory switch without the host hook or the registry value.
    static void setAnnouncingForTest(bool on);
    static void resetForTest();
};
