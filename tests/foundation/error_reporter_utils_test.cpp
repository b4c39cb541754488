#include <gtest/gtest.h>

#include "foundation/error_reporter_utils.h"
#include "support/temp_profile_dir.h"

namespace {

class ErrorReporterUtilsTest : public test::TempProfileDir {};

TEST_F(ErrorReporterUtilsTest, OnlyAFullDiskRaisesTheAlertEveryTime)
{
    int alerts = 0;
    ErrorReporterUtils::noSpaceAlertHandler = [&] { ++alerts; };

    EXPECT_FALSE(ErrorReporterUtils::tryReportNoSpace("write x failed: Permission denied"));
    EXPECT_FALSE(ErrorReporterUtils::tryReportNoSpace("errno = 11"));
    EXPECT_EQ(alerts, 0);

    EXPECT_TRUE(
        ErrorReporterUtils::tryReportNoSpace("write x failed: No space left on device (errno = 112)"));
    EXPECT_TRUE(ErrorReporterUtils::tryReportNoSpace("errno = 112"));
    EXPECT_EQ(alerts, 2);

    ErrorReporterUtils::noSpaceAlertHandler = nullptr;
    EXPECT_TRUE(ErrorReporterUtils::tryReportNoSpace("errno = 112"));
}

TEST_F(ErrorReporterUtilsTest, AHandlerThatFailsToWriteDoesNotReenterTheAlert)
{
    int alerts = 0;
    bool innerAnswer = false;
    ErrorReporterUtils::noSpaceAlertHandler = [&] {
        ++alerts;
        innerAnswer = ErrorReporterUtils::tryReportNoSpace("errno = 112");
    };
    EXPECT_TRUE(ErrorReporterUtils::tryReportNoSpace("errno = 112"));
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(innerAnswer);
}

}  // namespace
