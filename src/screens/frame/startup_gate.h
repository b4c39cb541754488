#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <coroutine>
#include <functional>

// Holds back what needs the finished start (a tray connect, another screen's start request) while
// the start is under way: a request then would build from a profile store not loaded yet. Once the
// start has finished they go on in the order they came; on the shut-down road they are dropped. Before
// a start begins (or when it never does, as after a failed start check) nothing waits.
class StartupGate {
public:
    // The start has begun: requests wait from now on.
    void arm();
    // The start has finished: the waiting requests go on, in their order.
    void open();
    // The program is leaving: waiting requests are dropped, and none waits any more.
    void cancel();
    // Neither armed nor open, and what still waits is forgotten (tests).
    void reset();

    bool waiting() const { return armed_ && !open_ && !cancelled_; }
    // Runs `action` now, or once the start has finished.
    void run(std::function<void()> action);
    // True at once when nothing waits; otherwise true once the start has finished and false when the
    // program leaves first.
    QCoro::Task<bool> passed();

private:
    // Takes its turn among the queued actions, so an awaited request keeps its place in the order.
    struct Turn {
        StartupGate* gate;
        bool opened = false;
        bool await_ready() const noexcept { return !gate->waiting(); }
        void await_suspend(std::coroutine_handle<> waiter);
        bool await_resume() const noexcept { return opened || (!gate->waiting() && !gate->cancelled_); }
    };
    // Each is called once: with true when the start finished, false when the program leaves first.
    void settle(bool opened);

    bool armed_ = false;
    bool open_ = false;
    bool cancelled_ = false;
    QList<std::function<void(bool opened)>> queued_;
};
