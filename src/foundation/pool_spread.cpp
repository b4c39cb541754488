#include "foundation/pool_spread.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// What both kinds of spread share with the helper threads, which may start after the caller is gone:
// one that starts late finds nothing left to draw and touches nothing but this.
struct SpreadBase {
    QThreadPool* pool = nullptr;
    // Draws of runs or jobs; the spread is done once `done` reaches `draws`.
    qsizetype draws = 0;
    std::atomic<qsizetype> next{0};
    // Helpers still wanted: a pool thread that was busy when the spread began (often one just done
    // with the spread before) is asked again whenever a run ends, so it joins as soon as it is free.
    std::atomic<qsizetype> wanted{0};
    std::mutex mutex;
    std::condition_variable doneChanged;
    qsizetype done = 0;

    void finished(qsizetype drew)
    {
        if (drew == 0)
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        done += drew;
        doneChanged.notify_all();
    }

    // Waits, on the caller, for the runs other threads drew, having drawn `drew` itself.
    void awaitOthers(qsizetype drew)
    {
        std::unique_lock<std::mutex> lock(mutex);
        done += drew;
        doneChanged.wait(lock, [&] { return done == draws; });
    }
};

// Starts helpers on idle pool threads, as many as are still wanted while some runs are left to draw;
// stops at the first the pool refuses.
template <typename State>
void recruit(const std::shared_ptr<State>& state)
{
    while (state->wanted.load(std::memory_order_relaxed) > 0 &&
           state->next.load(std::memory_order_relaxed) < state->draws) {
        if (state->wanted.fetch_sub(1) <= 0) {
            state->wanted.fetch_add(1);
            return;
        }
        if (!state->pool->tryStart([state] { state->finished(state->drain(state)); })) {
            state->wanted.fetch_add(1);
            return;
        }
    }
}

struct SpreadState : SpreadBase {
    qsizetype count = 0;
    qsizetype length = 1;
    void (*run)(const void*, qsizetype, qsizetype) = nullptr;
    const void* context = nullptr;

    // Draws runs until none are left; the number of runs this thread did.
    qsizetype drain(const std::shared_ptr<SpreadState>& self)
    {
        qsizetype did = 0;
        for (qsizetype r = next.fetch_add(1); r < draws; r = next.fetch_add(1)) {
            const qsizetype from = r * length;
            run(context, from, std::min(count, from + length));
            ++did;
            recruit(self);
        }
        return did;
    }
};

// The shared part of one pipeline.
struct InOrderState : SpreadBase {
    qsizetype firstInOrder = 0;
    void (*job)(const void*, qsizetype) = nullptr;
    bool (*then)(const void*, qsizetype) = nullptr;
    const void* context = nullptr;
    std::unique_ptr<std::atomic<bool>[]> worked;
    // Set by the thread that makes the ordered calls; the next index they are due for is `due`, which
    // only the holder reads or writes.
    std::atomic<bool> thenHeld{false};
    qsizetype due = 0;
    std::atomic<bool> stopped{false};

    // Makes the ordered call of every index due whose job, and those of the indexes before it, are done.
    // A thread that finds the calls held leaves them to the holder, which looks again once it lets go:
    // the flag, the marks and that last look are sequentially consistent, so a mark set while the holder
    // went on is always seen by one of the two.
    void thenDue()
    {
        for (;;) {
            if (thenHeld.exchange(true))
                return;
            qsizetype at = due;
            while (at < draws && !stopped.load() && worked[std::size_t(at)].load()) {
                if (!then(context, at))
                    stopped.store(true);
                ++at;
            }
            due = at;
            thenHeld.store(false);
            if (at >= draws || stopped.load() || !worked[std::size_t(at)].load())
                return;
        }
    }

    // Draws jobs until none are left; the number drawn (done, or passed over once stopped).
    qsizetype drain(const std::shared_ptr<InOrderState>& self)
    {
        qsizetype drew = 0;
        for (qsizetype i = next.fetch_add(1); i < draws; i = next.fetch_add(1)) {
            ++drew;
            if (stopped.load())
                continue;
            job(context, i);
            if (i >= firstInOrder) {
                worked[std::size_t(i)].store(true);
                thenDue();
            }
            recruit(self);
        }
        return drew;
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
    state->pool = pool;
    state->count = count;
    state->length = std::max<qsizetype>(1, (count + threads * 8 - 1) / (threads * 8));
    state->draws = (count + state->length - 1) / state->length;
    state->run = run;
    state->context = context;
    // Only threads that are free join in; a busy pool leaves the whole work to the caller.
    state->wanted = std::min(threads, state->draws) - 1;
    recruit(state);
    const qsizetype did = state->drain(state);
    state->awaitOthers(did);
}

void PoolSpread::runInOrder(qsizetype count, qsizetype firstInOrder, Job job, Then then, const void* context,
                            bool alone)
{
    if (count < 1)
        return;
    firstInOrder = std::clamp<qsizetype>(firstInOrder, 0, count);
    QThreadPool* pool = QThreadPool::globalInstance();
    const qsizetype threads = std::max(1, pool->maxThreadCount());
    if (alone || count < 2 || threads < 2) {
        for (qsizetype i = 0; i < count; ++i) {
            job(context, i);
            if (i >= firstInOrder && !then(context, i))
                return;
        }
        return;
    }
    auto state = std::make_shared<InOrderState>();
    state->pool = pool;
    state->draws = count;
    state->firstInOrder = firstInOrder;
    state->job = job;
    state->then = then;
    state->context = context;
    state->worked = std::make_unique<std::atomic<bool>[]>(std::size_t(count));
    state->due = firstInOrder;
    state->wanted = std::min(threads, count) - 1;
    recruit(state);
    const qsizetype drew = state->drain(state);
    state->awaitOthers(drew);
}
