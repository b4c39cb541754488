#pragma once

#include <QtGlobal>

// Work cut into runs of consecutive indexes and done on the calling thread together with whatever
// threads of the global pool are idle at that moment. The caller draws runs itself until none are left
// and then waits only for the runs another thread has already begun, never for work still waiting in
// the pool's queue: the spread finishes on a pool of one thread, and when it is called from one of the
// pool's own threads (an import that went to a worker as a whole).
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

private:
    using Run = void (*)(const void* context, qsizetype from, qsizetype to);
    static void runAll(qsizetype count, Run run, const void* context);
};
