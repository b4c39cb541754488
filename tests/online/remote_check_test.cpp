/*
 * Tests when a remote check may run, what starts it, and how its time is stored as text. The tests
 * work from the fixture's clock, `now`, at 2026-03-01 10:00:00: they turn a moment into text with
 * LatestCheckTime, hand it to isDue, and compare the answer with the gate left by the last finish.
 * No test waits for a real timer. The fixture records the delays that were asked for, and the
 * tests fire them by hand, clearing the pending ones first where only new ones should count.
 */
#include "online/remote_check.h"

#include <gtest/gtest.h>

#include "core/vpn_service.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "online/remote_check_fixture.h"
#include "platform/device_identity.h"

namespace {

using namespace std::chrono_literals;

class LatestCheckTimeTest : public test::RemoteCheckFixture {};

TEST_F(LatestCheckTimeTest, WrittenWithMillisecondsAndMicrosecondsWhenSet)
{
    // Whole milliseconds are written with three digits and anything finer with six: 123000 gives
    // .123, while 1007 gives .001007 with its leading zeros. Each text must parse back to the same
    // microsecond.
    const std::vector<std::pair<qint64, const char*>> cases = {
        {0, "2026-03-01 10:00:00.000"},           {123000, "2026-03-01 10:00:00.123"},
        {123456, "2026-03-01 10:00:00.123456"},   {1007, "2026-03-01 10:00:00.001007"},
        {59999999, "2026-03-01 10:00:59.999999"},
    };
    for (const auto& [usec, text] : cases) {
        LocalTime t = now;
        t.usecSinceEpoch += usec;
        EXPECT_EQ(LatestCheckTime::format(t), text);
        EXPECT_EQ(LatestCheckTime::parse(text), t.usecSinceEpoch) << text;
    }
}

TEST_F(LatestCheckTimeTest, ReadingAcceptsUpToNineFractionDigits)
{
    const qint64 base = now.usecSinceEpoch;
    // Digits past the sixth are cut off, not rounded: .123456789 reads as 123456 microseconds,
    // where rounding would give 123457. Impossible dates, hour 24 and a leading space are refused
    // rather than adjusted.
    const std::vector<std::pair<const char*, std::optional<qint64>>> cases = {
        {"2026-03-01 10:00:00", base},
        {"2026-03-01T10:00:00.5", base + 500000},
        {"2026-03-01 10:00:00.123456789", base + 123456},
        {"2026-03-01 10:00:00.1234567890", std::nullopt},
        {"2026-03-01 10:00:00.", std::nullopt},
        {"2026-02-30 10:00:00.000", std::nullopt},
        {"2026-03-01 24:00:00.000", std::nullopt},
        {"2026-03-01", std::nullopt},
        {" 2026-03-01 10:00:00.000", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& [text, usec] : cases)
        EXPECT_EQ(LatestCheckTime::parse(text), usec) << text;
}

class RemoteCheckTest : public test::RemoteCheckFixture {
protected:
    // A negative count gives a time ahead of the clock: -5 adds 5000000 microseconds.
    QString secondsAgo(qint64 seconds) const
    {
        LocalTime t = now;
        t.usecSinceEpoch -= seconds * 1000000;
        return LatestCheckTime::format(t);
    }
};

TEST_F(RemoteCheckTest, GateAfterSuccessFailureAndClockSetBack)
{
    struct Case {
        const char* name;
        std::optional<RemoteCheck::Outcome> before;  // how an earlier check ended
        qint64 secondsAgo;
        bool due;
    };
    using O = RemoteCheck::Outcome;
    // Reaching the gate exactly counts as due: 3600 s normally, 600 s after a failure. A stored
    // time in the future is also due, since otherwise a clock that was set back would block checks
    // until it caught up.
    const std::vector<Case> cases = {
        {"fresh, just under the interval", std::nullopt, 3599, false},
        {"fresh, the whole interval", std::nullopt, 3600, true},
        {"after a success", O::fetched, 3599, false},
        {"after a failure, under 600 s", O::failed, 599, false},
        {"after a failure, 600 s", O::failed, 600, true},
        {"a dropped check keeps the gate", O::dropped, 3599, false},
        {"a time ahead of the clock", std::nullopt, -5, true},
        {"a time far ahead of the clock", O::fetched, -86400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteCheck check(3600s);
        // Rows without an outcome skip begin and finish, so they test the gate a new check starts
        // with.
        if (c.before) {
            check.begin();
            check.finish(*c.before);
        }
        EXPECT_EQ(check.isDue(secondsAgo(c.secondsAgo)), c.due);
    }

    // A fraction of a second short of the gate is not a whole second more.
    RemoteCheck check(3600s);
    LocalTime t = now;
    // This is 3599.999999 s ago; rounding the age to whole seconds would give 3600 and wrongly
    // open the gate.
    t.usecSinceEpoch -= 3599999999;
    EXPECT_FALSE(check.isDue(LatestCheckTime::format(t)));

    for (const char* unreadable : {"", "garbage"})
        EXPECT_TRUE(check.isDue(unreadable)) << unreadable;
}

TEST_F(RemoteCheckTest, BusyWhileFetchingAndTheIntervalCanChange)
{
    RemoteCheck check(3600s);
    EXPECT_FALSE(check.checking());
    EXPECT_EQ(check.begin(), "2026-03-01 10:00:00.000");
    EXPECT_TRUE(check.checking());
    // Empty text is due when the check is idle, so the false here comes from the check still
    // running.
    EXPECT_FALSE(check.isDue(""));

    check.finish(RemoteCheck::Outcome::fetched, 120s);
    EXPECT_FALSE(check.checking());
    EXPECT_EQ(check.gate(), 120s);
    EXPECT_EQ(pendingDelays(), QList<qint64>{120000});  // the next check after the gate
    check.finish(RemoteCheck::Outcome::failed);
    EXPECT_EQ(check.gate(), 600s);
    EXPECT_EQ(pendingDelays(), QList<qint64>{120000});  // a failure schedules nothing
    // Without a new interval, a success goes back to the 120 s given earlier, not to the 3600 s of
    // the constructor. The failure's 600 s must therefore not overwrite the interval.
    check.finish(RemoteCheck::Outcome::fetched);
    EXPECT_EQ(check.gate(), 120s);
}

TEST_F(RemoteCheckTest, TriggersInstalledOnceRunTheCheck)
{
    int runs = 0;
    RemoteCheck check(3600s);
    // If each install added its own timer, periods() would hold two entries and one periodic tick
    // would run the check twice.
    for (int i = 0; i < 2; ++i)
        check.installTriggers([&] { ++runs; }, RemoteCheck::kPeriod);
    EXPECT_EQ(periods(), QList<qint64>{1800000});
    EXPECT_TRUE(pendingDelays().isEmpty());

    struct Trigger {
        const char* name;
        std::function<void()> fire;
        QList<qint64> scheduled;
    };
    const std::vector<Trigger> triggers = {
        {"connected", [] { VPNService::onEventStateChanged().fire(VpnServiceState::connected, {}); }, {3000}},
        {"other states",
         [] {
             for (auto s : {VpnServiceState::connecting, VpnServiceState::disconnected,
                            VpnServiceState::reasserting, VpnServiceState::disconnecting})
                 VPNService::onEventStateChanged().fire(s, {});
         },
         {}},
        {"window shown again",
         [] {
             AppLifecycleStateNofity::statePaused("test");
             AppLifecycleStateNofity::stateResumed("test");
         },
         {3000}},
    };
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        clearPending();
        t.fire();
        EXPECT_EQ(pendingDelays(), t.scheduled);
        runs = 0;
        fire(3000ms);
        // The number of scheduled delays, one or none, is also the number of runs expected once
        // the 3000 ms timers fire.
        EXPECT_EQ(runs, t.scheduled.size());
    }

    runs = 0;
    firePeriodic();
    EXPECT_EQ(runs, 1);

    // A later install replaces the check but adds no listener or timer.
    int other = 0;
    check.installTriggers([&] { ++other; }, std::nullopt);
    clearPending();
    VPNService::onEventStateChanged().fire(VpnServiceState::connected, {});
    EXPECT_EQ(fire(3000ms), 1);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(periods().size(), 1);
}

TEST_F(RemoteCheckTest, FirstCheckSoonerOnTheFirstLaunch)
{
    EXPECT_EQ(RemoteCheck::firstCheckDelay(), 10ms);  // the device id is made in this run
    // The reset must come between the two expectations: it forgets the id held in memory but
    // leaves the stored one, as a restart would.
    Did::resetForTest();                              // a later run finds the stored id
    EXPECT_EQ(RemoteCheck::firstCheckDelay(), 3000ms);
}

}  // namespace
