// The statistics screens over a real SQLite store written beside them: the runs list with its
// delete, the sheet to a run's screens, the request list's pages and filter, and the sum tables.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSqlDatabase>
#include <QStandardItemModel>
#include <QTableView>
#include <QTime>
#include <QTimeZone>

#include "core/vpn_service.h"
#include "foundation/path_utils.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/monitor/net_connections_filter_screen.h"
#include "screens/monitor/statistics_records_screen.h"
#include "screens/monitor/statistics_requests_list_screen.h"
#include "screens/monitor/statistics_requests_table_screen.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/screen_faults.h"
#include "support/screen_harness.h"
#include "support/statistics_fixture.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"

namespace {

// Both run times use the text form that at() parses. The runs list shows the newest first, so
// kNewRun is row 0 and kOldRun is row 1 wherever a test names a row.
const QString kOldRun = QStringLiteral("2026-01-01 10:00:00.000");
const QString kNewRun = QStringLiteral("2026-01-02 10:00:00.000");

// Gives the run's time moved by some seconds, in the same text form: at(kNewRun, 3) is "2026-01-02
// 10:00:03.000".
QString at(const QString& run, int seconds)
{
    QDateTime t = QDateTime::fromString(run, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // fromString reads the text as local time. Rebuilding it in UTC keeps the same clock reading,
    // so a daylight-saving change on the test machine cannot shift the sum.
    t = QDateTime(t.date(), t.time(), QTimeZone::utc()).addSecs(seconds);
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Each test starts from one store with two runs. The newer run has a start event and three
// finished connections, with few enough rows to check by hand. The older run has 252 finished
// rows, for the program table and for the switch to 100 rows. Tests usually call openRuns(), then
// openFromSheet() to reach one of the run's screens, and then read the screen through
// harness.top().
class StatisticsScreensTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The base fixture goes first because file() gives a path inside the directory it sets up.
        TempProfileDir::SetUp();
        path = file(QStringLiteral("stats.db"));
        {
            // The inner block ends the writer's life before any test opens the file or reads its
            // bytes.
            test::StatisticsWriter writer(path);
            writer.begin();
            // A core:start row opens each run. In the request list of the newer run it comes back
            // as row 0, marked as an event and not as a connection.
            for (const QString& run : {kOldRun, kNewRun})
                writer.insert(
                    {{"core_start", run}, {"persist", run}, {"begin", run}, {"method", "core:start"}});
            // The numbers make the sums easy to follow: curl downloads 3000 + 1000 = 4000 and
            // browser 6000, so browser has 60% of 10000. The third connection has no host and only
            // one chain entry, which covers the fallback to the address.
            const struct {
                const char* process;
                const char* host;
                const char* ip;
                int up, down;
                const char* chain0;
                const char* chain1;
            } connections[] = {
                {"/usr/bin/curl", "a.test", "10.0.0.1", 100, 3000, "HK 01", "urltest_out"},
                {"/usr/bin/curl", "b.test", "10.0.0.2", 300, 1000, "JP 02", "urltest_out"},
                {"/opt/app/browser", "", "10.0.0.3", 600, 6000, "direct_out", ""},
            };
            // Each connection takes two seconds: they begin at 1, 3 and 5 and end at 2, 4 and 6.
            // The source ports 50001, 50003 and 50005 differ as well.
            int second = 1;
            for (const auto& c : connections) {
                const QVariantMap row{{"core_start", kNewRun},
                                      {"persist", at(kNewRun, second)},
                                      {"begin", at(kNewRun, second)},
                                      {"network", "tcp"},
                                      {"process", c.process},
                                      {"host", c.host},
                                      {"destination_ip", c.ip},
                                      {"destination_port", 443},
                                      {"source_ip", "127.0.0.1"},
                                      {"source_port", 50000 + second},
                                      {"protocol", "tls"},
                                      {"upload", c.up},
                                      {"download", c.down},
                                      {"upload_speed", c.up},
                                      {"rule0", "port=443 => route(x)"},
                                      {"chain0", c.chain0},
                                      {"chain1", c.chain1}};
                writer.insert(row);  // a sample while open: never listed nor summed
                // The closing row repeats the open one with a later persist and an end time, so
                // both describe the same connection. Were the open samples summed too, the total
                // download would be 20000 and not 10000.
                QVariantMap last = row;
                last["persist"] = at(kNewRun, second + 1);
                last["end"] = at(kNewRun, second + 1);
                writer.insert(last);
                second += 2;
            }
            // The older run's programs: one with its path, one as desensitization stores it.
            for (const char* process : {"/opt/tool/fetch", "fetch-lite"})
                writer.insert({{"core_start", kOldRun},
                               {"persist", at(kOldRun, 1)},
                               {"end", at(kOldRun, 1)},
                               {"process", process},
                               {"download", 10}});
            // Many destinations for the TOP100 switch.
            for (int i = 0; i < 250; ++i)
                writer.insert({{"core_start", kOldRun},
                               {"persist", at(kOldRun, i + 1)},
                               {"end", at(kOldRun, i + 1)},
                               {"host", QStringLiteral("h%1.test").arg(i, 3, 10, QLatin1Char('0'))},
                               {"upload", i},
                               {"download", 250 - i}});
            writer.commit();
        }
        // The routes are in place before the window opens, since the screens reached from the
        // sheet and the menu are pushed later by the screens themselves.
        MonitorRoutes::registerRoutes(harness.routes);
        navigator = harness.open(nullptr, QStringLiteral("root"), {480, 760});
    }
    void TearDown() override
    {
        // The screens close before the base fixture tears down, because the store they read lies
        // in its directory.
        harness.close();
        TempProfileDir::TearDown();
    }
    // Opens the runs of the store written in SetUp. The false marks it as a store other than the
    // core's own, which leaves its runs without removal. The rows are loaded and laid out on
    // return, so tapRow() can ask for their rectangles at once.
    StatisticsRecordsScreen* openRuns()
    {
        auto* screen = harness.push(new StatisticsRecordsScreen({path, false}),
                                    QStringLiteral("StatisticsRecordsScreen"));
        EXPECT_TRUE(test::waitUntil([&] { return !screen->loading(); }));
        test::ScreenHarness::settle();
        return screen;
    }
    // Taps the middle of a row, or a point counted from its top left corner. QPoint(0, 0) is a
    // null point and so also means the middle.
    void tapRow(RowListView* list, int row, QPoint offset = {})
    {
        // visualRect answers in viewport coordinates, so the click goes to the viewport and not to
        // the list itself.
        const QRect box = list->visualRect(list->model()->index(row, 0));
        test::click(list->viewport(), offset.isNull() ? box.center() : box.topLeft() + offset);
        test::ScreenHarness::settle();
    }
    // Taps a run, picks the named entry in its sheet and returns once another screen is on top. It
    // returns void because the ASSERT macros need that. Callers then cast the top screen to the
    // type the entry leads to, so entry and cast have to match.
    void openFromSheet(StatisticsRecordsScreen* runs, int row, const QString& entry)
    {
        // The point near the left end of the row keeps clear of the removal spot at the right end,
        // which tapRemove uses.
        tapRow(runs->list(), row, {60, 20});
        // A sheet still sliding in would move its buttons away from under the click.
        ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        auto* button = test::sheetOverlay(navigator)->findChild<QPushButton*>(entry);
        ASSERT_NE(button, nullptr) << qPrintable(entry);
        test::click(button);
        test::ScreenHarness::settle();
        ASSERT_TRUE(
            test::waitUntil([&] { return harness.topName() != QLatin1String("StatisticsRecordsScreen"); }));
    }

    QString path;
    test::ScreenHarness harness;
    // Set by SetUp from the harness, which runs the window. It is of no use after harness.close().
    Navigator* navigator = nullptr;
};

}  // namespace

TEST_F(StatisticsScreensTest, RunsNewestFirstAndOnlyTheDefaultStoreDeletesAfterConfirmation)
{
    // The bytes are read before the screen opens, so the comparison below also covers what opening
    // and listing do to the file.
    const QByteArray before = readFile(QStringLiteral("stats.db"));
    StatisticsRecordsScreen* runs = openRuns();
    ASSERT_EQ(runs->runs().size(), 2);
    EXPECT_EQ(runs->runs()[0].coreStart, kNewRun);
    // Taps 32 pixels in from the right end of row 1, the older run, where the removal control sits
    // when the screen offers one.
    const auto tapRemove = [&](StatisticsRecordsScreen* screen) {
        const QRect box = screen->list()->visualRect(screen->list()->model()->index(1, 0));
        test::click(screen->list()->viewport(), QPoint(box.right() - 32, box.center().y()));
        test::ScreenHarness::settle();
    };

    // A store picked in the developer options is only read: no run of it can be removed.
    tapRemove(runs);
    // There is no event to wait for when a dialog should stay away, so the loop runs for a fixed
    // while before the check.
    test::spin(50);
    EXPECT_EQ(harness.topDialog(), nullptr) << "no removal offered";
    // Without a removal control the tap may count as a tap on the row and open its sheet. The
    // sheet has to go first, or the pop below would close it in place of the runs screen.
    if (test::sheetOverlay(navigator))
        navigator->pop();
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QLatin1String("StatisticsRecordsScreen"); }));
    EXPECT_EQ(runs->runs().size(), 2);
    navigator->pop();
    test::ScreenHarness::settle();
    EXPECT_EQ(readFile(QStringLiteral("stats.db")), before) << "the file is as it was";

    // The core's own store: cancel keeps the run, yes deletes it from the store.
    const QString own = PathUtils::statisticsDBFilePath();
    // QFile::copy does not overwrite, so this also fails if a store already lies at the default
    // path.
    ASSERT_TRUE(QFile::copy(path, own));
    // 36500 days is about a century, which keeps runs with fixed dates in 2026 within the span
    // whenever the test is run.
    SettingManager::getConfig().statistics.cache_days = 36500;
    runs = harness.push(new StatisticsRecordsScreen({own, true}), QStringLiteral("StatisticsRecordsScreen"));
    ASSERT_TRUE(test::waitUntil([&] { return !runs->loading(); }));
    test::ScreenHarness::settle();
    ASSERT_EQ(runs->runs().size(), 2);
    harness.grabBoth(QStringLiteral("statistics_records"));
    // Cancel comes first on purpose. Had it removed the run, the second round would find no row 1
    // to tap and no dialog would come.
    for (const char* answer : {"cancelButton", "okButton"}) {
        tapRemove(runs);
        ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog() != nullptr; }));
        test::click(harness.topDialog()->findChild<QPushButton*>(QLatin1String(answer)));
        ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog() == nullptr; }));
    }
    // The dialog closes before the deletion is through, so the list is waited for.
    ASSERT_TRUE(test::waitUntil([&] { return runs->runs().size() == 1; }));
    // The store is asked directly, because a list that merely hid the row would pass the check
    // above.
    auto left = test::run(runs->database()->runList());
    ASSERT_EQ(left.records.size(), 1);
    EXPECT_EQ(left.records[0].coreStart, kNewRun);
}

TEST_F(StatisticsScreensTest, ProcessTableSumsFinishedConnectionsAndSorts)
{
    StatisticsRecordsScreen* runs = openRuns();
    // Row 0 is the newer run, the one with the three connections.
    openFromSheet(runs, 0, QStringLiteral("processEntry"));
    auto* table = harness.inTop<QTableView>(QStringLiteral("table"));
    ASSERT_NE(table, nullptr);
    auto* screen = static_cast<StatisticsRecordsRequestsTableScreen*>(harness.top()->widget.data());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->loading(); }));
    test::ScreenHarness::settle();
    EXPECT_EQ(screen->sortColumn(), 2) << "by download";
    auto* model = screen->tableModel();
    // curl's two connections fold into one row, and browser has the other.
    ASSERT_EQ(model->rowCount(), 2);
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model->index(row, column).data(role).toString();
    };
    // The cell shows the last part of the path, and the tooltip keeps all of it.
    EXPECT_EQ(cell(0, 0), "browser");
    EXPECT_EQ(cell(0, 0, Qt::ToolTipRole), "/opt/app/browser");
    // 6000 of the 10000 bytes downloaded.
    EXPECT_EQ(cell(0, 4), "60.00%");
    EXPECT_EQ(screen->totalDownload(), 10000);
    harness.grabBoth(QStringLiteral("statistcs_records_requests_out_process"));

    // A new order moves the rows; the table is never rebuilt under the user.
    int resets = 0;
    // A model reset makes a view drop its selection and current row, so the count has to stay at
    // zero while the order changes.
    QObject::connect(model, &QAbstractItemModel::modelReset, screen, [&resets] { ++resets; });
    // Ten pixels into the first section keeps the click off the section's edge, where a press
    // would resize the column.
    test::click(table->horizontalHeader()->viewport(),
                QPoint(table->horizontalHeader()->sectionViewportPosition(0) + 10, 10));
    test::ScreenHarness::settle();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(screen->sortColumn(), 0);
    EXPECT_EQ(cell(0, 0), "browser");
    EXPECT_EQ(cell(1, 0), "curl");
}

// The file manager the folder action hands its folder to.
class FolderRecorder : public QObject {
    Q_OBJECT
public:
    // The URLs in the order they came, so the test can check both their number and the folder.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, "open", so it has to stay a slot with that name and
    // one QUrl argument.
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(StatisticsScreensTest, ProcessFolderOpensOnlyWhereThePathIsKnown)
{
    FolderRecorder files;
    // From here on file URLs reach the recorder, and no file manager opens on the test machine.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &files, "open");
    StatisticsRecordsScreen* runs = openRuns();
    openFromSheet(runs, 1, QStringLiteral("processEntry"));
    auto* table = harness.inTop<QTableView>(QStringLiteral("table"));
    ASSERT_NE(table, nullptr);
    auto* screen = static_cast<StatisticsRecordsRequestsTableScreen*>(harness.top()->widget.data());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->loading(); }));
    test::ScreenHarness::settle();
    auto* model = screen->tableModel();
    ASSERT_EQ(model->rowCount(), 2);
    // Both programs downloaded 10 bytes, so their order is left open and both rows get the double
    // click.
    for (int row = 0; row < 2; ++row) {
        const QRect cell = table->visualRect(model->index(row, 0));
        // Qt delivers a double click as press, release, double click, release. This plain click
        // supplies the first two, and the events below the rest.
        test::click(table->viewport(), cell.center());
        const QPointF at = cell.center();
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, table->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &twice);
        // On a release the button that caused it is named, but the set of buttons still held is
        // empty.
        QMouseEvent up(QEvent::MouseButtonRelease, at, table->viewport()->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &up);
        test::ScreenHarness::settle();
    }
    // The handler goes before the assertion below, which may leave the test early and destroy the
    // recorder.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(files.opened.size(), 1)
        << "a bare program name has no folder: "
        << QUrl::toStringList(files.opened).join(QLatin1Char(' ')).toStdString();
    // The folder is the program's parent: /opt/tool for /opt/tool/fetch.
    EXPECT_EQ(files.opened[0], QUrl::fromLocalFile(QStringLiteral("/opt/tool")));
}

TEST_F(StatisticsScreensTest, DestinationTableShowsTop100UntilSwitchedOff)
{
    StatisticsRecordsScreen* runs = openRuns();
    openFromSheet(runs, 1, QStringLiteral("destinationEntry"));
    auto* screen = static_cast<StatisticsRecordsRequestsTableScreen*>(harness.top()->widget.data());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->loading(); }));
    test::ScreenHarness::settle();
    // rows() keeps every destination, while the table model holds just the part on show.
    EXPECT_EQ(screen->rows().size(), 250);
    EXPECT_EQ(screen->tableModel()->rowCount(), 100);
    EXPECT_EQ(screen->tableModel()->index(0, 0).data().toString(), "h249.test") << "by upload, largest first";
    harness.grabBoth(QStringLiteral("statistcs_records_requests_out_destination"));
    int resets = 0;
    QObject::connect(screen->tableModel(), &QAbstractItemModel::modelReset, screen, [&resets] { ++resets; });
    // The 150 rows held back must arrive as insertions under the first 100, which a reset count of
    // zero confirms.
    screen->setTop100(false);
    test::ScreenHarness::settle();
    EXPECT_EQ(screen->tableModel()->rowCount(), 250);
    EXPECT_EQ(resets, 0) << "the rest is added below";
}

TEST_F(StatisticsScreensTest, RequestListRowsAndFilter)
{
    StatisticsRecordsScreen* runs = openRuns();
    openFromSheet(runs, 0, QStringLiteral("requestsEntry"));
    auto* screen = static_cast<StatistcsRecordsRequestsOutTableScreen*>(harness.top()->widget.data());
    // The list loads page after page until one comes back empty, so this condition means that all
    // rows are in.
    ASSERT_TRUE(test::waitUntil([&] { return screen->lastPageEmpty(); }));
    test::ScreenHarness::settle();
    // The start event and the three finished connections.
    ASSERT_EQ(screen->rows().rowCount(), 4);
    // The list runs from oldest to newest: the start event at second 0, then the connections that
    // began at seconds 1, 3 and 5.
    EXPECT_TRUE(screen->rows().row(0).event);
    const StatisticsRequestRow& first = screen->rows().row(1);
    EXPECT_TRUE(first.ended);
    EXPECT_EQ(first.lines[2], "a.test:443");
    // The chain is shown from its outer end inwards: chain1, urltest_out, appears under its
    // display name, and chain0 follows as the server used.
    EXPECT_EQ(first.lines.last(), "Auto Select -> HK 01");
    EXPECT_EQ(screen->rows().row(3).lines[2], "10.0.0.3:443") << "no domain: the address";
    // The connection without a host can still be filtered, by its address.
    EXPECT_TRUE(screen->filterOptions().host.contains("10.0.0.3"));
    EXPECT_TRUE(screen->filterOptions().port.contains("443"));
    // The time-period card stands off the window's edges like every other card.
    auto* card = screen->findChild<QWidget*>(QStringLiteral("options"));
    ASSERT_NE(card, nullptr);
    const QRect placed(card->mapTo(screen, QPoint()), card->size());
    EXPECT_GE(placed.left(), 8);
    // QRect::right() is the last pixel inside the rectangle. In a screen 480 wide the limit is
    // 471, which leaves pixels 472 to 479, eight in all, as on the left.
    EXPECT_LE(placed.right(), screen->width() - 9);
    harness.grabBoth(QStringLiteral("statistcs_records_requests_out_table"));

    // The menu's filter entry opens the filter screen; a host picked there narrows the list.
    test::click(harness.inTop<QWidget>(QStringLiteral("moreButton")));
    test::ScreenHarness::settle();
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
    test::click(test::sheetOverlay(navigator)->findChild<QPushButton*>(QStringLiteral("filterEntry")));
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QLatin1String("NetConnectionsFilterScreen"); }));
    auto* filter = static_cast<NetConnectionsFilterScreen*>(harness.top()->widget.data());
    // Stays at -1 if the host is not offered. Title rows are passed over, since they head a group
    // and are not a choice.
    int hostRow = -1;
    for (int i = 0; i < filter->rows().rowCount(); ++i)
        if (!filter->rows().row(i).title && filter->rows().row(i).text == QLatin1String("b.test"))
            hostRow = i;
    ASSERT_GE(hostRow, 0);
    filter->toggle(hostRow);
    filter->onTapDone();
    ASSERT_TRUE(test::waitUntil(
        [&] { return harness.topName() == QLatin1String("StatistcsRecordsRequestsOutTableScreen"); }));
    // Both conditions are needed: lastPageEmpty() may still be true from the first load, when the
    // list had four rows. The start event has no host, so it drops out together with the other two
    // connections.
    ASSERT_TRUE(test::waitUntil([&] { return screen->lastPageEmpty() && screen->rows().rowCount() == 1; }));
    EXPECT_EQ(screen->rows().row(0).lines[2], "b.test:443");
}

#include "statistics_screens_test.moc"

namespace {

// The runs screen while the core records into the default store and has not written yet (the core
// service stand-in writes nothing): it says since when it records, then shows the run once its first
// row is there, without being opened again.
class StatisticsRecordingTest : public test::CoreControlFixture {
protected:
    void TearDown() override
    {
        // The screen goes first, as it follows the running core and its store. The core is stopped
        // next, before the base fixture takes down what it runs on.
        harness.close();
        test::run(VPNService::stop());
        CoreControlFixture::TearDown();
    }
    test::ScreenHarness harness;
};

TEST_F(StatisticsRecordingTest, AnEmptyStoreOfTheRunningCoreSaysSinceWhenUntilTheRunComes)
{
    // The order matters: the setting and the profile are in place before the managers start, and
    // the core's configuration is built from them before the core starts.
    SettingManager::getConfig().statistics.enable = true;
    writeTwoServerProfile();
    test::run(ServerManager::init());
    test::run(VPNService::init());
    buildCoreConfig();
    // start() returns an error if there is one, so an empty result means the core is running.
    ASSERT_FALSE(test::run(VPNService::start(std::chrono::seconds(20))).has_value());
    MonitorRoutes::registerRoutes(harness.routes);
    harness.open(nullptr, QStringLiteral("root"), {480, 760});
    // Taken before the screen is pushed, as the lower bound for the time on its label.
    const QTime opened = QTime::currentTime();
    auto* runs = harness.push(new StatisticsRecordsScreen({PathUtils::statisticsDBFilePath(), true}),
                              QStringLiteral("StatisticsRecordsScreen"));
    auto* recording = runs->findChild<QLabel*>(QStringLiteral("recordingLabel"));
    ASSERT_NE(recording, nullptr);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !runs->loading() && recording->isVisible() && !recording->text().isEmpty(); }));
    test::ScreenHarness::settle();
    const auto texts = LocaleSettings::instance().translations();
    QStringList expected;
    // The minute may turn while the screen opens. With 10:59 before and 11:00 after, either text
    // is right, so both are accepted.
    for (const QTime& t : {opened, QTime::currentTime()})
        expected << texts->meta.recordingSince({.p = t.toString(QStringLiteral("HH:mm"))});
    EXPECT_TRUE(expected.contains(recording->text())) << recording->text().toStdString();
    EXPECT_FALSE(runs->list()->isVisible());
    harness.grabBoth(QStringLiteral("statistics_records_recording"));

    // The core's first row.
    {
        // The row is written while the screen stays open, and the block closes the writer before
        // the wait begins.
        test::StatisticsWriter writer(PathUtils::statisticsDBFilePath());
        writer.begin();
        writer.insert(
            {{"core_start", kNewRun}, {"persist", kNewRun}, {"begin", kNewRun}, {"method", "core:start"}});
        writer.commit();
    }
    // Nothing tells the screen about the row. It has to notice the change in the store by itself.
    ASSERT_TRUE(test::waitUntil([&] { return runs->runs().size() == 1; }));
    test::ScreenHarness::settle();
    EXPECT_FALSE(recording->isVisible());
    EXPECT_TRUE(runs->list()->isVisible());
}

}  // namespace

// Statistics on but nothing connected: the page says why it is empty and how recording starts, and
// with statistics off it says that instead, in the user's language.
TEST_F(StatisticsRecordingTest, AnEmptyPageSaysWhyAndHowRecordingStarts)
{
    MonitorRoutes::registerRoutes(harness.routes);
    Navigator* navigator = harness.open(nullptr, QStringLiteral("root"), {400, 700});
    // Arabic runs from right to left, so the second round also checks the mirrored layout.
    for (const AppLocale locale : {AppLocale::en, AppLocale::ar}) {
        test::run(LocaleSettings::instance().setLocale(locale));
        const auto texts = LocaleSettings::instance().translations();
        for (const bool enabled : {true, false}) {
            SettingManager::getConfig().statistics.enable = enabled;
            // Pushed by its route and not as a ready-made widget, so the registered route and its
            // arguments are tested too.
            auto pushed =
                navigator->push(MonitorRoutes::statisticsRecordsScreen,
                                StatisticsRecordsScreenArgs{PathUtils::statisticsDBFilePath(), true});
            // The dynamic cast gives null if the route led to any other page, which the next line
            // catches.
            auto* runs = dynamic_cast<StatisticsRecordsScreen*>(navigator->currentPage());
            ASSERT_NE(runs, nullptr);
            auto* label = runs->findChild<QLabel*>(QStringLiteral("recordingLabel"));
            ASSERT_TRUE(test::waitUntil([&] { return !runs->loading() && label->isVisible(); }));
            test::ScreenHarness::settle();
            EXPECT_EQ(label->text(),
                      enabled ? texts->meta.recordsEmptyConnect() : texts->meta.recordsEmptyOff());
            EXPECT_FALSE(runs->list()->isVisible());
            // Each layout fault is reported with its language and the loop goes on, so one run
            // lists them all.
            for (const QString& fault : test::screenFaults(runs))
                ADD_FAILURE() << languageCode(locale).toStdString() << ": " << fault.toStdString();
            if (enabled)
                harness.grabBoth(QStringLiteral("statistics_records_empty_") + languageCode(locale));
            test::click(runs->findChild<QWidget*>(QStringLiteral("backButton")));
            // One route left means just the root remains. Without this wait the next round could
            // take the closing page for its own.
            ASSERT_TRUE(test::waitUntil([&] { return navigator->routeNames().size() == 1; }));
        }
    }
    // Language, translation tables and layout direction belong to the whole process. Left in
    // Arabic, they would change the texts and layout that later tests expect.
    LocaleSettings::instance().resetForTest();
    Translations::resetTablesForTest();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}
