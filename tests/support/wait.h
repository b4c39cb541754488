#pragma once

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>

namespace test {

// Runs the event loop until `condition` holds or `timeoutMs` passes; answers whether it held.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Lets queued calls and zero-time timers run.
inline void spin(int ms = 0)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (timer.elapsed() < ms);
}

// Runs a task to its end on the event loop and answers its value.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

}  // namespace test
