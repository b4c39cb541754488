#pragma once

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace test {

namespace detail {

// Sleeps in the event loop until an event arrives or `pollMs` pass, whichever comes first.
// (processEvents with a time limit never sleeps: it would spin a core while the code's timers run.)
inline void waitForEvents(int pollMs)
{
    QTimer poll;
    poll.start(std::max(pollMs, 1));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace detail

// Runs the event loop until `condition` holds or `timeoutMs` passes; answers whether it held. The
// condition is checked after every event and at least every 10 ms, for effects no event announces
// (a file on disk, the end of another process). The default limit is what a loaded machine may need
// (several test runs and builds at once): a condition that holds costs only its own time, and a wait
// for something that must not happen names its own short limit.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        detail::waitForEvents(10);
    }
    return true;
}

// Lets queued calls and zero-time timers run; with `ms`, keeps the event loop running that long.
inline void spin(int ms = 0)
{
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (qint64 left = ms - timer.elapsed(); left > 0; left = ms - timer.elapsed())
        detail::waitForEvents(int(left));
}

// Runs a task to its end on the event loop and answers its value.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

}  // namespace test
