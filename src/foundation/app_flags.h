#pragma once

// The process-wide change flags. `settingsDirty`, `serverDirty` and `profileUpdated` decide when a
// running core is rebuilt; `windowPaused` stops polls and redraws while the window is hidden.
struct AppFlags {
    static inline bool settingsDirty = false;
    static inline bool serverDirty = false;
    static inline bool profileUpdated = false;
    static inline bool windowPaused = false;

    static void reset()
    {
        settingsDirty = false;
        serverDirty = false;
        profileUpdated = false;
        windowPaused = false;
    }
};
