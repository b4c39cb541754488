/*
 * Runs the home screen's status polls against scripted coroutine answers and a fixed clock, then
 * checks what they leave in the card texts, the shared home state, the server store and the
 * settings. A test sets fields of the fixture's core, runs a poll to its end through test::run and
 * compares the results. The polls reach the core through callbacks and work on the fixture's own
 * state and texts, so those objects must outlive them. The stores, settings and clock are
 * process-wide, so the fixture resets them on both sides of a test.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <QTimer>

#include "foundation/app_flags.h"
#include "foundation/clock.h"
#include "screens/home/home_card_texts.h"
#include "screens/home/home_status_polls.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"

namespace {

// Microseconds since the epoch. A fixed instant lets run times and time stamps be compared as
// exact text.
constexpr qint64 kPollsTestNowUsec = 1'780'000'000'000'000LL;

// Scripted answers for the polls, with a gate that holds an answer until the test opens it. Answers go
// out as copies: GCC 12 moves a member named in a co_return.
struct ScriptedCore {
    bool started = true;
    QString connectionsReply = QStringLiteral("{}");
    ReturnResult<CurrentServerForUrltest> group = ReturnResult<CurrentServerForUrltest>::failure("no group");
    ReturnResult<QString> directIp = ReturnResult<QString>::success("198.51.100.4");
    // While set, statistics and group answers wait for the gate. Their calls are counted before
    // the wait, so a test can see a request whose answer is still out.
    bool hold = false;
    // One timer serves both waiting answers, so a single timeout releases the two together.
    QTimer gate;
    int connectionsCalls = 0;
    int groupCalls = 0;
    int outletCalls = 0;
    int directCalls = 0;
    QStringList groupTags;

    // The callbacks capture this object by address, so it must neither move nor die before the
    // polls that hold them.
    HomeStatusPolls::Sources sources()
    {
        gate.setSingleShot(true);
        HomeStatusPolls::Sources s;
        s.started = [this]() -> QCoro::Task<bool> { co_return started; };
        s.connections = [this]() -> QCoro::Task<QString> {
            ++connectionsCalls;
            if (hold)
                co_await qCoro(&gate, &QTimer::timeout);
            // Read after the wait, so a held request returns what the field contains when the gate
            // opens, not when the call was made.
            const QString reply = connectionsReply;
            co_return reply;
        };
        s.urltestGroup = [this](QString tag, int) -> QCoro::Task<ReturnResult<CurrentServerForUrltest>> {
            ++groupCalls;
            groupTags << tag;
            if (hold)
                co_await qCoro(&gate, &QTimer::timeout);
            const auto answer = group;
            co_return answer;
        };
        // An empty optional means the check reported no error; no test here scripts a failure for
        // it.
        s.updateUrltestCheck = [](int) -> QCoro::Task<std::optional<ReturnResultError>> {
            co_return std::nullopt;
        };
        s.outletIp = [this](int) -> QCoro::Task<QString> {
            ++outletCalls;
            co_return QStringLiteral("🇩🇪 203.0.113.7");
        };
        s.directIp = [this](int) -> QCoro::Task<ReturnResult<QString>> {
            ++directCalls;
            const auto answer = directIp;
            co_return answer;
        };
        return s;
    }
};

// Builds a successful group answer. A delay of 0 together with an error text describes a check
// that failed, such as groupAnswer("HK 01", 0, "timeout").
ReturnResult<CurrentServerForUrltest> groupAnswer(const QString& now, qint64 delay, const QString& err = {})
{
    CurrentServerForUrltest answer;
    answer.now = now;
    answer.history.delay = delay;
    answer.history.err = err;
    return ReturnResult<CurrentServerForUrltest>::success(answer);
}

}  // namespace

class HomeStatusPollsTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The base prepares its directory first, because the profile file is written next and then
        // loaded into the freshly reset server store.
        TempProfileDir::SetUp();
        AppFlags::reset();
        SettingManager::resetForTest();
        ServerManager::resetForTest();
        // The tag "HK 01" is the one the scripted group answers name, so a poll can find the
        // chosen server in the store.
        writeFile(QStringLiteral("zelvin_subscribe.json"), R"({"items":[
          {"groupid":"p1","type":"singbox","remark":"one","servers":[
            {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":1081}]}]})");
        test::run(ServerManager::loadServerConfig());
        // The clock reads the member on each call, with a zone offset of 0. The subnet test
        // formats its stamps with the same offset.
        Clock::setSource([this] { return LocalTime{nowUsec, 0}; });
        state.serviceState = VpnServiceState::connected;
        state.currentServer = ServerManager::getUrltest();
        // Counts requests to redraw the whole screen, which lets a test tell them apart from
        // writes to single card texts.
        polls = std::make_unique<HomeStatusPolls>(state, texts, [this] { ++redraws; });
        polls->setSources(core.sources());
    }

    void TearDown() override
    {
        // The polls go first, while the state, texts and core they use still exist. The clock
        // source captures the fixture and is dropped next, and the base cleans up last.
        polls.reset();
        Clock::reset();
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        AppFlags::reset();
        TempProfileDir::TearDown();
    }

    qint64 nowUsec = kPollsTestNowUsec;
    ScriptedCore core;
    HomeServerState state;
    HomeCardTexts texts;
    int redraws = 0;
    // Declared last, so it would also be destroyed before the members it uses.
    std::unique_ptr<HomeStatusPolls> polls;
};

// Each row feeds one raw reply to the poll and compares the formatted cards, covering full,
// developer mode, unparsable and partly faulty replies.
TEST_F(HomeStatusPollsTest, StatisticsBecomeTheCardTexts)
{
    struct Case {
        const char* name;
        QString reply;
        bool devMode;
        QString runTime, memory, connections, totalUp, totalDown, proxyUp, proxyDown, speedUp;
    };
    // 26 h 3 min 9 s before the injected now.
    const QString start =
        QDateTime::fromMSecsSinceEpoch(kPollsTestNowUsec / 1000 - (26 * 3600 + 3 * 60 + 9) * 1000LL, Qt::UTC)
            .toString(Qt::ISODateWithMs);
    // The proxied amounts are totals less the direct share: 1536 - 512 = 1024 bytes gives "1.0 KB"
    // up, while 1048576 - 2000000 is negative and leaves the number blank after the arrow. The
    // speed of 1023 stays in bytes, one short of the next unit.
    const QString full = QStringLiteral(R"({"startTime":"%1","uploadTotal":1536,"downloadTotal":1048576,
        "uploadTotalDirect":512,"downloadTotalDirect":2000000,"uploadSpeed":1023,"downloadSpeed":1.5,
        "memory":2097152,"connectionsInCount":7,"connectionsOutCount":3,"goroutines":40,"threadCount":9})")
                             .arg(start);
    // Developer mode appends the goroutine and thread counts to the memory and the outgoing count
    // to the connections. In the faulty reply the download total is read before the bad upload
    // total and survives as 4.0 KB, whereas memory comes after it and stays at 0 B.
    const Case cases[] = {
        {"a full answer", full, false, "26:03:09", "2.0 MB", "7", "↑ 1.5 KB", "↓ 1.0 MB", "↑ 1.0 KB", "↓ ",
         "↑ 1023 B/s"},
        {"developer mode adds the counts", full, true, "26:03:09", "2.0 MB/40/9", "7/3", "↑ 1.5 KB",
         "↓ 1.0 MB", "↑ 1.0 KB", "↓ ", "↑ 1023 B/s"},
        {"not JSON: all zero, the run time kept", "service stoped", false, "0:00:00", "0 B", "0", "↑ 0 B",
         "↓ 0 B", "↑ 0 B", "↓ 0 B", "↑ 0 B/s"},
        {"a faulty counter keeps what was read before it",
         R"({"downloadTotal":4096,"uploadTotal":"lots","memory":2048})", false, "0:00:00", "0 B", "0",
         "↑ 0 B", "↓ 4.0 KB", "↑ 0 B", "↓ 4.0 KB", "↑ 0 B/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        texts.resetWidgetNotifier();
        SettingManager::getConfig().dev.devMode = c.devMode;
        core.connectionsReply = c.reply;
        test::run(polls->updateConnections());
        EXPECT_EQ(texts.runTimeInfo.value(), c.runTime);
        EXPECT_EQ(texts.memoryInfo.value(), c.memory);
        EXPECT_EQ(texts.connectionsInfo.value(), c.connections);
        EXPECT_EQ(texts.trafficTotalUpload.value(), c.totalUp);
        EXPECT_EQ(texts.trafficTotalDownload.value(), c.totalDown);
        EXPECT_EQ(texts.trafficProxyUpload.value(), c.proxyUp);
        EXPECT_EQ(texts.trafficProxyDownload.value(), c.proxyDown);
        EXPECT_EQ(texts.trafficSpeedUpload.value(), c.speedUp);
    }
    EXPECT_EQ(redraws, 0) << "the poll writes the cards only, never the whole screen";
}

TEST_F(HomeStatusPollsTest, ZeroTextsWhileDisconnected)
{
    core.connectionsReply = R"({"memory":4096,"connectionsInCount":2})";
    // Connecting polls once straight away besides starting the timer, so the memory text is there
    // without waiting for a tick.
    test::run(polls->connectToService());
    EXPECT_TRUE(polls->serviceTimerActive());
    EXPECT_EQ(texts.memoryInfo.value(), "4.0 KB");

    state.serviceState = VpnServiceState::disconnected;
    polls->disconnectToService();
    EXPECT_FALSE(polls->serviceTimerActive());
    EXPECT_EQ(texts.memoryInfo.value(), "0 B");
    // After a disconnect the connections card is blank, unlike the "0" shown for a reply that
    // cannot be parsed.
    EXPECT_EQ(texts.connectionsInfo.value(), "");
    EXPECT_EQ(texts.trafficSpeedDownload.value(), "↓ 0 B/s");

    // A core that is not running is not asked at all.
    core.started = false;
    const int calls = core.connectionsCalls;
    test::run(polls->connectToService());
    EXPECT_EQ(core.connectionsCalls, calls);
    EXPECT_FALSE(polls->serviceTimerActive());
}

TEST_F(HomeStatusPollsTest, ATickIsSkippedWhileThePreviousOneWaits)
{
    core.hold = true;
    core.group = groupAnswer("HK 01", 80);
    // QCoro tasks start running when called, so both ticks proceed to the closed gate while the
    // test keeps their handles for later.
    auto first = polls->connectionsTick();
    auto firstGroup = polls->currentTick();
    test::drainPostedEvents();
    // These runs must finish although the first ticks still wait; a tick that queued behind them
    // would hang here, since the gate is not started yet.
    test::run(polls->connectionsTick());
    test::run(polls->currentTick());
    EXPECT_EQ(core.connectionsCalls, 1) << "no second statistics request while one is on its way";
    EXPECT_EQ(core.groupCalls, 1) << "no second group query while one is on its way";

    // Cleared before the gate opens, so the ticks further down get their answers without another
    // wait. The zero timeout fires once test::run turns the event loop.
    core.hold = false;
    core.gate.start(0);
    test::run(std::move(first));
    test::run(std::move(firstGroup));
    EXPECT_EQ(state.currentUrltest.now, "HK 01");
    test::run(polls->connectionsTick());
    test::run(polls->currentTick());
    EXPECT_EQ(core.connectionsCalls, 2) << "the next tick asks again";
    EXPECT_EQ(core.groupCalls, 2);
}

TEST_F(HomeStatusPollsTest, TheAutomaticSelectionTickCopiesItsChoice)
{
    struct Case {
        const char* name;
        QString currentTag;
        ReturnResult<CurrentServerForUrltest> answer;
        QString queriedTag;
        QString latency;
        QString selectDefault;
    };
    // A positive delay becomes the latency text, and with a delay of 0 the error takes its place.
    // The custom tag "fast" is queried as "urltest_out-fast" and leaves the stored default choice
    // empty.
    const Case cases[] = {
        {"a delay", "urltest_out", groupAnswer("HK 01", 120), "urltest_out", "120", "HK 01"},
        {"no delay shows the error", "urltest_out", groupAnswer("HK 01", 0, "timeout"), "urltest_out",
         "timeout", "HK 01"},
        {"a custom group never touches the default", "fast", groupAnswer("HK 01", 95), "urltest_out-fast",
         "95", ""},
        {"a failed query clears the state", "urltest_out",
         ReturnResult<CurrentServerForUrltest>::failure("x"), "urltest_out", "", ""},
    };
    SettingManager::getConfig().ui_screen.widgets = QStringList{HomeStatusPolls::kOutletIpCardId};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The default choice lives in the store across rows. Without clearing it, "HK 01" from an
        // earlier row would break the custom group row, which expects an empty value.
        ServerManager::getUse().select_default.clear();
        state.currentServer = ServerManager::getUrltest(c.currentTag);
        // An empty previous choice makes "HK 01" count as a new server in each row, which is what
        // triggers the exit address lookup.
        state.currentUrltest.clear();
        core.group = c.answer;
        core.groupTags.clear();
        redraws = 0;
        const int outletBefore = core.outletCalls;
        test::run(polls->currentTick());
        EXPECT_EQ(core.groupTags, QStringList{c.queriedTag});
        EXPECT_EQ(state.currentServer->latency(), c.latency);
        EXPECT_EQ(ServerManager::getUse().select_default, c.selectDefault);
        if (c.answer.data) {
            // The measured latency goes to the chosen server in the store as well as to the
            // automatic selection entry.
            EXPECT_EQ(ServerManager::getConfig().getByTag("HK 01")->latency(), c.latency);
            EXPECT_EQ(redraws, 1);
            EXPECT_EQ(core.outletCalls, outletBefore + 1) << "a new server looks the exit address up again";
            // The same answer again changes nothing.
            test::run(polls->currentTick());
            EXPECT_EQ(redraws, 1);
            EXPECT_EQ(core.outletCalls, outletBefore + 1);
        } else {
            EXPECT_TRUE(state.currentUrltest.now.isEmpty());
            EXPECT_EQ(state.currentUrltest.history.delay, 0);
        }
    }
}

TEST_F(HomeStatusPollsTest, TheClientSubnetIsRefreshedHourly)
{
    const qint64 hour = HomeStatusPolls::kDirectIpRefreshUsec;
    const auto stamp = [](qint64 usec) { return HomeStatusPolls::subnetStampText(usec, 0); };
    struct Case {
        const char* name;
        QString subnet;
        QString lastUpdate;
        ReturnResult<QString> answer;
        bool asked;
        QString subnetAfter;
    };
    // The limit is inclusive: an age of one hour less a microsecond sends no request, exactly one
    // hour does. An empty subnet or unreadable stamp asks regardless of age. Answers are trimmed,
    // and a reply that is no address leaves the old subnet in place.
    const Case cases[] = {
        {"one microsecond short of the hour", "198.51.100.1", stamp(kPollsTestNowUsec - hour + 1),
         ReturnResult<QString>::success("198.51.100.4"), false, "198.51.100.1"},
        {"the hour has passed", "198.51.100.1", stamp(kPollsTestNowUsec - hour),
         ReturnResult<QString>::success(" 198.51.100.4\n"), true, "198.51.100.4"},
        {"an empty subnet is asked at once", "", stamp(kPollsTestNowUsec - 5),
         ReturnResult<QString>::success("2001:db8::1"), true, "2001:db8::1"},
        {"an unreadable stamp", "198.51.100.1", "yesterday", ReturnResult<QString>::success("198.51.100.9"),
         true, "198.51.100.9"},
        {"an answer that is no address", "198.51.100.1", "", ReturnResult<QString>::success("<html>"), true,
         "198.51.100.1"},
        {"a failed request", "198.51.100.1", "", ReturnResult<QString>::failure("http exception: refused"),
         true, "198.51.100.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& dns = SettingManager::getConfig().dns;
        dns.client_subnet = c.subnet;
        dns.client_subnet_latest_update = c.lastUpdate;
        core.directIp = c.answer;
        // The counter runs on through the rows, so only the difference belongs to this one.
        const int before = core.directCalls;
        test::run(polls->updateDirectWanIP());
        EXPECT_EQ(core.directCalls - before, c.asked ? 1 : 0);
        EXPECT_EQ(dns.client_subnet, c.subnetAfter);
        if (c.asked) {
            // The stamp moves with every attempt, so a failing service waits for the next hour.
            EXPECT_EQ(dns.client_subnet_latest_update, stamp(kPollsTestNowUsec));
            // Reading the stamp back gives the exact microsecond, which the boundary rows above
            // depend on.
            EXPECT_EQ(HomeStatusPolls::parseSubnetStamp(dns.client_subnet_latest_update), kPollsTestNowUsec);
        } else {
            EXPECT_EQ(dns.client_subnet_latest_update, c.lastUpdate);
        }
    }
}
