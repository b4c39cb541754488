/*
 * Holds the timing that the online checks have in common. Triggers and finished fetches put a
 * delayed run of the installed check on one timer set shared by all checks. The check asks isDue,
 * calls begin, fetches and must end with finish, which frees the busy flag and settles the gate
 * for the next isDue. Beside this stand helpers that try a request over several ports and read a
 * JSON document.
 */
#include "online/remote_check.h"

#include <QObject>
#include <QTimer>
#include <utility>

#include "core/vpn_service.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/clock.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "platform/device_identity.h"
#include "stores/setting_manager.h"

namespace {

// Owns every timer it starts: destroying it cancels them all.
class QtRemoteCheckTimers : public RemoteCheckTimers {
public:
    void once(Delay delay, std::function<void()> fn) override
    {
        QTimer::singleShot(delay, &context_, std::move(fn));
    }
    void every(Delay period, std::function<void()> fn) override
    {
        auto* timer = new QTimer(&context_);
        QObject::connect(timer, &QTimer::timeout, &context_, std::move(fn));
        timer->start(period);
    }

private:
    // Receiver of the single shots and parent of the periodic timers, so its end stops both kinds.
    QObject context_;
};

std::unique_ptr<RemoteCheckTimers>& timersSlot()
{
    static std::unique_ptr<RemoteCheckTimers> timers;
    return timers;
}

RemoteCheckTimers& timers()
{
    auto& slot = timersSlot();
    if (!slot)
        slot = std::make_unique<QtRemoteCheckTimers>();
    return *slot;
}

}  // namespace

// ---- RemoteCheck

RemoteCheck::RemoteCheck(Seconds interval) : initialInterval_(interval), interval_(interval), gate_(interval)
{
}

void RemoteCheck::start(std::function<void()> check, std::optional<Seconds> period)
{
    installTriggers(std::move(check), period);
    schedule(firstCheckDelay());
}

void RemoteCheck::installTriggers(std::function<void()> check, std::optional<Seconds> period)
{
    // Set before the return, so a second call swaps the check without adding handlers; its period
    // is ignored.
    check_ = std::move(check);
    if (installed_)
        return;
    installed_ = true;
    VPNService::onEventStateChanged().add([this](VpnServiceState state, const VpnServiceStateMap&) {
        if (state == VpnServiceState::connected)
            schedule(kTriggerDelay);
    });
    AppLifecycleStateNofity::onStateResumed(std::nullopt, [this] { schedule(kTriggerDelay); });
    if (period)
        timers().every(*period, [this] {
            if (check_)
                check_();
        });
}

// Runs are not merged: two triggers within 3 s start the check twice, and it is left to isDue to
// turn down the extra one.
void RemoteCheck::schedule(Delay delay)
{
    timers().once(delay, [this] {
        if (check_)
            check_();
    });
}

QCoro::Task<ReturnResult<QString>> RemoteCheck::getThroughPorts(QString url, HttpPortList ports,
                                                                std::chrono::seconds timeout)
{
    // An empty list still means one attempt, made directly.
    if (ports.isEmpty())
        ports.append(std::nullopt);
    ReturnResult<QString> reply;
    // Each attempt has its own timeout: three silent ports at 10 s take about 30 s.
    for (const std::optional<int>& port : ports) {
        reply = co_await HttpUtils::httpGetRequest(url, port, {}, HttpUtils::Duration(timeout));
        if (!reply.error)
            break;
    }
    co_return reply;
}

std::optional<QString> RemoteCheck::readDocument(
    const QString& body, const std::function<std::optional<QString>(const Json&)>& read,
    const QString& logPrefix)
{
    std::optional<QString> fault;
    QString parseError;
    std::optional<Json> json;
    if (body.isEmpty())
        fault = QStringLiteral("empty document");
    else if (!(json = JsonUtils::parse(body, &parseError)))
        fault = parseError;
    else if (!json->is_object())
        fault = QStringLiteral("root: expected object, found ") + TypeError::kindName(*json);
    else if (auto typeFault = JsonRecord::guard([&] { fault = read(*json); }))
        fault = typeFault;
    // The fault may come from read itself or from a wrong kind that guard reports. In both cases
    // read may have filled part of its target, which the caller must discard.
    if (!fault)
        return std::nullopt;
    Log::i(logPrefix + *fault);
    return logPrefix + *fault;
}

QCoro::Task<bool> RemoteCheck::mayFetchNow()
{
    if (!SettingManager::getConfig().update_when_connected)
        co_return true;
    const bool started = co_await VPNService::getStarted();
    co_return started;
}

void RemoteCheck::later(Delay delay, std::function<void()> fn)
{
    timers().once(delay, std::move(fn));
}

RemoteCheck::Delay RemoteCheck::firstCheckDelay()
{
    return Did::getFirstTime() ? kFirstLaunchDelay : kTriggerDelay;
}

bool RemoteCheck::isDue(const QString& latestCheck) const
{
    if (checking_)
        return false;
    const std::optional<qint64> then = LatestCheckTime::parse(latestCheck);
    if (!then)
        return true;
    const qint64 elapsedUs = Clock::now().usecSinceEpoch - *then;
    // Without this, a clock set back would hold off checks until it had passed the stored time
    // again.
    if (elapsedUs < 0)
        return true;
    // Seconds are cut down: with a 600 s gate, 599.9 s counts as 599 and is not yet due.
    return elapsedUs / 1000000 >= gate_.count();
}

// Call it right after a true isDue, with no await between. Until finish, isDue answers false.
QString RemoteCheck::begin()
{
    checking_ = true;
    return LatestCheckTime::now();
}

void RemoteCheck::succeeded(const EventRegistry<>& listeners, std::optional<Seconds> interval)
{
    // Keeps a reference, so the registry must outlive the 300 ms, as a function static does.
    later(std::chrono::milliseconds(300), [&listeners] { listeners.fire(); });
    finish(Outcome::fetched, interval);
}

void RemoteCheck::finish(Outcome outcome, std::optional<Seconds> interval)
{
    checking_ = false;
    // Taken over whatever the outcome, so even a failed check given an interval changes later
    // gates.
    if (interval)
        interval_ = *interval;
    switch (outcome) {
        case Outcome::fetched:
            gate_ = interval_;
            schedule(gate_);
            break;
        case Outcome::failed:
            gate_ = kFailureGate;
            break;
        case Outcome::unchanged:
            gate_ = interval_;
            break;
        case Outcome::dropped:
            break;
    }
}

void RemoteCheck::setTimersForTest(std::unique_ptr<RemoteCheckTimers> t)
{
    timersSlot() = std::move(t);
}

void RemoteCheck::resetTimersForTest()
{
    timersSlot().reset();
}

void RemoteCheck::resetForTest()
{
    gate_ = interval_ = initialInterval_;
    checking_ = false;
    installed_ = false;
    check_ = nullptr;
}
