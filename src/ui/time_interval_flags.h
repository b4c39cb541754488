#pragma once

// Which units a duration picker offers, largest first, and whether it offers turning the value off.
struct TimeIntervalFlags {
    bool showDays = false;
    bool showHours = false;
    bool showMinutes = false;
    bool showSeconds = false;
    bool showMilliseconds = false;
    bool showDisable = false;
};
