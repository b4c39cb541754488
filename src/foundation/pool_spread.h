#pragma once

#include <QtGlobal>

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
    // the ordered calls share; neither may throw.
    template <typename Work, typename Then>
    static void spreadInOrder(qsizetype count, qsizetype firstInOrder, const Work& work, const Then& then)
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
            &both);
    }

private:
    using Run = void (*)(const void* context, qsizetype from, qsizetype to);
    using Job = void (*)(const void* context, qsizetype at);
    using Then = bool (*)(const void* context, qsizetype at);
    static void runAll(qsizetype count, Run run, const void* context);
    static void runInOrder(qsizetype count, qsizetype firstInOrder, Job job, Then then, const void* context);
};
