/*
 * Turns timers, process exits and actions into tasks with one result type, so that they can
 * compete in a race. Each contender gets a relay that writes to a shared state, where the first
 * result stays and wakes the race.
 */
#include "core/vpn_service/vpn_wait.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <unistd.h>
#include <QTimer>

namespace {

// Holds the state by shared pointer because a losing contender may finish after the race has
// returned.
QCoro::Task<> relay(std::shared_ptr<VpnWaitRaceState> state, QCoro::Task<VpnServiceWaitResult> contender)
{
    VpnServiceWaitResult r = co_await std::move(contender);
    if (state->result)
        co_return;
    state->result = std::move(r);
    // Comes after the result is stored, as the woken race reads it at once.
    Q_EMIT state->decided();
}

}  // namespace

VpnReadinessSignal& VpnReadinessSignal::instance()
{
    static VpnReadinessSignal signal;
    return signal;
}

CoreProcess::CoreProcess()
{
    connect(&process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        exited = true;
        // A core killed by signal 9 gives -9, while a normal exit with 9 stays 9.
        exitCode = status == QProcess::CrashExit ? -code : code;
        Q_EMIT ended();
    });
}

CoreProcess::~CoreProcess()
{
    if (starterPipe >= 0)
        ::close(starterPipe);
}

void CoreProcess::kill()
{
    if (process.state() != QProcess::NotRunning)
        process.kill();
}

std::shared_ptr<CoreProcess> makeCoreProcess()
{
    return std::shared_ptr<CoreProcess>(new CoreProcess, [](CoreProcess* p) {
        // Dropping the last reference therefore also ends a core that still runs.
        p->kill();
        p->deleteLater();
    });
}

QCoro::Task<VpnServiceWaitResult> VpnWait::waitTimeout(std::chrono::milliseconds duration)
{
    // A coarse timer may fire up to 5 % early, which would cut a stop's 8 s short.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(&timer, &QTimer::timeout);
    co_return VpnServiceWaitResult::timeout();
}

QCoro::Task<VpnServiceWaitResult> VpnWait::wait(Action action, std::chrono::milliseconds duration)
{
    // The action lives in this coroutine's frame, so its captures last until its task is done.
    co_return co_await action(duration);
}

QCoro::Task<VpnServiceWaitResult> VpnWait::waitProcessExit(std::shared_ptr<CoreProcess> process)
{
    // A process that has already ended emits no second signal, so waiting for one would never
    // finish.
    if (!process->exited)
        co_await qCoro(process.get(), &CoreProcess::ended);
    co_return VpnServiceWaitResult{VpnServiceWaitType::processExit, std::nullopt,
                                   QString::number(process->exitCode)};
}

QCoro::Task<VpnServiceWaitResult> VpnWait::race(std::vector<QCoro::Task<VpnServiceWaitResult>> contenders)
{
    auto state = std::make_shared<VpnWaitRaceState>();
    // The returned task is dropped on purpose: the relay has already started and runs on by
    // itself.
    for (auto& c : contenders)
        relay(state, std::move(c));
    // A contender that finishes immediately decides the race inside the loop, before anything
    // listens for the signal.
    if (!state->result)
        co_await qCoro(state.get(), &VpnWaitRaceState::decided);
    co_return *state->result;
}
