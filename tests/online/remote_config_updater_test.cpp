/*
 * Tests the remote configuration updater from its schedule down to the saved file, against
 * loopback HTTP servers. A check passes the gate, fetches the document, directly or through the
 * core's local proxy ports, and on success replaces the record held by RemoteConfigManager, saves
 * it and announces the change. The record, the updater's gate and its listeners are static state,
 * so tests that need a fresh start reset them explicitly. Time moves only through the fixture's
 * clock and hand-fired timers, while saving and network replies still need the event loop to run.
 */
#include "online/remote_config_updater.h"

#include <gtest/gtest.h>
#include <QFile>

#include "foundation/app_lifecycle_state_nofity.h"
#include "online/remote_check_fixture.h"
#include "platform/device_identity.h"
#include "stores/setting_manager.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using test::reply;
using test::StubRequest;
using test::StubResponse;

constexpr const char* kFile = "remote_config.json";

// Holds the loopback server that plays the configuration host. Tests steer it through `response`
// and count its requests to see whether a check really went out.
class RemoteConfigUpdaterTest : public test::RemoteCheckFixture {
protected:
    void SetUp() override
    {
        RemoteCheckFixture::SetUp();
        // The handler reads `response` at each request, so a test can change the reply between two
        // checks without touching the server.
        server.setHandler([this](const StubRequest&) { return response; });
        ASSERT_TRUE(server.listen());
        // The address can be set only after listen, because the port is part of baseUrl.
        RemoteConfigHosts::current().configHost = QString::fromLatin1(server.baseUrl());
        RemoteConfigManager::resetForTest();
    }

    int requests() const { return int(server.requests().size()); }
    // Runs one check to its end. The gate still applies, so a call may finish without any request.
    void check() { test::run(RemoteConfigUpdater::_check()); }

    test::HttpStubServer server;
    StubResponse response = reply(200, R"({"sentry_min_version": "9.9.9.9", "nowarp": ["de"]})");
};

TEST_F(RemoteConfigUpdaterTest, InitLoadsTheFileAndSchedulesTheFirstCheck)
{
    struct Case {
        const char* name;
        bool firstLaunch;
        qint64 firstDelay;
    };
    for (const Case& c : {Case{"first launch", true, 10}, Case{"later launch", false, 3000}}) {
        SCOPED_TRACE(c.name);
        Did::resetForTest();
        // Creating the id and then resetting leaves a stored id with nothing in memory, which is
        // how a later launch looks. Without this step the first check is expected after 10 ms
        // instead of 3000 ms.
        if (!c.firstLaunch) {
            Did::getDid();
            Did::resetForTest();
        }
        // As in a fresh process: no listeners, no timers.
        RemoteConfigUpdater::resetForTest();
        VPNService::onEventStateChanged().clear();
        timers.clear();
        writeFile(kFile, R"({"faq_anchor": ["stored"]})");

        test::run(RemoteConfigUpdater::init());
        EXPECT_EQ(RemoteConfigManager::getConfig().faq_anchor, QStringList({"stored"}));
        EXPECT_EQ(pendingDelays(), QList<qint64>{c.firstDelay});
        EXPECT_EQ(periods(), QList<qint64>{1800000});
        // init only schedules the check; the request waits for the timer, so a start is not held
        // up by the network.
        EXPECT_EQ(requests(), 0);
    }

    // A second init reloads the file and schedules one more check, with no second listener or timer.
    writeFile(kFile, R"({"faq_anchor": ["restored"]})");
    test::run(RemoteConfigUpdater::init());
    EXPECT_EQ(RemoteConfigManager::getConfig().faq_anchor, QStringList({"restored"}));
    EXPECT_EQ(periods(), QList<qint64>{1800000});
    clearPending();
    VPNService::onEventStateChanged().fire(VpnServiceState::connected, {});
    // A second listener would show up here as a second 3000 in the list.
    EXPECT_EQ(pendingDelays(), QList<qint64>{3000});
}

TEST_F(RemoteConfigUpdaterTest, SuccessReplacesTheRecordSavesItAndWaitsAnHour)
{
    // The reply has no "faq" key, so this value survives only if the new document is merged into
    // the old record.
    RemoteConfigManager::getConfig().faq = "https://stale/";
    int events = 0;
    RemoteConfigUpdater::onEventCheck().add([&] { ++events; });
    check();

    ASSERT_EQ(requests(), 1);
    EXPECT_EQ(server.requests()[0].target, "/config.json");  // no query parameters
    const RemoteConfig& config = RemoteConfigManager::getConfig();
    EXPECT_EQ(config.sentry_min_version, "9.9.9.9");
    EXPECT_EQ(config.nowarp, QStringList({"de"}));
    EXPECT_EQ(config.faq, RemoteConfig().faq);  // replaced, not merged
    // The time of the check comes from the local clock, not from the fetched document, which does
    // not carry it.
    EXPECT_EQ(config.latest_check, "2026-03-01 10:00:00.000");
    EXPECT_TRUE(RemoteConfigManager::rejectSentrySubmit());

    // The file may be written after the check has returned, so the test waits for it before
    // looking at its permissions and content.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(file(kFile)); }));
    EXPECT_TRUE(test::isOwnerOnly(file(kFile)));
    EXPECT_TRUE(readFile(kFile).contains("\"sentry_min_version\": \"9.9.9.9\""));

    // The listeners hear of it 300 ms later; the next check follows the hour's gate.
    EXPECT_EQ(pendingDelays(), (QList<qint64>{300, 3600000}));
    EXPECT_EQ(events, 0);
    fire(300ms);
    EXPECT_EQ(events, 1);

    // The gate counts from latest_check: at 3599 s the check makes no request, and one second
    // later, at 3600 s, it does.
    advance(3599s);
    check();
    EXPECT_EQ(requests(), 1);
    advance(1s);
    check();
    EXPECT_EQ(requests(), 2);
}

TEST_F(RemoteConfigUpdaterTest, FailuresChangeNothingStoredAndRetryAfterTenMinutes)
{
    struct Case {
        const char* name;
        StubResponse response;
    };
    const std::vector<Case> cases = {
        {"server error", reply(500, "{}")},
        {"empty document", reply(200, "")},
        {"not JSON", reply(200, "{\"faq\": ")},
        {"not an object", reply(200, "[]")},
        {"a value of the wrong kind", reply(200, R"({"nowarp": ["de"], "sentry": 1})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an empty latest_check and a fresh gate, or the attempt of the row before
        // would hold back this one.
        RemoteConfigManager::resetForTest();
        RemoteConfigUpdater::resetForTest();
        timers.clear();
        QFile::remove(file(kFile));
        RemoteConfigManager::getConfig().faq_anchor = {"kept"};
        response = c.response;
        // The server's request list grows across the rows, so counts are compared with the number
        // at the start of the row.
        const int before = requests();
        int events = 0;
        RemoteConfigUpdater::onEventCheck().add([&] { ++events; });

        check();
        EXPECT_EQ(requests(), before + 1);
        const RemoteConfig& config = RemoteConfigManager::getConfig();
        EXPECT_EQ(config.faq_anchor, QStringList({"kept"}));
        EXPECT_EQ(config.nowarp, QStringList({"us", "cn", "ru"}));
        EXPECT_EQ(config.latest_check, "2026-03-01 10:00:00.000");  // the time of the attempt
        EXPECT_TRUE(pendingDelays().isEmpty());                     // nothing scheduled, no event
        // Lets work already queued on the event loop run first; a late save or event would
        // otherwise be missed by the checks below.
        test::spin();
        EXPECT_FALSE(QFile::exists(file(kFile)));
        EXPECT_EQ(events, 0);

        response = reply(200, "{}");
        // The failed attempt recorded its time, so the shorter gate counts from it: 599 s is too
        // early and 600 s is enough.
        advance(599s);
        check();
        EXPECT_EQ(requests(), before + 1);
        advance(1s);
        check();
        EXPECT_EQ(requests(), before + 2);
        // A fetched "{}" is a whole document: every key takes its default.
        EXPECT_EQ(RemoteConfigManager::getConfig().faq_anchor, QStringList());
        // Takes back the 599 s and 1 s added above, since the next row again expects latest_check
        // to read 10:00:00.
        advance(-600s);
    }
}

TEST_F(RemoteConfigUpdaterTest, TriggersWithinOneGateMakeOneRequest)
{
    // The delay keeps the first fetch open while the second check starts.
    response.delayMs = 100;
    // Two checks in the same second: the second finds the first busy.
    auto first = RemoteConfigUpdater::_check();
    auto second = RemoteConfigUpdater::_check();
    test::run(std::move(second));
    test::run(std::move(first));
    EXPECT_EQ(requests(), 1);

    // Every trigger within the hour comes to nothing.
    test::run(RemoteConfigUpdater::init());
    VPNService::onEventStateChanged().fire(VpnServiceState::connected, {});
    AppLifecycleStateNofity::statePaused("test");
    AppLifecycleStateNofity::stateResumed("test");
    // Half of the 3600 s gate has passed, so the periodic tick, the connect and resume timers and
    // the first check from init all find the gate closed.
    advance(1800s);
    firePeriodic();
    fire(3000ms);
    fire(10ms);
    // Gives a request that was wrongly sent time to reach the server before the count is read.
    test::spin(200);
    EXPECT_EQ(requests(), 1);
}

TEST_F(RemoteConfigUpdaterTest, AStoredTimeAheadOfTheClockIsDue)
{
    // The fixture's clock stands at March 2026, so this time lies ten months ahead.
    RemoteConfigManager::getConfig().latest_check = "2027-01-01 00:00:00.000";
    check();
    EXPECT_EQ(requests(), 1);
}

// While the core runs the document comes through its local mixed ports: the direct one first, then the
// forwarding one. The stand-in proxy sees the absolute address.
TEST_F(RemoteConfigUpdaterTest, ConnectedCoreFetchesThroughItsLocalPorts)
{
    RemoteConfigHosts::current().configHost = "http://config.zelvin.test";
    // The 502 makes the first port fail, which forces the updater on to the second. A good reply
    // here would end the fetch before the forwarding port was tried.
    test::HttpStubServer direct([](const StubRequest&) { return reply(502, "bad gateway"); });
    test::HttpStubServer forwarding(
        [](const StubRequest&) { return reply(200, R"({"analytics_min_version": "via-proxy"})"); });
    ASSERT_TRUE(direct.listen());
    ASSERT_TRUE(forwarding.listen());
    SettingManager::getConfig().proxy.mixed_direct_port = direct.port();
    SettingManager::getConfig().proxy.mixed_forword_port = forwarding.port();
    coreState = VpnServiceState::connected;

    check();
    ASSERT_EQ(direct.requests().size(), 1);
    ASSERT_EQ(forwarding.requests().size(), 1);
    EXPECT_EQ(direct.requests()[0].target, "http://config.zelvin.test/config.json");
    EXPECT_EQ(forwarding.requests()[0].target, "http://config.zelvin.test/config.json");
    EXPECT_EQ(RemoteConfigManager::getConfig().analytics_min_version, "via-proxy");
    // The fixture's own server is no longer the configured host and must see nothing.
    EXPECT_EQ(requests(), 0);
}

// With "update when connected" the check waits for the core and then uses the forwarding port only.
TEST_F(RemoteConfigUpdaterTest, UpdateWhenConnectedUsesOnlyTheForwardingPort)
{
    RemoteConfigHosts::current().configHost = "http://config.zelvin.test";
    test::HttpStubServer direct([](const StubRequest&) { return reply(200, "{}"); });
    // The forwarding port fails on purpose: if the updater fell back to the direct port, that
    // server would record a request.
    test::HttpStubServer forwarding([](const StubRequest&) { return reply(500, "down"); });
    ASSERT_TRUE(direct.listen());
    ASSERT_TRUE(forwarding.listen());
    SettingManager::getConfig().update_when_connected = true;
    SettingManager::getConfig().proxy.mixed_direct_port = direct.port();
    SettingManager::getConfig().proxy.mixed_forword_port = forwarding.port();

    check();
    EXPECT_EQ(requests() + direct.requests().size() + forwarding.requests().size(), 0);
    // A skipped check must not record a time; otherwise the check after connecting would meet a
    // closed gate and fetch nothing.
    EXPECT_TRUE(RemoteConfigManager::getConfig().latest_check.isEmpty());  // not even attempted

    coreState = VpnServiceState::connected;
    // init installs the connect listener. Its own first check is then cleared, so the request seen
    // below can come only from the connect event.
    test::run(RemoteConfigUpdater::init());
    clearPending();
    VPNService::onEventStateChanged().fire(VpnServiceState::connected, {});
    ASSERT_EQ(fire(3000ms), 1);
    // The timer starts the check without waiting for it, so the test polls for the request and
    // then for the recorded time.
    ASSERT_TRUE(test::waitUntil([&] { return forwarding.requests().size() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return !RemoteConfigManager::getConfig().latest_check.isEmpty(); }));
    test::spin(50);
    EXPECT_EQ(direct.requests().size(), 0);
}

}  // namespace
