#include <gmock/gmock.h>
#include <QDir>
#include <QFile>

#include "core/connect_road.h"
#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "foundation/path_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_schema.h"
#include "support/core_service_launcher.h"
#include "support/recording_road_view.h"
#include "support/wait.h"

namespace {

using test::RecordingRoadView;

// The road over the core service stand-in, with one profile of two servers; the service state reaches
// the road's state the way the home screen hands it on.
class ConnectRoadTest : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so it is checked
        // here before anything builds on it.
        if (HasFatalFailure())
            return;
        // The profile is written before the server store is initialised, so that group "p1" and
        // its tag "HK 01" can be looked up further down.
        writeTwoServerProfile();
        test::run(ServerManager::init());
        test::run(VPNService::init());
        VPNService::onEventStateChanged().add(
            [this](VpnServiceState value, const VpnServiceStateMap&) { state.serviceState = value; });
        road = std::make_unique<ConnectRoad>(state, view);
        road->useAsCurrent(
            ServerManager::getByGroupId(QStringLiteral("p1"))->getByTag(QStringLiteral("HK 01")));
    }
    void TearDown() override
    {
        // The service is stopped while the road still exists, and the road is gone before the base
        // fixture is torn down.
        test::run(VPNService::stop());
        road.reset();
        CoreControlFixture::TearDown();
    }

    // Brings the road to the connected state and then empties view.shown, so a test compares only
    // what its own step adds. It returns void because the ASSERT_ macros leave a function with a
    // plain return.
    void startConnected()
    {
        const auto error = test::run(road->start());
        ASSERT_FALSE(error) << error->message.toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::connected; }));
        view.shown.clear();
    }

    // Declared before road, so state and view are destroyed after it: members go in reverse order.
    ConnectRoadState state;
    test::RecordingRoadView view;
    std::unique_ptr<ConnectRoad> road;
};

TEST_F(ConnectRoadTest, StartsReloadsWhatChangedAndStops)
{
    // All three flags start raised, so the check after the start proves that it clears each of
    // them.
    AppFlags::settingsDirty = AppFlags::serverDirty = AppFlags::profileUpdated = true;
    const auto error = test::run(road->start());
    ASSERT_FALSE(error) << error->message.toStdString();
    EXPECT_EQ(view.shown, (QStringList{"say: Connecting", "say: Connected"}));
    EXPECT_FALSE(AppFlags::settingsDirty || AppFlags::serverDirty || AppFlags::profileUpdated);
    ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::connected; }));
    EXPECT_THAT(test::validateCoreConfigFile(PathUtils::serviceCoreConfigFilePath()), ::testing::IsEmpty());

    // Nothing changed: no reload.
    view.shown.clear();
    // No error comes back from an idle check or from a successful reload, so the untouched view is
    // what tells them apart.
    EXPECT_FALSE(test::run(road->checkAndReload()));
    EXPECT_TRUE(view.shown.isEmpty());

    // A setting changed: saved, rebuilt and reloaded into the running core, and the flag cleared.
    const int newPort = test::freeLoopbackPort();
    // The new port serves as a marker: its digits are searched for in both the config built for
    // the core and the saved settings.
    SettingManager::getConfig().proxy.mixed_port = newPort;
    AppFlags::settingsDirty = true;
    EXPECT_FALSE(test::run(road->checkAndReload()));
    EXPECT_FALSE(AppFlags::settingsDirty);
    EXPECT_EQ(view.shown, (QStringList{"say: Reconnect", "say: Connected"}));
    // pollStops is not cleared along with view.shown, so 1 is the total for the start, the idle
    // check and the reload together.
    EXPECT_EQ(view.pollStops, 1);
    EXPECT_TRUE(readFile(QStringLiteral("service_core.json")).contains(QByteArray::number(newPort)));
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_setting.json")).contains(QByteArray::number(newPort)));

    view.shown.clear();
    test::run(road->stop());
    EXPECT_EQ(view.shown, (QStringList{"say: Disconnected"}));
    EXPECT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::disconnected; }));
}

// Each refusal before the core starts: the error answered and what the page is shown (nothing for the
// other screens' requests, which show their own dialog).
TEST_F(ConnectRoadTest, RefusalsBeforeTheCoreStarts)
{
    // With the agreement refused, the start ends before its first message: not even "say:
    // Connecting" is shown.
    view.accepted = false;
    auto refused = test::run(road->start());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "agreement");
    EXPECT_TRUE(view.shown.isEmpty());
    view.accepted = true;

    // Without the service executable both entry points fail. start() shows the error as an alert,
    // while requestStart() only returns it.
    QFile::remove(PathUtils::serviceExePath());
    refused = test::run(road->start());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->message.contains(PathUtils::serviceExePath())) << refused->message.toStdString();
    EXPECT_EQ(view.shown, QStringList{"alert: " + refused->message});

    view.shown.clear();
    refused = test::run(road->requestStart(QStringLiteral("test")));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(view.shown.isEmpty()) << "a request of another screen shows no alert here";
    EXPECT_EQ(state.serviceState, VpnServiceState::disconnected);
}

TEST_F(ConnectRoadTest, ACoreThatFailsToStartIsExplainedAndAnnounced)
{
    test::ScopedEnv coreError("ZELVIN_STANDIN_ERROR_FILE",
                              "listen tcp 127.0.0.1:3067: bind: address already in use");
    const auto error = test::run(road->start());
    ASSERT_TRUE(error);
    // Asserted because the lines below index the list. Further messages may follow these three.
    ASSERT_GE(view.shown.size(), 3);
    EXPECT_EQ(view.shown[0], "say: Connecting");
    EXPECT_EQ(view.shown[1], "start error: " + error->message);
    EXPECT_EQ(view.shown[2], "say: " + error->message);
    EXPECT_NE(state.serviceState, VpnServiceState::connected);
}

// A reload the core refuses gives back the flags it took, so the next return tries again.
TEST_F(ConnectRoadTest, AFailedReloadKeepsTheChangesPending)
{
    // The stand-in reads its faults when it starts.
    test::ScopedEnv reloadError("ZELVIN_STANDIN_RELOAD_ERR", "rule set \"x\" not found");
    startConnected();
    // Raised only after the connect, because a start clears the flag itself.
    AppFlags::settingsDirty = true;
    const auto error = test::run(road->checkAndReload(true));
    ASSERT_TRUE(error);
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(view.shown.filter(QStringLiteral("start error:")), QStringList())
        << "the caller shows its own dialog when it asks for none";
    EXPECT_TRUE(view.shown.contains("say: " + error->message));
}

TEST_F(ConnectRoadTest, PickingAnotherServerReloadsAndRemembersIt)
{
    startConnected();
    const ProxyConfigPtr other =
        ServerManager::getByGroupId(QStringLiteral("p1"))->getByTag(QStringLiteral("JP 02"));
    // choose() takes care of this flag and of the reload itself; no separate checkAndReload()
    // follows.
    AppFlags::serverDirty = true;
    test::run(road->choose(other));
    EXPECT_EQ(state.currentServer->tag(), "JP 02");
    EXPECT_FALSE(AppFlags::serverDirty);
    EXPECT_EQ(view.shown, (QStringList{"say: Reconnect", "say: Connected"}));
    EXPECT_TRUE(readFile(QStringLiteral("service_core.json")).contains("JP 02"));
}

// The road dies with its page: a start still running ends without touching the page.
TEST_F(ConnectRoadTest, ARoadDestroyedDuringAStartEndsQuietly)
{
    // The delay keeps the start unfinished while the road is destroyed.
    test::ScopedEnv slowReady("ZELVIN_STANDIN_READY_DELAY_MS", "500");
    auto pending = road->start();
    road.reset();
    // Taken after reset(), so whatever the first steps of the start showed does not count; only
    // later changes to the page fail the test.
    const QStringList before = view.shown;
    const int redraws = view.redraws;
    test::run(std::move(pending));
    EXPECT_EQ(view.shown, before);
    EXPECT_EQ(view.redraws, redraws);
}

}  // namespace
