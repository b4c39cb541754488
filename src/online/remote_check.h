#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/event_registry.h"
#include "foundation/http_utils.h"
#include "foundation/json_utils.h"
#include "online/latest_check_time.h"

// Where the remote checks' delays and periodic timers run. The real one uses Qt timers; tests put in
// one that records what was asked and runs it when they say.
class RemoteCheckTimers {
public:
    using Delay = std::chrono::milliseconds;
    virtual ~RemoteCheckTimers() = default;
    virtual void once(Delay delay, std::function<void()> fn) = 0;
    virtual void every(Delay period, std::function<void()> fn) = 0;
};

// What the remote checks share: a busy flag, a gate over the stored "latest_check" and the triggers
// that start a check (a connected core, the window shown again, a periodic timer). A check asks
// `begin`, fetches, and reports how it ended with `finish`.
class RemoteCheck {
public:
    using Seconds = std::chrono::seconds;
    using Delay = RemoteCheckTimers::Delay;

    static constexpr Seconds kFailureGate{600};
    static constexpr Delay kTriggerDelay{3000};
    static constexpr Delay kFirstLaunchDelay{10};
    static constexpr Seconds kPeriod{1800};

    enum class Outcome {
        fetched,    // the gate back to the interval; the next check after it
        failed,     // the gate shortened; nothing scheduled, a trigger brings the next check
        unchanged,  // the gate back to the interval, but nothing new came: nothing scheduled
        dropped,    // nothing changes but the busy flag
    };

    explicit RemoteCheck(Seconds interval);

    // `installTriggers`, then the first check after `firstCheckDelay`.
    void start(std::function<void()> check, std::optional<Seconds> period);
    // Once per process, whatever the number of calls: 3 s after the core becomes connected and after
    // the window is shown again, and every `period` when one is given, `check` runs.
    void installTriggers(std::function<void()> check, std::optional<Seconds> period);
    // Runs the installed check after `delay`.
    void schedule(Delay delay);
    // GET of `url` through each port in turn (an absent port: directly), until one answers without an
    // error; the last answer otherwise.
    static QCoro::Task<ReturnResult<QString>> getThroughPorts(QString url, HttpPortList ports,
                                                              std::chrono::seconds timeout);
    // A fetched document read whole or not at all: an empty body, one that is no JSON object, a value of
    // the wrong kind or a refusal `read` answers is an error, logged at info level after `logPrefix`.
    static std::optional<QString> readDocument(const QString& body,
                                               const std::function<std::optional<QString>(const Json&)>& read,
                                               const QString& logPrefix);
    // False while the user wants fetches only through a running core and it is not running.
    static QCoro::Task<bool> mayFetchNow();
    // Runs `fn` after `delay` on the checks' timers.
    static void later(Delay delay, std::function<void()> fn);
    // 10 ms on the first launch on this device, else 3 s.
    static Delay firstCheckDelay();

    bool checking() const { return checking_; }
    Seconds gate() const { return gate_; }
    // Not busy, and whole seconds since `latestCheck` not fewer than the gate. A text that does not
    // parse, or a time ahead of the clock (the clock was set back), is due.
    bool isDue(const QString& latestCheck) const;
    // Marks the check busy; answers the time text to store as "latest_check".
    QString begin();
    // A fetched document was taken: `listeners` hear of it 300 ms later, then `finish(fetched)`.
    void succeeded(const EventRegistry<>& listeners, std::optional<Seconds> interval = std::nullopt);
    // Clears the busy flag; `interval` replaces the service's interval for this and later gates.
    void finish(Outcome outcome, std::optional<Seconds> interval = std::nullopt);

    static void setTimersForTest(std::unique_ptr<RemoteCheckTimers> timers);
    // Cancels every pending delay and timer of every check and puts the Qt timers back.
    static void resetTimersForTest();
    // This check's flag, gate and triggers as after construction.
    void resetForTest();

private:
    Seconds initialInterval_;
    Seconds interval_;
    Seconds gate_;
    bool checking_ = false;
    bool installed_ = false;
    std::function<void()> check_;
};
