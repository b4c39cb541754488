#include "screens/frame/startup_gate.h"

#include <utility>

void StartupGate::arm()
{
    if (!open_ && !cancelled_)
        armed_ = true;
}

void StartupGate::open()
{
    if (open_ || cancelled_)
        return;
    open_ = true;
    settle(true);
}

void StartupGate::cancel()
{
    if (cancelled_)
        return;
    cancelled_ = true;
    settle(false);
}

void StartupGate::settle(bool opened)
{
    // What an action asks for meanwhile no longer waits: the gate has settled.
    const QList<std::function<void(bool)>> queued = std::exchange(queued_, {});
    for (const auto& action : queued)
        action(opened);
}

void StartupGate::reset()
{
    // A request still waiting belongs to a run that is over; its callers' state may be gone, so it is
    // not resumed.
    queued_.clear();
    armed_ = open_ = cancelled_ = false;
}

void StartupGate::run(std::function<void()> action)
{
    if (waiting()) {
        queued_.append([action = std::move(action)](bool opened) {
            if (opened)
                action();
        });
    } else if (!cancelled_) {
        action();
    }
}

void StartupGate::Turn::await_suspend(std::coroutine_handle<> waiter)
{
    gate->queued_.append([this, waiter](bool opened) {
        this->opened = opened;
        waiter.resume();
    });
}

QCoro::Task<bool> StartupGate::passed()
{
    if (!waiting())
        co_return !cancelled_;
    Turn turn{this};
    const bool opened = co_await turn;
    co_return opened;
}
