/*
 * Checks the version texts built into the program, the comparison of two versions, and the
 * conversion of dates and timestamps to text. Versions are compared part by part as integers when
 * that is possible, and as text otherwise. Dates come out as yyyy-MM-dd, and input that cannot be
 * read gives an empty or absent result, not an exception.
 */
#include <gtest/gtest.h>

#include "foundation/app_version.h"
#include "foundation/date_time_utils.h"

namespace {

TEST(AppUtils, VersionTexts)
{
    EXPECT_EQ(AppUtils::getBuildinVersion(), QString("1.2.20.2308"));
    // Only the last number grows by one, from 2308 to 2309.
    EXPECT_EQ(AppUtils::getNextBuildinVersion(), QString("1.2.20.2309"));
    EXPECT_EQ(AppUtils::getReleaseVersion(), QString("1.2.20+2308"));
    // The start check compares the two exactly.
    EXPECT_EQ(AppUtils::getPackgetVersion(), AppUtils::getBuildinVersion());
    EXPECT_EQ(AppUtils::buildDateTime().toString("yyyy-MM-dd HH:mm:ss"), QString("2026-06-08 10:33:45"));
}

TEST(VersionCompareUtils, CompareVersionTable)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // "1..2" is less than "1.0.2" because its empty part is no integer and sorts before "0" as
    // text. The twenty-digit number does not fit 64 bits, so it too is compared as text, where "9"
    // comes after "1".
    const Case cases[] = {
        {"1.2.20.2308", "1.2.21.1", -1},
        {"1.2.21.1", "1.2.20.2308", 1},
        {"1.2.20.2308", "1.2.20.2308", 0},
        {"1.2.10", "1.2.9", 1},  // as integers, not as text
        {"1.2.20.2308", "1.2.20", 1},
        {"1.2", "1.10.0", 1},     // different part counts: text order
        {"1.02", "1.2", -1},      // equal as integers, different as text
        {"1.2.3b", "1.2.3a", 1},  // a part that is not an integer compares as text
        {"1.2.x", "1.2.10", 1},
        {"1.x.0", "1.x.1", -1},
        {"", "", 0},
        {"", "1", -1},
        {"abc", "abd", -1},
        {"1..2", "1.0.2", -1},
        {"99999999999999999999.1", "1.1", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionCompareUtils::compareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(DateTimeUtils, DatesAndTimestamps)
{
    const QDateTime local(QDate(2026, 6, 8), QTime(10, 33, 45), Qt::LocalTime);
    EXPECT_EQ(DateTimeUtils::dateOnlyString(local), QString("2026-06-08"));
    EXPECT_EQ(DateTimeUtils::dateOnlyString(QDateTime()), QString());
    // Both directions use local time, so the expected day holds in whatever time zone the test
    // runs.
    EXPECT_EQ(DateTimeUtils::millisecondSecondsToDate(local.toMSecsSinceEpoch()), QString("2026-06-08"));
    EXPECT_EQ(DateTimeUtils::millisecondSecondsToDate(8640000000000001LL), std::nullopt);
    // The seconds are cut off, not rounded: 10:33:45 becomes 1033.
    EXPECT_EQ(DateTimeExtension::formatLikeFileNameTimestamp(local), QString("2026-06-08-1033"));

    struct Case {
        const char* text;
        const char* date;
    };
    // 01:00 at +08:00 is 17:00 UTC on the day before, hence 2026-06-07. A day that does not exist,
    // such as 30 February, gives an empty text and is not moved into March.
    const Case cases[] = {
        {"2026-06-08", "2026-06-08"},
        {"2026-06-08 10:33:45", "2026-06-08"},
        {"2026-06-08T10:33:45.123", "2026-06-08"},
        {"20260608", "2026-06-08"},
        {"2026-06-08T01:00:00+08:00", "2026-06-07"},  // a zoned moment is taken in UTC
        {"2026-06-08T23:30:00Z", "2026-06-08"},
        {"2026-02-30", ""},
        {"yesterday", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTimeUtils::dateTimeToDate(c.text), QString(c.date)) << c.text;
}

}  // namespace
