/*
 * Runs the check for the bound ISP's document against a local stub server, while the fixture
 * supplies the clock, the core state and a list of recorded timers. A test stores a record with
 * `bind`, runs one check to its end with `check`, then compares the request count, the record in
 * memory, the file on disk and the timers. Tests that loop over cases reset the updater between
 * passes, since the clock stands at the same instant and the gate of the last check would still
 * count.
 */
#include "online/isp_config_updater.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include "foundation/app_lifecycle_state_nofity.h"
#include "online/remote_check_fixture.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using test::reply;
using test::StubRequest;
using test::StubResponse;

constexpr const char* kIspFile = "isp_config.json";

class IspConfigUpdaterTest : public test::RemoteCheckFixture {
protected:
    void SetUp() override
    {
        RemoteCheckFixture::SetUp();
        // The handler reads `response` at each request, so a test changes the next answer by
        // assigning the member.
        server.setHandler([this](const StubRequest&) { return response; });
        ASSERT_TRUE(server.listen());
        RemoteConfigHosts::current().ispConfigHost = QString::fromLatin1(server.baseUrl());
    }

    // Waits for the record to be replaced. The name "Bound" differs from the served "Fetched",
    // which tells a kept record from a replaced one.
    void bind(const QString& pid)
    {
        RemoteISPConfig config;
        config.pid = pid;
        config.name = "Bound";
        test::run(RemoteISPConfigManager::reset(config));
    }
    int requests() const { return int(server.requests().size()); }
    void check() { test::run(RemoteISPConfigUpdater::_check()); }
    // Needs at least one recorded request, so check the count first.
    QUrl lastUrl() const { return QUrl(QString::fromLatin1(server.requests().last().target)); }

    test::HttpStubServer server;
    StubResponse response = reply(200, R"({"pid": "isp-1", "name": "Fetched", "home": "https://h"})");
};

TEST_F(IspConfigUpdaterTest, NothingIsFetchedWhileNoIspIsBound)
{
    test::run(RemoteISPConfigUpdater::init());
    VPNService::onEventStateChanged().fire(VpnServiceState::connected, {});
    AppLifecycleStateNofity::statePaused("test");
    AppLifecycleStateNofity::stateResumed("test");
    firePeriodic();
    fire(10ms);
    fire(3000ms);
    check();
    // Gives work started by the events and timers above time to reach the server; a count taken at
    // once could be zero too early.
    test::spin(50);
    EXPECT_EQ(requests(), 0);
    EXPECT_TRUE(RemoteISPConfigManager::getConfig().latest_check.isEmpty());
}

TEST_F(IspConfigUpdaterTest, FetchCarriesTheSignedQueryAndReplacesTheRecord)
{
    bind("isp-1");
    int events = 0;
    RemoteISPConfigUpdater::onEventCheck().add([&] { ++events; });
    check();

    ASSERT_EQ(requests(), 1);
    const QUrl url = lastUrl();
    EXPECT_EQ(url.path(), "/isp/isp-1/base.json");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItems().value(0).first, "sign");
    EXPECT_EQ(query.queryItemValue("isp_id"), "isp-1");
    EXPECT_EQ(query.queryItemValue("pf"), "linux");
    // The time stamp comes from the fixture's clock, so it can be compared exactly.
    EXPECT_EQ(query.queryItemValue("ts"), QString::number(now.msecSinceEpoch()));

    const RemoteISPConfig& config = RemoteISPConfigManager::getConfig();
    EXPECT_EQ(config.name, "Fetched");
    EXPECT_EQ(config.get_tranffic, "https://h");
    EXPECT_EQ(config.latest_check, "2026-03-01 10:00:00.000");
    EXPECT_TRUE(test::isOwnerOnly(file(kIspFile)));
    EXPECT_TRUE(readFile(kIspFile).contains("\"name\": \"Fetched\""));
    // 300 ms leads to the listeners, 10800000 ms (3 h) to the next check.
    EXPECT_EQ(pendingDelays(), (QList<qint64>{300, 10800000}));
    fire(300ms);
    EXPECT_EQ(events, 1);

    // The gate opens at exactly 10800 s: 10799 s is still too early, one second more is enough.
    advance(10799s);
    check();
    EXPECT_EQ(requests(), 1);
    advance(1s);
    check();
    EXPECT_EQ(requests(), 2);
}

TEST_F(IspConfigUpdaterTest, ADocumentWithoutAnIdEndsTheBinding)
{
    for (const char* body : {"{}", R"({"name": "gone", "pid": null})"}) {
        SCOPED_TRACE(body);
        bind("isp-1");
        RemoteISPConfigUpdater::resetForTest();
        response = reply(200, body);
        check();
        EXPECT_TRUE(RemoteISPConfigManager::getConfig().pid.isEmpty());
        EXPECT_TRUE(readFile(kIspFile).contains("\"pid\": \"\""));
    }
}

// Refused documents change nothing but the time of the attempt, which the file keeps; after a restart
// the gate is the full interval again.
TEST_F(IspConfigUpdaterTest, RefusedDocumentsKeepTheBindingAndStoreTheAttempt)
{
    // The last case has the right id but a list as its name: one value of the wrong kind refuses
    // the whole document.
    const std::vector<std::pair<const char*, StubResponse>> cases = {
        {"server error", reply(404, "missing")},
        {"another ISP", reply(200, R"({"pid": "isp-2", "name": "Other"})")},
        {"numeric other ISP", reply(200, R"({"pid": 7, "name": "Other"})")},
        {"empty", reply(200, "")},
        {"not JSON", reply(200, "<html>")},
        {"wrong kind", reply(200, R"({"pid": "isp-1", "name": ["x"]})")},
    };
    for (const auto& [name, refused] : cases) {
        SCOPED_TRACE(name);
        bind("isp-1");
        RemoteISPConfigUpdater::resetForTest();
        // Drops timers from earlier passes, so the empty list below speaks for this check alone.
        timers.clear();
        response = refused;
        check();
        const RemoteISPConfig& config = RemoteISPConfigManager::getConfig();
        EXPECT_EQ(config.pid, "isp-1");
        EXPECT_EQ(config.name, "Bound");
        EXPECT_TRUE(pendingDelays().isEmpty());
        ASSERT_TRUE(test::waitUntil([&] { return readFile(kIspFile).contains("10:00:00.000"); }));

        // 600 s later the check tries again; after a restart it waits the whole interval.
        const int before = requests();
        advance(600s);
        check();
        EXPECT_EQ(requests(), before + 1);
        advance(-600s);
        // Only the file carries over from here. The 600 s gate would long be open at 12:59:59, so
        // a request below would mean that the short gate had outlived the restart.
        RemoteISPConfigUpdater::resetForTest();
        test::run(RemoteISPConfigManager::_loadConfig());
        advance(10799s);
        check();
        EXPECT_EQ(requests(), before + 1);
        // Back to 10:00:00, the time the next case expects to find in the file.
        advance(-10799s);
    }
}

TEST_F(IspConfigUpdaterTest, IdsThatAreNoPathSegmentAreNeverRequested)
{
    // Put into a path as they are, these would change the address: "x?y" would end the path at
    // /isp/x and turn the rest into a query.
    for (const char* pid : {"../config", "a/b", "x?y", "a b", "%2e"}) {
        SCOPED_TRACE(pid);
        RemoteISPConfigManager::getConfig().pid = pid;
        const auto result = test::run(ZelvinUtils::getRemoteISPConfig(pid));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->message, "ISP code is invalid");
        RemoteISPConfigUpdater::resetForTest();
        check();
    }
    // `value_or` makes a missing error a failed comparison instead of a read of an empty optional.
    EXPECT_EQ(test::run(ZelvinUtils::getRemoteISPConfig("")).error.value_or(ReturnResultError()).message,
              "ISP code is empty");
    EXPECT_EQ(requests(), 0);
}

// A binding or unbinding made while a check waits for its document stands.
TEST_F(IspConfigUpdaterTest, ResetDuringTheFetchWins)
{
    struct Case {
        const char* name;
        QString newPid;
    };
    for (const Case& c : {Case{"rebound", "isp-9"}, Case{"unbound", ""}}) {
        SCOPED_TRACE(c.name);
        bind("isp-1");
        RemoteISPConfigUpdater::resetForTest();
        timers.clear();
        // Holds the answer back long enough for the reset to fall between request and reply.
        response.delayMs = 200;
        const int before = requests();
        auto running = RemoteISPConfigUpdater::_check();
        // The request must be out before the binding changes, or the check might start from the
        // new binding.
        ASSERT_TRUE(test::waitUntil([&] { return requests() > before; }));
        RemoteISPConfig replacement;
        replacement.pid = c.newPid;
        test::run(RemoteISPConfigManager::reset(replacement));
        test::run(std::move(running));

        EXPECT_EQ(RemoteISPConfigManager::getConfig().pid, c.newPid);
        // The replacement has no name, so "Bound" or "Fetched" here would mean old or fetched data
        // had come back.
        EXPECT_TRUE(RemoteISPConfigManager::getConfig().name.isEmpty());
        EXPECT_TRUE(pendingDelays().isEmpty());
        test::spin();
        EXPECT_TRUE(readFile(kIspFile).contains("\"pid\": \"" + c.newPid.toUtf8() + "\""));
    }
}

TEST_F(IspConfigUpdaterTest, ConnectedCoreTriesTheForwardingPortFirst)
{
    // Names under .test are reserved and do not resolve, so the request can arrive only through
    // one of the local ports.
    RemoteConfigHosts::current().ispConfigHost = "http://isp.zelvin.test";
    test::HttpStubServer forwarding([](const StubRequest&) { return reply(503, "busy"); });
    test::HttpStubServer direct(
        [](const StubRequest&) { return reply(200, R"({"pid": "isp-1", "name": "D"})"); });
    ASSERT_TRUE(forwarding.listen());
    ASSERT_TRUE(direct.listen());
    SettingManager::getConfig().proxy.mixed_direct_port = direct.port();
    SettingManager::getConfig().proxy.mixed_forword_port = forwarding.port();
    coreState = VpnServiceState::connected;
    bind("isp-1");

    check();
    ASSERT_EQ(forwarding.requests().size(), 1);
    ASSERT_EQ(direct.requests().size(), 1);
    // A client sends the full URL as the target when it talks to a proxy, which shows how this
    // port was used.
    EXPECT_TRUE(direct.requests()[0].target.startsWith("http://isp.zelvin.test/isp/isp-1/base.json?sign="));
    EXPECT_EQ(RemoteISPConfigManager::getConfig().name, "D");
}

}  // namespace
