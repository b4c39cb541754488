#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/pool_spread.h"
#include "support/wait.h"

namespace {

class PoolSpreadTest : public ::testing::Test {
protected:
    void TearDown() override { QThreadPool::globalInstance()->setMaxThreadCount(threads_); }

    const int threads_ = QThreadPool::globalInstance()->maxThreadCount();
};

// How often each index was handed to the work, by a spread on the calling thread or on a pool thread.
std::vector<int> visits(qsizetype count, bool onPoolThread)
{
    const auto seen = std::make_unique<std::atomic<int>[]>(std::size_t(count));
    const auto spread = [&] {
        PoolSpread::spread(count, [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i)
                ++seen[std::size_t(i)];
        });
    };
    if (onPoolThread)
        QtConcurrent::run(spread).waitForFinished();
    else
        spread();
    std::vector<int> out;
    for (qsizetype i = 0; i < count; ++i)
        out.push_back(seen[std::size_t(i)].load());
    return out;
}

TEST_F(PoolSpreadTest, EveryIndexOnceOnAnyPoolAndFromInsideThePool)
{
    struct Case {
        int threads;
        qsizetype count;
        bool onPoolThread;
    };
    const Case cases[] = {
        {1, 1000, false}, {1, 1000, true}, {2, 1000, true}, {8, 1000, false},
        {8, 1000, true},  {8, 3, true},    {8, 1, false},   {8, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " indexes, "
                                        << (c.onPoolThread ? "on a pool thread" : "on the caller"));
        QThreadPool::globalInstance()->setMaxThreadCount(c.threads);
        EXPECT_EQ(visits(c.count, c.onPoolThread), std::vector<int>(std::size_t(c.count), 1));
    }
}

}  // namespace

namespace {

// What one pipeline did: how often each job was worked, and the ordered calls in the order they came,
// each checked against the work done before it.
struct InOrderRun {
    std::vector<int> worked;
    std::vector<qsizetype> thens;
    bool thenBeforeItsWork = false;
    bool thensOverlapped = false;
};

InOrderRun inOrder(qsizetype count, qsizetype firstInOrder, qsizetype stopAt, bool onPoolThread)
{
    const auto worked = std::make_unique<std::atomic<int>[]>(std::size_t(std::max<qsizetype>(count, 1)));
    std::vector<qsizetype> thens;
    std::atomic<bool> inThen = false;
    bool early = false;
    bool overlapped = false;
    const auto spread = [&] {
        PoolSpread::spreadInOrder(
            count, firstInOrder,
            [&](qsizetype i) {
                // Uneven jobs, so later ones often finish first.
                volatile qsizetype spin = (i * 7919) % 5000;
                while (spin > 0)
                    spin = spin - 1;
                ++worked[std::size_t(i)];
            },
            [&](qsizetype i) {
                if (inThen.exchange(true))
                    overlapped = true;
                for (qsizetype j = firstInOrder; j <= i; ++j)
                    early = early || worked[std::size_t(j)].load() != 1;
                thens.push_back(i);
                inThen.store(false);
                return i != stopAt;
            });
    };
    if (onPoolThread)
        QtConcurrent::run(spread).waitForFinished();
    else
        spread();
    InOrderRun out;
    for (qsizetype i = 0; i < count; ++i)
        out.worked.push_back(worked[std::size_t(i)].load());
    out.thens = thens;
    out.thenBeforeItsWork = early;
    out.thensOverlapped = overlapped;
    return out;
}

}  // namespace

TEST_F(PoolSpreadTest, InOrderCallsEachOrderedPartOnceInOrderAfterItsWork)
{
    struct Case {
        int threads;
        qsizetype count;
        qsizetype firstInOrder;
        bool onPoolThread;
    };
    const Case cases[] = {
        {1, 200, 0, false}, {1, 200, 2, true}, {2, 200, 1, true}, {8, 200, 0, false}, {8, 200, 1, true},
        {8, 3, 0, true},    {8, 1, 0, false},  {8, 0, 0, true},   {4, 50, 50, false}, {4, 60, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " jobs from "
                                        << c.firstInOrder << (c.onPoolThread ? " on a pool thread" : ""));
        QThreadPool::globalInstance()->setMaxThreadCount(c.threads);
        for (int round = 0; round < 5; ++round) {
            const InOrderRun run = inOrder(c.count, c.firstInOrder, -1, c.onPoolThread);
            EXPECT_EQ(run.worked, std::vector<int>(std::size_t(c.count), 1));
            std::vector<qsizetype> expected;
            for (qsizetype i = c.firstInOrder; i < c.count; ++i)
                expected.push_back(i);
            EXPECT_EQ(run.thens, expected);
            EXPECT_FALSE(run.thenBeforeItsWork);
            EXPECT_FALSE(run.thensOverlapped);
        }
    }
}

TEST_F(PoolSpreadTest, InOrderStopsAtTheFirstOrderedPartThatSaysSo)
{
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
        for (const bool onPoolThread : {false, true}) {
            const InOrderRun run = inOrder(300, 1, 40, onPoolThread);
            std::vector<qsizetype> expected;
            for (qsizetype i = 1; i <= 40; ++i)
                expected.push_back(i);
            EXPECT_EQ(run.thens, expected);
            EXPECT_FALSE(run.thenBeforeItsWork);
            // Every job is worked at most once, and those up to the stop all were.
            for (qsizetype i = 0; i < 300; ++i)
                EXPECT_LE(run.worked[std::size_t(i)], 1) << i;
            for (qsizetype i = 0; i <= 40; ++i)
                EXPECT_EQ(run.worked[std::size_t(i)], 1) << i;
            // On one thread no job begins after the stop.
            if (threads == 1) {
                for (qsizetype i = 41; i < 300; ++i)
                    EXPECT_EQ(run.worked[std::size_t(i)], 0) << i;
            }
        }
    }
}

TEST_F(PoolSpreadTest, InOrderAloneKeepsEveryJobOnTheCallingThread)
{
    QThreadPool::globalInstance()->setMaxThreadCount(8);
    const auto caller = std::this_thread::get_id();
    std::vector<qsizetype> order;
    bool elsewhere = false;
    PoolSpread::spreadInOrder(
        100, 2,
        [&](qsizetype i) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            order.push_back(i);
        },
        [&](qsizetype i) {
            order.push_back(-i);
            return i != 60;
        },
        true);
    EXPECT_FALSE(elsewhere);
    // Each job and then its ordered part, the first two without one, up to the stop.
    std::vector<qsizetype> expected{0, 1};
    for (qsizetype i = 2; i <= 60; ++i) {
        expected.push_back(i);
        expected.push_back(-i);
    }
    EXPECT_EQ(order, expected);
}

namespace {

// What one awaited pipeline did, seen from its ordered part on the event loop.
struct AwaitedRun {
    std::vector<qsizetype> joins;
    // A join found its own job unmade, or more than the next one made already.
    bool outOfStep = false;
    // A job was made off the thread it should have been, or a join off the loop.
    bool wrongThread = false;
    // Jobs still being made when the pipeline's task ended.
    int makingAtEnd = 0;
    std::vector<int> made;
};

AwaitedRun awaitedPipeline(qsizetype jobs, qsizetype stopAt, bool spread)
{
    AwaitedRun out;
    out.made.assign(std::size_t(jobs + 1), 0);
    const auto loop = std::this_thread::get_id();
    std::atomic<int> making = 0;
    // Only the job being made moves it; the ordered part reads it.
    std::atomic<qsizetype> nextJob = 0;
    std::atomic<bool> madeOffPlace = false;
    const auto work = [&]() -> std::optional<qsizetype> {
        ++making;
        if ((std::this_thread::get_id() == loop) == spread)
            madeOffPlace = true;
        const qsizetype i = nextJob.load();
        // Uneven jobs, so the ordered part is as often ahead as behind.
        volatile qsizetype spin = (i * 7919) % 20000;
        while (spin > 0)
            spin = spin - 1;
        ++out.made[std::size_t(std::min(i, jobs))];
        nextJob = i + 1;
        --making;
        if (i >= jobs)
            return std::nullopt;
        return i;
    };
    const auto then = [&](qsizetype& i) -> QCoro::Task<bool> {
        // The loop turns inside the ordered part, as a line waiting for its turn lets it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (std::this_thread::get_id() != loop)
            out.wrongThread = true;
        if (out.made[std::size_t(i)] != 1 || nextJob.load() > i + 2)
            out.outOfStep = true;
        out.joins.push_back(i);
        co_return i != stopAt;
    };
    test::run(PoolSpread::spreadInOrderAwaited<qsizetype>(spread, work, then));
    out.makingAtEnd = making.load();
    out.wrongThread = out.wrongThread || madeOffPlace.load();
    return out;
}

}  // namespace

TEST_F(PoolSpreadTest, AwaitedInOrderJoinsOnTheLoopOneJobBehindItsWork)
{
    struct Case {
        int threads;
        qsizetype jobs;
        qsizetype stopAt;
        bool spread;
    };
    const Case cases[] = {
        {1, 40, -1, true}, {4, 40, -1, true},  {4, 40, -1, false}, {1, 40, 12, true},
        {4, 40, 0, true},  {4, 40, 12, false}, {4, 0, -1, true},   {4, 1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.jobs << " jobs, stop at "
                                        << c.stopAt << (c.spread ? ", spread" : ", on the loop"));
        QThreadPool::globalInstance()->setMaxThreadCount(c.threads);
        const AwaitedRun run = awaitedPipeline(c.jobs, c.stopAt, c.spread);
        const qsizetype last = c.stopAt < 0 ? c.jobs - 1 : std::min(c.stopAt, c.jobs - 1);
        std::vector<qsizetype> expected;
        for (qsizetype i = 0; i <= last; ++i)
            expected.push_back(i);
        EXPECT_EQ(run.joins, expected);
        EXPECT_FALSE(run.outOfStep);
        EXPECT_FALSE(run.wrongThread);
        EXPECT_EQ(run.makingAtEnd, 0);
        // Every job up to the one after the last joined made once (the last of them finding none left
        // when the list ran out), and none beyond it.
        for (qsizetype i = 0; i < qsizetype(run.made.size()); ++i)
            EXPECT_EQ(run.made[std::size_t(i)], i <= last + 1 ? 1 : 0) << i;
    }
}
