#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>
#include <optional>
#include <utility>

// Work cut into runs of consecutive indexes and done on the calling thread together with whatever
// threads of the global pool are idle. Helpers are asked for when the spread begins and again after
// every run while runs are left, so a thread that was busy at the start joins once it comes free. The
// caller draws runs itself until none are left and then waits only for the runs another thread has
// already begun, never for work still waiting in the pool's queue: the spread finishes on a pool of
// one thread, and when it is called from one of the pool's own threads (an import that went to a
// worker as a whole).
class PoolSpread {
public:
    // Calls `work(from, to)` over runs that cover [0, count), several runs per thread of the pool so a
    // thread that drew slow entries does not hold up the rest; returns when all are done. `work` may
    // touch only what belongs to the indexes of its run, and must not throw.
    template <typename Work>
    static void spread(qsizetype count, const Work& work)
    {
        runAll(
            count,
            [](const void* context, qsizetype from, qsizetype to) {
                (*static_cast<const Work*>(context))(from, to);
            },
            &work);
    }

    // A pipeline of `count` jobs, each index a run of its own, drawn in increasing order: `work(i)` for
    // every i, on the calling thread and the pool's idle threads as above, and `then(i)` for every i from
    // `firstInOrder` on, in increasing order and one call at a time, as soon as `work` is done for i and
    // for every index from `firstInOrder` up to it, on whichever thread finished the last of those. So
    // the ordered part of each job (appending its outcome where the order matters) is done while later
    // jobs are still worked, and no thread waits for another between jobs. The indexes below
    // `firstInOrder` have no `then`: long jobs of their own that are drawn first. `then` answering false
    // stops the pipeline: no `work` begins after that and no later `then` is called. Returns when every
    // begun `work` and every `then` due are done. `work(i)` may touch only what belongs to i, `then` what
    // the ordered calls share; neither may throw. `alone` keeps the whole pipeline on the calling thread,
    // each job and then its ordered part in turn, for work too small to share.
    template <typename Work, typename Then>
    static void spreadInOrder(qsizetype count, qsizetype firstInOrder, const Work& work, const Then& then,
                              bool alone = false)
    {
        struct Both {
            const Work& work;
            const Then& then;
        };
        const Both both{work, then};
        runInOrder(
            count, firstInOrder,
            [](const void* context, qsizetype i) { static_cast<const Both*>(context)->work(i); },
            [](const void* context, qsizetype i) -> bool {
                return static_cast<const Both*>(context)->then(i);
            },
            &both, alone);
    }

    // The pipeline for an ordered part that waits on the event loop: `work()` makes the next job, none
    // once there is no job left, and `then(job)`, a task on the loop, takes the jobs in the order they
    // were made; a `then` answering false stops the pipeline. With `spread` each job is made on a pool
    // thread while the ordered part of the one before it runs, one job ahead and no more, so what waits
    // for its turn stays small; without, every job is made on the calling thread just before the ordered
    // part of the one before it. A job is let go on the calling thread once its ordered part and the job
    // ahead are both done, and the task ends once the job ahead is done too. While `then` runs, `work`
    // may touch only what belongs to the job it makes; neither may throw. Both are taken by reference:
    // await the task before they go.
    template <typename Job, typename Work, typename Then>
    static QCoro::Task<void> spreadInOrderAwaited(bool spread, const Work& work, const Then& then)
    {
        std::optional<Job> current;
        QCoro::Task<void> first = madeJob(spread, work, current);
        co_await first;
        while (current) {
            std::optional<Job> next;
            QCoro::Task<void> ahead = madeJob(spread, work, next);
            QCoro::Task<bool> joining = then(*current);
            const bool joined = co_await joining;
            co_await ahead;
            if (!joined)
                co_return;
            current = std::move(next);
        }
    }

private:
    template <typename Work, typename Job>
    static QCoro::Task<void> madeJob(bool spread, const Work& work, std::optional<Job>& into)
    {
        // The job is moved into place where it is made: a future would hand out a copy of it.
        const auto make = [&work, &into] { into = work(); };
        if (!spread) {
            make();
            co_return;
        }
        QFuture<void> made = QtConcurrent::run(make);
        co_await made;
    }

    using Run = void (*)(const void* context, qsizetype from, qsizetype to);
    using Job = void (*)(const void* context, qsizetype at);
    using Then = bool (*)(const void* context, qsizetype at);
    static void runAll(qsizetype count, Run run, const void* context);
    static void runInOrder(qsizetype count, qsizetype firstInOrder, Job job, Then then, const void* context,
                           bool alone);
};
