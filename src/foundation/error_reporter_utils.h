#pragma once

#include <QString>
#include <functional>

// The disk-full road: every failed write passes its error text here.
class ErrorReporterUtils {
public:
    // Shows the disk-full alert; set by the home screen.
    static inline std::function<void()> noSpaceAlertHandler;

    // True when the text reports a full disk ("errno = 112"); the alert is then raised, unless the
    // alert handler itself is the one failing to write.
    static bool tryReportNoSpace(const QString& errorText);

    static void resetForTest();

private:
    static inline bool reporting_ = false;
};
