// The latency-test queues and scheduler against a scripted controller: refusals, the bound on
// measurements in flight, attempts, how results become latency texts, the history pass and the events.
#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>
#include <QFile>
#include <nlohmann/json.hpp>

#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "stores/latency_controller_hook.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// A controller whose replies come a little later, one scripted outcome per tag (else `defaultDelay`),
// and which counts what it was asked.
struct ScriptedController {
    bool started = true;
    int replyAfterMs = 2;
    QString defaultDelay = QStringLiteral("42");
    QMap<QString, QString> errors;  // tag to error text
    QMap<QString, int> delayCalls;
    // Measurements between their start and their reply. Only scriptedDelay changes it: up before
    // its wait, down after it.
    int inFlight = 0;
    int maxInFlight = 0;
    QString exitIp = QStringLiteral(" 198.51.100.4\n");
    ReturnResult<QString> history = ReturnResult<QString>::failure(QStringLiteral("no history"));
    // Called when a measurement starts, before its reply.
    std::function<void(const QString&)> onDelayCall;
};

// The tag is taken by value because the coroutine reads it again after the wait, when a reference
// to the caller's string could dangle. The controller is held by bare pointer and must outlive the
// wait.
QCoro::Task<ReturnResult<QString>> scriptedDelay(ScriptedController* c, QString tag)
{
    ++c->delayCalls[tag];
    // The increment happens inside the comparison, so the peak includes the measurement that
    // starts now: with 6 in flight and a peak of 6, both become 7.
    c->maxInFlight = std::max(c->maxInFlight, ++c->inFlight);
    if (c->onDelayCall)
        c->onDelayCall(tag);
    // Suspending here lets measurements overlap. A QCoro task runs at once up to its first
    // suspension, so without the wait each measurement would end before the next began and
    // maxInFlight would stay at 1.
    co_await QCoro::sleepFor(std::chrono::milliseconds(c->replyAfterMs));
    // Counted down before the outcome is chosen, so a scripted error frees its place just as a
    // success does.
    --c->inFlight;
    if (c->errors.contains(tag))
        co_return ReturnResult<QString>::failure(c->errors.value(tag));
    co_return ReturnResult<QString>::success(c->defaultDelay);
}

QCoro::Task<bool> scriptedStarted(ScriptedController* c)
{
    co_return c->started;
}

QCoro::Task<ReturnResult<QString>> scriptedValue(ReturnResult<QString> value)
{
    co_return value;
}

// The lambdas keep the pointer and read the controller's fields when called. A test can therefore
// change started, history or exitIp between requests without installing the hook again.
void installScripted(ScriptedController* c)
{
    LatencyControllerHook::Calls calls;
    calls.started = [c] { return scriptedStarted(c); };
    calls.getDelay = [c](QString tag, int, QString) { return scriptedDelay(c, std::move(tag)); };
    calls.getExitIp = [c](QString) { return scriptedValue(ReturnResult<QString>::success(c->exitIp)); };
    calls.getGroupDelayHistory = [c] { return scriptedValue(c->history); };
    // This address and the url_test set in SetUp are the two that ResultsBecomeLatencyTexts
    // expects to be cut out of error texts.
    calls.exitIpUrl = QStringLiteral("https://echo.example/ip");
    LatencyControllerHook::install(std::move(calls));
}

// One latency event as the listener received it. The flags tell the kinds apart: finished marks
// the end of a batch, started marks a beginning, and both false marks one measurement that ended.
struct Progress {
    QString group, tag;
    bool started, finished;
};

class ServerLatencyTest : public test::TempProfileDir {
protected:
    // The listener and the probe URL are set after the managers are reset, so a reset cannot undo
    // them.
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        ServerManager::resetForTest();
        installScripted(&controller);
        ServerManager::onEventTestLatency().add([this](const QString& g, const QString& t, bool s, bool f) {
            progress.append({g, t, s, f});
        });
        SettingManager::getConfig().url_test = QStringLiteral("http://probe.example/generate_204");
    }
    // A suspended scriptedDelay still points at the controller, which is destroyed with the
    // fixture. That is why the wait comes first, before the managers are reset and the hooks are
    // replaced.
    void TearDown() override
    {
        // Let measurements still in flight end before the state goes.
        test::waitUntil([] { return !ServerManager::hasTestOutboundServer(); }, 2000);
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        test::installLayerHooks();
        TempProfileDir::TearDown();
    }

    // Builds the group through its JSON form, as a loaded profile would be. For addGroup("g", 2)
    // the tags are g-0 and g-1 on ports 1000 and 1001; even 20000 servers end at port 20999,
    // inside the valid range. The default of no automatic removal keeps failed servers in the
    // list.
    ServerConfigGroupItemPtr addGroup(const QString& id, int servers, bool autoRemove = false)
    {
        Json list = Json::array();
        for (int i = 0; i < servers; ++i)
            list.push_back(Json{{"type", "socks"},
                                {"tag", (id + "-" + QString::number(i)).toStdString()},
                                {"server", "192.0.2.1"},
                                {"server_port", 1000 + i}});
        auto group = std::make_shared<ServerConfigGroupItem>();
        const Json map = {{"groupid", id.toStdString()},
                          {"remark", id.toStdString()},
                          {"type", "singbox"},
                          {"testLatencyAutoRemove", autoRemove},
                          {"servers", list}};
        // EXPECT is used rather than ASSERT because a fatal assertion needs a function that
        // returns void, and this one returns the group.
        EXPECT_FALSE(JsonRecord::guard([&] { group->fromJson(map); }));
        // The configuration shares the object that is returned, so tests see the queues, servers
        // and latencies of the very group under test.
        ServerManager::getConfig().items.append(group);
        return group;
    }

    // Counts over the whole of progress, so the number grows from batch to batch until a test
    // clears the list.
    int batchEnds() const
    {
        return int(
            std::count_if(progress.cbegin(), progress.cend(), [](const Progress& p) { return p.finished; }));
    }
    int measurementsEnded() const
    {
        return int(std::count_if(progress.cbegin(), progress.cend(),
                                 [](const Progress& p) { return !p.started && !p.finished; }));
    }
    // Waits for both the end event and an empty table of running tests. The number of ends is
    // cumulative: a second batch in the same test needs 2, unless progress was cleared in between.
    bool waitForBatchEnd(int ends = 1)
    {
        return test::waitUntil(
            [&] { return batchEnds() >= ends && !ServerManager::hasTestOutboundServer(); });
    }

    ScriptedController controller;
    QList<Progress> progress;
};

// Walks through each reason to turn a request down, then checks that the queues, the events and
// the testing state are as they were before.
TEST_F(ServerLatencyTest, RefusalsChangeNothing)
{
    const auto group = addGroup("g", 2);
    const auto disabled = addGroup("off", 2);
    disabled->enable = false;
    addGroup("empty", 0);
    // Marks g as being downloaded, which the last case of the table relies on. The mark stays in
    // place for the rest of the test.
    ServerManager::remoteReloading().insert(QStringLiteral("g"));

    struct Case {
        const char* name;
        // A function rather than a ready task: the request must start when its case is reached,
        // not while the table is being built.
        std::function<QCoro::Task<std::optional<QString>>()> request;
        QString expected;
    };
    // The texts are compared whole, and the two kinds of request word the same reason differently:
    // a disabled group gives "disable" for a group test and "group disabled" for a single server.
    const Case cases[] = {
        {"group of a group id that names none",
         [] { return ServerManager::testOutboundLatencyForGroup("nope"); }, "invalid group"},
        {"disabled group", [] { return ServerManager::testOutboundLatencyForGroup("off"); }, "disable"},
        {"group without servers", [] { return ServerManager::testOutboundLatencyForGroup("empty"); },
         "no server to test"},
        {"server of no group", [] { return ServerManager::testOutboundLatencyForServer("g-0", "nope"); },
         "invalid group"},
        {"server of a disabled group",
         [] { return ServerManager::testOutboundLatencyForServer("off-0", "off"); }, "group disabled"},
        {"server of an empty group", [] { return ServerManager::testOutboundLatencyForServer("x", "empty"); },
         "no server to test"},
        {"server of a group being downloaded",
         [] { return ServerManager::testOutboundLatencyForServer("g-0", "g"); },
         "subscription update in progress"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::run(c.request()), std::optional<QString>(c.expected)) << c.name;

    // g is still marked as downloading, yet the single-server request now answers that the service
    // is not running. The check of the core therefore comes before the check for a download.
    controller.started = false;
    EXPECT_EQ(test::run(ServerManager::testOutboundLatencyForGroup("g")),
              std::optional<QString>("service is not running"));
    EXPECT_EQ(test::run(ServerManager::testOutboundLatencyForServer("g-0", "g")),
              std::optional<QString>("service is not running"));

    EXPECT_TRUE(group->groupTestQueue.isEmpty() && group->serverTestQueue.isEmpty());
    EXPECT_TRUE(progress.isEmpty()) << "a refusal sends no event";
    EXPECT_FALSE(ServerManager::isTestLatency("g"));
}

// A group has two queues, one for whole-group tests and one for single servers, and each refuses
// what it already holds without regard to the other.
TEST_F(ServerLatencyTest, GroupQueueRefusesASecondGroupTestButTakesSingleServers)
{
    const auto group = addGroup("g", 3);
    controller.started = true;
    EXPECT_FALSE(test::run(ServerManager::testOutboundLatencyForGroup("g")));
    // All three tags are still queued when the request returns: accepting a test only queues it,
    // and measuring starts in a later pass.
    EXPECT_EQ(group->groupTestQueue, QStringList({"g-0", "g-1", "g-2"}));
    EXPECT_EQ(test::run(ServerManager::testOutboundLatencyForGroup("g")),
              std::optional<QString>("already testing"));
    // g-1 is already waiting in the group queue, but the single-server queue does not hold it yet,
    // so the first request is taken and the repeat is refused.
    EXPECT_FALSE(test::run(ServerManager::testOutboundLatencyForServer("g-1", "g")));
    EXPECT_EQ(test::run(ServerManager::testOutboundLatencyForServer("g-1", "g")),
              std::optional<QString>("already testing"));
    EXPECT_TRUE(ServerManager::isTestLatency("g"));
    EXPECT_FALSE(ServerManager::isTestOutboundServerLatencying("g", "g-0")) << "queued, not started";
    ASSERT_TRUE(waitForBatchEnd());
    // The table holds a tag once: moved in the same pass, the two requests share one measurement.
    EXPECT_EQ(controller.delayCalls.value("g-1"), 1);
    EXPECT_EQ(group->getByTag("g-2")->latency(), "42");
    EXPECT_FALSE(ServerManager::isTestLatency("g"));
}

TEST_F(ServerLatencyTest, NeverMoreThanTheLimitInFlight)
{
    // 50 servers are more than either bound below, so the limit is really reached and the queue
    // has to be refilled several times.
    const auto group = addGroup("g", 50);
    struct Case {
        int setting;
        int bound;
    };
    // 0 is only possible in a hand-edited file; it counts as the default so tests still run.
    for (const Case c : {Case{20, 20}, Case{0, 20}, Case{7, 7}}) {
        SCOPED_TRACE(c.setting);
        // The counters add up over the rounds, so they are cleared before each one; otherwise the
        // expected single batch end and 50 ended measurements would hold only in the first round.
        progress.clear();
        controller.maxInFlight = 0;
        controller.delayCalls.clear();
        SettingManager::getConfig().latency_check_concurrency = c.setting;
        bool runningSeen = false;
        // Runs while the measurement that calls it is in flight, the one moment when its tag must
        // show as running and the table's own count can be held against the bound.
        controller.onDelayCall = [&](const QString& tag) {
            runningSeen = runningSeen || ServerManager::isTestOutboundServerLatencying("g", tag);
            EXPECT_LE(ServerManager::getTestOutboundServerLatencyTestingCount("g"), c.bound);
        };
        ASSERT_FALSE(test::run(ServerManager::testOutboundLatencyForGroup("g")));
        ASSERT_TRUE(waitForBatchEnd());
        // Equality, not just an upper limit: a lower peak would mean that free places were left
        // unused.
        EXPECT_EQ(controller.maxInFlight, c.bound);
        // The map has one key per tag, so this counts different servers measured, not calls made.
        EXPECT_EQ(controller.delayCalls.size(), 50);
        EXPECT_TRUE(runningSeen);
        EXPECT_EQ(batchEnds(), 1);
        EXPECT_TRUE(progress.back().finished) << "the batch ends after the last measurement";
        EXPECT_TRUE(progress.front().started) << "the accepted event comes first";
        EXPECT_EQ(measurementsEnded(), 50);
        for (const ProxyConfigPtr& server : group->servers)
            EXPECT_EQ(server->latency(), "42");
    }
    // The file is polled for because the save may come after the event that ends the batch.
    EXPECT_TRUE(test::waitUntil([] { return QFile::exists(PathUtils::subscribeFilePath()); }))
        << "latencies are saved at the end of a batch";
}

// A refusal ends its measurement at once and starts the next pass: a long run of refused servers (a
// large profile whose servers the user switched off) must not pile every next pass on the stack.
TEST_F(ServerLatencyTest, ALongRunOfRefusedServersEndsTheBatchOnce)
{
    constexpr int kServers = 20000;
    const auto group = addGroup("g", kServers);
    QStringList& disabled = ServerManager::getUse().disable;
    // Stops one short of the end, so the last server stays on. With 20000 servers, i runs from 0
    // to 19998 and 19999 keys are added.
    for (qsizetype i = 0; i + 1 < group->servers.size(); ++i)
        disabled.append(ServerUse::getDisableKey(*group->servers[i]));
    ASSERT_FALSE(test::run(ServerManager::testOutboundLatencyForGroup("g")));
    ASSERT_TRUE(waitForBatchEnd());
    EXPECT_EQ(batchEnds(), 1);
    // A refused server also reports an end: 19999 refusals and one real measurement make 20000.
    EXPECT_EQ(measurementsEnded(), kServers);
    EXPECT_EQ(controller.delayCalls.keys(), QStringList{group->servers.back()->tag()})
        << "only the server left on is measured";
    EXPECT_EQ(group->servers.back()->latency(), "42");
}

// Two groups with one failing server each differ only in automatic removal, which decides how
// often a failure is tried again and whether the server is dropped afterwards.
TEST_F(ServerLatencyTest, AttemptsAndAutomaticRemoval)
{
    const auto keep = addGroup("keep", 2);
    const auto prune = addGroup("prune", 2, /*autoRemove=*/true);
    controller.errors = {{"keep-1", "dial tcp: i/o timeout"}, {"prune-1", "connection refused"}};
    QList<ServerManager::GroupList> updated;
    ServerManager::onEventLatencyUpdate().add([&](const ServerManager::GroupList& g) { updated.append(g); });

    ASSERT_FALSE(test::run(ServerManager::testOutboundLatencyForGroup("keep")));
    ASSERT_FALSE(test::run(ServerManager::testOutboundLatencyForGroup("prune")));
    ASSERT_TRUE(waitForBatchEnd());
    EXPECT_EQ(controller.delayCalls.value("keep-1"), 1);
    EXPECT_EQ(controller.delayCalls.value("prune-1"), 3) << "automatic removal tries three times";
    EXPECT_EQ(controller.delayCalls.value("prune-0"), 1) << "a success ends the attempts";
    EXPECT_EQ(keep->getByTag("keep-1")->latency(), "Connect Timeout");
    EXPECT_FALSE(prune->getByTag("prune-1")) << "the failed server is dropped at the end of the batch";
    EXPECT_TRUE(prune->getByTag("prune-0"));
    ASSERT_TRUE(test::waitUntil([&] { return !updated.isEmpty(); }));
    // Both groups were tested, but the update names just the one that lost a server.
    ASSERT_EQ(updated.size(), 1);
    ASSERT_EQ(updated[0].size(), 1);
    EXPECT_EQ(updated[0][0]->groupid, "prune");
}

// A server removed while some download runs must still be announced later, once, and not be
// forgotten.
TEST_F(ServerLatencyTest, LatencyUpdateWaitsForDownloads)
{
    addGroup("prune", 2, /*autoRemove=*/true);
    controller.errors = {{"prune-1", "refused"}};
    int fired = 0;
    ServerManager::onEventLatencyUpdate().add([&](const ServerManager::GroupList&) { ++fired; });
    // The id belongs to no group of this test: a reload anywhere holds the event back, not just
    // one of the tested group.
    ServerManager::remoteTrafficReloading().insert(QStringLiteral("elsewhere"));
    ASSERT_FALSE(test::run(ServerManager::testOutboundLatencyForGroup("prune")));
    ASSERT_TRUE(waitForBatchEnd());
    // An event that must not come cannot be waited for, so the loop runs for a while to give a
    // wrong one time to arrive.
    test::spin(30);
    EXPECT_EQ(fired, 0) << "a traffic reload holds the event back";

    // The next batch, after the reload, delivers the held group.
    ServerManager::remoteTrafficReloading().clear();
    // The request is accepted although the group has no such tag; the tag is looked up when its
    // turn comes. This gives a second batch without measuring anything, and its end triggers the
    // held event.
    ASSERT_FALSE(test::run(ServerManager::testOutboundLatencyForServer("nope", "prune")));
    ASSERT_TRUE(waitForBatchEnd(2)) << "a tag the group lacks ends the batch at once";
    EXPECT_TRUE(test::waitUntil([&] { return fired == 1; }));
}

// Measurements already in flight when the core stops keep their result, while the servers still
// queued are told that the service is not running.
TEST_F(ServerLatencyTest, CoreStoppingMidRunGivesEveryServerOneOutcome)
{
    const auto group = addGroup("g", 30);
    SettingManager::getConfig().latency_check_concurrency = 5;
    controller.onDelayCall = [&](const QString&) {
        // scriptedDelay counts the tag before calling this, so the fifth server to start stops the
        // core. With a limit of 5, five servers get a reply and the other 25 do not.
        if (controller.delayCalls.size() == 5)
            controller.started = false;
    };
    ASSERT_FALSE(test::run(ServerManager::testOutboundLatencyForGroup("g")));
    // waitForBatchEnd would run into its timeout here, since a stop sends no end event; the ended
    // measurements are counted instead.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !ServerManager::hasTestOutboundServer() && measurementsEnded() == 30; }));
    // Leaves time for a late second outcome, which would push the count above 30.
    test::spin(20);
    EXPECT_EQ(measurementsEnded(), 30) << "no server gets two outcomes";
    EXPECT_EQ(batchEnds(), 0) << "a stop ends no batch";
    EXPECT_TRUE(group->groupTestQueue.isEmpty() && group->serverTestQueue.isEmpty());
    EXPECT_EQ(controller.delayCalls.size(), 5);
    for (const ProxyConfigPtr& server : group->servers) {
        const bool measured = controller.delayCalls.contains(server->tag());
        EXPECT_EQ(server->latency(), measured ? QString("42") : QString("service is not running"))
            << server->tag().toStdString();
    }
}

TEST_F(ServerLatencyTest, ResultsBecomeLatencyTexts)
{
    const auto group = addGroup("g", 1);
    ProxyConfig& server = *group->servers[0];
    struct Case {
        Json entry;
        QString latency;
    };
    // The same server goes through the cases in order, so each result must replace the one before
    // it, down to the empty entry that clears "refused". Fractions are cut, not rounded (87.6
    // gives 87), errors that speak of a timeout or an exceeded deadline share one text, and other
    // errors lose the test addresses and the blanks around them.
    const Case cases[] = {
        {Json{{"delay", 87}, {"err", ""}}, "87"},
        {Json{{"delay", 87.6}, {"err", ""}}, "87"},
        // A delay that no 64-bit integer holds reads as none.
        {Json{{"delay", 1e300}, {"err", "dial timeout"}}, "Connect Timeout"},
        {Json{{"delay", 0}, {"err", "context deadline exceeded"}}, "Connect Timeout"},
        {Json{{"err", "dial timeout"}}, "Connect Timeout"},
        {Json{{"err", " Get \"http://probe.example/generate_204\": EOF "}}, "Get \"\": EOF"},
        {Json{{"err", "https://echo.example/ip refused"}}, "refused"},
        {Json::object(), ""},
    };
    for (const Case& c : cases) {
        ServerManager::updateByDelayResult(c.entry, server);
        EXPECT_EQ(server.latency(), c.latency) << c.entry.dump();
        ASSERT_TRUE(server.raw());
        EXPECT_EQ((*server.raw())["latency"], c.latency.toStdString()) << "the saved record carries it";
        // addGroup writes no groupid into its server records, so the value checked here was filled
        // in from the group.
        EXPECT_EQ((*server.raw())["groupid"], "g");
    }
}

// Calls the measurement of one server directly, past the queues, so its own result can be seen: no
// value for a success, a text for a refusal.
TEST_F(ServerLatencyTest, ExitAddressIsLookedUpWhenAsked)
{
    const auto group = addGroup("g", 1);
    SettingManager::getConfig().latency_check_resolve_ip = true;
    EXPECT_EQ(test::run(ServerManager::_testOutboundLatencyForServer("g-0", "g")), std::nullopt);
    // The scripted reply has a leading blank and a line end, so the address must be trimmed before
    // it is stored.
    EXPECT_EQ(group->servers[0]->outlet_ip(), "198.51.100.4");
    EXPECT_EQ((*group->servers[0]->raw())["outlet_ip"], "198.51.100.4");

    struct Case {
        const char* tag;
        const char* group;
        const char* result;
    };
    ServerManager::getUse().disable.append(ServerUse::getDisableKey(*group->servers[0]));
    // g-0 is switched off by now, yet with an unknown group it still answers "invalid group": the
    // group is checked before the server.
    for (const Case c : {Case{"g-0", "nope", "invalid group"}, Case{"nope", "g", "invalid tag"},
                         Case{"g-0", "g", "disabled"}})
        EXPECT_EQ(test::run(ServerManager::_testOutboundLatencyForServer(c.tag, c.group)),
                  std::optional<QString>(c.result));
}

// After the profile's servers change under a test that already looked them up, each result still lands
// on the server that carries its tag now, and a removed server's tag is refused rather than measured.
TEST_F(ServerLatencyTest, ResultsLandOnTheServerThatCarriesTheTagNow)
{
    const auto group = addGroup("g", 300);
    ASSERT_FALSE(test::run(ServerManager::testOutboundLatencyForGroup("g")));
    ASSERT_TRUE(waitForBatchEnd());
    // These pointers are taken before the list changes, so the removed server can still be
    // inspected and the others found whatever their position or tag.
    const ProxyConfigPtr renamed = group->servers.at(20);
    const ProxyConfigPtr removed = group->servers.at(30);
    const ProxyConfigPtr laterTwin = group->servers.at(250);
    // One server leaves and one enters, so the list has 300 entries again and its length gives no
    // hint of the change. The old servers 31 to 40 now sit one place lower; from 41 on they are
    // back at their old index.
    group->servers.removeAt(30);
    auto added = std::make_shared<ProxyConfig>(*group->servers.at(0));
    added->setTag("added");
    group->servers.insert(40, added);

    // Tells the runs apart: a server that still shows 42 was last measured by the first batch, one
    // that shows 77 was measured again.
    controller.defaultDelay = "77";
    struct Case {
        const char* tag;
        std::optional<QString> result;
        ProxyConfigPtr measured;
    };
    // Each case measures one tag directly and compares the result; measured is the server that
    // must have received the 77, or null when a refusal is expected.
    auto expectResults = [&](std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(test::run(ServerManager::_testOutboundLatencyForServer(c.tag, "g")), c.result) << c.tag;
            if (c.measured) {
                EXPECT_EQ(c.measured->latency(), "77") << c.tag;
            }
        }
    };
    expectResults({{"added", std::nullopt, added}, {"g-30", QStringLiteral("invalid tag"), nullptr}});
    // Renamed through the records alone, the list itself untouched.
    renamed->setTag("renamed");
    laterTwin->setTag("g-5");  // a later duplicate: the first keeps the tag's results
    expectResults({{"renamed", std::nullopt, renamed},
                   {"g-5", std::nullopt, group->servers.at(5)},
                   {"g-20", QStringLiteral("invalid tag"), nullptr}});
    EXPECT_EQ(removed->latency(), "42") << "the removed server was not measured again";
    EXPECT_EQ(laterTwin->latency(), "42") << "the later duplicate was not measured";
    // The one call dates from the first batch; asking for the old tag after the rename or the
    // removal added none.
    EXPECT_EQ(controller.delayCalls.value("g-20"), 1);
    EXPECT_EQ(controller.delayCalls.value("g-30"), 1);

    // A long list of switched-off servers is looked up as a set: one switched off after the set was
    // built is refused, one switched on again is measured.
    QStringList& disabled = ServerManager::getUse().disable;
    // The list grows by these 40 keys, then by one, then loses one. It ends as long as it was at
    // the first lookup but with other contents, so an equal length must not be taken for an
    // unchanged list.
    for (int i = 100; i < 140; ++i)
        disabled.append(ServerUse::getDisableKey(*group->servers[i]));
    EXPECT_EQ(test::run(ServerManager::_testOutboundLatencyForServer(group->servers[100]->tag(), "g")),
              std::optional<QString>("disabled"));
    disabled.append(ServerUse::getDisableKey(*added));
    EXPECT_EQ(test::run(ServerManager::_testOutboundLatencyForServer("added", "g")),
              std::optional<QString>("disabled"));
    disabled.removeOne(ServerUse::getDisableKey(*group->servers[100]));
    EXPECT_EQ(test::run(ServerManager::_testOutboundLatencyForServer(group->servers[100]->tag(), "g")),
              std::nullopt);
}

TEST_F(ServerLatencyTest, HistoryPassTakesOverEnabledGroupsOnly)
{
    const auto on = addGroup("on", 2);
    const auto off = addGroup("off", 1);
    off->enable = false;
    int calls = 0;
    ServerManager::onLatencyHistoryUpdated().add([&](const QList<ProxyConfigPtr>&) { ++calls; });

    struct Case {
        const char* name;
        ReturnResult<QString> reply;
        // The total number of calls so far, not those of this case: the counter is never reset, so
        // the case that brings a call has to stay last.
        int listenerCalls;
    };
    const Case cases[] = {
        {"request error", ReturnResult<QString>::failure("refused"), 0},
        {"not JSON", ReturnResult<QString>::success("<html>"), 0},
        {"empty history", ReturnResult<QString>::success(R"({"history":{}})"), 0},
        {"entries", ReturnResult<QString>::success(R"({"history":{"on-0":{"delay":120,"err":""},
            "on-1":{"delay":0,"err":"i/o timeout"},"off-0":{"delay":5,"err":""}}})"),
         1},
    };
    for (const Case& c : cases) {
        controller.history = c.reply;
        test::run(ServerManager::updateLatencyByHistory());
        EXPECT_EQ(calls, c.listenerCalls) << c.name;
    }
    EXPECT_EQ(on->getByTag("on-0")->latency(), "120");
    EXPECT_EQ(on->getByTag("on-1")->latency(), "Connect Timeout");
    // The reply has a delay of 5 for off-0, but the disabled group leaves the server without a
    // latency.
    EXPECT_EQ(off->getByTag("off-0")->latency(), "");

    controller.started = false;
    test::run(ServerManager::updateLatencyByHistory());
    EXPECT_EQ(calls, 1) << "nothing while the core is stopped";
}

// The page that shows the servers reads the history every few seconds: an answer like the last one
// changes nothing and tells no one, a new one names only the servers whose latency it changed.
TEST_F(ServerLatencyTest, HistoryPassNamesOnlyTheServersItChanged)
{
    const auto group = addGroup("g", 3);
    QList<QStringList> heard;
    ServerManager::onLatencyHistoryUpdated().add([&](const QList<ProxyConfigPtr>& changed) {
        QStringList tags;
        for (const ProxyConfigPtr& server : changed)
            tags.append(server->tag());
        heard.append(tags);
    });
    // Scripts the next history answer and runs one pass to its end, so whatever the listener heard
    // is already in heard when this returns.
    const auto pass = [&](const char* body) {
        controller.history = ReturnResult<QString>::success(QString::fromUtf8(body));
        test::run(ServerManager::updateLatencyByHistory());
    };
    // g-1 has neither delay nor error, which gives an empty latency, the same as before any test.
    // It has not changed, so the first pass names g-0 and g-2 only.
    pass(
        R"({"history":{"g-0":{"delay":120,"err":""},"g-1":{"delay":0,"err":""},"g-2":{"delay":9,"err":""}}})");
    pass(
        R"({"history":{"g-0":{"delay":120,"err":""},"g-1":{"delay":0,"err":""},"g-2":{"delay":9,"err":""}}})");
    pass(
        R"({"history":{"g-0":{"delay":120,"err":""},"g-1":{"delay":0,"err":""},"g-2":{"delay":30,"err":""}}})");
    // Three passes but two entries: the second answer repeated the first and called no one, and
    // the third changed g-2 from 9 to 30.
    EXPECT_EQ(heard, (QList<QStringList>{{"g-0", "g-2"}, {"g-2"}}));
    EXPECT_EQ(group->servers[2]->latency(), "30");
    EXPECT_EQ((*group->servers[2]->raw())["latency"], "30");

    // The same answer again after the profile's servers were replaced is taken over for the new ones.
    auto fresh = std::make_shared<ProxyConfig>(*group->servers[2]);
    // The copy brings the latency 30 along. Unless it is cleared, the answer would match it and
    // the pass would have nothing to change.
    fresh->setLatency(QString());
    group->servers[2] = fresh;
    pass(
        R"({"history":{"g-0":{"delay":120,"err":""},"g-1":{"delay":0,"err":""},"g-2":{"delay":30,"err":""}}})");
    ASSERT_EQ(heard.size(), 3);
    EXPECT_EQ(heard.last(), QStringList({"g-2"}));
    EXPECT_EQ(fresh->latency(), "30");
}

// Records the query for the test to inspect and returns the scripted reply. The core can be made
// to stop here, after the request's first check has passed and before its reply is looked at.
QCoro::Task<DnsLatencyReply> scriptedDns(DnsLatencyQuery* seen, ScriptedController* c, DnsLatencyQuery query,
                                         DnsLatencyReply reply, bool stopsMeanwhile)
{
    *seen = std::move(query);
    if (stopsMeanwhile)
        c->started = false;
    co_return reply;
}

TEST_F(ServerLatencyTest, DnsLatencyAsksTheCoreWithTheSettings)
{
    SettingConfig& settings = SettingManager::getConfig();
    settings.region_code = QStringLiteral("US");
    settings.dns.test_domain = QStringLiteral("probe.example.org");
    settings.ip_strategy = IPStrategy::preferIPv6;
    // The setting holds "US" but the expected servers are looked up with "us", so the region code
    // has to be put in lower case on its way.
    const QStringList resolver = settings.dns.getResolverDns(QStringLiteral("us"));
    // With an empty list, the later comparison of resolver servers could pass without proving
    // anything.
    ASSERT_FALSE(resolver.isEmpty());

    // The core's reply is given as plain fields (sent, latency or error text) and built per case.
    struct Case {
        const char* name;
        bool started;
        bool sent;
        qint64 replyLatency;  // used when replyError is empty
        const char* replyError;
        bool stopsMeanwhile;
        std::optional<qint64> latency;
        const char* error;  // nullptr: no error
    };
    // The second and third failures show which error wins when the core stops meanwhile: a query
    // that was never sent keeps its own error, while a sent one reports the stop even though a
    // latency of 12 came back.
    const Case cases[] = {
        {"latency", true, true, 12, "", false, 12, nullptr},
        {"core error", true, true, 0, "lookup failed", false, std::nullopt, "lookup failed"},
        {"bad address, never sent", true, false, 0, "invalid dns server: x://y", true, std::nullopt,
         "invalid dns server: x://y"},
        {"core stopped meanwhile", true, true, 12, "", true, std::nullopt, "service stoped"},
        {"core stopped", false, true, 12, "", false, std::nullopt, "service is not running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case because scriptedDns may have switched it off in the one before.
        controller.started = c.started;
        DnsLatencyQuery seen;
        // Starts from the calls already installed and replaces just the DNS query, so the started
        // check keeps reading the scripted controller.
        LatencyControllerHook::Calls calls = LatencyControllerHook::calls();
        // Tests the first character of the error text: an empty text gives a success with
        // replyLatency, "lookup failed" gives a failure.
        const DnsLatencyReply reply{c.sent, *c.replyError ? ReturnResult<qint64>::failure(c.replyError)
                                                          : ReturnResult<qint64>::success(c.replyLatency)};
        calls.dnsQuery = [&, reply, stops = c.stopsMeanwhile](DnsLatencyQuery q) {
            return scriptedDns(&seen, &controller, std::move(q), reply, stops);
        };
        LatencyControllerHook::install(calls);
        const auto result = test::run(ServerManager::testDNSConnectLatency({"tls://1.1.1.1"}, "proxy-a"));
        EXPECT_EQ(result.data, c.latency);
        EXPECT_EQ(result.error ? std::optional<QString>(result.error->message) : std::nullopt,
                  c.error ? std::optional<QString>(c.error) : std::nullopt);
        if (!c.started) {
            // A sent query would carry the test domain from the settings, so an empty one shows
            // that scriptedDns was never reached. The remaining checks are skipped because there
            // is no query to compare.
            EXPECT_TRUE(seen.domain.isEmpty()) << "nothing is sent";
            continue;
        }
        EXPECT_EQ(seen.resolverServers, resolver);
        EXPECT_EQ(seen.servers, QStringList({"tls://1.1.1.1"}));
        EXPECT_EQ(seen.outboundTag, "proxy-a");
        EXPECT_EQ(seen.domain, "probe.example.org");
        EXPECT_EQ(seen.strategy, "prefer_ipv6");
    }
}

}  // namespace
