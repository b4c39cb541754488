#include "foundation/error_reporter_utils.h"

bool ErrorReporterUtils::tryReportNoSpace(const QString& errorText)
{
    if (!errorText.contains(QLatin1String("errno = 112")))
        return false;
    if (!reporting_) {
        reporting_ = true;
        if (noSpaceAlertHandler) {
            try {
                noSpaceAlertHandler();
            } catch (...) {
            }
        }
        reporting_ = false;
    }
    return true;
}

void ErrorReporterUtils::resetForTest()
{
    noSpaceAlertHandler = nullptr;
    reporting_ = false;
}
