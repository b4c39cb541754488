// The root state: which page the window opens with and when it shows, what closing and the tray do, and
// the one shut-down road with and without a running core.
#include <QAbstractButton>
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include "app/app_hooks.h"
#include "app/app_routes.h"
#include "app/app_tray.h"
#include "app/my_app.h"
#include "app_fixture.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "platform/desktop_proxy_setting.h"
#include "platform/desktop_session.h"
#include "screens/home/home_routes.h"
#include "screens/home/home_screen.h"
#include "screens/settings/launch_failed_screen.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_item_rows.h"
#include "stores/latency_controller_hook.h"
#include "stores/store_file.h"
#include "support/private_desktop.h"
#include "support/process_memory.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "support/test_paths.h"
#include "ui/navigator.h"

namespace {

// Empty as long as the program has not asked to exit. It lives outside the fixture because the
// hook is a plain function that cannot capture anything. Each fresh run has to empty it, or an old
// value would satisfy `quitDone()` at once.
std::optional<int> exitCode;
// Takes the place of leaving the process: the code is noted and control returns, so a case can go
// on and look at what the shut-down left behind.
void recordExit(int code)
{
    exitCode = code;
}
// Fixed answers to whether the desktop has a tray, so that the cases do not depend on the machine
// they run on.
bool trayPresent()
{
    return true;
}
bool trayAbsent()
{
    return false;
}

// Runs the real root state inside the test process, with the exit and the tray check replaced. A
// case changes the settings, calls `start()` or `restart()`, acts on `state`, and waits with
// `quitDone()` where the program should end.
class MyAppTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        exitCode.reset();
        MyAppState::setExitApplicationForTest(&recordExit);
        AppTray::setSystemTrayAvailableForTest(&trayPresent);
        AppTray::setIconDelayMsForTest(0);
        // The tray images, in the asset folder beside the program.
        const QString images = file(QStringLiteral("data/ui/assets/images"));
        // These images must be in place before a start: without them the program quits by itself,
        // as the case about the missing tray image shows.
        ASSERT_TRUE(QDir().mkpath(images));
        for (const char* name : {"tray.ico", "grey_tray.ico"})
            ASSERT_TRUE(QFile::copy(test::sourceDir() + QStringLiteral("/data/ui/assets/images/") + name,
                                    images + QLatin1Char('/') + name));
    }
    void TearDown() override
    {
        // The state goes first and the events it left behind are handled while the hooks still
        // stand. With the hooks reset any earlier, a late exit request would no longer land in
        // `recordExit`.
        state.reset();
        test::drainPostedEvents();
        MyAppState::resetForTest();
        AppTray::resetForTest();
        AppFixture::TearDown();
    }

    // Starts the root state as the entry does; waits until the window is up (or the start is done
    // when it stays hidden).
    void start(std::optional<StartFailure> failure = std::nullopt, QStringList args = {})
    {
        // The failure is handed over before the window is prepared and the state initialised, so
        // both steps can already see it.
        state = std::make_unique<MyAppState>(std::move(args));
        state->setStartFailure(failure);
        state->prepareWindow();
        state->initState();
        // Each kind of start needs its own sign of being finished. After a failure `initDone()`
        // stays false, so the visible window counts; after a good start the window may stay hidden
        // by setting, so `initDone()` counts. A failed assertion here leaves this helper, not the
        // case that called it.
        ASSERT_TRUE(
            test::waitUntil([&] { return failure ? state->window()->isVisible() : Biz::initDone(); }, 20000));
        test::drainPostedEvents();
    }

    // A fresh run after an earlier one in the same case.
    void restart()
    {
        // The old state is destroyed before the shared managers under it are reset. The settings
        // are not reset here, so a value a case sets before calling this applies to the new run.
        state.reset();
        exitCode.reset();
        Biz::resetForTest();
        ServerManager::resetForTest();
        start();
    }

    // With no route at all this gives an empty string, so a comparison fails instead of reading
    // past the list.
    QString rootName() const { return state->window()->navigator()->routeNames().value(0); }

    // Returns as soon as an exit code is there; the 20 seconds are the limit for a shut-down that
    // hangs.
    bool quitDone()
    {
        return test::waitUntil([] { return exitCode.has_value(); }, 20000);
    }

    std::unique_ptr<MyAppState> state;
};

}  // namespace

TEST_F(MyAppTest, SuccessfulStartShowsTheHomePageCentredUnlessHiddenAfterLaunch)
{
    for (const bool hideAfterLaunch : {false, true}) {
        SCOPED_TRACE(hideAfterLaunch ? "hide after launch" : "show");
        state.reset();
        Biz::resetForTest();
        ServerManager::resetForTest();
        SettingManager::getConfig().ui.hide_after_launch = hideAfterLaunch;
        // An install link brings the window up by itself; one the handler refuses leaves it hidden.
        const QString link = hideAfterLaunch ? QStringLiteral("zelvin://update")
                                             : QStringLiteral("zelvin://install-config?url=x");
        // The link is passed with a blank on either side while `launchUrl()` is expected without
        // them, so the trimming is covered too.
        start(std::nullopt, {QStringLiteral("--launch_startup"), QLatin1Char(' ') + link + QLatin1Char(' ')});
        EXPECT_TRUE(state->launchedAtStartup());
        EXPECT_EQ(rootName(), HomeRoutes::homeScreen.name);
        // The root page; a fresh profile shows the first-run pages over it.
        auto* home = state->window()->navigator()->findChild<HomeScreen*>();
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(home->launchUrl(), link);
        // The visibility is judged after the home page has finished, because handling the link can
        // itself bring the window up.
        EXPECT_TRUE(test::waitUntil([] { return Biz::homeDone(); }));
        test::drainPostedEvents();
        EXPECT_EQ(state->window()->isVisible(), !hideAfterLaunch);
        EXPECT_EQ(state->window()->minimumSize(), QSize(400, 700));
        EXPECT_EQ(AppFlags::windowPaused, hideAfterLaunch);
        const QRect screen = state->window()->screen()->availableGeometry();
        // The distance is the horizontal and vertical offsets added up: 5 pixels across and 3 down
        // make 8 and still pass.
        EXPECT_LE((state->window()->frameGeometry().center() - screen.center()).manhattanLength(), 8);
        if (!hideAfterLaunch) {
            // The first start: the agreement over the home page.
            test::grabInBothThemes(state->window(), QStringLiteral("my_app_first_start"));
        }
    }
    const QStringList lines = logLinesOnce(QStringLiteral("stateLaunch:launch_at_startup"));
    EXPECT_TRUE(lines.contains(QStringLiteral("stateLaunch:launch_at_startup")));
}

TEST_F(MyAppTest, ClosingHidesWithATrayAndQuitsWithout)
{
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        state.reset();
        exitCode.reset();
        Biz::resetForTest();
        ServerManager::resetForTest();
        // The answer has to be in place before `start()`, which sets up the tray.
        AppTray::setSystemTrayAvailableForTest(tray ? &trayPresent : &trayAbsent);
        start();
        ASSERT_TRUE(test::waitUntil([&] { return state->window()->isVisible(); }));
        int paused = 0;
        AppLifecycleStateNofity::onStatePaused(1, [&] { ++paused; });
        state->window()->close();
        test::drainPostedEvents();
        EXPECT_FALSE(state->window()->isVisible());
        if (tray) {
            EXPECT_EQ(paused, 1);
            EXPECT_TRUE(AppFlags::windowPaused);
            // This wait is meant to run out: 300 ms without an exit code stand for a process that
            // goes on.
            EXPECT_FALSE(test::waitUntil([] { return exitCode.has_value(); }, 300)) << "the process lives on";
            // The handler is called directly, as no real desktop icon can be clicked here. It has
            // to undo both effects of the close, the hidden window and the paused flag.
            state->onTrayIconMouseDown();
            EXPECT_TRUE(state->window()->isVisible());
            EXPECT_FALSE(AppFlags::windowPaused);
        } else {
            EXPECT_TRUE(quitDone());
            EXPECT_EQ(*exitCode, 0);
        }
    }
}

TEST_F(MyAppTest, WithoutATrayTheSettingsPageOffersExit)
{
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        AppTray::setSystemTrayAvailableForTest(tray ? &trayPresent : &trayAbsent);
        // A user past the first run.
        writeFile(QStringLiteral("zelvin_storage.json"), R"({"userAgreementAgreedKey": "true"})");
        // The tray answer and the stored agreement must both be there before this. Without the
        // agreement the first-run pages would lie over the home page and its settings button.
        restart();
        ASSERT_TRUE(test::waitUntil([&] { return state->window()->isVisible(); }));
        Navigator* navigator = state->window()->navigator();
        auto* gear = state->window()->findChild<QAbstractButton*>(QStringLiteral("settingsButton"));
        ASSERT_NE(gear, nullptr);
        test::click(gear);
        // The page opens some time after the click. If it never comes, the route names in the
        // message tell where the navigation stopped.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return navigator->topRoute() &&
                       navigator->topRoute()->name == SettingsRoutes::settingsScreen.name;
            },
            5000))
            << navigator->routeNames().join(QLatin1Char(' ')).toStdString();
        test::drainPostedEvents();
        GroupItemRow* exitRow = nullptr;
        // The row has no name of its own to search for, so it is told apart by the full text of
        // its label. `exitRow` stays null when no row matches, which is the expected result with a
        // tray.
        for (auto* row : navigator->topRoute()->widget->findChildren<GroupItemRow*>()) {
            auto* label = row->findChild<GroupItemLabel*>(QStringLiteral("label"));
            if (label && label->fullText() == QStringLiteral("Exit"))
                exitRow = row;
        }
        if (tray) {
            // The tray's menu has it; the page does not repeat it.
            EXPECT_EQ(exitRow, nullptr);
            EXPECT_FALSE(exitCode.has_value());
            continue;
        }
        ASSERT_NE(exitRow, nullptr) << "a window without a tray must offer a way out";
        // Climbs from the row to the nearest scroll area and brings the row into view, because a
        // click on a part scrolled out of sight would not stand for what a user can do.
        for (QWidget* w = exitRow; w; w = w->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                scroll->ensureWidgetVisible(exitRow, 0, 0);
                break;
            }
        test::drainPostedEvents();
        test::grabInBothThemes(state->window(), QStringLiteral("settings_exit_without_tray"));
        // The click goes near the right end at half height: a row 360 wide and 44 high is hit at
        // (340, 22).
        test::click(exitRow, QPoint(exitRow->width() - 20, exitRow->height() / 2));
        ASSERT_TRUE(quitDone());
        EXPECT_EQ(*exitCode, 0);
        EXPECT_FALSE(state->window()->isVisible());
    }
}

TEST_F(MyAppTest, TrayMenuFollowsTheConnectionAndCallsTheHomeEntries)
{
    start();
    ASSERT_TRUE(state->tray()->available());
    // The icon is set a moment after the start, even with the delay at 0, so the case waits for an
    // image before it looks at the menu.
    ASSERT_TRUE(test::waitUntil([&] { return !state->tray()->icon()->icon().isNull(); }));
    // Rebuilds the menu before reading it, so the list shows the state at the time of the call. An
    // entry becomes "name=text" and a separator "-", which lets one comparison cover order, names
    // and texts.
    auto keys = [&] {
        state->tray()->rebuildMenu();
        QStringList out;
        for (QAction* a : state->tray()->menu()->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + QLatin1Char('=') + a->text());
        return out;
    };
    EXPECT_EQ(keys(),
              (QStringList{"connect=   Connect   ", "-", "show_window=   Open   ", "exit_app=   Exit   "}));
    EXPECT_EQ(state->tray()->icon()->toolTip(), QStringLiteral("Zelvin"));

    Biz::vpnStateChanged(true);
    // The change reaches the tray through the event loop. The icon's colour is the sign that it
    // has arrived; the menu is read after that.
    ASSERT_TRUE(test::waitUntil([&] { return !state->trayIconGrey(); }));
    EXPECT_EQ(keys().value(0), QStringLiteral("disconnect=   Disconnect   "));
    Biz::vpnStateChanged(false);
    ASSERT_TRUE(test::waitUntil([&] { return state->trayIconGrey(); }));

    QStringList calls;
    for (QAction* a : state->tray()->menu()->actions())
        if (a->objectName() == QStringLiteral("connect"))
            a->trigger();
    test::drainPostedEvents();  // a choice reaches the state once the menu is done with it
    EXPECT_TRUE(calls.isEmpty()) << "nothing happens while the home screen has not registered";
    // The background flag is written into the record, so the plain "connect menu" expected below
    // also proves that the tray connects in the foreground.
    Biz::attachHome({.connect =
                         [&](const QString& source, bool background) {
                             calls << QStringLiteral("connect ") + source + (background ? " background" : "");
                         },
                     .disconnect = [&](const QString& source,
                                       bool) { calls << QStringLiteral("disconnect ") + source; }});
    state->onTrayMenuItemClick(QStringLiteral("connect"));
    state->onTrayMenuItemClick(QStringLiteral("disconnect"));
    // An entry nobody knows must be ignored: it adds nothing to `calls`.
    state->onTrayMenuItemClick(QStringLiteral("unknown"));
    EXPECT_EQ(calls, (QStringList{"connect menu", "disconnect menu"}));

    // Hidden by hand first, so that the window being visible afterwards can come from nothing but
    // the menu entry.
    state->window()->hide();
    state->onTrayMenuItemClick(QStringLiteral("show_window"));
    EXPECT_TRUE(state->window()->isVisible());
    EXPECT_FALSE(exitCode.has_value());
}

TEST_F(MyAppTest, AUserSwitchQuitsOnlyWhenAskedAndMemoryPressureIsLogged)
{
    for (const bool quitWhenSwitch : {false, true}) {
        SCOPED_TRACE(quitWhenSwitch ? "quit when the user switches" : "stay");
        restart();
        EXPECT_TRUE(DesktopSession::instance().watching()) << "the root state listens from its start";
        // Set after the start on purpose: the setting has to be read when the signal arrives, not
        // remembered from the start.
        SettingManager::getConfig().quit_when_switch_systemUser = quitWhenSwitch;
        // What the desktop session reports when another user takes over the seat.
        Q_EMIT DesktopSession::instance().userSessionDisconnected();
        if (quitWhenSwitch) {
            EXPECT_TRUE(quitDone());
            EXPECT_FALSE(state->window()->isVisible());
        } else {
            EXPECT_FALSE(test::waitUntil([] { return exitCode.has_value(); }, 300));
            Q_EMIT DesktopSession::instance().memoryPressure(255);
            const QStringList lines = logLinesOnce(QStringLiteral("memoryPressure"));
            EXPECT_TRUE(lines.contains(QStringLiteral("memoryPressure")));
            // The switch of users is logged even when the setting lets the program stay.
            EXPECT_TRUE(lines.contains(QStringLiteral("main onWindowUserSessionDisconnect")));
        }
    }
}

TEST_F(MyAppTest, TheFontScalingSwitchIsAppliedBeforeTheFirstPage)
{
    // The desktop asks for text at one and a half times the size. With scaling disabled the factor
    // must be 1.0 in spite of that; with scaling enabled it must be 1.5.
    DesktopSession::setTextScaleForTest(1.5);
    for (const bool disable : {true, false}) {
        SCOPED_TRACE(disable ? "scaling off" : "scaling on");
        // This must come before `restart()`, since the factor is settled during the start.
        SettingManager::getConfig().ui.disable_font_scaler = disable;
        restart();
        EXPECT_DOUBLE_EQ(NumExt::textScaleFactor(), disable ? 1.0 : 1.5);
        EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_Use96Dpi), disable);
    }
    // The factor and the Qt attribute belong to the whole process and would carry over into later
    // cases, so they are put back by hand.
    NumExt::setTextScaleFactor(1.0);
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, false);
}

TEST_F(MyAppTest, AMissingTrayImageAtStartQuitsASecondLater)
{
    // Takes away the images that SetUp copied. The start itself must still finish; the exit comes
    // afterwards.
    QDir(file(QStringLiteral("data"))).removeRecursively();
    start();
    EXPECT_TRUE(quitDone());
    EXPECT_EQ(*exitCode, 0);
    const QStringList lines = logLinesOnce(QStringLiteral("onWindowRestore"));
    // The text after the prefix depends on what went wrong, so just the beginning of the line is
    // compared.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("setIcon exception: "));
    }));
}

TEST_F(MyAppTest, ShutDownStopsARunningCoreCleansOurProxyAndLosesNoStore)
{
    // `foreignProxy` replaces our proxy address with another one before the exit, and
    // `disconnectWhenQuit` says whether the exit should stop the core.
    struct Case {
        const char* name;
        bool coreRunning;
        bool foreignProxy;
        bool disconnectWhenQuit;
    };
    const Case cases[] = {
        {"running core, our proxy", true, false, true},
        {"running core, someone else's proxy", true, true, true},
        {"running core kept", true, false, false},
        {"no core", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        exitCode.reset();
        Biz::resetForTest();
        ServerManager::resetForTest();
        AppLifecycleStateNofity::resetForTest();
        SettingManager::getConfig().proxy.disconnect_when_quit = c.disconnectWhenQuit;
        SettingManager::getConfig().proxy.auto_set_system_proxy = true;
        start();
        if (c.coreRunning) {
            // The result holds an error text on failure, so an empty one means that the core is
            // up.
            ASSERT_FALSE(test::run(startCoreForTest(QStringLiteral("test"))).has_value());
            test::run(VPNService::setSystemProxy(true));
            ASSERT_TRUE(native->systemProxy().enabled);
        }
        // Done after our own proxy was set, so the system now holds an address that is not ours
        // and the exit must leave it alone.
        if (c.foreignProxy)
            native->invokeMethod(QStringLiteral("setSystemProxy"),
                                 {{QStringLiteral("url"), QStringLiteral("10.0.0.1:8080;")}});
        // Taken right before the exit, after everything that may save during the start. Any
        // difference afterwards therefore comes from the shut-down itself.
        const QByteArray store = readFile(QStringLiteral("zelvin_subscribe.json"));
        const QByteArray settings = readFile(QStringLiteral("zelvin_setting.json"));

        state->onTrayMenuItemClick(QStringLiteral("exit_app"));
        state->onTrayMenuItemClick(QStringLiteral("exit_app"));  // a second request joins the first
        ASSERT_TRUE(quitDone());
        EXPECT_EQ(*exitCode, 0);
        EXPECT_FALSE(state->window()->isVisible());
        EXPECT_FALSE(state->tray()->available()) << "the tray icon is gone";
        // With the core running and `disconnectWhenQuit` false this expects true, the core that is
        // kept; in the other three cases it expects false.
        EXPECT_EQ(coreRunning(), c.coreRunning && !c.disconnectWhenQuit);
        if (c.coreRunning && c.disconnectWhenQuit) {
            // Our own proxy must be off after the exit, while the foreign one must still be on, so
            // the expected state equals `foreignProxy`.
            EXPECT_EQ(native->systemProxy().enabled, c.foreignProxy)
                << "only our own proxy setting is cleaned";
        }
        EXPECT_EQ(readFile(QStringLiteral("zelvin_subscribe.json")), store);
        EXPECT_EQ(readFile(QStringLiteral("zelvin_setting.json")), settings);
        // The case that keeps its core leaves it running, and the next one has to begin without
        // any.
        test::run(VPNService::stop());
    }
}

TEST_F(MyAppTest, QuitPutsTheUsersDesktopProxyBackWhileTheCoreIsKept)
{
    // The real desktop side of the service plugin in a session of the test's own.
    test::PrivateDesktop desktop;
    ASSERT_TRUE(desktop.start(file(QStringLiteral("session")))) << desktop.error.toStdString();
    // Declared after `desktop`, so it runs before that session ends: the fixture's recording
    // channel is back before the desktop behind the other channel disappears.
    const auto recorded = qScopeGuard([this] { VpnServiceNativeCalls::setNativeChannel(native); });
    // The user's own mode has to be set before the core starts, because that is the value the exit
    // must bring back.
    test::PrivateDesktop::gsettings({"set", "org.gnome.system.proxy", "mode", "auto"});
    VpnServiceNativeCalls::setNativeChannel(std::make_shared<VpnServiceNativeDesktop>(
        DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath())));
    SettingManager::getConfig().proxy.disconnect_when_quit = false;
    SettingManager::getConfig().proxy.auto_set_system_proxy = true;
    start();
    ASSERT_FALSE(test::run(startCoreForTest(QStringLiteral("test"))).has_value());
    // The inner quotes belong to the output: gsettings prints a string value in quotes and a
    // number, like the port below, without them.
    EXPECT_EQ(test::PrivateDesktop::gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
    EXPECT_EQ(test::PrivateDesktop::gsettings({"get", "org.gnome.system.proxy.http", "port"}),
              QString::number(SettingManager::getConfig().proxy.mixed_port));

    // Keeping the core does not mean keeping the proxy: the two are checked separately below.
    state->onTrayMenuItemClick(QStringLiteral("exit_app"));
    ASSERT_TRUE(quitDone());
    EXPECT_TRUE(coreRunning()) << "the core is left alone as the setting asks";
    EXPECT_EQ(test::PrivateDesktop::gsettings({"get", "org.gnome.system.proxy", "mode"}), "'auto'")
        << "the desktop proxy is the user's own again";
    EXPECT_FALSE(QFile::exists(PathUtils::systemProxySaveFilePath() + QStringLiteral(".gnome")));
}

// Exit chosen in the tray menu as the desktop delivers it: the menu pops up, the item is clicked, and
// the menu goes on with its own work after the action has signalled. The real core runs the connection
// and the user's own proxy is in a desktop session of the test's own. Also run under memcheck, where a
// menu or icon freed while it still delivers shows as an error.
TEST_F(MyAppTest, ExitFromTheTrayMenuEndsTheCoreAndGivesTheUsersProxyBack)
{
    // The real core is put beside the program, and the comparison makes sure that this is the very
    // path the program will start it from.
    ASSERT_EQ(test::installCoreService(PathUtils::exeDir()), PathUtils::serviceExePath());
    test::PrivateDesktop desktop;
    ASSERT_TRUE(desktop.start(file(QStringLiteral("session")))) << desktop.error.toStdString();
    const auto recorded = qScopeGuard([this] { VpnServiceNativeCalls::setNativeChannel(native); });
    const auto gsettings = &test::PrivateDesktop::gsettings;
    // A fresh run first: with no core ever started the whole shut-down road runs without a pause.
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        state.reset();
        exitCode.reset();
        Biz::resetForTest();
        ServerManager::resetForTest();
        AppLifecycleStateNofity::resetForTest();
        // Both values are set again in each round. The ignored hosts are included because
        // restoring the mode alone would not give the user's whole setting back.
        gsettings({"set", "org.gnome.system.proxy", "mode", "auto"});
        gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", "['intranet.example']"});
        VpnServiceNativeCalls::setNativeChannel(std::make_shared<VpnServiceNativeDesktop>(
            DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath())));
        SettingManager::getConfig().proxy.disconnect_when_quit = true;
        SettingManager::getConfig().proxy.auto_set_system_proxy = true;
        start();
        qint64 core = 0;
        if (connected) {
            ASSERT_FALSE(test::run(startCoreForTest(QStringLiteral("test"))).has_value());
            // Read while the core runs, as there is nothing left to ask after the exit. In the
            // round without a core it stays 0.
            core = VpnServiceDesktop::processIdForTest();
            ASSERT_GT(core, 0);
            ASSERT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
        }

        QMenu* menu = state->tray()->menu();
        ASSERT_TRUE(menu);
        menu->popup(QPoint(40, 40));
        // The menu must be on screen before `actionGeometry()` is used, so that the click is aimed
        // at the item where it is really shown.
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
        QAction* exit = nullptr;
        for (QAction* a : menu->actions())
            if (a->objectName() == QStringLiteral("exit_app"))
                exit = a;
        ASSERT_TRUE(exit);
        test::click(menu, menu->actionGeometry(exit).center());
        ASSERT_TRUE(quitDone());
        EXPECT_EQ(*exitCode, 0);
        // The menu goes on working after its action has signalled. Handling the queued events here
        // brings out trouble from anything freed too early.
        test::drainPostedEvents();
        EXPECT_FALSE(state->tray()->available()) << "the tray icon is gone";
        EXPECT_FALSE(coreRunning());
        if (core > 0) {
            // Signal 0 sends nothing and just asks whether the process exists. The check for a
            // positive id matters, because an id of 0 would address the test's own process group.
            EXPECT_TRUE(test::waitUntil([&] { return ::kill(pid_t(core), 0) != 0; })) << "no core is left";
        }
        EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'auto'");
        EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}), "['intranet.example']");
        EXPECT_FALSE(QFile::exists(PathUtils::systemProxySaveFilePath() + QStringLiteral(".gnome")));
    }
}

TEST_F(MyAppTest, AFailedCheckShowsTheLaunchFailedPageAtOnceAndItsQuitSkipsTheHub)
{
    // This would keep the window hidden after a good start, so seeing it below proves that a
    // failure overrides the setting.
    SettingManager::getConfig().ui.hide_after_launch = true;
    // Started by hand, because the failed start does not get that far. It serves as a marker: if
    // the quit ran the hub's shut-down, `started()` would no longer be true at the end.
    test::run(AutoUpdateManager::init());
    start(StartFailure{StartFailedReason::invalidVersion, {}});
    EXPECT_EQ(rootName(), SettingsRoutes::launchFailedScreen.name);
    EXPECT_TRUE(state->window()->isVisible()) << "shown at once, whatever the setting says";
    EXPECT_FALSE(Biz::initDone());
    EXPECT_FALSE(QFile::exists(PathUtils::serviceConfigFilePath())) << "the core service is never touched";
    // The quit button on the failure page works through the frame hooks, so they must be attached
    // even though the rest of the start was skipped.
    ASSERT_TRUE(Biz::hasFrame());

    // Back never closes the root page.
    EXPECT_FALSE(state->window()->navigator()->back());
    auto* quit = state->window()->findChild<QPushButton*>(QStringLiteral("quitButton"));
    ASSERT_NE(quit, nullptr);
    quit->click();
    ASSERT_TRUE(quitDone());
    EXPECT_EQ(*exitCode, 0);
    EXPECT_TRUE(AutoUpdateManager::started()) << "the hub's uninit is skipped after a failed start";
    EXPECT_FALSE(QFile::exists(PathUtils::serviceConfigFilePath()));
}

// A profile store too large to read is kept as it is: the user is asked once the start is done, "Cancel"
// keeps the file untouched for this run, and the next start's "Ok" sets it aside and starts empty.
TEST_F(MyAppTest, AStoreThatCouldNotBeReadIsKeptUntilTheUserSetsItAside)
{
    writeFile(QStringLiteral("zelvin_storage.json"), R"({"userAgreementAgreedKey": "true"})");
    const QString store = file(QStringLiteral("zelvin_subscribe.json"));
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"items": [)");
        ASSERT_TRUE(f.resize(StoreFile::kMaxStoreBytes + 1));  // sparse: costs no disk
    }
    // Read after the block above has closed the file, so nothing the test itself writes can change
    // the time any more.
    const QDateTime written = QFileInfo(store).lastModified();
    // Waits for the question, checks that it names the file and the reason, presses the button
    // with the given object name and waits until the dialog has gone. If no dialog comes, it
    // returns after the failed expectation instead of using a null page.
    const auto answerWith = [&](const char* button) {
        Navigator* navigator = state->window()->navigator();
        EXPECT_TRUE(test::waitUntil([&] {
            return navigator->topRoute() && navigator->topRoute()->name == QLatin1String("showConfirmDialog");
        })) << navigator->routeNames().join(',').toStdString();
        if (!navigator->topRoute() || !navigator->topRoute()->widget)
            return;
        auto* message = navigator->topRoute()->widget->findChild<QLabel*>(QStringLiteral("messageLabel"));
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->text().contains(store))
            << navigator->topRoute()->name.toStdString() << ": " << message->text().toStdString();
        EXPECT_TRUE(message->text().contains(QStringLiteral("larger than 128 MB")));
        test::grabInBothThemes(state->window(), QStringLiteral("my_app_unread_store"));
        auto* pressed = navigator->topRoute()->widget->findChild<QPushButton*>(QLatin1String(button));
        ASSERT_NE(pressed, nullptr);
        test::click(pressed);
        EXPECT_TRUE(test::waitUntil(
            [&] { return navigator->topRoute()->name != QLatin1String("showConfirmDialog"); }));
    };

    // As the entry starts the program, with the hooks that ask the user.
    const auto startWithTheAppsHooks = [&] {
        // The fixture's `start()` is not used because the hooks have to be installed between
        // creating the state and `initState()`; the question about the store is asked through
        // them.
        state = std::make_unique<MyAppState>(QStringList{});
        AppHooks::install(*state);
        state->prepareWindow();
        state->initState();
        EXPECT_TRUE(test::waitUntil([] { return Biz::initDone(); }, 20000));
    };
    startWithTheAppsHooks();
    answerWith("cancelButton");
    // A save asked for outright is the hardest test of "Cancel": the in-memory profiles must not
    // replace the file that could not be read.
    test::run(ServerManager::saveServerConfig());
    EXPECT_EQ(QFileInfo(store).size(), StoreFile::kMaxStoreBytes + 1);
    EXPECT_EQ(QFileInfo(store).lastModified(), written) << "kept: nothing was saved over it";

    state.reset();
    Biz::resetForTest();
    ServerManager::resetForTest();
    // What the first run noted about the store is dropped as well, so the second start meets the
    // file afresh, like a new process.
    StoreFile::resetForTest();
    startWithTheAppsHooks();
    answerWith("okButton");
    QStringList aside;
    EXPECT_TRUE(test::waitUntil([&] {
        // The end of the new name differs from run to run, hence the pattern.
        aside = QDir(path()).entryList({QStringLiteral("zelvin_subscribe.json.broken-*")});
        return !aside.isEmpty();
    }));
    ASSERT_EQ(aside.size(), 1);
    // The same size as before shows that the file was set aside whole.
    EXPECT_EQ(QFileInfo(file(aside[0])).size(), StoreFile::kMaxStoreBytes + 1);
    // A missing file also reports size 0 and would pass the size check, so its existence is asked
    // for separately.
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo(store).size() < 4096 && QFileInfo::exists(store); }))
        << "the store starts empty";
    QFile::remove(file(aside[0]));
}

namespace {

// Finishes at once and claims that a core is running, so the latency code goes ahead without a
// real one.
QCoro::Task<bool> coreRuns()
{
    co_return true;
}

}  // namespace

// A latency test's own core is quiet, so no connect or disconnect is heard after it: the end of the
// batch hands the heap's freed pages back instead. The freed blocks lie between ones still held, where
// the C library keeps their pages until it is asked to trim.
TEST_F(MyAppTest, TheEndOfALatencyBatchHandsFreedHeapPagesBack)
{
    start();
    LatencyControllerHook::Calls calls;
    calls.started = &coreRuns;
    LatencyControllerHook::install(calls);
    // A guard, so that the hook is also removed when an assertion ends the case early.
    const auto uninstall = qScopeGuard([] { LatencyControllerHook::install({}); });
    test::drainPostedEvents();

    // 100 MB in blocks of 32 KB, each touched; every other one is freed, so each freed block lies
    // between two held ones and cannot join the heap's free end.
    constexpr int kBlocks = 3200;
    constexpr int kBlock = 32 * 1024;
    // Everything is measured against this value, since the started program already holds memory of
    // its own.
    const long baseline = test::anonymousKb();
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.emplace_back(new char[kBlock]);
        std::memset(blocks.back().get(), 'x', kBlock);
    }
    // Frees the even blocks, 1600 of 3200, which makes 50 MB; the odd ones stay allocated.
    for (int i = 0; i < kBlocks; i += 2)
        blocks[std::size_t(i)].reset();
    const long before = test::anonymousKb();
    // Had the freed pages gone back by themselves, growth would be near 50 MB. Being above 80 MB
    // shows that they are still resident, so there is something to hand back.
    ASSERT_GT(before - baseline, 80 * 1024) << "the freed blocks' pages are still held";

    // A single-server test of a tag the profile lacks is accepted and ends its batch at once.
    const auto refused = test::run(
        ServerManager::testOutboundLatencyForServer(QStringLiteral("nobody"), QStringLiteral("p1")));
    // An empty result means the request was accepted; a text would be the reason for a refusal.
    ASSERT_FALSE(refused.has_value()) << refused->toStdString();
    long after = before;
    // Well before the start's own hand-back, a few seconds after it, could do the same.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            after = test::anonymousKb();
            // 50 MB were freed and 30 MB must go, which leaves room for memory that the program
            // takes up meanwhile.
            return after < before - 30 * 1024;
        },
        1500))
        << "anonymous memory " << before / 1024 << " MB before the batch ended, " << after / 1024
        << " MB after";
    // Block 1 is one of those still held: the trim must not have touched its content.
    EXPECT_EQ(blocks[1][0], 'x');
}
