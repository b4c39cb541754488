/*
 * Drives ParallelTaskQueue with handlers that stop at a gate, so a test can look at the queue
 * while a chosen set of tasks is in flight. The fixture's makeQueue wires each queue to the shared
 * gate and to a list of progress reports. A test runs the queue, waits in the event loop until the
 * expected tasks have started, releases some by name and then compares the queue's lists with the
 * reports. Both gate and reports belong to the fixture, so they outlive a queue that is dropped
 * early.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <QSet>

#include "foundation/parallel_task_queue.h"
#include "support/wait.h"

namespace {

// Handlers wait here until the test releases their task, so the test decides the order of completions.
// One signal per release: a coroutine awaiting a signal must not see it twice before it resumes.
class Gate : public QObject {
    Q_OBJECT
public:
    void release(const QStringList& tasks)
    {
        // The names go in before the one signal, so a handler that wakes finds the whole set open.
        // They stay open: a later task of the same name passes without waiting.
        for (const QString& t : tasks)
            open.insert(t);
        Q_EMIT changed();
    }
    QSet<QString> open;
    QStringList started;
Q_SIGNALS:
    void changed();
};

// The task is taken by value because the coroutine still needs it after its caller's argument is
// gone; the gate is only pointed to and must outlive the wait.
QCoro::Task<QString> gated(Gate* gate, QString task)
{
    gate->started.append(task);
    // The signal says that something was released, not what. A handler for t1 woken by the release
    // of t0 checks again and goes back to waiting.
    while (!gate->open.contains(task))
        co_await qCoro(gate, &Gate::changed);
    co_return task;
}

// One call of the queue's progress callback, with its arguments in order.
struct Report {
    QString task;
    int remaining;
    int total;
    bool started;
    bool finished;
};

class TaskQueueTest : public ::testing::Test {
protected:
    ParallelTaskQueue<QString> makeQueue(QStringList tasks)
    {
        return ParallelTaskQueue<QString>(
            [this](QString t) { return gated(&gate, t); },
            [this](const QString& t, int remaining, int total, bool started, bool finished) {
                reports.append({t, remaining, total, started, finished});
            },
            tasks);
    }
    Gate gate;
    QList<Report> reports;
};

// The end is excluded: names(5, 7) gives t5 and t6.
QStringList names(int from, int to)
{
    QStringList list;
    for (int i = from; i < to; ++i)
        list << QStringLiteral("t%1").arg(i);
    return list;
}

TEST_F(TaskQueueTest, FiveInFlightAndProgressToTheEnd)
{
    auto queue = makeQueue(names(0, 7));
    ASSERT_TRUE(queue.run());
    ASSERT_TRUE(test::waitUntil([&] { return queue.active().size() == 5; }));
    // Extra loop time in which a sixth handler would show up if the limit did not hold.
    test::spin(30);
    EXPECT_EQ(gate.started, names(0, 5));
    EXPECT_EQ(queue.pending(), names(5, 7));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].started);
    EXPECT_EQ(reports[0].task, "t0");
    EXPECT_EQ(reports[0].total, 7);
    // The start is reported once for the whole run, before anything counts as finished, so all 7
    // tasks remain.
    EXPECT_EQ(reports[0].remaining, 7);
    EXPECT_TRUE(queue.running("t0"));

    gate.release({"t0"});
    ASSERT_TRUE(test::waitUntil([&] { return gate.started.size() == 6; }));
    EXPECT_FALSE(queue.running("t0"));
    EXPECT_TRUE(queue.running("t5"));
    EXPECT_EQ(queue.active().size(), 5);  // the freed slot was refilled, no more

    gate.release(names(1, 7));
    ASSERT_TRUE(test::waitUntil([&] { return queue.done().size() == 7; }));
    // One start report and seven completions make 8, so index 7 is the last completion and the one
    // marked finished.
    ASSERT_EQ(reports.size(), 8);
    for (int i = 1; i < reports.size(); ++i) {
        EXPECT_FALSE(reports[i].started);
        EXPECT_EQ(reports[i].total, 7);
        EXPECT_EQ(reports[i].finished, i == 7) << i;
    }
    EXPECT_EQ(reports.last().remaining, 0);
}

TEST_F(TaskQueueTest, RunRefusalsAndAddingWhileActive)
{
    auto empty = makeQueue({});
    EXPECT_FALSE(empty.run());
    ParallelTaskQueue<QString> noHandler({}, {}, {"a"});
    EXPECT_FALSE(noHandler.run());

    auto queue = makeQueue({"a"});
    ASSERT_TRUE(queue.run());
    ASSERT_TRUE(test::waitUntil([&] { return queue.running("a"); }));
    queue.addTasks({"b"});
    // run() accepts the call though "a" is active; "b" is picked up once "a" completes.
    EXPECT_TRUE(queue.run());
    test::spin(50);
    EXPECT_FALSE(queue.running("b"));  // no pass while tasks are active
    gate.release({"a"});
    ASSERT_TRUE(test::waitUntil([&] { return queue.running("b"); }));
    gate.release({"b"});
    ASSERT_TRUE(test::waitUntil([&] { return queue.done().size() == 2; }));
    EXPECT_TRUE(reports.last().finished);
}

TEST_F(TaskQueueTest, SameValueTwiceWaitsForTheFirst)
{
    auto queue = makeQueue({"dup", "dup"});
    ASSERT_TRUE(queue.run());
    ASSERT_TRUE(test::waitUntil([&] { return queue.running("dup"); }));
    test::spin(30);
    // Equal values cannot be in flight together: the second stays in ready() until the first is
    // done, then finds the gate already open.
    EXPECT_EQ(gate.started.size(), 1);
    EXPECT_EQ(queue.ready(), QStringList{"dup"});
    gate.release({"dup"});
    ASSERT_TRUE(test::waitUntil([&] { return queue.done().size() == 2; }));
    EXPECT_EQ(gate.started.size(), 2);
}

TEST_F(TaskQueueTest, CancelEmptiesTheListsAndRunningHandlersStillReport)
{
    auto queue = makeQueue(names(0, 8));
    ASSERT_TRUE(queue.run());
    ASSERT_TRUE(test::waitUntil([&] { return queue.active().size() == 5; }));
    queue.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return queue.active().isEmpty() && queue.pending().isEmpty(); }));
    EXPECT_FALSE(queue.run());
    // Counted after the cancel, so the three completions released next are what raises it.
    const int before = int(reports.size());
    gate.release(names(0, 3));
    ASSERT_TRUE(test::waitUntil([&] { return reports.size() == before + 3; }));
    test::spin(30);
    EXPECT_TRUE(queue.done().isEmpty());  // the pass after each completion empties the lists again
    // The three tasks still pending at the cancel were dropped without reaching their handler.
    EXPECT_EQ(gate.started.size(), 5);
    gate.release(names(3, 5));
}

TEST_F(TaskQueueTest, DroppingTheQueueWhileHandlersRunIsSafe)
{
    {
        // The inner scope destroys the queue while its handler is suspended at the gate; the
        // handler then resumes with no queue to report to.
        auto queue = makeQueue({"a"});
        queue.run();
        ASSERT_TRUE(test::waitUntil([&] { return queue.running("a"); }));
    }
    gate.release({"a"});
    test::spin(30);
    EXPECT_EQ(reports.size(), 1);  // only the start report: the completion found the queue gone
}

}  // namespace

#include "task_queue_test.moc"
