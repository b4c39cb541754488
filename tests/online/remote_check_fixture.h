#pragma once

#include <gtest/gtest.h>
#include <QList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_platform.h"
#include "foundation/clock.h"
#include "online/remote_check.h"
#include "support/http_stub_server.h"
#include "support/reset_all_state.h"
#include "support/temp_profile_dir.h"

namespace test {

using namespace std::chrono_literals;

// The remote checks' timers as a list the test reads and runs by hand.
struct TimerEntry {
    std::chrono::milliseconds delay;
    bool repeating;
    std::function<void()> fn;
};

class RecordingTimers : public RemoteCheckTimers {
public:
    explicit RecordingTimers(std::vector<TimerEntry>* entries) : entries_(entries) {}
    void once(Delay delay, std::function<void()> fn) override
    {
        entries_->push_back({delay, false, std::move(fn)});
    }
    void every(Delay period, std::function<void()> fn) override
    {
        entries_->push_back({period, true, std::move(fn)});
    }

private:
    std::vector<TimerEntry>* entries_;
};

// The plugin with a state the test sets.
class StatePlatform : public VpnServiceChannel {
public:
    explicit StatePlatform(VpnServiceState* state) : state_(state) {}
    VpnServiceState currentState() override { return *state_; }

private:
    VpnServiceState* state_;
};

// A temporary profile directory, recorded timers, a clock the test moves and a core state it sets.
class RemoteCheckFixture : public TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        RemoteCheck::setTimersForTest(std::make_unique<RecordingTimers>(&timers));
        Clock::setSource([this] { return now; });
        ASSERT_TRUE(VpnServicePlatform::setInstance(std::make_unique<StatePlatform>(&coreState)));
    }
    void TearDown() override
    {
        resetAllState();
        TempProfileDir::TearDown();
    }

    // The delays of the pending one-off timers, in the order they were asked for.
    QList<qint64> pendingDelays() const
    {
        QList<qint64> out;
        for (const TimerEntry& e : timers)
            if (!e.repeating)
                out << e.delay.count();
        return out;
    }
    QList<qint64> periods() const
    {
        QList<qint64> out;
        for (const TimerEntry& e : timers)
            if (e.repeating)
                out << e.delay.count();
        return out;
    }
    // Runs and forgets every one-off timer of `delay`; answers how many ran.
    int fire(std::chrono::milliseconds delay)
    {
        std::vector<std::function<void()>> due;
        for (auto it = timers.begin(); it != timers.end();) {
            if (!it->repeating && it->delay == delay) {
                due.push_back(std::move(it->fn));
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& fn : due)
            fn();
        return int(due.size());
    }
    void firePeriodic()
    {
        std::vector<std::function<void()>> due;
        for (const TimerEntry& e : timers)
            if (e.repeating)
                due.push_back(e.fn);
        for (auto& fn : due)
            fn();
    }
    void clearPending()
    {
        timers.erase(
            std::remove_if(timers.begin(), timers.end(), [](const TimerEntry& e) { return !e.repeating; }),
            timers.end());
    }
    void advance(std::chrono::microseconds by) { now.usecSinceEpoch += by.count(); }

    std::vector<TimerEntry> timers;
    // 2026-03-01 10:00:00.000 in a zone two hours east of UTC.
    LocalTime now{1772352000000000LL, 7200};
    VpnServiceState coreState = VpnServiceState::disconnected;
};

// A reply of the stand-in server.
inline StubResponse reply(int status, QByteArray body)
{
    StubResponse r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.body = std::move(body);
    return r;
}

}  // namespace test
