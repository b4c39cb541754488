/*
 * Drives the home screen by clicks and by direct calls on its road, its polls and the Biz hub,
 * then compares what the user sees with what the core did. A typical case presses the connect
 * button, waits for a service state, drains the posted events so that the widgets catch up, and
 * only then reads labels, dialogs, flags or files. The cases work on program-wide state: the
 * AppFlags, the configurations of SettingManager and ServerManager, and environment variables. A
 * flag or setting therefore has to be in place before the call that reads it, and table-driven
 * cases put back between rows what the next row depends on.
 */
#include <gmock/gmock.h>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>

#include "core/tun_right_texts.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/core_network_right.h"
#include "platform/desktop_proxy_setting.h"
#include "platform/vpn_service_platform_native.h"
#include "support/private_desktop.h"

#include "home_fixture.h"
#include "screens/home/server_select_screen.h"
#include "support/core_schema.h"
#include "ui/ui_routes.h"

class HomeScreenTest : public HomeFixture {
protected:
    // Connect, and answer the question of TUN without the core's right with "Connect without TUN".
    void connectWithoutTun()
    {
        // The question is opened through the event loop, so the drain has to come before the
        // dialog is looked up. A failed ASSERT in here leaves only this helper; the calling case
        // runs on.
        test::click(connectButton());
        test::drainPostedEvents();
        ASSERT_NE(topDialog(UiRoutes::showChoiceDialog), nullptr);
        // The button is found by its object name, so renaming it in the dialog breaks this helper
        // and every case that connects through it.
        topDialog(UiRoutes::showChoiceDialog)->findChild<QPushButton*>("withoutTunButton")->click();
        ASSERT_TRUE(waitForState(VpnServiceState::connected));
        test::drainPostedEvents();
    }
    // For cases in which no question comes up: one click has to lead all the way to connected. The
    // final drain lets the labels and timers follow the state before the caller reads them.
    void connectByClick()
    {
        test::click(connectButton());
        ASSERT_TRUE(waitForState(VpnServiceState::connected));
        test::drainPostedEvents();
    }
};

// Follows one core through start, reload and stop. statesSeen and trayConnected collect over the
// whole case, so the checks at the end also cover what passed between the waits.
TEST_F(HomeScreenTest, ConnectReloadAndDisconnectByClicks)
{
    EXPECT_EQ(stateText(), "Disconnected");
    grabBoth(QStringLiteral("home_disconnected"));

    {
        // Readiness comes late so the busy control can be seen.
        test::ScopedEnv slowReady("ZELVIN_STANDIN_READY_DELAY_MS", "1500");
        // The delay of 1500 ms belongs to this block alone, so the connecting state has to be
        // caught, and connected reached, before the block ends.
        test::click(connectButton());
        ASSERT_TRUE(waitForState(VpnServiceState::connecting));
        test::drainPostedEvents();
        EXPECT_EQ(stateText(), "Connecting");
        EXPECT_FALSE(connectButton()->isEnabled()) << "a second press cannot start a second core";
        grabBoth(QStringLiteral("home_connecting"));
        ASSERT_TRUE(waitForState(VpnServiceState::connected));
        // The control is waited for on its own: reaching connected does not by itself mean that
        // the button is enabled again.
        ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
    }
    EXPECT_EQ(stateText(), "Connected");
    EXPECT_EQ(connectButton()->toolTip(), "Connected");
    // last() must not be called on an empty list, hence the fatal check first.
    ASSERT_FALSE(trayConnected.isEmpty());
    EXPECT_TRUE(trayConnected.last());
    // The validator returns the list of its complaints; an empty list means the written core
    // configuration fits the schema.
    EXPECT_THAT(test::validateCoreConfigFile(PathUtils::serviceCoreConfigFilePath()), ::testing::IsEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return home->polls().serviceTimerActive(); }));
    grabBoth(QStringLiteral("home_connected"));

    // A setting changes: the return to the home screen rebuilds and reloads the running core.
    const int newPort = test::freeLoopbackPort();
    // This changes the configuration in memory only. It is the dirty flag that makes
    // checkAndReload() rebuild, so both lines are needed before the call.
    SettingManager::getConfig().proxy.mixed_port = newPort;
    AppFlags::settingsDirty = true;
    // The road returns an optional error: no value means that the reload went through.
    EXPECT_FALSE(test::run(home->road().checkAndReload()).has_value());
    EXPECT_FALSE(AppFlags::settingsDirty);
    EXPECT_TRUE(coreRunning());
    // The new port is searched for in two files, the core's configuration and the saved settings,
    // because the reload has to write both. A fresh free port makes a chance match with older
    // content unlikely.
    const QByteArray written = readFile(QStringLiteral("service_core.json"));
    EXPECT_TRUE(written.contains(QByteArray::number(newPort))) << "the reload used the new setting";
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_setting.json")).contains(QByteArray::number(newPort)))
        << "the settings were saved with the reload";
    EXPECT_THAT(test::validateCoreConfigFile(PathUtils::serviceCoreConfigFilePath()), ::testing::IsEmpty());

    // The reload passes through a busy state; the user presses once the control is free again.
    ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
    // The same button disconnects while the core runs; there is no separate control for it.
    test::click(connectButton());
    // The streamed lambda runs only if the assertion fails, so gathering the states, the button
    // and the routes costs nothing in a passing run.
    ASSERT_TRUE(waitForState(VpnServiceState::disconnected)) << [&] {
        std::string seen;
        for (VpnServiceState s : statesSeen)
            seen += toText(s).toStdString() + " ";
        return seen + "| enabled " + std::to_string(connectButton()->isEnabled()) + " state " +
               toText(home->serverState().serviceState).toStdString() + " routes " +
               navigator->routeNames().join(',').toStdString();
    }();
    test::drainPostedEvents();
    EXPECT_EQ(stateText(), "Disconnected");
    EXPECT_FALSE(trayConnected.last());
    EXPECT_FALSE(home->polls().serviceTimerActive());
    EXPECT_EQ(home->cardTexts().memoryInfo.value(), "0 B") << "the cards fall back to their zero texts";

    // Only the first two states and the last one are pinned. The reload in between may add states
    // of its own, so the list can be longer than the three of a plain connect and disconnect.
    ASSERT_GE(statesSeen.size(), 3);
    EXPECT_EQ(statesSeen.first(), VpnServiceState::connecting);
    EXPECT_EQ(statesSeen.at(1), VpnServiceState::connected);
    EXPECT_EQ(statesSeen.last(), VpnServiceState::disconnected);
}

// The core is made to write an error and exit with code 1. The start has to end in an alert that
// carries the core's own words, not in a control that stays disabled.
TEST_F(HomeScreenTest, AFailingStartShowsItsErrorAndFreesTheControl)
{
    test::ScopedEnv stderrText("ZELVIN_STANDIN_STDERR", "FATAL[0000] start service: bad outbound");
    test::ScopedEnv exitCode("ZELVIN_STANDIN_EXIT_CODE", "1");
    test::click(connectButton());
    // The wait is for the dialog and not for a state, since the core never reaches connected here.
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }, 30000));
    QDialog* alert = topDialog(UiRoutes::showAlertDialog);
    EXPECT_TRUE(labelsOf(alert).contains("bad outbound")) << labelsOf(alert).toStdString();
    grabBoth(QStringLiteral("home_start_failed"));
    EXPECT_FALSE(test::saveScreenshot(alert, QStringLiteral("home_start_failed_alert_light")).isEmpty());
    alert->reject();
    ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
    EXPECT_EQ(stateText(), "Disconnected");
    EXPECT_FALSE(coreRunning());
    // Looks through the whole history: the tray must not have been told "connected" even for a
    // moment before the failure.
    EXPECT_FALSE(trayConnected.contains(true));
}

TEST_F(HomeScreenTest, RefusedStartsAnswerTheirTexts)
{
    // arrange breaks one precondition of a start, error is the exact message expected back, and
    // alert says whether a dialog has to show it. The missing agreement returns the bare word
    // "agreement" and opens no dialog.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString error;
        bool alert;
    };
    const QString exe = PathUtils::serviceExePath();
    const QString assets = PathUtils::uiAssetsDir();
    // The lambdas hold references to exe and assets, which are declared above and outlive the
    // table.
    const Case cases[] = {
        {"agreement not accepted", [&] { home->setAgreementAccepted(false); }, "agreement", false},
        {"core executable missing", [&] { QFile::rename(exe, exe + ".away"); },
         "File missing [" + exe + "], please reinstall", true},
        {"asset folder missing", [&] { QDir(assets).removeRecursively(); },
         "File missing [" + assets + "], please reinstall", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the damage of the row before, so that each row has exactly one thing wrong. In
        // the first row there is no ".away" file yet and the rename simply fails. The asset folder
        // comes back empty, so a row added after the last one would not find its former content.
        home->setAgreementAccepted(true);
        QFile::rename(exe + ".away", exe);
        QDir().mkpath(assets);
        // Set before the start so that the check at the end of the row can tell a flag left alone
        // from one that was never set.
        AppFlags::serverDirty = true;
        c.arrange();
        // Called on the road instead of through a click, because the click gives no access to the
        // returned error.
        const auto error = test::run(home->road().start());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message, c.error);
        test::drainPostedEvents();
        QDialog* alert = topDialog(UiRoutes::showAlertDialog);
        EXPECT_EQ(alert != nullptr, c.alert);
        if (alert) {
            EXPECT_TRUE(labelsOf(alert).contains(c.error));
            alert->reject();
            test::drainPostedEvents();
        }
        EXPECT_TRUE(AppFlags::serverDirty) << "a refused start leaves the flags";
        EXPECT_FALSE(coreRunning());
    }
}

// The reload fails while the configuration is being built, before the core could take the change
// over. The error comes back to the caller, is shown as an alert, and the core ends up
// disconnected.
TEST_F(HomeScreenTest, ABuildErrorOnReloadIsShownAndKeepsThePendingRebuild)
{
    connectByClick();
    // A server made by hand: it names the group "p1", but its tag is one the build has to reject
    // as invalid.
    auto gone = std::make_shared<ProxyConfig>();
    gone->setGroupid(QStringLiteral("p1"));
    gone->setTag(QStringLiteral("gone"));
    home->setCurrentServer(gone);
    AppFlags::serverDirty = true;
    const auto error = test::run(home->road().checkAndReload());
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->message.toStdString(), ::testing::HasSubstr("is invalid, please select again"));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    topDialog(UiRoutes::showAlertDialog)->reject();
    // Were the flag cleared here, the next return to the home screen would see nothing to do and
    // the change would be lost.
    EXPECT_TRUE(AppFlags::serverDirty) << "the core never got this change";
    ASSERT_TRUE(waitForState(VpnServiceState::disconnected));
}

TEST_F(HomeScreenTest, StartRequestsThroughTheHub)
{
    // Only a re-downloaded profile: a plain return to the home screen does not reload ...
    connectByClick();
    // profileUpdated is the only flag set, which separates the two ways in: checkAndReload()
    // returns without an error and leaves it standing, while the hub's start request acts on it.
    AppFlags::profileUpdated = true;
    EXPECT_FALSE(test::run(home->road().checkAndReload()).has_value());
    EXPECT_TRUE(AppFlags::profileUpdated);
    // ... a start request does, and clears the flags.
    EXPECT_TRUE(test::run(Biz::startOrRestartIfDirtyVPN(home->context(), QStringLiteral("test"))));
    EXPECT_FALSE(AppFlags::profileUpdated);
    EXPECT_FALSE(AppFlags::serverDirty);
    EXPECT_TRUE(coreRunning());

    // A stopped core is started by the same request.
    test::run(home->road().stop());
    // The stop has to be complete first, otherwise the request below would meet a running core and
    // test the restart once more.
    ASSERT_TRUE(waitForState(VpnServiceState::disconnected));
    AppFlags::settingsDirty = true;
    EXPECT_TRUE(test::run(Biz::startOrRestartIfDirtyVPN(home->context(), QStringLiteral("test"))));
    EXPECT_TRUE(coreRunning());
    // A fresh start builds from the current settings, so the pending change is covered and its
    // flag goes too.
    EXPECT_FALSE(AppFlags::settingsDirty);
}

TEST_F(HomeScreenTest, ServerSelectionKeepsAPendingRebuildWhenLeftWithoutChoice)
{
    // Looks up the current page at each call and gives nullptr while another page is on top, so it
    // serves both for waiting and for reading the arguments.
    const auto selection = [&] { return qobject_cast<ServerSelectScreen*>(navigator->currentPage()); };
    auto* card = home->findChild<QWidget*>("serverSelectCard");
    ASSERT_NE(card, nullptr);

    // This one flag is watched through both visits: it has to survive the first, which ends
    // without a choice, and fall only after the second.
    AppFlags::serverDirty = true;
    test::click(card, QPoint(30, 30));
    ASSERT_TRUE(test::waitUntil([&] { return selection() != nullptr; }));
    test::drainPostedEvents();
    // The selection opens with the automatic choice as the current one, offers that entry, and
    // leaves the blocking entry out.
    EXPECT_TRUE(selection()->args().currentIsUrltest);
    EXPECT_TRUE(selection()->args().singleSelectedOption.showUrltest);
    EXPECT_FALSE(selection()->args().singleSelectedOption.showBlock);
    // back() leaves the page without a result, whereas the pop() further down hands over a server.
    // That is the only difference between the two visits.
    navigator->back();
    test::drainPostedEvents();
    EXPECT_TRUE(AppFlags::serverDirty) << "leaving without a choice keeps the rebuild pending";

    test::click(card, QPoint(30, 30));
    ASSERT_TRUE(test::waitUntil([&] { return selection() != nullptr; }));
    test::drainPostedEvents();
    // Taken from the server configuration and not built by hand, so the pick is a server that
    // exists there.
    const ProxyConfigPtr chosen = ServerManager::getConfig().getByTag(QStringLiteral("JP 02"));
    ASSERT_NE(chosen, nullptr);
    navigator->pop(QVariant::fromValue(chosen));
    ASSERT_TRUE(test::waitUntil([&] { return home->currentServer()->tag() == "JP 02"; }));
    test::drainPostedEvents();
    EXPECT_FALSE(AppFlags::serverDirty);
    ASSERT_NE(VPNService::_current(), nullptr);
    EXPECT_EQ(VPNService::_current()->tag(), "JP 02");
    EXPECT_EQ(card->findChild<QLabel*>("serverSelectName")->text(), "JP 02");
    // The file is opened anew at each try, and a file that cannot be opened yet counts as "not
    // there yet" instead of failing the case.
    ASSERT_TRUE(test::waitUntil([] {
        QFile useFile(PathUtils::subscribeUseFilePath());
        return useFile.open(QIODevice::ReadOnly) && useFile.readAll().contains("JP 02");
    })) << "the pick reaches the use store's file at once";
}

TEST_F(HomeScreenTest, TheCoreErrorFileIsShownOnceAndKeptOnlyForAPanic)
{
    // showAlert is the argument of checkError(), alertShown tells whether a dialog is expected,
    // and kept whether the error file is still there afterwards.
    struct Case {
        const char* name;
        QByteArray text;
        bool showAlert;
        bool alertShown;
        bool kept;
    };
    // The first and the fifth row carry the same text and differ only in showAlert: both lose the
    // file, but only the first shows it. The blank row holds nothing but white space; it raises no
    // alert and its file stays.
    const Case cases[] = {
        {"an error", "listen tcp: bind: address already in use", true, true, false},
        {"a panic", "panic: runtime error", true, true, true},
        {"harmless netmask", "x FromSockAddr failed on netmask y", true, false, false},
        {"expired", "Config expired, Please start from app", true, false, false},
        {"at start-up", "listen tcp: bind: address already in use", false, false, false},
        {"blank", "  \n", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(QStringLiteral("service_error.log"), c.text);
        // The task is held and not yet run to its end, because it may be waiting for its alert.
        // The alert is closed first, and only then does test::run() wait for the rest, which
        // includes the removal of the file.
        auto pending = home->road().checkError(c.showAlert);
        test::drainPostedEvents();
        QDialog* alert = topDialog(UiRoutes::showAlertDialog);
        EXPECT_EQ(alert != nullptr, c.alertShown);
        if (alert) {
            EXPECT_TRUE(labelsOf(alert).contains(QString::fromUtf8(c.text)));
            alert->reject();
        }
        test::run(std::move(pending));
        EXPECT_EQ(QFile::exists(PathUtils::serviceStdErrorFilePath()), c.kept);
        // The panic and blank rows leave their file behind; it is cleared here so that no row
        // starts with another row's file.
        QFile::remove(PathUtils::serviceStdErrorFilePath());
    }
}

TEST_F(HomeScreenTest, HidingTheWindowStopsThePollsAndShowingRestartsThem)
{
    connectByClick();
    ASSERT_TRUE(test::waitUntil([&] { return home->polls().serviceTimerActive(); }));
    EXPECT_TRUE(home->polls().currentTimerActive()) << "the automatic selection is polled too";
    // The card has to show something first, otherwise the empty text expected after hiding would
    // prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return home->cardTexts().connectionsInfo.value() != ""; }));

    // Sent as a lifecycle event, without touching the window itself. Besides stopping both timers
    // it has to put the cards back to their zero texts, or old figures would greet the user on
    // return.
    AppLifecycleStateNofity::statePaused(QStringLiteral("close"));
    test::drainPostedEvents();
    EXPECT_FALSE(home->polls().serviceTimerActive());
    EXPECT_FALSE(home->polls().currentTimerActive());
    EXPECT_EQ(home->cardTexts().connectionsInfo.value(), "");
    EXPECT_EQ(home->cardTexts().runTimeInfo.value(), "0:00:00");

    AppLifecycleStateNofity::stateResumed(QStringLiteral("restore"));
    // The statistics are read at once, before the first tick.
    ASSERT_TRUE(test::waitUntil([&] { return home->cardTexts().connectionsInfo.value() != ""; }));
    EXPECT_TRUE(home->polls().serviceTimerActive());
    EXPECT_TRUE(home->polls().currentTimerActive());
}

TEST_F(HomeScreenTest, TheTrayMenuHooksReachTheCore)
{
    ASSERT_TRUE(Biz::hasHome());
    Biz::homeConnect(QStringLiteral("menu"), false);
    ASSERT_TRUE(waitForState(VpnServiceState::connected));
    Biz::homeDisconnect(QStringLiteral("menu"), false);
    ASSERT_TRUE(waitForState(VpnServiceState::disconnected));
    // Comparing the whole list also rules out repeats: one connect and one disconnect give exactly
    // two messages to the tray.
    EXPECT_EQ(trayConnected, (QList<bool>{true, false}));
}

TEST_F(HomeScreenTest, ProfileUpdatesAndLatencyRemovalsReloadTheRunningCoreWithTheirReason)
{
    // Generous: this case also runs under memcheck.
    constexpr int kReloadWaitMs = 30000;
    connectByClick();
    // Checked before first() is taken, which must not be called on an empty list.
    ASSERT_FALSE(ServerManager::getConfig().items.isEmpty());
    const ServerConfigGroupItemPtr group = ServerManager::getConfig().items.first();
    auto* notify = home->findChild<QLabel*>("homeNotify");
    ASSERT_NE(notify, nullptr);

    // latencyEvent picks the event that is fired, and each event has its own switch in the group:
    // reloadAfterUpdate for a profile update, autoRemove for a latency test. An empty reason
    // stands for "no reload expected".
    const struct {
        const char* name;
        bool reloadAfterUpdate;
        bool autoRemove;
        bool latencyEvent;
        QString reason;
    } cases[] = {
        {"a profile update that asks for no reload", false, false, false, {}},
        {"a profile update", true, false, false, "Reason:Profile Update"},
        {"a latency test that removes nothing", false, false, true, {}},
        {"a latency test that removes failed servers", false, true, true, "Reason:Latency Checks-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The notice of the row before is wiped, so a reason found below can only come from this
        // row's event.
        notify->hide();
        notify->clear();
        // group is a shared pointer into the live configuration, so these switches are seen by the
        // handlers without any saving.
        group->reloadAfterProfileUpdate = c.reloadAfterUpdate;
        group->testLatencyAutoRemove = c.autoRemove;
        const ServerManager::GroupList groups{group};
        if (c.latencyEvent)
            ServerManager::onEventLatencyUpdate().fire(groups);
        else
            test::run(ServerManager::onEventUpdateConfig().fire(groups));
        if (c.reason.isEmpty()) {
            test::drainPostedEvents();
            EXPECT_TRUE(notify->text().isEmpty());
        } else {
            // The notice names both the cause and the action, here a reconnect, so the user can
            // tell why the connection was interrupted.
            ASSERT_TRUE(test::waitUntil([&] { return notify->text().contains(c.reason); }, kReloadWaitMs))
                << notify->text().toStdString();
            EXPECT_TRUE(notify->text().contains("Action:Reconnect"));
        }
        // Ends each row with a free control and a running core; the next event would otherwise run
        // into a reload still under way.
        ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }, kReloadWaitMs));
        EXPECT_EQ(home->serverState().serviceState, VpnServiceState::connected);
        EXPECT_TRUE(coreRunning());
    }
}

// "Auto Set System Proxy when Connected" on a desktop whose proxy setting the program cannot reach:
// the core runs, and the user is told why nothing else goes through it, as the System Proxy card does:
// once per run, and never again once the user says so.
TEST_F(HomeScreenTest, AConnectOnADesktopWithoutAProxySettingTellsWhy)
{
    // bus chooses between two ways of having no reachable proxy setting: no session bus at all, or
    // a private bus on a desktop without the schema.
    struct Case {
        const char* name;
        bool bus;
    };
    // One full round in which no alert may appear. It waits for the button before each press, as a
    // press on a disabled button does nothing.
    const auto connectAndDisconnect = [&] {
        ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
        test::click(connectButton());
        ASSERT_TRUE(waitForState(VpnServiceState::connected));
        test::drainPostedEvents();
        EXPECT_EQ(topDialog(UiRoutes::showAlertDialog), nullptr) << "nothing more to say";
        ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
        test::click(connectButton());
        ASSERT_TRUE(waitForState(VpnServiceState::disconnected));
    };
    // The order counts: the second case ends by asking for silence, so a case placed after it
    // would no longer get its alert.
    for (const Case& c : {Case{"no session bus", false}, Case{"a bus without the proxy schema", true}}) {
        SCOPED_TRACE(c.name);
        VPNService::resetSystemProxyForTest();  // each case is a run of its own
        // Gives "desktop-0" for the case without a bus and "desktop-1" for the one with it, so the
        // two never share a folder.
        const QString root = file(QStringLiteral("desktop-") + QString::number(int(c.bus)));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/data")));
        test::PrivateDesktop desktop;
        // Held by pointers because the number of variables differs per case. The list is declared
        // after desktop, so the variables go before the private bus does.
        std::vector<std::unique_ptr<test::ScopedEnv>> env;
        if (c.bus) {
            ASSERT_TRUE(desktop.start(root)) << desktop.error.toStdString();
        } else {
            env.push_back(std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", ""));
            // D-Bus clients may fall back to a bus socket in the runtime folder, so this has to
            // point away from the real session as well.
            env.push_back(std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", root.toUtf8()));
            env.push_back(std::make_unique<test::ScopedEnv>("XDG_CURRENT_DESKTOP", "GNOME"));
        }
        // Nothing installs GNOME's schemas in this session.
        env.push_back(
            std::make_unique<test::ScopedEnv>("XDG_DATA_DIRS", (root + QStringLiteral("/data")).toUtf8()));
        env.push_back(std::make_unique<test::ScopedEnv>("GSETTINGS_SCHEMA_DIR",
                                                        (root + QStringLiteral("/data")).toUtf8()));
        // Puts the fixture's channel back at the end of each round, also when an ASSERT leaves the
        // case early. It is set up before the channel is replaced for that reason.
        const auto recorded = qScopeGuard([this] { VpnServiceNativeCalls::setNativeChannel(native); });
        VpnServiceNativeCalls::setNativeChannel(std::make_shared<VpnServiceNativeDesktop>(
            DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath())));
        // Without this setting a connect would not try to set the desktop's proxy, and there would
        // be nothing to tell.
        SettingManager::getConfig().proxy.auto_set_system_proxy = true;

        test::click(connectButton());
        ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }, 30000));
        QDialog* alert = topDialog(UiRoutes::showAlertDialog);
        const QString port = QString::number(SettingManager::getConfig().proxy.mixed_port);
        EXPECT_TRUE(labelsOf(alert).contains(
            QStringLiteral("This desktop has no proxy setting the program can change:")))
            << labelsOf(alert).toStdString();
        // The alert has to name the address and the current mixed port, which the user needs to
        // set up other programs by hand.
        EXPECT_TRUE(labelsOf(alert).contains(QStringLiteral("127.0.0.1:") + port))
            << labelsOf(alert).toStdString();
        // Checked while the alert is still open: the core must not wait for the user to answer it.
        EXPECT_TRUE(waitForState(VpnServiceState::connected)) << "the core runs all the same";
        if (!c.bus)
            grabBoth(QStringLiteral("home_system_proxy_unavailable"));
        auto* silence = alert->findChild<QPushButton*>(QStringLiteral("dontShowAgainButton"));
        ASSERT_TRUE(silence);
        EXPECT_EQ(silence->text(), QStringLiteral("Don't show again"));
        // The first run only closes it; the second asks never to see it again.
        if (c.bus)
            test::click(silence);
        else
            alert->reject();
        ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) == nullptr; }));

        ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
        test::click(connectButton());
        ASSERT_TRUE(waitForState(VpnServiceState::disconnected))
            << navigator->routeNames().join(',').toStdString() << " " << stateText().toStdString();
        EXPECT_EQ(topDialog(UiRoutes::showAlertDialog), nullptr) << "switching off has nothing to say";
        // Connected again in the same run: told once is enough.
        connectAndDisconnect();
        if (c.bus) {
            // A later run keeps the user's choice.
            VPNService::resetSystemProxyForTest();
            // The reset above starts a new run, so "already told" no longer explains the silence;
            // only the user's choice does.
            connectAndDisconnect();
        }
    }
}

TEST_F(HomeScreenTest, TunWithoutTheCoresRightIsAskedAboutBeforeAConnectThatWouldGoWithoutIt)
{
    const auto texts = LocaleSettings::instance().translations();
    // A normal user's program: the stand-in core's file holds no capability.
    CoreNetworkRight::setUserIdForTest(1000u);
    SettingManager::getConfig().tun.enable = true;
    // Puts the TUN card on the page; setState() then makes the screen take the changed settings
    // over.
    SettingManager::getConfig().ui_screen.widgets = {"tun"};
    home->setState();
    test::drainPostedEvents();
    auto* tunText = home->findChild<QWidget*>("homeCard_tun")->findChild<QLabel*>("switchText");
    ASSERT_NE(tunText, nullptr);
    EXPECT_EQ(tunText->text(), texts->tunRight.notInForce());

    test::click(connectButton());
    test::drainPostedEvents();
    QDialog* asked = topDialog(UiRoutes::showChoiceDialog);
    ASSERT_NE(asked, nullptr);
    // The expected text comes from the same source the program uses, so a new wording or
    // translation does not break the case.
    EXPECT_TRUE(labelsOf(asked).contains(TunRightTexts::connectRefused(*texts)));
    for (const char* choice : {"cancelButton", "withoutTunButton", "grantButton"})
        EXPECT_NE(asked->findChild<QPushButton*>(choice), nullptr) << choice;
    grabBoth(QStringLiteral("home_tun_connect_refused"));
    harness.grabRightToLeft(QStringLiteral("home_tun_connect_refused"));
    // Cancel has to leave everything as it was: no core, a free button, and TUN still switched on
    // in the settings.
    topDialog(UiRoutes::showChoiceDialog)->findChild<QPushButton*>("cancelButton")->click();
    test::drainPostedEvents();
    EXPECT_FALSE(coreRunning());
    EXPECT_TRUE(connectButton()->isEnabled());
    EXPECT_TRUE(SettingManager::getConfig().tun.enable) << "the refusal changes no setting";

    // The user's other choice: connected without TUN, and the card keeps saying so.
    connectWithoutTun();
    // The setting and the running mode are two things: tun.enable stays on while getTunMode()
    // reports that this connection goes without TUN.
    EXPECT_FALSE(VPNService::getTunMode());
    tunText = home->findChild<QWidget*>("homeCard_tun")->findChild<QLabel*>("switchText");
    EXPECT_EQ(tunText->text(), texts->tunRight.notInForce());
    // The home screen is on top again, so no dialog was left open by the second answer.
    EXPECT_EQ(harness.topName(), HomeRoutes::homeScreen.name);
}

TEST_F(HomeScreenTest, ConnectedWithoutTunTheDefaultHomeSaysSoAboveTheConnectButton)
{
    const auto texts = LocaleSettings::instance().translations();
    CoreNetworkRight::setUserIdForTest(1000u);
    SettingManager::getConfig().tun.enable = true;
    SettingManager::getConfig().ui_screen.widgets.clear();  // the default cards: no TUN card
    home->setState();
    test::drainPostedEvents();
    ASSERT_EQ(home->findChild<QWidget*>("homeCard_tun"), nullptr);
    // The label exists from the start and is only shown or hidden, so this pointer serves for the
    // whole case.
    auto* sign = home->findChild<QLabel*>("tunStateLabel");
    ASSERT_NE(sign, nullptr);
    EXPECT_FALSE(sign->isVisible()) << "nothing to say while not connected";

    connectWithoutTun();
    EXPECT_TRUE(SettingManager::getConfig().tun.enable);
    EXPECT_FALSE(VPNService::getTunMode());
    ASSERT_TRUE(sign->isVisible());
    // The same wording as on the TUN card, with "TUN: " in front because here no card title says
    // what it is about.
    EXPECT_EQ(sign->text(), QStringLiteral("TUN: ") + texts->tunRight.notInForce());
    EXPECT_EQ(sign->toolTip(), texts->tunRight.notInForceTips());
    grabBoth(QStringLiteral("home_connected_without_tun"));
    harness.grabRightToLeft(QStringLiteral("home_connected_without_tun"));

    // With the TUN card on the page the card says it; the page does not say it twice.
    SettingManager::getConfig().ui_screen.widgets = {"tun", "system_proxy"};
    home->setState();
    test::drainPostedEvents();
    EXPECT_FALSE(sign->isVisible());
    // Back to the default cards while still connected: the label has to return without a new
    // connect.
    SettingManager::getConfig().ui_screen.widgets.clear();
    home->setState();
    test::drainPostedEvents();
    EXPECT_TRUE(sign->isVisible());

    test::click(connectButton());
    ASSERT_TRUE(waitForState(VpnServiceState::disconnected));
    test::drainPostedEvents();
    // TUN is still enabled and still lacks the right, but without a connection there is nothing to
    // warn about.
    EXPECT_FALSE(sign->isVisible());
}
