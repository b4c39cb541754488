#include <gtest/gtest.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "foundation/pool_spread.h"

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
