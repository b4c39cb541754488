#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// Runs asynchronous tasks with at most five in flight and reports progress when the first task starts
// and after each completion. Driven by short timers on the event loop, not by threads. A task is a plain
// value compared by equality; its work is the caller's handler, whose task completes with that value.
//
// A progress report is (task, remaining, total, started, finished): remaining counts the pending, ready
// and active tasks; total is the size of all four lists when the pass that started the task began;
// started is set only when the very first task starts; finished only on the completion after which
// nothing is pending, ready or active.
template <typename T>
class ParallelTaskQueue {
public:
    using TaskHandler = std::function<QCoro::Task<T>(T)>;
    using ProgressHandler =
        std::function<void(const T& task, int remaining, int total, bool started, bool finished)>;

    ParallelTaskQueue(TaskHandler onTask, ProgressHandler onProgress, QList<T> tasks = {})
        : onTask_(std::move(onTask)), onProgress_(std::move(onProgress)), pending_(std::move(tasks))
    {
    }
    ParallelTaskQueue(const ParallelTaskQueue&) = delete;
    ParallelTaskQueue& operator=(const ParallelTaskQueue&) = delete;

    // Appends to the pending tasks; starts nothing.
    void addTasks(const QList<T>& tasks) { pending_ += tasks; }

    // False, doing nothing, when there is no handler or nothing pending, or the queue was cancelled.
    // While tasks are active, the next completion refills the free slots.
    bool run()
    {
        if (!onTask_ || pending_.isEmpty() || maxConcurrent_ < 1 || cancelled_)
            return false;
        if (active_.isEmpty())
            schedulePass(0);
        return true;
    }

    bool running(const T& task) const { return active_.contains(task); }

    // Stops all scheduling; a pass 10 ms later empties every list. Running handlers still complete and
    // report. A cancelled queue is not reused.
    void cancel()
    {
        cancelled_ = true;
        schedulePass(10);
    }

    bool cancelled() const { return cancelled_; }
    bool busy() const { return busy_; }
    int maxConcurrent() const { return maxConcurrent_; }
    const QList<T>& pending() const { return pending_; }
    const QList<T>& ready() const { return ready_; }
    const QList<T>& active() const { return active_; }
    const QList<T>& done() const { return done_; }

private:
    void schedulePass(int ms)
    {
        QTimer::singleShot(ms, &timerContext_, [this] { pass(); });
    }

    int remaining() const { return int(pending_.size() + ready_.size() + active_.size()); }

    void pass()
    {
        if (busy_) {
            schedulePass(100);
            return;
        }
        if (cancelled_) {
            pending_.clear();
            ready_.clear();
            active_.clear();
            done_.clear();
            return;
        }
        busy_ = true;
        while (!pending_.isEmpty() && ready_.size() + active_.size() < maxConcurrent_)
            ready_.append(pending_.takeFirst());
        const int total = int(pending_.size() + ready_.size() + active_.size() + done_.size());
        const QList<T> snapshot = ready_;
        for (const T& task : snapshot) {
            if (active_.contains(task))
                continue;  // the same value queued twice waits until the first one completes
            if (active_.isEmpty() && done_.isEmpty() && onProgress_)
                onProgress_(task, remaining(), total, true, false);
            active_.append(task);
            ready_.removeOne(task);
            drive(alive_, this, onTask_(task), task, total);
        }
        busy_ = false;
    }

    static QCoro::Task<> drive(std::weak_ptr<char> alive, ParallelTaskQueue* self, QCoro::Task<T> work,
                               T task, int total)
    {
        T value = task;
        try {
            value = co_await std::move(work);
        } catch (...) {
            // Handlers catch their own errors; one that fails anyway counts as completed.
        }
        if (!alive.expired())
            self->complete(value, total);
    }

    void complete(const T& value, int total)
    {
        done_.append(value);
        active_.removeOne(value);
        const bool finished = pending_.isEmpty() && ready_.isEmpty() && active_.isEmpty();
        if (onProgress_)
            onProgress_(value, remaining(), total, false, finished);
        schedulePass(10);
    }

    TaskHandler onTask_;
    ProgressHandler onProgress_;
    bool cancelled_ = false;
    bool busy_ = false;
    QList<T> pending_;
    QList<T> ready_;
    QList<T> active_;
    QList<T> done_;
    int maxConcurrent_ = 5;
    QObject timerContext_;  // pending timers die with the queue
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};
