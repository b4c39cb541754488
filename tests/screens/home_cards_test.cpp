/*
 * Clicks the cards of the home screen and checks what follows in labels, settings, files, dialogs
 * and the navigation stack. The fixture feeds the connections poll with scripted figures that grow
 * on each call, while starting and reloading run through the service, whose log is read to count
 * reloads. A test that needs certain cards writes their ids to ui_screen.widgets, calls setState
 * and drains the events before it looks a card up. Cards can be built anew by that or by a theme
 * change, so pointers into them have to be fetched again. Waiting for the connect button to be
 * enabled marks the end of a start or reload.
 */
#include <gmock/gmock.h>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTcpServer>
#include <QToolButton>

#include "core/controller/clash_api.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "core/zashboard.h"
#include "foundation/log.h"
#include "home_fixture.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/core_network_right.h"
#include "platform/desktop_proxy_setting.h"
#include "platform/url_launcher_utils.h"
#include "platform/vpn_service_platform_native.h"
#include "screens/home/home_live_cards.h"
#include "screens/monitor/monitor_routes.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "support/private_desktop.h"
#include "ui/common_tab_bar.h"
#include "ui/elided_label.h"
#include "ui/themes.h"

namespace {

// The stand-in core reports no traffic, so the statistics the cards show are scripted; everything else
// (start, reload, stop) goes through the stand-in.
struct ScriptedStatistics {
    // Running total in bytes, raised by 1536 on each call of next.
    qint64 upload = 0;
    int connections = 0;
    // Set 3 hours and 65 seconds back, so the run time begins near 3:01:05 and keeps the prefix
    // "3:01:" for almost a minute, time enough for the test to see it.
    QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600 - 65);

    // Builds the answer to one poll and moves the figures on. The first call gives an upload of
    // 1536, a download of 3072 and one incoming connection; the second gives 3072, 6144 and two.
    // The speeds and the memory stay fixed, so their texts can be compared exactly.
    QString next()
    {
        upload += 1536;
        ++connections;
        return QStringLiteral(
                   R"({"startTime":"%1","uploadTotal":%2,"downloadTotal":%3,"uploadTotalDirect":0,)"
                   R"("downloadTotalDirect":0,"uploadSpeed":512,"downloadSpeed":2048,"memory":1048576,)"
                   R"("connectionsInCount":%4,"connectionsOutCount":1})")
            .arg(started.toString(Qt::ISODateWithMs))
            .arg(upload)
            .arg(upload * 2)
            .arg(connections);
    }
};

}  // namespace

class HomeCardsTest : public HomeFixture {
protected:
    // Starts from the default sources and replaces only the connections feed, so the other polls
    // keep working as usual. The lambda reads a member of the fixture, so the totals go on growing
    // through the whole test.
    void afterHomePushed() override
    {
        HomeStatusPolls::Sources sources = HomeStatusPolls::defaultSources();
        sources.connections = [this]() -> QCoro::Task<QString> { co_return statistics.next(); };
        home->polls().setSources(sources);
    }

    // Null when the card is not in the current layout. Fetch it again after the cards were
    // rebuilt.
    QWidget* card(const QString& id) const { return home->findChild<QWidget*>("homeCard_" + id); }
    // A user scrolls the card into view before tapping it.
    void tap(const QString& id)
    {
        // A missing card fails the test, but the ASSERT returns only from this helper; the caller
        // runs on.
        QWidget* c = card(id);
        ASSERT_NE(c, nullptr) << id.toStdString();
        home->cardArea()->ensureWidgetVisible(c);
        test::drainPostedEvents();
        test::click(c);
        test::drainPostedEvents();
    }
    // An elided label may show a shortened text, so the full one is taken. A missing card or label
    // gives an empty string, and the comparison fails with a readable message where a null pointer
    // would crash.
    QString line(const QString& id, const char* name = "cardValue") const
    {
        QWidget* c = card(id);
        auto* label = c ? c->findChild<QLabel*>(name) : nullptr;
        if (auto* elided = qobject_cast<ElidedLabel*>(label))
            return elided->fullText();
        return label ? label->text() : QString();
    }
    // Waits for the connected state and then for the button, since a test that goes on while the
    // button is still disabled could act in the middle of the start.
    void connect()
    {
        test::click(connectButton());
        ASSERT_TRUE(
            test::waitUntil([&] { return home->serverState().serviceState == VpnServiceState::connected; }));
        ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
        test::drainPostedEvents();
    }
    // Counts the reload entries in the service log, or 0 if the file cannot be opened. The log
    // keeps earlier entries, so compare with a count taken beforehand.
    int reloads() const
    {
        QFile f(PathUtils::serviceLogFilePath());
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("reload timeout=")) : 0;
    }
    void pickMode(const char* text)
    {
        auto* bar = card("outbound_mode")->findChild<CommonTabBar*>("outboundModeBar");
        ASSERT_NE(bar, nullptr);
        // Any text but "Global" picks the first segment.
        const int index = QString::fromLatin1(text) == "Global" ? 1 : 0;
        test::click(bar, bar->segmentRect(index).center().toPoint());
        test::drainPostedEvents();
    }

    ScriptedStatistics statistics;
};

TEST_F(HomeCardsTest, ConnectedCardsFollowTheStatistics)
{
    EXPECT_EQ(line("run_time_info"), "0:00:00");
    EXPECT_EQ(line("traffic_total_info"), "↑ 0 B");
    EXPECT_EQ(line("traffic_speed_info", "cardValue2"), "↓ 0 B/s");
    connect();
    ASSERT_TRUE(test::waitUntil([&] { return line("run_time_info").startsWith("3:01:"); }))
        << line("run_time_info").toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return line("connections_info").toInt() >= 2; }));
    // The total climbs by 1.5 KB a poll (1.5, 3.0, 4.5), so the unit stays KB for the first 682
    // polls, far longer than the test runs.
    const QString traffic = line("traffic_total_info");
    EXPECT_TRUE(traffic.startsWith("↑ ") && traffic.endsWith(" KB")) << traffic.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return line("traffic_total_info") != traffic; }))
        << "the figures go on";
    EXPECT_EQ(line("traffic_speed_info"), "↑ 512 B/s");
    EXPECT_EQ(line("traffic_speed_info", "cardValue2"), "↓ 2.0 KB/s");
    EXPECT_EQ(line("profile_sub_traffic_info", "profileRemark"), "one") << "the one profile, before a choice";
    // Tall enough for every default card.
    navigator->window()->resize(400, 1250);
    test::drainPostedEvents();
    grabBoth("home_connected_cards");
    navigator->window()->resize(400, 700);
    test::drainPostedEvents();

    // A tap on the connections card opens the monitor on the controller's feed.
    QList<NetConnectionsScreenArgs> monitors;
    // Registered before the tap, so the route leads to a blank page and the arguments the card
    // passes are kept for the checks.
    routes.add(MonitorRoutes::netConnectionsScreen, [&](const NetConnectionsScreenArgs& args) {
        monitors << args;
        return new test::BlankScreen;
    });
    tap("connections_info");
    ASSERT_EQ(navigator->topRoute()->name, "NetConnectionsScreen");
    // Fatal on purpose, as the next line reads the first element.
    ASSERT_EQ(monitors.size(), 1);
    EXPECT_EQ(monitors[0].url, ClashApi::getConnectionsUrl(SettingManager::getConfig().proxy.control_port));
    EXPECT_TRUE(monitors[0].checkStarted);
    navigator->pop();
    test::drainPostedEvents();
}

TEST_F(HomeCardsTest, TheModeSwitchStoresAndReloadsOncePerRealChange)
{
    {
        // While the core is starting the pick is not taken and the stored mode shows again.
        test::ScopedEnv slowReady("ZELVIN_STANDIN_READY_DELAY_MS", "1500");
        // The delayed ready signal holds the core in the connecting state long enough for the pick
        // to fall into it. The variable goes away with this block, so the reload further down is
        // not slowed.
        test::click(connectButton());
        ASSERT_TRUE(
            test::waitUntil([&] { return home->serverState().serviceState == VpnServiceState::connecting; }));
        pickMode("Global");
        auto* bar = card("outbound_mode")->findChild<CommonTabBar*>("outboundModeBar");
        // The click may move the bar for a moment before the pick is turned down, so the return to
        // the rule mode is waited for.
        ASSERT_TRUE(test::waitUntil([&] { return bar->selectedValue() == QVariant(int(Mode::rule)); }));
        EXPECT_FALSE(SettingManager::getConfig().proxy_all);
        ASSERT_TRUE(
            test::waitUntil([&] { return home->serverState().serviceState == VpnServiceState::connected; }));
        ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
    }
    EXPECT_FALSE(SettingManager::getConfig().proxy_all);
    // Taken once the start is over; from here exactly one reload may be added.
    const int before = reloads();
    EXPECT_FALSE(SettingManager::getConfig().proxy_all);

    pickMode("Global");
    // This wait ends at the first new entry and would not notice a second one. The same comparison
    // after the repeated pick catches that too.
    ASSERT_TRUE(test::waitUntil([&] { return reloads() == before + 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
    EXPECT_TRUE(SettingManager::getConfig().proxy_all);
    // Read without waiting: by the time the reload is over, the new mode must already be on disk.
    EXPECT_TRUE(readFile("zelvin_setting.json").contains("\"proxy_all\": true"));

    pickMode("Global");
    test::drainPostedEvents();
    ASSERT_TRUE(test::waitUntil([&] { return connectButton()->isEnabled(); }));
    EXPECT_EQ(reloads(), before + 1) << "the same mode again changes nothing";
    auto* bar = card("outbound_mode")->findChild<CommonTabBar*>("outboundModeBar");
    EXPECT_EQ(bar->selectedValue(), QVariant(int(Mode::global)));
}

TEST_F(HomeCardsTest, TunNeedsAnAdministratorAndSystemProxyFollowsTheSystem)
{
    SettingManager::getConfig().ui_screen.widgets = {"tun", "system_proxy",
                                                     "outlet_ip_by_current_selected_info"};
    home->setState();
    test::drainPostedEvents();
    auto* tunSwitch = card("tun")->findChild<GroupSwitchButton*>("cardSwitch");
    ASSERT_NE(tunSwitch, nullptr);
    // A normal user's program, whose core file holds no capability: switching on offers the grant.
    CoreNetworkRight::setUserIdForTest(1000u);
    test::click(tunSwitch);
    test::drainPostedEvents();
    QDialog* alert = topDialog(UiRoutes::showChoiceDialog);
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(labelsOf(alert).contains("administrator's password"));
    // Closing the question without an answer has to count as a no, leaving the setting, the switch
    // and the dirty mark as they were.
    navigator->pop();
    test::drainPostedEvents();
    EXPECT_FALSE(SettingManager::getConfig().tun.enable);
    EXPECT_FALSE(tunSwitch->isOn());
    EXPECT_FALSE(AppFlags::settingsDirty);

    // Run as root the core has every right: the switch stores the setting and marks it for the core.
    CoreNetworkRight::setUserIdForTest(0u);
    test::click(tunSwitch);
    ASSERT_TRUE(test::waitUntil([&] { return SettingManager::getConfig().tun.enable; }));
    ASSERT_TRUE(test::waitUntil([&] { return tunSwitch->isOn(); }));
    auto* tunText = card("tun")->findChild<QLabel*>("switchText");
    EXPECT_EQ(tunText->text(), "Enable");
    // The right gone (the core file replaced, say): the card says TUN is not in force, and a run
    // without TUN never passes for one with it.
    CoreNetworkRight::setUserIdForTest(1000u);
    // Draws the cards again, so that the text is worked out with the new user id.
    home->setState();
    test::drainPostedEvents();
    EXPECT_TRUE(tunSwitch->isOn()) << "the setting stays, so it can be switched off";
    EXPECT_EQ(tunText->text(), "Not in force");
    EXPECT_EQ(tunText->toolTip(), LocaleSettings::instance().translations()->tunRight.notInForceTips());
    harness.grabBoth(QStringLiteral("home_tun_not_in_force"));
    // The theme switch of the grab drew the cards anew.
    tunSwitch = card("tun")->findChild<GroupSwitchButton*>("cardSwitch");
    ASSERT_NE(tunSwitch, nullptr);
    // Turning it off needs no rights.
    test::click(tunSwitch);
    ASSERT_TRUE(
        test::waitUntil([&] { return !SettingManager::getConfig().tun.enable && !tunSwitch->isOn(); }));
    EXPECT_EQ(topDialog(UiRoutes::showAlertDialog), nullptr);

    // The system proxy is switched through the service plugin and read back; a change outside the
    // program shows within the poll.
    auto* proxySwitch = card("system_proxy")->findChild<GroupSwitchButton*>("cardSwitch");
    ASSERT_NE(proxySwitch, nullptr);
    test::click(proxySwitch);
    ASSERT_TRUE(test::waitUntil([&] { return proxySwitch->isOn(); }));
    // An answer without data counts as off, so a failed call cannot pass for an enabled proxy.
    EXPECT_TRUE(test::run(VPNService::getSystemProxyEnable()).data.value_or(false));
    // Switched past the card, straight through the service, so only the poll can bring the change
    // to the switch.
    test::run(VPNService::setSystemProxy(false));
    ASSERT_TRUE(test::waitUntil([&] { return !proxySwitch->isOn(); }, 3000))
        << "the poll saw the system change";

    // The exit address card copies its text.
    home->cardTexts().outletIpByCurrentSelectedInfo.setValue("🇩🇪 1.2.3.4");
    test::click(card("outlet_ip_by_current_selected_info"));
    test::drainPostedEvents();
    QWidget* sheet = test::sheetOverlay(navigator);
    ASSERT_NE(sheet, nullptr);
    // The sheet moves into place; a click aimed at a row before it rests could miss.
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
    test::click(sheet->findChild<QToolButton*>("copyOutletIpRow"));
    // The row closes the sheet, and the clipboard is read only after that.
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetOverlay(navigator) == nullptr; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "🇩🇪 1.2.3.4");
}

TEST_F(HomeCardsTest, SystemProxyCardTellsWhyItStaysOffAndFollowsTheDesktop)
{
    SettingManager::getConfig().ui_screen.widgets = {"system_proxy"};
    home->setState();
    test::drainPostedEvents();
    // Found anew each time: a theme change builds the cards again.
    const auto proxySwitch = [this] {
        return card("system_proxy")->findChild<GroupSwitchButton*>("cardSwitch");
    };
    ASSERT_NE(proxySwitch(), nullptr);
    // Puts the fixture's own channel back on each way out, a failed ASSERT included, so nothing
    // after this test talks to a desktop channel.
    const auto recorded = qScopeGuard([this] { VpnServiceNativeCalls::setNativeChannel(native); });
    // Kept as text, since it is looked for in the alert and compared with what gsettings prints.
    const QString mixedPort = QString::number(SettingManager::getConfig().proxy.mixed_port);

    // A desktop without a proxy setting of its own: the flip is refused with the reason and the way out.
    VpnServiceNativeCalls::setNativeChannel(std::make_shared<VpnServiceNativeDesktop>(nullptr));
    // The channel was built with a null desktop setting, which is how a desktop without one is
    // played here.
    test::click(proxySwitch());
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    const QString said = labelsOf(topDialog(UiRoutes::showAlertDialog));
    EXPECT_TRUE(said.contains("This desktop has no proxy setting the program can change"))
        << said.toStdString();
    EXPECT_TRUE(said.contains("127.0.0.1:" + mixedPort)) << said.toStdString();
    grabBoth("home_system_proxy_unsupported");
    navigator->pop();
    test::drainPostedEvents();
    EXPECT_FALSE(proxySwitch()->isOn());

    // A GNOME session of the test's own: the card switches the desktop's setting and follows what is
    // changed there by hand.
    test::PrivateDesktop desktop;
    ASSERT_TRUE(desktop.start(file("session"))) << desktop.error.toStdString();
    const auto gnome = [](const char* schema, const char* key) {
        return test::PrivateDesktop::gsettings({"get", schema, key});
    };
    // Built only after the private session has started, so that the setting it finds is that
    // session's.
    VpnServiceNativeCalls::setNativeChannel(std::make_shared<VpnServiceNativeDesktop>(
        DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath())));
    test::click(proxySwitch());
    ASSERT_TRUE(test::waitUntil([&] { return proxySwitch()->isOn(); }));
    EXPECT_EQ(topDialog(UiRoutes::showAlertDialog), nullptr);
    // gsettings prints strings in single quotes and plain integers bare, so the mode reads
    // 'manual' with its quotes while the port equals mixedPort as it is.
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(gnome("org.gnome.system.proxy.socks", "port"), mixedPort);
    // Only the mode changes; the host and port written by the program stay. That is why setting
    // "manual" by hand further down makes the card show on again.
    test::PrivateDesktop::gsettings({"set", "org.gnome.system.proxy", "mode", "none"});
    // The limit is longer than usual, as the change has to be noticed from outside the program.
    ASSERT_TRUE(test::waitUntil([&] { return !proxySwitch()->isOn(); }, 10000)) << "switched off by hand";
    test::PrivateDesktop::gsettings({"set", "org.gnome.system.proxy", "mode", "manual"});
    ASSERT_TRUE(test::waitUntil([&] { return proxySwitch()->isOn(); }, 10000)) << "and on again";
    test::click(proxySwitch());
    ASSERT_TRUE(test::waitUntil([&] { return !proxySwitch()->isOn(); }));
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'none'") << "the session's own value is back";
}

TEST_F(HomeCardsTest, CurrentProfileShowsTrafficAndADueExpiryInRed)
{
    const ServerConfigGroupItemPtr group = ServerManager::getByGroupId("p1");
    ASSERT_NE(group, nullptr);
    auto* content = card("profile_sub_traffic_info")->findChild<ProfileSubTrafficInfoCard*>();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->rows(), 1) << "no traffic record: one line";
    // Height with one line, kept to show later that the card grew.
    const int oneRow = card("profile_sub_traffic_info")->height();

    // The border lies at 15 days: 14 days and 23 hours is due, 15 days is not, and a date already
    // past is due as well. The extra 600 seconds keep the second case above the border although
    // some time passes before the card does its sum.
    const struct {
        const char* name;
        qint64 secondsLeft;
        bool due;
    } cases[] = {
        {"14 days and 23 hours", 14 * 86400 + 23 * 3600, true},
        {"15 days", 15 * 86400 + 600, false},
        {"past", -3600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto traffic = std::make_shared<SubscriptionTraffic>();
        traffic->upload = "1.0 GB";
        traffic->download = "2.0 GB";
        traffic->total = "100.0 GB";
        // Written in local time without an offset, and cut to whole seconds.
        traffic->expire = QDateTime::currentDateTime().addSecs(c.secondsLeft).toString(Qt::ISODate);
        // The group is the one held by ServerManager, so the card finds the new record at the next
        // setState.
        group->traffic = traffic;
        home->setState();
        test::drainPostedEvents();
        // The three lines are the remark, the traffic and the expiry.
        EXPECT_EQ(content->rows(), 3);
        EXPECT_EQ(content->expiryDue(), c.due);
        EXPECT_EQ(line("profile_sub_traffic_info", "profileTraffic"), "↑ 1.0 GB ↓ 2.0 GB / 100.0 GB");
        EXPECT_EQ(content->findChild<QLabel*>("profileExpire")->property("colorRole").toString(),
                  c.due ? "danger" : "muted");
    }
    EXPECT_GT(card("profile_sub_traffic_info")->height(), oneRow) << "the card grows with its lines";

    // Built anew with its traffic already known, the card has its full height from the start.
    const int homeHeight = home->height();
    SettingManager::getConfig().ui_screen.widgets = {"dns", "profile_sub_traffic_info"};
    home->setState();
    test::drainPostedEvents();
    // Adding 0.5 before the cut rounds to the nearest pixel: 100.6 would become 101, not 100.
    EXPECT_EQ(card("profile_sub_traffic_info")->height(), int(getWidgetHeight(3) + 0.5));
    EXPECT_EQ(home->height(), homeHeight);
    // The layout was changed, so the old pointer belongs to a card that may be gone.
    content = card("profile_sub_traffic_info")->findChild<ProfileSubTrafficInfoCard*>();

    // A local profile ignores taps; a remote one offers a traffic refresh and an update.
    test::click(card("profile_sub_traffic_info"));
    test::drainPostedEvents();
    EXPECT_EQ(test::sheetOverlay(navigator), nullptr);
    // An https address turns the local profile into a remote one. It points at this machine, and
    // no row of the sheet is tapped, so the test fetches nothing.
    group->urlOrPath = "https://127.0.0.1:9/sub";
    test::click(card("profile_sub_traffic_info"));
    test::drainPostedEvents();
    QWidget* sheet = test::sheetOverlay(navigator);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QToolButton*>("refreshTrafficRow")->text(), "Refresh Traffic");
    EXPECT_EQ(sheet->findChild<QToolButton*>("updateProfileRow")->text(), "Update Profile");
    navigator->pop();
    test::drainPostedEvents();
}

TEST_F(HomeCardsTest, ShortcutsOpenTheirPagesAndReloadOnlyWhereTheyShould)
{
    QStringList opened;
    // Registers a blank page that notes its name when it is built. The name is captured by copy,
    // because the parameter is gone when the factory runs; the list is captured by reference and
    // lives as long as the test.
    const auto page = [&](const QString& name) {
        routes.add(TypedRoute<>{name}, [&opened, name] {
            opened << name;
            return new test::BlankScreen;
        });
    };
    page(GroupScreen::routSettings("dns"));
    page("NetCheckScreen");
    // The core has to run first, as only a running core can be reloaded.
    connect();
    const int before = reloads();

    struct Case {
        const char* card;
        QString route;
        bool reloads;
    };
    const Case cases[] = {
        {"dns", GroupScreen::routSettings("dns"), true},
        {"net_check", "NetCheckScreen", false},
    };
    // Carried through the loop: after the dns page it is before + 1, and after the net check page
    // it is still before + 1.
    int expected = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        // Set by hand on each round, as the blank page changes no setting. The dns card has to
        // turn the mark into a reload and clear it; the net check card has to leave it standing.
        AppFlags::settingsDirty = true;
        tap(c.card);
        ASSERT_EQ(navigator->topRoute()->name, c.route);
        navigator->pop();
        test::drainPostedEvents();
        if (c.reloads)
            ++expected;
        ASSERT_TRUE(test::waitUntil([&] { return reloads() == expected && connectButton()->isEnabled(); }));
        EXPECT_EQ(AppFlags::settingsDirty, !c.reloads);
    }
    EXPECT_EQ(opened, (QStringList{GroupScreen::routSettings("dns"), "NetCheckScreen"}));

    // A page nobody registered opens nothing.
    tap("diversion_rules");
    // One route means that home is still alone on the stack.
    EXPECT_EQ(navigator->routeNames().size(), 1);

    // An empty shortcut link is refused with its alert.
    SettingManager::getConfig().ui_screen.widgets = {"my_link"};
    home->setState();
    test::drainPostedEvents();
    tap("my_link");
    QDialog* alert = topDialog(UiRoutes::showAlertDialog);
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(labelsOf(alert).contains("Please set up [Shortcut Link] before using it"));
}

// The online-panel card brings the core up first and then opens the same dashboard address as the
// settings entry; a port another program holds is told in an alert.
TEST_F(HomeCardsTest, TheOnlinePanelCardStartsTheCoreAndOpensTheDashboard)
{
    // Stops the board even when an ASSERT leaves the test early, so it does not hold its port into
    // the next test.
    const auto stopBoard = qScopeGuard([] { Zashboard::stop(); });
    QStringList opened;
    UrlLauncherUtils::setOpenerForTest([&opened](const QUrl& url) {
        opened << url.toString();
        return true;
    });
    // The panel's files, as a user puts them beside this test's own program.
    ASSERT_TRUE(QDir().mkpath(Zashboard::rootDir()));
    QFile index(QDir(Zashboard::rootDir()).filePath(QStringLiteral("index.html")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("<html></html>");
    index.close();
    // A port that is free now, so the first tap does not collide with another program on the
    // machine.
    const int port = test::freeLoopbackPort();
    SettingManager::getConfig().html_board_port = port;
    SettingManager::getConfig().ui_screen.widgets = {"html_board"};
    home->setState();
    test::drainPostedEvents();

    tap("html_board");
    // A long limit, since the card starts the core and then the board before the address is
    // opened.
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }, 30000));
    EXPECT_EQ(home->serverState().serviceState, VpnServiceState::connected);
    // The whole address is compared with the board's own; the next check spells out its beginning,
    // with the board's port before the question mark and the loopback host after it.
    EXPECT_EQ(opened.first(), Zashboard::getUrl());
    EXPECT_TRUE(
        opened.first().startsWith(QStringLiteral("http://127.0.0.1:%1?hostname=127.0.0.1&port=").arg(port)))
        << opened.first().toStdString();
    EXPECT_EQ(topDialog(UiRoutes::showAlertDialog), nullptr);

    // Without this the board from the first tap would still be up, and neither the busy port nor
    // running() would tell anything about the second tap.
    Zashboard::stop();
    QTcpServer taken;
    // With no port given the system picks one, and the server holds it to the end of the test, so
    // the board cannot bind it.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    SettingManager::getConfig().html_board_port = taken.serverPort();
    // The first address would otherwise still be in the list and spoil the check that nothing was
    // opened.
    opened.clear();
    tap("html_board");
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(Zashboard::running());
}
