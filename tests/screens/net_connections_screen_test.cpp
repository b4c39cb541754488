// The live connections screen over a scripted controller feed on 127.0.0.1: groups and their speeds,
// the menu's pause, orders and copy, the filter screen, the tap that leads to a rule, and the network
// interfaces page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWebSocket>
#include <QWebSocketServer>

#include "connections_feed.h"
#include "foundation/path_utils.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/monitor/net_connections_filter_screen.h"
#include "screens/monitor/net_connections_screen.h"
#include "screens/monitor/net_interfaces_screen.h"
#include "settings_kit/group_screen.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"
#include "support/screen_faults.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/text_field_ex.h"

namespace {

// Each test starts with a new screen already connected to its own scripted feed, so it can send
// messages at once. `navigator` and `screen` are set in SetUp() and point into the window that
// TearDown() closes, so neither may be used after that.
class NetConnectionsScreenTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The profile directory is set up before the screen is built and torn down after the
        // window is closed, so the screen lives wholly within it.
        TempProfileDir::SetUp();
        MonitorRoutes::registerRoutes(harness.routes);
        navigator = harness.open(nullptr, QStringLiteral("root"), {480, 760});
        screen = harness.push(new NetConnectionsScreen({feed.url(), false}),
                              QStringLiteral("NetConnectionsScreen"));
        // The feed can deliver nothing before the screen's socket is connected. A timeout here is
        // a fatal failure, so the test body is then skipped.
        ASSERT_TRUE(test::waitUntil([&] { return feed.connected(); }));
    }
    void TearDown() override
    {
        harness.close();
        TempProfileDir::TearDown();
    }
    // Sends one controller message and returns when the screen has taken it in and been laid out.
    // A failed ASSERT leaves just this helper; the calling test runs on.
    void sendAndWait(const QString& text)
    {
        feed.send(text);
        // The message needs time to arrive: the screen may still be idle from before, and the wait
        // below would then end at once on old rows.
        test::spin(50);
        ASSERT_TRUE(test::waitUntil([&] { return screen->idle(); }));
        test::ScreenHarness::settle();
    }
    // The hosts in the order of the rows, each cut from the first line at its first colon:
    // "a.test:443  ..." gives "a.test".
    QStringList shownHosts()
    {
        QStringList hosts;
        for (int i = 0; i < screen->rows().rowCount(); ++i)
            hosts.append(screen->rows().row(i).lines().first().section(QLatin1Char(':'), 0, 0));
        return hosts;
    }
    // Opens the menu and taps the entry named `entry`.
    void menu(const QString& entry)
    {
        test::click(harness.inTop<QWidget>(QStringLiteral("moreButton")));
        test::ScreenHarness::settle();
        // A click on a sheet that is still moving could miss its entry, so the sheet must come to
        // rest first.
        ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        auto* button = test::sheetOverlay(navigator)->findChild<QPushButton*>(entry);
        ASSERT_NE(button, nullptr) << qPrintable(entry);
        test::click(button);
        test::ScreenHarness::settle();
        test::spin(50);
    }

    // Declared before the harness, so it is destroyed after it.
    ScriptedFeed feed;
    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
    NetConnectionsScreen* screen = nullptr;
};

}  // namespace

TEST_F(NetConnectionsScreenTest, ALongHostIsWholeWhereTheRowHasRoomAndCutInItsMiddleWhereNot)
{
    const QString host =
        QStringLiteral("very-long-subdomain-for-a-test.eu-central-1.compute.example-cloud-provider.com");
    // The two numbers given to conn() are the download and the upload total, in that order.
    sendAndWait(message({conn(QStringLiteral("c1"), host, 100, 10)}));
    ASSERT_EQ(screen->rows().rowCount(), 1);
    const NetConnectionRow row = screen->rows().row(0);
    const QString line = row.lines().first();
    ASSERT_TRUE(line.startsWith(host + QStringLiteral(":443  "))) << line.toStdString();
    const QString tail = line.mid(host.size());  // the port and the age
    // Widths are measured in the list's own font and not given as fixed pixels, so the cases hold
    // whatever font the machine has.
    const QFontMetrics metrics(screen->list()->font());
    const int whole = metrics.horizontalAdvance(line);
    struct Case {
        const char* name;
        int width;
        bool hostWhole;
        bool tailWhole;
    };
    // The last width equals that of the port and the age alone. That leaves no room for any part
    // of the host, so the line can keep neither part whole. Half the full width still holds the
    // whole tail, and there just the host is cut.
    for (const Case& c :
         {Case{"a wide window", whole + 40, true, true}, Case{"just wide enough", whole, true, true},
          Case{"a narrow window", whole / 2, false, true},
          Case{"no room to speak of", metrics.horizontalAdvance(tail), false, false}}) {
        SCOPED_TRACE(c.name);
        const QString shown = row.firstLine(line, metrics, c.width);
        // The limit holds in every case, the hopeless one included: a line never runs past the
        // width it is given.
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width) << shown.toStdString();
        EXPECT_EQ(shown.startsWith(host), c.hostWhole) << shown.toStdString();
        EXPECT_EQ(shown.endsWith(tail), c.tailWhole) << shown.toStdString();
        // A cut in the middle leaves both ends readable: the host's start, then the ellipsis
        // (U+2026), then the port and the age untouched.
        if (!c.hostWhole && c.tailWhole) {
            EXPECT_TRUE(shown.startsWith(QStringLiteral("very-long"))) << shown.toStdString();
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        }
    }
    // At 1280 px the window has room for the whole host: the row shows it whole.
    navigator->window()->resize(1280, 900);
    test::ScreenHarness::settle();
    harness.grabBoth(QStringLiteral("net_connections_long_host_1280"));
    navigator->window()->resize(400, 700);
    test::ScreenHarness::settle();
    harness.grabBoth(QStringLiteral("net_connections_long_host_400"));
}

TEST_F(NetConnectionsScreenTest, GroupsSpeedsPauseAndOrders)
{
    // The second argument is a connection of the outbound list. It adds no row here: the three
    // connections of the first list make two groups, and z.test is not among them.
    sendAndWait(message(
        {conn(QStringLiteral("a1"), QStringLiteral("a.test"), 1000, 100, QStringLiteral("/usr/bin/curl")),
         conn(QStringLiteral("a2"), QStringLiteral("a.test"), 10, 1, QStringLiteral("/usr/bin/curl")),
         conn(QStringLiteral("b1"), QStringLiteral("b.test"), 50, 5)},
        R"({"network":"tcp","destination":"10.1.1.1:443","fqdn":"z.test","outbound":"direct_out"})"));
    ASSERT_EQ(screen->rows().rowCount(), 2) << "two connections to one host are one group";
    const NetConnectionRow first = screen->rows().row(1);
    ASSERT_TRUE(first.lines().first().startsWith(QStringLiteral("a.test")))
        << "by process path: the empty one first";
    // The pair counts the group's live connections and its ended ones: 2 live and 0 ended now, 1
    // and 1 once a2 is missing from the next message.
    EXPECT_TRUE(first.lines().join(QLatin1Char('|')).contains(QStringLiteral("(2:0)")));
    EXPECT_TRUE(first.speeds().isEmpty()) << "no speed before a second message";

    // A speed needs two totals to compare. Here a1 goes from 1000 to 5000 down while its upload
    // stays at 100, so only the down arrow may show.
    sendAndWait(message(
        {conn(QStringLiteral("a1"), QStringLiteral("a.test"), 5000, 100, QStringLiteral("/usr/bin/curl")),
         conn(QStringLiteral("b1"), QStringLiteral("b.test"), 60000, 5)}));
    // The row is looked up by host, so the check does not depend on where the new message leaves
    // it.
    const int aRow = screen->rows().findIf(
        [](const NetConnectionRow& r) { return r.lines().first().startsWith(QStringLiteral("a.test")); });
    ASSERT_GE(aRow, 0);
    const NetConnectionRow a = screen->rows().row(aRow);
    EXPECT_TRUE(a.lines().join(QLatin1Char('|')).contains(QStringLiteral("(1:1)"))) << "a2 went away";
    EXPECT_TRUE(a.speeds().contains(QStringLiteral("↓"))) << qPrintable(a.speeds());
    EXPECT_FALSE(a.speeds().contains(QStringLiteral("↑"))) << "the upload did not move";
    harness.grabBoth(QStringLiteral("net_connections"));
    // The direction belongs to the whole application, not to this window. It is set back below, or
    // the rest of the test and later tests in the process would run mirrored.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    test::ScreenHarness::settle();
    harness.grabBoth(QStringLiteral("net_connections_rtl"));
    QApplication::setLayoutDirection(Qt::LeftToRight);
    test::ScreenHarness::settle();

    // Between the two messages b.test gained 59950 bytes and a.test 4000, so the faster b.test
    // comes first.
    menu(QStringLiteral("sortEntry1"));  // download speed
    EXPECT_EQ(screen->sortType(), ConnectionsSortType::downloadSpeed);
    EXPECT_EQ(shownHosts(), (QStringList{QStringLiteral("b.test"), QStringLiteral("a.test")}));

    menu(QStringLiteral("pauseEntry"));
    EXPECT_TRUE(screen->connections().paused);
    // A message without connections ends all of them, which makes it a clear test of the pause:
    // the row must stay active now and turn inactive when the same message comes after resuming.
    sendAndWait(message({}));
    EXPECT_EQ(screen->rows().row(0).active, true) << "paused: nothing folds";
    menu(QStringLiteral("pauseEntry"));
    sendAndWait(message({}));
    EXPECT_FALSE(screen->rows().row(0).active);

    // This entry switches from the inbound list to the outbound one, the opposite of what its name
    // suggests.
    menu(QStringLiteral("inboundEntry"));
    EXPECT_FALSE(screen->showInbound());
    harness.grabBoth(QStringLiteral("net_connections_outbound"));
}

// Beside totals in gigabytes, an active group's speeds show whole in the window's default size, in
// either direction.
TEST_F(NetConnectionsScreenTest, SpeedsShowWholeBesideLargeTotals)
{
    navigator->resize(400, 700);
    // 1536 MiB is 1.5 GiB of download, with half of that, 768 MiB, as upload. The second message
    // adds 6.5 MiB and 3.25 MiB, so both directions have a speed to show.
    const qint64 total = 1536LL * 1024 * 1024;
    const QString process = QStringLiteral("/usr/lib/firefox/firefox");
    sendAndWait(message(
        {conn(QStringLiteral("c1"), QStringLiteral("video.example.com"), total, total / 2, process)}));
    sendAndWait(message({conn(QStringLiteral("c1"), QStringLiteral("video.example.com"), total + 6815744,
                              total / 2 + 3407872, process)}));
    const int at = screen->rows().findIf(
        [](const NetConnectionRow& r) { return r.lines().first().startsWith(QStringLiteral("video")); });
    ASSERT_GE(at, 0);
    const QString speeds = screen->rows().row(at).speeds();
    // Both arrows must be there first; otherwise the layout check below could pass with no speeds
    // to cut.
    ASSERT_TRUE(speeds.contains(QStringLiteral("↑")) && speeds.contains(QStringLiteral("↓")))
        << qPrintable(speeds);
    // Left to right comes last, so the loop leaves the application in its usual direction.
    for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        QApplication::setLayoutDirection(direction);
        test::ScreenHarness::settle();
        EXPECT_THAT(test::screenFaults(screen), ::testing::IsEmpty());
        harness.grabBoth(direction == Qt::LeftToRight ? QStringLiteral("net_connections_speeds")
                                                      : QStringLiteral("net_connections_speeds_rtl"));
    }
}

TEST_F(NetConnectionsScreenTest, CopyWritesEveryGroupAsCsv)
{
    // The comma in the second host forces CSV quoting; unquoted it would split the field in two.
    sendAndWait(message({conn(QStringLiteral("a1"), QStringLiteral("a.test"), 7, 3),
                         conn(QStringLiteral("b1"), QStringLiteral("b,test"), 1, 1)}));
    // The selection is changed directly in the screen's own filter object, so setState() must
    // follow to make the rows take it up. Just a.test is then shown.
    screen->filter().host.insert(QStringLiteral("a.test"));
    screen->setState();
    test::ScreenHarness::settle();
    EXPECT_EQ(screen->rows().rowCount(), 1);
    menu(QStringLiteral("copyEntry"));
    // The copy is answered with a dialog, and the clipboard is read only after it has appeared.
    ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog() != nullptr; }));
    // Two parts for two groups also means that there is no heading line and no line break at the
    // end: a closing "\r\n" would add an empty third part.
    const QStringList rows = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(rows.size(), 2) << "the filter does not limit the copy";
    EXPECT_TRUE(rows[1].contains(QStringLiteral("\"b,test\""))) << qPrintable(rows[1]);
}

TEST_F(NetConnectionsScreenTest, FilterScreenEditsTheSelectionInPlace)
{
    sendAndWait(message({conn(QStringLiteral("a1"), QStringLiteral("a.test"), 7, 3),
                         conn(QStringLiteral("b1"), QStringLiteral("b.test"), 1, 1),
                         conn(QStringLiteral("c1"), QStringLiteral("c.test"), 1, 1)}));
    menu(QStringLiteral("filterEntry"));
    ASSERT_EQ(harness.topName(), QStringLiteral("NetConnectionsFilterScreen"));
    auto* filterScreen = qobject_cast<NetConnectionsFilterScreen*>(harness.top()->widget);
    ASSERT_NE(filterScreen, nullptr);

    auto* search = filterScreen->searchField();
    // The search ignores case and matches part of a name: "B.T" finds b.test, while a.test has no
    // such part and drops out.
    test::typeText(search, QStringLiteral("B.T"));
    test::ScreenHarness::settle();
    const int bRow = filterScreen->rows().findIf(
        [](const NetConnectionsFilterRow& r) { return r.text == QStringLiteral("b.test"); });
    ASSERT_GE(bRow, 0);
    EXPECT_EQ(filterScreen->rows().findIf(
                  [](const NetConnectionsFilterRow& r) { return r.text == QStringLiteral("a.test"); }),
              -1);
    RowListView* list = filterScreen->list();
    // The click goes to the viewport, whose coordinates pointOf() gives, and lands on the row's
    // check box. The assertion after it runs before Done is tapped, so the tick must reach the
    // caller's filter at once.
    test::click(list->viewport(), list->pointOf(bRow, NetConnectionsFilterDelegate::kCheckPart));
    test::ScreenHarness::settle();
    EXPECT_TRUE(screen->filter().host.contains(QStringLiteral("b.test")))
        << "ticked in the caller's selection";
    harness.grabBoth(QStringLiteral("net_connections_filter"));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    test::ScreenHarness::settle();
    harness.grabBoth(QStringLiteral("net_connections_filter_rtl"));
    QApplication::setLayoutDirection(Qt::LeftToRight);
    test::ScreenHarness::settle();

    test::click(harness.inTop<QWidget>(QStringLiteral("doneButton")));
    test::ScreenHarness::settle();
    ASSERT_EQ(harness.topName(), QStringLiteral("NetConnectionsScreen"));
    // The screen below has to show the changed selection on return, without a new message from the
    // feed.
    EXPECT_EQ(shownHosts(), QStringList{QStringLiteral("b.test")});
}

TEST_F(NetConnectionsScreenTest, ATapOffersTheRuleTypesOfTheGroupButOwnConnectionsTakeNone)
{
    // d1 has an ordinary host and no process path; its DNS rule alone makes it count as the
    // program's own.
    sendAndWait(
        message({conn(QStringLiteral("a1"), QStringLiteral("a.test"), 7, 3, QStringLiteral("/usr/bin/curl")),
                 conn(QStringLiteral("d1"), QStringLiteral("dns.test"), 1, 1, {},
                      QStringLiteral("protocol=dns => hijack-dns"))}));
    const int dnsRow = screen->rows().findIf(
        [](const NetConnectionRow& r) { return r.lines().first().startsWith(QStringLiteral("dns.test")); });
    ASSERT_GE(dnsRow, 0);
    EXPECT_TRUE(screen->rows().row(dnsRow).isSelf);
    RowListView* list = screen->list();
    test::click(list->viewport(), list->pointOf(dnsRow, RowDelegate::kRowPart));
    test::ScreenHarness::settle();
    EXPECT_EQ(harness.topName(), QStringLiteral("NetConnectionsScreen"))
        << "the program's own rows take no tap";

    // There are exactly two rows, 0 and 1, so the other row is 1 minus this one: 1 - 0 = 1 and 1 -
    // 1 = 0.
    const int aRow = 1 - dnsRow;
    test::click(list->viewport(), list->pointOf(aRow, RowDelegate::kRowPart));
    // The page opens some time after the tap, so the test waits for the top name to change before
    // it compares it.
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() != QStringLiteral("NetConnectionsScreen"); }));
    EXPECT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("selectType")));
    test::spin(100);
    harness.grabBoth(QStringLiteral("net_connections_select_type"));
}

TEST(NetConnectionsIsSelfTest, TheProgramsOwnHostsExecutableAndDns)
{
    // The hosts are read from the current configuration, so the cases follow it when it changes.
    const RemoteConfigHosts& hosts = RemoteConfigHosts::current();
    struct Case {
        QString host;
        QString processPath;
        QString ruleText;
        bool self;
    };
    // A host matches as the domain itself or below it at a dot, here one and two levels deep.
    // "not" joined straight to the domain fails, and so does the domain in front of another
    // ending. The executable's path matches in upper case too, and a DNS rule is enough even with
    // a foreign host.
    const Case cases[] = {
        {hosts.domain, {}, {}, true},
        {QStringLiteral("www.") + hosts.domain, {}, {}, true},
        {QStringLiteral("a.b.") + hosts.domain, {}, {}, true},
        {QStringLiteral("not") + hosts.domain, {}, {}, false},
        {hosts.domain + QStringLiteral(".other.test"), {}, {}, false},
        {QStringLiteral("cdn.") + hosts.errorReportHost, {}, {}, true},
        {QStringLiteral("example.com"), QStringLiteral("/usr/bin/curl"), QStringLiteral("domain=x"), false},
        {{}, PathUtils::exePath().toUpper(), {}, true},
        {QStringLiteral("example.com"), {}, QStringLiteral("protocol=dns"), true},
    };
    for (const Case& c : cases) {
        // A new group for each case, so no field carries over from the one before.
        NetConnectionStateIn group;
        group.host = c.host;
        group.processPath = c.processPath;
        group.ruleText = c.ruleText;
        EXPECT_EQ(NetConnectionInboundRows::isSelf(group), c.self)
            << qPrintable(c.host + c.processPath + c.ruleText);
    }
}

// Follows one group through live, quiet, live and quiet again. With T as the start, the messages
// are folded at T, T+5, T+40 and T+45 seconds.
TEST(NetConnectionInboundRowsTest, AQuietGroupKeepsItsRowUntilItWakes)
{
    NetConnectionsModel model;
    QDateTime clock = QDateTime::currentDateTimeUtc();
    // The model reads the time through this reference, so moving `clock` moves the model's time
    // and the test never has to sleep.
    model.now = [&clock] { return clock; };
    NetConnectionInboundRows inbound;
    // Builds the rows anew and picks one by host. All calls share the same `inbound`, so what it
    // keeps from one call to the next is tested too. A missing host is reported with ADD_FAILURE
    // because a fatal assertion cannot be used in a function that returns a value.
    const auto rowOf = [&](const QString& host, ConnectionsSortType sort) {
        const QList<NetConnectionRow> rows = inbound.rows(model, model.shown({}, sort), clock);
        for (const NetConnectionRow& row : rows)
            if (row.lines().first().startsWith(host))
                return row;
        ADD_FAILURE() << qPrintable(host);
        return NetConnectionRow();
    };
    // The message is folded at the current time and the clock moves on afterwards, so rows read
    // after a step are 5 s past its message.
    const auto step = [&](const QStringList& conns) {
        ASSERT_TRUE(model.foldMessage(message(conns)));
        clock = clock.addSecs(5);
    };
    const QString a = QStringLiteral("a.test");
    const QString b = QStringLiteral("b.test");
    step({conn(QStringLiteral("a1"), a, 10, 1), conn(QStringLiteral("b1"), b, 5, 1)});
    // a1 is missing here, so its group goes quiet at T+5: no live connection and one ended,
    // "(0:1)".
    step({conn(QStringLiteral("b1"), b, 50, 1)});
    const NetConnectionRow quiet = rowOf(a, ConnectionsSortType::none);
    EXPECT_FALSE(quiet.active);
    EXPECT_EQ(quiet.number, 2);
    EXPECT_TRUE(quiet.lines().join(QLatin1Char('|')).contains(QStringLiteral("(0:1)")));

    // Half a minute passes without a message. The lines must stay equal to the letter, age
    // included, so the age has to be counted to the group's end and not to the present. The other
    // sort order must not alter them either.
    clock = clock.addSecs(30);
    const NetConnectionRow later = rowOf(a, ConnectionsSortType::download);
    EXPECT_EQ(later.lines(), quiet.lines()) << "a quiet group's age stands still";
    EXPECT_EQ(later.number, 2);

    // A new connection wakes the same group and does not start a fresh one: a1 still counts as
    // ended, hence "(1:1)".
    step({conn(QStringLiteral("a2"), a, 7, 1), conn(QStringLiteral("b1"), b, 60, 1)});
    const NetConnectionRow awake = rowOf(a, ConnectionsSortType::none);
    EXPECT_TRUE(awake.active);
    EXPECT_TRUE(awake.lines().join(QLatin1Char('|')).contains(QStringLiteral("(1:1)")));

    // The second end comes at T+45, 40 s after the first, so the age in the first line has to
    // differ from the one that stood still before.
    step({conn(QStringLiteral("b1"), b, 70, 1)});
    const NetConnectionRow quietAgain = rowOf(a, ConnectionsSortType::none);
    EXPECT_FALSE(quietAgain.active);
    EXPECT_TRUE(quietAgain.lines().join(QLatin1Char('|')).contains(QStringLiteral("(0:2)")))
        << qPrintable(quietAgain.lines().join(QLatin1Char('|')));
    EXPECT_NE(quietAgain.lines().first(), quiet.lines().first()) << "its age runs to its new end";
}

// Adds nothing to the profile directory; it gives the suite a name of its own.
class NetInterfacesScreenTest : public test::TempProfileDir {};

TEST_F(NetInterfacesScreenTest, RowsNumberEveryAddress)
{
    // The two entries differ in the address alone, so a row's key has to include it; a key made
    // from the interface name would be the same for both.
    const QList<NetInterfacesInfo> found = {
        {QAbstractSocket::IPv4Protocol, QStringLiteral("eth0"), QStringLiteral("192.168.1.2")},
        {QAbstractSocket::IPv4Protocol, QStringLiteral("eth0"), QStringLiteral("192.168.1.3")}};
    // The rows come from a list made by hand, so the result does not depend on the machine's real
    // interfaces.
    const QList<NetInterfaceRow> rows = NetInterfacesScreen::rowsOf(found);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].number, 2);
    EXPECT_NE(rows[0].key, rows[1].key) << "two addresses of one interface are two rows";

    test::ScreenHarness harness;
    harness.open(nullptr, QStringLiteral("root"), {420, 500});
    // The screen gets no list here, so this part just takes its picture and expects nothing of its
    // rows.
    harness.push(new NetInterfacesScreen, QStringLiteral("NetInterfacesScreen"));
    test::spin(300);
    harness.grabBoth(QStringLiteral("net_interfaces"));
    harness.close();
}
