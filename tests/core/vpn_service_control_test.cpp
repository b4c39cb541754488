// The core service controller's start, stop, reload and start-up roads over a scripted service plugin.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <deque>

#include "core/controller/clash_api.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "core/vpn_service/vpn_service_platform.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/path_utils.h"
#include "platform/launch_at_startup.h"
#include "platform/vpn_service_platform_native.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

using S = VpnServiceState;
using W = VpnServiceWaitType;

// A service plugin that answers from a script and writes down every call it gets.
class ScriptedPlatform : public VpnServiceChannel {
public:
    // Holds one text per recorded call, with its arguments, so a test can compare names, order and
    // count in one go. currentState and onStateChanged add nothing, so an empty list does not show
    // that the state was never read.
    QStringList calls;
    // Each start takes one outcome from the front, and an empty queue means done, so a test that
    // scripts nothing gets a start that succeeds.
    std::deque<VpnServiceWaitResult> startOutcomes;
    std::deque<VpnServiceWaitResult> restartOutcomes;
    // start and stop change this, while restart leaves it alone. Tests that need a connected core
    // without a start write it directly.
    S state = S::disconnected;
    bool admin = false;
    bool autoStartActive = false;
    // Returned by each uninstallService call until a test changes it. Unlike the outcome queues,
    // it is not used up.
    std::optional<VpnServiceResultError> uninstallError;
    // Kept so a test can raise state events itself. It is empty until someone registers, and
    // calling it before then would throw.
    VpnServiceStateCallback callback;
    // Runs inside restart, after the outcome is picked and before the caller gets it, for effects
    // that a restart has on the way.
    std::function<void()> duringRestart;

    QCoro::Task<VpnServiceWaitResult> start(Duration timeout) override
    {
        // The count is in milliseconds, so a start given 22s is recorded as "start 22000".
        calls.append(QStringLiteral("start %1").arg(timeout.count()));
        VpnServiceWaitResult r = VpnServiceWaitResult::done();
        if (!startOutcomes.empty()) {
            r = startOutcomes.front();
            startOutcomes.pop_front();
        }
        // A timeout counts as not connected here, just like an error or an early exit.
        state = r.type == W::done ? S::connected : S::disconnected;
        co_return r;
    }
    QCoro::Task<VpnServiceWaitResult> stop(Duration) override
    {
        calls.append(QStringLiteral("stop"));
        state = S::disconnected;
        co_return VpnServiceWaitResult::done();
    }
    QCoro::Task<VpnServiceWaitResult> restart(Duration timeout) override
    {
        calls.append(QStringLiteral("restart %1").arg(timeout.count()));
        VpnServiceWaitResult r = VpnServiceWaitResult::done();
        if (!restartOutcomes.empty()) {
            r = restartOutcomes.front();
            restartOutcomes.pop_front();
        }
        // Calling an empty std::function throws, so the hook is tested first.
        if (duringRestart)
            duringRestart();
        co_return r;
    }
    std::optional<VpnServiceResultError> uninstallService() override
    {
        calls.append(QStringLiteral("uninstall"));
        return uninstallError;
    }
    VpnServiceState currentState() override { return state; }
    // Only the latest callback is kept, and registering a new one drops the one before.
    void onStateChanged(VpnServiceStateCallback cb) override { callback = std::move(cb); }
    bool isRunAsAdmin() override
    {
        calls.append(QStringLiteral("isRunAsAdmin"));
        return admin;
    }
    bool autoStartIsActive(const QString& taskName) override
    {
        calls.append(QStringLiteral("autoStartIsActive ") + taskName);
        return autoStartActive;
    }
    bool autoStartCreate(const QString& taskName, const QString& processPath, bool runElevated) override
    {
        // The flag is written as a number, so a task without elevation ends in "|0" and one with
        // it in "|1".
        calls.append(QStringLiteral("autoStartCreate %1|%2|%3").arg(taskName, processPath).arg(runElevated));
        return true;
    }
    bool autoStartDelete(const QString& taskName) override
    {
        calls.append(QStringLiteral("autoStartDelete ") + taskName);
        return true;
    }
};

// Gives each test a fresh controller between three doubles: the scripted plugin below it, a
// recorded native channel for the system proxy, and an HTTP stub in place of the core's
// controller. VPNService and its neighbours keep static state, so SetUp and TearDown both reset
// it; otherwise one test's listeners, settings or proxy would reach the next.
class VpnServiceControlTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The base goes first because the paths built with file() further down lie in the profile
        // directory it prepares.
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        VPNService::resetControlForTest();
        VPNService::onEventStateChanged().clear();
        LaunchAtStartup::resetForTest();
        LaunchAtStartup::setAutostartDirForTest(file(QStringLiteral("autostart")));
        auto owned = std::make_unique<ScriptedPlatform>();
        // The raw pointer has to be taken before the move on the next line empties owned. From
        // then on the platform holder owns the plugin and the fixture only looks at it.
        plugin = owned.get();
        ASSERT_TRUE(VpnServicePlatform::setInstance(std::move(owned)));
        // The system proxy and firewall of this machine are recorded state behind the plugin.
        VpnServiceDesktop::resetForTest();
        VpnServiceNativeCalls::resetForTest();
        VPNService::resetSystemProxyForTest();
        VPNService::setLanAddressesForTest(QStringList{});
        // Shared between the fixture and the native calls, so tests can read back the proxy that
        // the controller has written.
        native = std::make_shared<VpnServiceNativeLinux>(file(QStringLiteral("autostart")));
        VpnServiceNativeCalls::setNativeChannel(native);
        test::useFreePorts(SettingManager::getConfig());

        // The controller, asked for its main stack when something timed out.
        ASSERT_TRUE(controller.listen());
        // Only the main stack has an answer. The fixed body lets tests spell out the whole error
        // text, and other targets get a 404.
        controller.setHandler([](const test::StubRequest& r) {
            test::StubResponse out;
            if (r.target == "/zelvin/mainStack")
                out.body = R"({"result":"goroutine 1 [running]"})";
            else
                out.status = 404;
            return out;
        });
        // Set after the free ports were handed out, so that the stub's own port is the one that
        // stands.
        SettingManager::getConfig().proxy.control_port = controller.port();
    }
    void TearDown() override
    {
        // Listeners hold references to locals of the test body, which are gone by now, so they are
        // removed before any later step could raise an event.
        VPNService::onEventStateChanged().clear();
        VPNService::resetControlForTest();
        // The plugin pointer must not be used after this line.
        VpnServicePlatform::resetInstanceForTest();
        VPNService::resetSystemProxyForTest();
        VpnServiceDesktop::resetForTest();
        VpnServiceNativeCalls::resetForTest();
        LaunchAtStartup::resetForTest();
        SettingManager::resetForTest();
        // The base goes last, mirroring SetUp, so the directory stays until everything that points
        // into it has been reset.
        TempProfileDir::TearDown();
    }

    void writeCoreErrorOutput(const QByteArray& text) const
    {
        // The file is flushed and closed when f leaves the scope, so the text is on disk before
        // the caller begins a start. A failed open ends only this helper, although the test is
        // still marked as failed.
        QFile f(PathUtils::serviceStdErrorFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Where the system proxy points while it is this program's.
    static QString mixedUrl()
    {
        return QStringLiteral("127.0.0.1:%1;").arg(SettingManager::getConfig().proxy.mixed_port);
    }
    bool controllerAsked() const
    {
        for (const auto& r : controller.requests())
            if (r.target == "/zelvin/mainStack")
                return true;
        return false;
    }

    // As this program or another one left it.
    void systemProxyPointsAt(const QString& url) const
    {
        // Goes straight to the native channel and past VPNService, so the controller has only the
        // address itself to tell whose proxy it is.
        ASSERT_FALSE(
            native->invokeMethod(QStringLiteral("setSystemProxy"), {{QStringLiteral("url"), url}}).error);
    }
    bool systemProxyOn() const { return native->systemProxy().enabled; }

    ScriptedPlatform* plugin = nullptr;
    std::shared_ptr<VpnServiceNativeLinux> native;
    test::HttpStubServer controller;
};

TEST(VpnServiceTimeoutTest, GrowsByTwoSecondsPerStartedThousandAboveOneThousand)
{
    // The base is 20 seconds, or 25 with tun. Counts above 1000 add two seconds for each full
    // thousand in the count: 1999 gives 20 + 2 = 22, 2000 gives 20 + 4 = 24, and 5000 with tun
    // gives 25 + 10 = 35. Exactly 1000 adds nothing, and a negative count is treated like zero.
    const struct {
        int count;
        bool tun;
        int seconds;
    } cases[] = {
        {0, false, 20},    {999, false, 20},  {1000, false, 20}, {1001, false, 22}, {1999, false, 22},
        {2000, false, 24}, {2001, false, 24}, {3000, false, 26}, {999, true, 25},   {1000, true, 25},
        {1001, true, 27},  {2000, true, 29},  {5000, true, 35},  {-5, false, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VPNService::getTimeoutByOutboundCount(c.count, c.tun), std::chrono::seconds(c.seconds))
            << c.count << (c.tun ? " tun" : "");
}

TEST_F(VpnServiceControlTest, TunModeNeedsTheSettingAndAdministratorRights)
{
    for (const bool setting : {false, true}) {
        for (const bool admin : {false, true}) {
            SettingManager::getConfig().tun.enable = setting;
            // Written directly because this test does not run init, which would otherwise fill the
            // flag from the plugin.
            VPNService::runAsAdmin = admin;
            EXPECT_EQ(VPNService::getTunMode(), setting && admin) << setting << admin;
        }
    }
}

TEST_F(VpnServiceControlTest, StartOutcomesBecomeTheirErrorTexts)
{
    // The rows cover four roads. A timeout outcome drops the plugin's text for a fixed one and
    // appends the main stack. An error whose text contains "timeout" keeps that text, then gets a
    // colon and the stack. Any other error passes through unchanged. An outcome with no error text
    // is named after its type, as in "VpnServiceWaitType.processExit".
    const struct {
        const char* name;
        VpnServiceWaitResult outcome;
        std::optional<QString> error;
        bool asksController;
    } cases[] = {
        {"done", VpnServiceWaitResult::done(), std::nullopt, false},
        {"timeout",
         VpnServiceWaitResult{W::timeout, VpnServiceResultError{"start process zelvinservice timeout:"}, {}},
         QStringLiteral("service start timeout:goroutine 1 [running]"), true},
        {"error naming a timeout", VpnServiceWaitResult::error("start process zelvinservice timeout:slow"),
         QStringLiteral("start process zelvinservice timeout:slow:goroutine 1 [running]"), true},
        {"early exit",
         VpnServiceWaitResult{W::err, VpnServiceResultError{"start process zelvinservice exit:1:boom"}, "1"},
         QStringLiteral("start process zelvinservice exit:1:boom"), false},
        {"no free ports", VpnServiceWaitResult::error("try to bind socket failed: ports.length=1"),
         QStringLiteral("try to bind socket failed: ports.length=1"), false},
        {"failure without a text", VpnServiceWaitResult{W::processExit, std::nullopt, "2"},
         QStringLiteral("VpnServiceWaitType.processExit"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plugin->calls.clear();
        plugin->startOutcomes = {c.outcome};
        // The stub keeps its requests across rows, so only growth beyond this number belongs to
        // the start under test.
        const int asked = int(controller.requests().size());
        const auto err = test::run(VPNService::start(22s));
        // This check is fatal because the lines below read both optionals once err is set.
        ASSERT_EQ(err.has_value(), c.error.has_value());
        if (err) {
            EXPECT_EQ(err->message, *c.error);
        }
        EXPECT_EQ(int(controller.requests().size()) > asked, c.asksController);
        // A failed start leaves everything to the plugin, which has already ended its process.
        EXPECT_EQ(plugin->calls, (QStringList{"start 22000"}));
    }
}

TEST_F(VpnServiceControlTest, StartTimeoutWithoutControllerEndsAfterTheColon)
{
    // Points at a port where nothing listens, so the stack request fails. That failure must not
    // hide the timeout: the fixed text remains, with nothing after its colon.
    SettingManager::getConfig().proxy.control_port = test::freeLoopbackPort();
    plugin->startOutcomes = {VpnServiceWaitResult::timeout()};
    const auto err = test::run(VPNService::start(20s));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "service start timeout:");
}

TEST_F(VpnServiceControlTest, CoreErrorOutputAfterReadinessFailsTheStartUnlessItIsNetmaskNoise)
{
    // The plugin reports done in all rows, so the outcome rests on the error file alone. A file
    // with the known netmask line counts as harmless, and other text becomes the error word for
    // word, including its line break.
    const struct {
        const char* name;
        // No value means that no file is written, which is a different case from a file with
        // nothing in it.
        std::optional<QByteArray> file;
        std::optional<QString> error;
    } cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"empty file", QByteArray(), std::nullopt},
        {"netmask noise", "ERROR route: FromSockAddr failed on netmask 255.255.255.0\n", std::nullopt},
        {"real error", "FATAL start inbound/tun: permission denied\n",
         QStringLiteral("FATAL start inbound/tun: permission denied\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plugin->calls.clear();
        if (c.file)
            writeCoreErrorOutput(*c.file);
        const auto err = test::run(VPNService::start(20s));
        ASSERT_EQ(err.has_value(), c.error.has_value());
        if (err) {
            EXPECT_EQ(err->message, *c.error);
            // The plugin had already started the core, so this failure has to end it, unlike a
            // start that the plugin itself reports as failed.
            EXPECT_EQ(plugin->calls, (QStringList{"start 20000", "stop", "uninstall"}))
                << "the core is stopped";
            EXPECT_EQ(plugin->state, S::disconnected);
        } else {
            EXPECT_EQ(plugin->calls, (QStringList{"start 20000"}));
            EXPECT_EQ(plugin->state, S::connected);
        }
        EXPECT_FALSE(QFile::exists(PathUtils::serviceStdErrorFilePath()))
            << "an old text must not fail a later start";
    }
}

TEST_F(VpnServiceControlTest, SystemProxyIsSwitchedOnOnlyAfterAStartThatSucceededWhenAsked)
{
    // In the last row the plugin reports done and the proxy still ends up off, because the error
    // output turns the start into a failure.
    const struct {
        const char* name;
        VpnServiceWaitResult outcome;
        std::optional<QByteArray> errorFile;
        bool asked;
        bool on;
    } cases[] = {
        {"success", VpnServiceWaitResult::done(), std::nullopt, true, true},
        {"not asked", VpnServiceWaitResult::done(), std::nullopt, false, false},
        {"timeout", VpnServiceWaitResult::timeout(), std::nullopt, true, false},
        {"plugin error", VpnServiceWaitResult::error("start process zelvinservice exit:1:"), std::nullopt,
         true, false},
        {"error output", VpnServiceWaitResult::done(), "panic: tun", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row leaves the proxy on. Without this cleaning, the rows that expect it off
        // would see that leftover.
        native->invokeMethod(QStringLiteral("cleanSystemProxy"), {});
        SettingManager::getConfig().proxy.auto_set_system_proxy = c.asked;
        plugin->startOutcomes = {c.outcome};
        if (c.errorFile)
            writeCoreErrorOutput(*c.errorFile);
        test::run(VPNService::start(20s));
        EXPECT_EQ(systemProxyOn(), c.on);
        if (c.on) {
            EXPECT_EQ(native->systemProxy().url, mixedUrl());
        }
    }
}

TEST_F(VpnServiceControlTest, StopAndTheDisconnectedFanOutCleanOnlyOurSystemProxy)
{
    // init registers the plugin callback. Without it, the direct calls to plugin->callback below
    // would throw.
    test::run(VPNService::init());
    // Notes the proxy as it was at the moment the listener ran, which a check after the event
    // could not show.
    QList<bool> proxyOnForListener;
    VPNService::onEventStateChanged().add([&](S s, const VpnServiceStateMap&) {
        if (s == S::disconnected)
            proxyOnForListener.append(systemProxyOn());
    });

    systemProxyPointsAt(mixedUrl());
    plugin->callback(S::disconnected, {{"exitCode", "3"}});
    // The callback may return before the cleaning and the listeners are done, so the test waits
    // for the listener's entry.
    ASSERT_TRUE(test::waitUntil([&] { return proxyOnForListener.size() == 1; }));
    EXPECT_FALSE(systemProxyOn());
    EXPECT_EQ(proxyOnForListener, (QList<bool>{false})) << "listeners run after the cleaning";

    // Another program's system proxy stays, whoever asks.
    systemProxyPointsAt(QStringLiteral("10.0.0.5:8080;"));
    plugin->callback(S::disconnected, {});
    // Waits for the second event to finish before stop runs, so the two roads do not overlap. The
    // checks after stop then cover both.
    ASSERT_TRUE(test::waitUntil([&] { return proxyOnForListener.size() == 2; }));
    test::run(VPNService::stop());
    EXPECT_TRUE(systemProxyOn());
    EXPECT_EQ(native->systemProxy().url, "10.0.0.5:8080;");

    // With our own address in place again, stop alone has to remove it, with no event from the
    // plugin.
    systemProxyPointsAt(mixedUrl());
    test::run(VPNService::stop());
    EXPECT_FALSE(systemProxyOn());
}

TEST_F(VpnServiceControlTest, ReloadPutsBackOnlyASystemProxyThatWasOurs)
{
    // A close-and-start reload passes through a stopped core, which takes the system proxy down.
    plugin->duringRestart = [this] { native->invokeMethod(QStringLiteral("cleanSystemProxy"), {}); };
    // A reload does nothing unless the core is connected. The scripted restart keeps this state,
    // so the later reloads in this test get through too.
    plugin->state = S::connected;
    // The proxy is ours before the restart and gone in the middle of it. Finding it on again shows
    // that reload noted the owner beforehand and did not judge by what was left afterwards.
    systemProxyPointsAt(mixedUrl());
    EXPECT_FALSE(test::run(VPNService::reload(20s)).has_value());
    EXPECT_TRUE(systemProxyOn());
    EXPECT_EQ(native->systemProxy().url, mixedUrl());

    // The hook cleans any proxy, so leaving it set would remove the foreign one by the test's own
    // hand.
    plugin->duringRestart = nullptr;
    systemProxyPointsAt(QStringLiteral("10.0.0.5:8080;"));
    EXPECT_FALSE(test::run(VPNService::reload(20s)).has_value());
    EXPECT_EQ(native->systemProxy().url, "10.0.0.5:8080;");

    // A failed reload stops the core, and with it our system proxy.
    systemProxyPointsAt(mixedUrl());
    plugin->restartOutcomes = {VpnServiceWaitResult::error("bad config")};
    EXPECT_TRUE(test::run(VPNService::reload(20s)).has_value());
    EXPECT_FALSE(systemProxyOn());
}

TEST_F(VpnServiceControlTest, StopAsksThePluginEvenWithNoCoreAndThenUninstalls)
{
    // The error does not keep stop from running through both steps. Calling uninstall directly
    // hands it to the caller.
    plugin->uninstallError = VpnServiceResultError{"not here"};
    test::run(VPNService::stop());
    EXPECT_EQ(plugin->calls, (QStringList{"stop", "uninstall"}));
    const auto err = VPNService::uninstall();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "not here");
}

TEST_F(VpnServiceControlTest, QuitStopsTheCoreOnlyWhenAskedAndAlwaysPutsOurProxyBack)
{
    SettingManager::getConfig().proxy.disconnect_when_quit = false;
    // No later step changes this state until the last uninit, so all three quits meet a connected
    // core.
    plugin->state = S::connected;
    // Someone else's proxy stays; ours goes even though the core is kept.
    systemProxyPointsAt(QStringLiteral("10.0.0.1:8080;"));
    test::run(VPNService::uninit());
    // The list is not cleared between the quits, so the stop and uninstall expected at the end can
    // only come from the last one.
    EXPECT_TRUE(plugin->calls.isEmpty());
    EXPECT_EQ(plugin->state, S::connected);
    EXPECT_TRUE(systemProxyOn());
    systemProxyPointsAt(mixedUrl());
    test::run(VPNService::uninit());
    EXPECT_TRUE(plugin->calls.isEmpty());
    EXPECT_FALSE(systemProxyOn());

    // Only the setting differs from the quit before, so the stop that follows is due to it alone.
    SettingManager::getConfig().proxy.disconnect_when_quit = true;
    test::run(VPNService::uninit());
    EXPECT_EQ(plugin->calls, (QStringList{"stop", "uninstall"}));
}

TEST_F(VpnServiceControlTest, ReloadOfACoreThatIsNotConnectedDoesNothing)
{
    for (const S s : {S::disconnected, S::connecting, S::reasserting, S::disconnecting}) {
        plugin->state = s;
        EXPECT_FALSE(test::run(VPNService::reload(20s)).has_value());
    }
    // Nothing is cleared inside the loop, so this one check covers all four states. Reading the
    // state leaves no entry in the list.
    EXPECT_TRUE(plugin->calls.isEmpty());
    EXPECT_TRUE(controller.requests().isEmpty());
}

TEST_F(VpnServiceControlTest, ReloadOutcomesStopTheCoreOnFailure)
{
    // The texts follow the pattern of a start, with "service restart timeout:" as the fixed one.
    // "restart failed: http timeout" contains the word timeout and so gets the stack appended,
    // while "restart failed: _httpPort == 0" does not and stays as it is.
    const struct {
        const char* name;
        VpnServiceWaitResult outcome;
        std::optional<QByteArray> errorFile;
        std::optional<QString> error;
    } cases[] = {
        {"done", VpnServiceWaitResult::done(), std::nullopt, std::nullopt},
        {"done with netmask noise", VpnServiceWaitResult::done(), "x FromSockAddr failed on netmask y",
         std::nullopt},
        {"timeout", VpnServiceWaitResult::timeout(), std::nullopt,
         QStringLiteral("service restart timeout:goroutine 1 [running]")},
        {"request timed out", VpnServiceWaitResult::error("restart failed: http timeout"), std::nullopt,
         QStringLiteral("restart failed: http timeout:goroutine 1 [running]")},
        {"core refused", VpnServiceWaitResult::error("bad config"), std::nullopt,
         QStringLiteral("bad config")},
        {"no command port", VpnServiceWaitResult::error("restart failed: _httpPort == 0"), std::nullopt,
         QStringLiteral("restart failed: _httpPort == 0")},
        {"error output", VpnServiceWaitResult::done(), "panic: dns", QStringLiteral("panic: dns")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plugin->calls.clear();
        // The stop after a failed row leaves the scripted state disconnected, so each row puts it
        // back.
        plugin->state = S::connected;
        plugin->restartOutcomes = {c.outcome};
        if (c.errorFile)
            writeCoreErrorOutput(*c.errorFile);
        // Calls restart directly, without reload's check for a connected core and its care for the
        // system proxy.
        const auto err = test::run(VPNService::restart(25s));
        ASSERT_EQ(err.has_value(), c.error.has_value());
        if (err) {
            EXPECT_EQ(err->message, *c.error);
            // After any failure the core is stopped and the service removed, even if the plugin
            // itself reported done and only the error file spoke against it.
            EXPECT_EQ(plugin->calls, (QStringList{"restart 25000", "stop", "uninstall"}));
        } else {
            EXPECT_EQ(plugin->calls, (QStringList{"restart 25000"}));
        }
        // The file is gone after harmless noise as well, so a later start or restart does not read
        // it again.
        EXPECT_FALSE(QFile::exists(PathUtils::serviceStdErrorFilePath()));
    }
}

TEST_F(VpnServiceControlTest, InitReadsTheAdminFlagSetsUpLaunchAndEndsALeftoverCore)
{
    plugin->admin = true;
    test::run(VPNService::init());
    EXPECT_TRUE(VPNService::runAsAdmin);
    // The rights are read first. stop and uninstall follow although the scripted state is
    // disconnected, so init does not rely on the reported state to find a leftover core.
    EXPECT_EQ(plugin->calls, (QStringList{"isRunAsAdmin", "stop", "uninstall"}));
    EXPECT_TRUE(static_cast<bool>(plugin->callback));
    EXPECT_EQ(LaunchAtStartup::appPath(), PathUtils::exePath());
    EXPECT_EQ(LaunchAtStartup::args(), (QStringList{"--launch_startup"}));
    EXPECT_FALSE(LaunchAtStartup::isEnabled()) << "setting up writes no entry";

    // A later change of rights is not seen.
    plugin->admin = false;
    // With the setting on, getTunMode depends on the admin flag alone. It still answers true
    // because init stored that flag and the plugin is not asked again.
    SettingManager::getConfig().tun.enable = true;
    EXPECT_TRUE(VPNService::getTunMode());
}

TEST_F(VpnServiceControlTest, FanOutCallsEveryListenerInOrderEvenWhenOneRemovesItself)
{
    test::run(VPNService::init());
    QStringList seen;
    // Declared ahead of the listener, which captures it by reference. add returns the number
    // before any event is raised, so the listener removes the right entry.
    int first = 0;
    first = VPNService::onEventStateChanged().add([&](S s, const VpnServiceStateMap& m) {
        seen.append("a " + toText(s) + m.value("exitCode"));
        // The removal happens while the listeners are being called for this same event. The one
        // behind it must still get its turn.
        VPNService::onEventStateChanged().remove(first);  // a screen closing on this change
    });
    VPNService::onEventStateChanged().add(
        [&](S s, const VpnServiceStateMap& m) { seen.append("b " + toText(s) + m.value("exitCode")); });

    // Two events in a row, with no wait between them, also show that their order is kept. The
    // first has no exitCode and adds an empty text, giving "b connecting"; the second gives "b
    // disconnected3".
    plugin->callback(S::connecting, {});
    plugin->callback(S::disconnected, {{"exitCode", "3"}});
    test::spin();
    EXPECT_EQ(seen, (QStringList{"a connecting", "b connecting", "b disconnected3"}));
}

TEST_F(VpnServiceControlTest, LaunchAtStartupRestsOnTheAutorunTask)
{
    // Without administrator rights the task is created without elevation, hence the "|0" at the
    // end of the recorded call.
    VPNService::runAsAdmin = false;
    EXPECT_FALSE(VPNService::setLaunchAtStartup(true).has_value());
    EXPECT_EQ(plugin->calls.last(), "autoStartCreate Zelvin Autorun|" + PathUtils::exePath() + "|0");

    plugin->autoStartActive = true;
    // No start-up entry exists yet, so this answer comes from the task alone.
    EXPECT_TRUE(VPNService::getLaunchAtStartup());
    plugin->autoStartActive = false;
    EXPECT_FALSE(VPNService::getLaunchAtStartup());

    // An entry of the start-up facility counts too, and switching off removes it.
    LaunchAtStartup::setup("Zelvin", PathUtils::exePath(), {"--launch_startup"});
    // Opening a file for writing does not create its directory.
    QDir().mkpath(file("autostart"));
    {
        // The inner scope closes the file, so its content is on disk before the entry is looked
        // up.
        QFile f(LaunchAtStartup::entryPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\nExec=zelvin --launch_startup\n");
    }
    // The task is inactive at this point, so the entry is enough by itself.
    EXPECT_TRUE(VPNService::getLaunchAtStartup());
    EXPECT_FALSE(VPNService::setLaunchAtStartup(false).has_value());
    // Switching off deletes the task without regard to whether it is active, and the entry goes
    // with it.
    EXPECT_EQ(plugin->calls.last(), "autoStartDelete Zelvin Autorun");
    EXPECT_FALSE(QFile::exists(LaunchAtStartup::entryPath()));
    EXPECT_FALSE(VPNService::getLaunchAtStartup());
}

}  // namespace

// A port of the core configuration that another program holds refuses the start before the core runs,
// with a text naming the port and the page where it is changed; the core's own raw listen error never
// reaches the user.
TEST_F(VpnServiceControlTest, APortAnotherProgramHoldsRefusesTheStartByName)
{
    // A real listener on a port picked by the system. It holds the port until the test ends, so
    // each row meets the same conflict.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    const int held = other.serverPort();
    const int free = test::freeLoopbackPort();
    // The tun inbound has no listen_port, so the check has to pass over it and go on to the mixed
    // one. The three arg calls fill the markers in number order: address, inbound port, controller
    // port.
    const auto config = [](const QString& listen, int inboundPort, int controllerPort) {
        return QStringLiteral(R"({"inbounds":[{"type":"tun","tag":"tun_in"},
            {"type":"mixed","tag":"mixed_in_rule","listen":"%1","listen_port":%2}],
            "experimental":{"clash_api":{"external_controller":"127.0.0.1:%3"}}})")
            .arg(listen)
            .arg(inboundPort)
            .arg(controllerPort)
            .toUtf8();
    };
    const struct {
        const char* name;
        // The spliced rows cut the outer braces off the built text to place its members among
        // others. A server tagged "inbounds" stands in front, so a search for that bare word would
        // land in the wrong place.
        QByteArray config;
        // The port the refusal has to name. No value means that the start must reach the plugin,
        // which also holds for the damaged files even when they mention the held port.
        std::optional<int> busy;
    } cases[] = {
        {"an inbound on loopback", config(QStringLiteral("127.0.0.1"), held, free), held},
        {"an inbound on every address", config(QStringLiteral("0.0.0.0"), held, free), held},
        {"the controller", config(QStringLiteral("127.0.0.1"), free, held), held},
        {"all free", config(QStringLiteral("127.0.0.1"), free, test::freeLoopbackPort()), std::nullopt},
        {"a damaged file is the core's to report", "{\"inbounds\":", std::nullopt},
        // The servers are read over, not kept: what stands around them still counts, and a fault
        // inside them is still a damaged file.
        {"servers before and after the inbounds",
         "{\"outbounds\":[{\"type\":\"direct\",\"tag\":\"inbounds\"}]," +
             config(QStringLiteral("127.0.0.1"), held, free).chopped(1).mid(1) +
             ",\"endpoints\":[{\"listen_port\":1}]}",
         held},
        {"a damaged server",
         "{\"outbounds\":[{\"type\":}]," + config(QStringLiteral("127.0.0.1"), held, free).mid(1),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(PathUtils::serviceCoreConfigFilePath());
        // The rows differ in length, so the old content is cut off; otherwise the tail of a longer
        // configuration would stay behind a shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.config);
        // Closing writes out the buffered text before the start reads the file.
        file.close();
        plugin->calls.clear();
        const auto err = test::run(VPNService::start(22s));
        if (!c.busy) {
            // The streamed part is evaluated only when the check fails, so an empty err is not
            // read here.
            EXPECT_FALSE(err.has_value()) << err->message.toStdString();
            EXPECT_EQ(plugin->calls, (QStringList{"start 22000"}));
            // Brings the scripted state back to disconnected before the next row.
            test::run(VPNService::stop());
            continue;
        }
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->message,
                  QStringLiteral("Port %1 is already in use by another program. Choose another port "
                                 "in Settings › Port, or close that program.")
                      .arg(*c.busy));
        // An empty list shows that the refusal came before the plugin was asked for anything.
        EXPECT_TRUE(plugin->calls.isEmpty()) << plugin->calls.join(',').toStdString();
    }
}

// The start reads the rules and the rule sets as they are, wherever the servers stand in the file: a
// local set whose file is gone refuses the start by name, with the rules of the route and of the DNS
// that use it.
TEST_F(VpnServiceControlTest, AMissingLocalRuleSetRefusesTheStartWithTheRulesUsingIt)
{
    QFile file(PathUtils::serviceCoreConfigFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The outbound is tagged "route" and the endpoint "dns", the same words as the two sections
    // that matter, so the reader has to tell a value from a key. The set points to a path that
    // does not exist.
    file.write(R"({"outbounds":[{"type":"direct","tag":"route"}],
        "route":{"rules":[{"rule_set":["mine"],"outbound":"direct","name":"Mine Direct"}],
                 "rule_set":[{"tag":"mine","type":"local","format":"binary","path":"/nowhere/mine.srs"}]},
        "endpoints":[{"type":"wireguard","tag":"dns"}],
        "dns":{"rules":[{"rule_set":["mine"],"server":"local"}]}})");
    file.close();
    plugin->calls.clear();
    const auto err = test::run(VPNService::start(22s));
    ASSERT_TRUE(err.has_value());
    // Only the beginning of the text is compared: the set, its path and the route rule by name.
    // How the DNS rule is worded after that is left open here.
    EXPECT_TRUE(
        err->message.startsWith(QStringLiteral("The rule set \"mine\" cannot be used: its file "
                                               "/nowhere/mine.srs is missing. It is used by the rule "
                                               "\"Mine Direct\".")))
        << err->message.toStdString();
    EXPECT_TRUE(plugin->calls.isEmpty()) << plugin->calls.join(',').toStdString();
}
