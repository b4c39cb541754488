#include "foundation/pool_spread.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Shared with the helper threads, which may start after the caller is gone: one that starts late finds
// no run left and touches nothing but this.
struct SpreadState {
    qsizetype count = 0;
    qsizetype length = 1;
    qsizetype runs = 0;
    void (*run)(const void*, qsizetype, qsizetype) = nullptr;
    const void* context = nullptr;
    std::atomic<qsizetype> next{0};
    std::mutex mutex;
    std::condition_variable doneChanged;
    qsizetype done = 0;

    // Draws runs until none are left; the number of runs this thread did.
    qsizetype drain()
    {
        qsizetype did = 0;
        for (qsizetype r = next.fetch_add(1); r < runs; r = next.fetch_add(1)) {
            const qsizetype from = r * length;
            run(context, from, std::min(count, from + length));
            ++did;
        }
        return did;
    }

    void finished(qsizetype did)
    {
        if (did == 0)
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        done += did;
        doneChanged.notify_all();
    }
};

}  // namespace

void PoolSpread::runAll(qsizetype count, Run run, const void* context)
{
    if (count < 1)
        return;
    QThreadPool* pool = QThreadPool::globalInstance();
    const qsizetype threads = std::max(1, pool->maxThreadCount());
    if (count < 2 || threads < 2) {
        run(context, 0, count);
        return;
    }
    auto state = std::make_shared<SpreadState>();
    state->count = count;
    state->length = std::max<qsizetype>(1, (count + threads * 8 - 1) / (threads * 8));
    state->runs = (count + state->length - 1) / state->length;
    state->run = run;
    state->context = context;
    // Only threads that are free now join in; a busy pool leaves the whole work to the caller.
    for (qsizetype helper = 1; helper < std::min(threads, state->runs); ++helper) {
        if (!pool->tryStart([state] { state->finished(state->drain()); }))
            break;
    }
    const qsizetype did = state->drain();
    std::unique_lock<std::mutex> lock(state->mutex);
    state->done += did;
    state->doneChanged.wait(lock, [&] { return state->done == state->runs; });
}
