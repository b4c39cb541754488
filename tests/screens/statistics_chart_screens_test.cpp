// The trend charts of a run as a user opens them from the runs screen: over a store written beside
// them, and over one the real core service wrote while it carried traffic.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <cmath>
#include <optional>

#include "core/statistics/statistics_runs.h"
#include "core/vpn_service.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "import/profile_download.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/monitor/statistics_records_screen.h"
#include "screens/monitor/statistics_trend_chart_pages.h"
#include "settings_kit/group_item_rows.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/screen_harness.h"
#include "support/statistics_fixture.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/multi_checkbox.h"
#include "ui/themes.h"

namespace {

using ChartPage = StatisticsRecordsTranfficTrendChartScreenBase;

// Opens chart pages over a statistics store and compares their lines, axes, legend, tool tips and
// event marks with values worked out beforehand. One fixture writes a two-hour run from simple
// formulas, so exact points can be expected; the other lets a running core record real downloads,
// where mostly lower bounds can be. Both act through ChartPageDriver, which works on whatever page
// is on top. A page loads its data after it is shown, so a test calls waitLoaded after opening one
// and again after changing the unit or the window.
const QString kChartsRun = QStringLiteral("2026-02-01 08:00:00.000");
// Values for the rule0 column. The first rule gets two finished connections to show a running sum,
// the second gets one, and the third gets one that never ends.
const QString kRuleA = QStringLiteral("domain=a.test => route(proxy)");
const QString kRuleDns = QStringLiteral("port=53 => hijack-dns");
const QString kRuleOpen = QStringLiteral("ip_is_private=true => direct");

// The moment this many seconds into the run, in the text form of the store. The sum is done in
// UTC, so a clock change in the machine's zone cannot shift it: chartsAt(3600) is "2026-02-01
// 09:00:00.000" everywhere.
QString chartsAt(int seconds)
{
    QDateTime t = QDateTime::fromString(kChartsRun, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return QDateTime(t.date(), t.time(), QTimeZone::utc())
        .addSecs(seconds)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Drives a chart page through the navigator the way the runs screen opens it.
class ChartPageDriver {
public:
    explicit ChartPageDriver(test::ScreenHarness& harness) : harness_(harness) {}

    // Looked up anew on every call, so the driver follows each push and back. Null when the top
    // widget is not a chart page.
    ChartPage* page() const { return qobject_cast<ChartPage*>(harness_.top()->widget.data()); }
    // Uses EXPECT with an early return because the ASSERT macros work only in functions that
    // return void. Null means that no chart page is on top. A load that takes too long is recorded
    // as a failure, but the page is still returned.
    ChartPage* waitLoaded() const
    {
        ChartPage* p = page();
        EXPECT_NE(p, nullptr);
        if (!p)
            return nullptr;
        EXPECT_TRUE(test::waitUntil([&] { return !p->loading(); }));
        test::ScreenHarness::settle();
        return p;
    }
    // Goes by the full text of the row's label child and skips rows that have none. Gives null
    // when nothing matches, so callers check the result.
    GroupItemRow* row(const QString& label) const
    {
        for (GroupItemRow* r : page()->findChildren<GroupItemRow*>())
            if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
                return r;
        return nullptr;
    }
    // Taps the unit row and the choice in its sheet.
    void pickUnit(Navigator* navigator, const QString& label) const
    {
        GroupItemRow* r = row(QStringLiteral("Sampling Time Unit"));
        ASSERT_NE(r, nullptr);
        test::click(r, QPoint(r->width() * 3 / 4, r->height() / 2));
        test::ScreenHarness::settle();
        // Tiles are still moving while the sheet slides in, and a click aimed at a position read
        // too early could miss.
        ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        QPushButton* chosen = nullptr;
        for (auto* b :
             test::sheetOverlay(navigator)->findChildren<QPushButton*>(QStringLiteral("choiceTile")))
            if (b->text() == label)
                chosen = b;
        // The tile is matched by its visible text, "Seconds", not by its key. A unit the run is
        // too short for has no tile and ends here.
        ASSERT_NE(chosen, nullptr) << label.toStdString();
        test::click(chosen);
        test::ScreenHarness::settle();
    }
    // The keys, such as "second", in the page's order, while pickUnit works with labels such as
    // "Seconds".
    QStringList unitKeys() const
    {
        QStringList keys;
        for (const auto& [key, label] : page()->unitChoices())
            keys << key;
        return keys;
    }
    void toggleLegend(int position) const
    {
        QCheckBox* box = page()->legend()->checkBox(position);
        ASSERT_NE(box, nullptr);
        // Aims 8 pixels from the left edge, at the tick mark, since the box can be wider than its
        // text. This suits a left-to-right layout, the only one it is used in.
        test::click(box, QPoint(8, box->height() / 2));
        test::ScreenHarness::settle();
    }
    // Touches the chart at a bucket position.
    void touchAt(double x) const
    {
        QChartView* view = page()->chartView();
        const QRectF plot = chartPlot();
        // Scales the bucket linearly to the plot's width: with maxX() 120 and a plot 360 pixels
        // wide, bucket 60 lies 180 pixels from the left edge. maxX() is the divisor, so the page
        // has to be loaded and its range must not be 0.
        const QPointF at(plot.left() + x / page()->maxX() * plot.width(), plot.center().y());
        test::click(view->viewport(), at.toPoint());
        test::ScreenHarness::settle();
    }
    // Turns the plot area from scene into view coordinates, the ones that clicks and pictures of
    // the view use. mapFromScene gives a polygon, hence the bounding rectangle.
    QRectF chartPlot() const
    {
        QChartView* view = page()->chartView();
        return view->mapFromScene(view->chart()->plotArea()).boundingRect();
    }
    // With `touchX` the tool tip of that bucket is in the picture.
    void grab(const QString& name, std::optional<double> touchX = std::nullopt) const
    {
        // The curves come in over 250 ms; the grab wants them drawn. The same ticks again redraw them.
        page()->chartView()->chart()->setAnimationOptions(QChart::NoAnimation);
        page()->selectLines(page()->getSelectIndexs());
        test::ScreenHarness::settle();
        if (touchX)
            touchAt(*touchX);
        harness_.grabBoth(name);
    }

private:
    test::ScreenHarness& harness_;
};

// Writes the run before any screen exists. Minute i holds 1000 * i bytes down and 100 * i up in
// total, of which 400 * i and 30 * i went directly, so a test can work out any point of a line
// from its bucket.
class StatisticsChartScreensTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        path = file(QStringLiteral("charts.db"));
        {
            // The enclosing block ends the writer's life before a screen opens the same file.
            test::StatisticsWriter writer(path, QStringLiteral("charts-writer"));
            writer.begin();
            // The record of the start shares bucket 0 with the first sample and has the same
            // goroutine and memory values. It adds the "core:start" mark without changing a point
            // on those charts.
            writer.insert({{"core_start", kChartsRun},
                           {"persist", kChartsRun},
                           {"method", "core:start"},
                           {"goroutines", 10},
                           {"memory", 1048576}});
            // Two hours of samples a minute apart, half of them idle marks, with rising totals.
            for (int i = 0; i <= 120; ++i)
                writer.insert({{"core_start", kChartsRun},
                               {"persist", chartsAt(i * 60)},
                               {"method", i % 2 ? "track:idle" : ""},
                               {"total_download", 1000 * i},
                               {"total_download_direct", 400 * i},
                               {"total_upload", 100 * i},
                               {"total_upload_direct", 30 * i},
                               {"goroutines", 10 + i % 7},
                               {"memory", 1048576 + 1000 * i}});
            // Falls on the same moment as sample 60 and repeats its values: 60000 down, 24000 of
            // it direct, and 10 + 60 % 7 = 14 goroutines. Bucket 60 therefore gives the same point
            // whichever record is read, and only the event is new.
            writer.insert({{"core_start", kChartsRun},
                           {"persist", chartsAt(3600)},
                           {"method", "dns:flush"},
                           {"total_download", 60000},
                           {"total_download_direct", 24000},
                           {"total_upload", 6000},
                           {"total_upload_direct", 1800},
                           {"goroutines", 14},
                           {"memory", 1048576 + 60000}});
            // Finished connections of two rules; a third rule's connection is still open.
            const struct {
                QString rule;
                // The second of the run at which the connection begins, then its own bytes up and
                // down. Finished ones end five seconds later.
                int at, up, down;
                bool ended;
            } connections[] = {{kRuleA, 600, 500, 5000, true},
                               {kRuleDns, 1200, 100, 200, true},
                               {kRuleA, 1800, 300, 3000, true},
                               {kRuleOpen, 900, 50, 70, false}};
            for (const auto& c : connections) {
                // Every record carries the run's totals, as the core writes them.
                const int minute = (c.at + 5) / 60;
                // The minute is rounded down: a connection begun at 600 is written at 605, and 605
                // / 60 gives 10, so its totals equal those of sample 10. Other totals here would
                // put a dent or a peak into the traffic lines.
                QVariantMap row{{"core_start", kChartsRun},
                                {"persist", chartsAt(c.at + 5)},
                                {"begin", chartsAt(c.at)},
                                {"rule0", c.rule},
                                {"upload", c.up},
                                {"download", c.down},
                                {"total_download", 1000 * minute},
                                {"total_download_direct", 400 * minute},
                                {"total_upload", 100 * minute},
                                {"total_upload_direct", 30 * minute},
                                {"goroutines", 10 + minute % 7},
                                {"memory", 1048576 + 1000 * minute}};
                // Without an end the connection counts as open, and the rule chart lists its rule
                // but draws no point for it.
                if (c.ended)
                    row["end"] = chartsAt(c.at + 5);
                writer.insert(row);
            }
            writer.commit();
        }
        // The routes have to be known before a tap in the run's sheet asks for a chart page.
        MonitorRoutes::registerRoutes(harness.routes);
        navigator = harness.open(nullptr, QStringLiteral("root"), {480, 860});
    }
    void TearDown() override
    {
        // The screens go first, since they read a store that lies in the folder removed next.
        harness.close();
        TempProfileDir::TearDown();
    }
    // The runs screen, then the run's sheet entry.
    ChartPage* openChart(const QString& entry)
    {
        // Every call pushes a new runs screen, so one back() from the chart leaves that screen on
        // the stack.
        runs = harness.push(new StatisticsRecordsScreen({path, false}),
                            QStringLiteral("StatisticsRecordsScreen"));
        // The store holds exactly one run. Row 0 can be asked for its place only after the list
        // has been filled.
        EXPECT_TRUE(test::waitUntil([&] { return !runs->loading() && runs->runs().size() == 1; }));
        test::ScreenHarness::settle();
        const QRect box = runs->list()->visualRect(runs->list()->model()->index(0, 0));
        test::click(runs->list()->viewport(), box.topLeft() + QPoint(60, 20));
        test::ScreenHarness::settle();
        EXPECT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        // The entry is the button's object name, which stays the same when the language changes.
        auto* button = test::sheetOverlay(navigator)->findChild<QPushButton*>(entry);
        EXPECT_NE(button, nullptr) << entry.toStdString();
        if (!button)
            return nullptr;
        test::click(button);
        test::ScreenHarness::settle();
        // All four chart routes contain "TrendChart", so the same check serves every entry.
        EXPECT_TRUE(test::waitUntil([&] { return harness.topName().contains(QLatin1String("TrendChart")); }));
        return driver.waitLoaded();
    }

    QString path;
    test::ScreenHarness harness;
    // Has to stay below the harness: it keeps a reference to it, and members are built in the
    // order they are declared.
    ChartPageDriver driver{harness};
    Navigator* navigator = nullptr;
    // The runs screen pushed last by openChart; null until its first call.
    StatisticsRecordsScreen* runs = nullptr;
};

// The contrast ratio of two colours as the web's accessibility rules define it (1 to 21).
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        // Turns a channel from 0 to 1 into linear light: a straight line near black, a power curve
        // above it.
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        // The three weights add up to 1, so white has luminance 1 and black 0.
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The added
    // 0.05 keeps the divisor above zero: white against black gives 1.05 / 0.05 = 21, and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST_F(StatisticsChartScreensTest, TrafficChartLegendTooltipAndUnit)
{
    ChartPage* page = openChart(QStringLiteral("trafficChartEntry"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(harness.topName(), "StatisticsRecordsTranfficTrendChartScreen");
    // Two hours: read by minutes, which the window allows with seconds and hours.
    EXPECT_EQ(page->durationUnit(), DurationUnit::minute);
    EXPECT_EQ(driver.unitKeys(), (QStringList{"second", "minute", "hour"}));
    // The x axis counts in the chosen unit from the start of the run: 7200 seconds are 120
    // minutes.
    EXPECT_EQ(page->maxX(), 120);
    EXPECT_EQ(page->legend()->labels(),
              (QStringList{"↓ Total Traffic", "↑ Total Traffic", "↓ Direct Traffic", "↑ Direct Traffic",
                           "↓ Proxy Traffic", "↑ Proxy Traffic"}));
    // Refers to the page's own list, so it is used only up to the change of unit; after that the
    // lines are fetched again.
    const auto& lines = page->lineItems();
    ASSERT_EQ(lines.size(), 6);
    // Minutes 0 to 120, both ends included. The start, the flush and the connection records fall
    // into buckets that already exist and add no points.
    ASSERT_EQ(lines[0].second.spots.size(), 121);
    // The lines follow the legend: total, direct, proxy, each down and then up. Proxy traffic is
    // not in the store but is what remains of the total without the direct part: at bucket 60,
    // 60000 - 24000 = 36000.
    for (qsizetype i = 0; i < lines[0].second.spots.size(); ++i) {
        EXPECT_EQ(lines[4].second.spots[i].y(), lines[0].second.spots[i].y() - lines[2].second.spots[i].y());
        EXPECT_EQ(lines[5].second.spots[i].y(), lines[1].second.spots[i].y() - lines[3].second.spots[i].y());
    }
    EXPECT_EQ(lines[0].second.spots[60], QPointF(60, 60000));
    EXPECT_EQ(page->maxY(), 120000);
    EXPECT_EQ(page->drawnCurves().size(), 6);
    EXPECT_FALSE(page->events().isEmpty());

    // Touching the bucket of the event: its time, the event, then every line's value.
    driver.touchAt(60);
    const auto tooltip = page->tooltip();
    // One entry for each drawn line. The time and the event stand only in the first, ahead of that
    // line's value.
    ASSERT_EQ(tooltip.size(), 6);
    // The stored text is read as local time, and the way through UTC and back returns the same
    // clock time, so this is "02-01 09:00" whatever the machine's zone.
    const QString hour = QDateTime::fromString(chartsAt(3600), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                             .toTimeZone(QTimeZone::utc())
                             .toLocalTime()
                             .toString(QStringLiteral("MM-dd HH:mm"));
    // Sizes are divided by 1024 and given one decimal: 60000 bytes are 58.6 KB, and the 36000 of
    // the proxy line below are 35.2 KB.
    EXPECT_EQ(tooltip[0].text, hour + "\ndns:flush\n↓ Total Traffic:58.6 KB");
    EXPECT_EQ(tooltip[4].text, "↓ Proxy Traffic:35.2 KB");
    EXPECT_EQ(tooltip[0].color, lines[0].second.color);
    driver.grab(QStringLiteral("statistics_records_tranffic_trend_chart"), 60);
    // Every name of the legend reads on the page in either theme (the light green accent did not on
    // white); the lines keep their own colours.
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        navigator->themes().setTheme(theme, true);
        test::ScreenHarness::settle();
        const QColor ground = navigator->themes().themeData().surface;
        for (int i = 0; i < 6; ++i) {
            // The colour is taken from the box itself after the theme has changed, so it is the
            // ink really used and not the colour of the line.
            const QColor ink = page->legend()->checkBox(i)->palette().color(QPalette::WindowText);
            EXPECT_GE(contrast(ink, ground), 3.0)
                << theme.toStdString() << " " << page->legend()->labels()[i].toStdString() << " "
                << ink.name().toStdString() << " on " << ground.name().toStdString();
        }
    }
    EXPECT_EQ(lines[5].second.color, ChartPalette::greenAccent());
    navigator->themes().setTheme(QStringLiteral("light"), true);
    test::ScreenHarness::settle();

    // Every box unticked: nothing drawn, y from 0 to 0; one ticked again scales y to it alone.
    for (int i = 0; i < 6; ++i)
        driver.toggleLegend(i);
    EXPECT_TRUE(page->getSelectIndexs().isEmpty());
    EXPECT_EQ(page->maxY(), 0);
    EXPECT_TRUE(page->drawnCurves().isEmpty());
    driver.toggleLegend(2);
    EXPECT_EQ(page->getSelectIndexs(), QList<int>{2});
    // The direct download line peaks at the last sample, 400 * 120. Had the hidden lines still
    // counted, this would be 120000.
    EXPECT_EQ(page->maxY(), 48000);
    ASSERT_EQ(page->drawnCurves().size(), 1);
    EXPECT_EQ(page->lineNames(), QStringList{"↓ Direct Traffic"});
    driver.touchAt(60);
    // The only line left now carries the time and the event as well, so its text is checked from
    // the end: 24000 bytes are 23.4 KB.
    ASSERT_EQ(page->tooltip().size(), 1);
    EXPECT_TRUE(page->tooltip()[0].text.endsWith("\n↓ Direct Traffic:23.4 KB"));

    // Seconds: read again, every line drawn again, the x range in seconds.
    driver.pickUnit(navigator, QStringLiteral("Seconds"));
    page = driver.waitLoaded();
    EXPECT_EQ(page->durationUnit(), DurationUnit::second);
    // Only one line was ticked before the change, so six prove that a new unit resets the
    // selection.
    EXPECT_EQ(page->getSelectIndexs().size(), 6);
    EXPECT_EQ(page->legend()->selectedIndexes().size(), 6) << "the boxes show it too";
    EXPECT_EQ(page->maxX(), 7200);
    const auto& spots = page->lineItems()[0].second.spots;
    // Searched by x because samples stand 60 seconds apart: the point of second 3600 is far from
    // index 3600 in the list.
    const auto hourSpot =
        std::find_if(spots.begin(), spots.end(), [](const QPointF& p) { return p.x() == 3600; });
    ASSERT_NE(hourSpot, spots.end());
    EXPECT_EQ(hourSpot->y(), 60000);
    // Reads the clock time in the same way as the tool tip above, now with seconds: "09:00:00".
    EXPECT_EQ(page->bottomTitle(3600), QDateTime::fromString(chartsAt(3600), Qt::ISODateWithMs)
                                           .toTimeZone(QTimeZone::utc())
                                           .toLocalTime()
                                           .toString("HH:mm:ss"));

    // A window of the second hour only.
    const QDateTime begin = page->queryMinDate().addSecs(3600);
    page->pickWindow(begin, page->queryMaxDate());
    page = driver.waitLoaded();
    EXPECT_EQ(page->maxX(), 3600);
    // x starts again at the beginning of the window, so what was second 3600 of the run is now 0
    // and still has that moment's total.
    EXPECT_EQ(page->lineItems()[0].second.spots.first(), QPointF(0, 60000));
    // The limits of the run stay as they were; only the chosen beginning moves, by the hour left
    // out.
    EXPECT_EQ(page->queryMinDate().secsTo(page->queryBeginDate()), 3600);
}

TEST_F(StatisticsChartScreensTest, RuleChartAccumulatesFinishedConnectionsPerRule)
{
    ChartPage* page = openChart(QStringLiteral("rulesChartEntry"));
    ASSERT_NE(page, nullptr);
    const auto& lines = page->lineItems();
    ASSERT_EQ(lines.size(), 6) << "two lines for each of the three rules";
    QStringList marks;
    for (const QString& text : page->getTexts())
        marks << text.left(2);
    EXPECT_EQ(marks, (QStringList{"↓ ", "↑ ", "↓ ", "↑ ", "↓ ", "↑ "}));
    // Lines come in pairs of one rule, download first. The order of the rules is left open, so
    // each pair is recognised by its text.
    for (qsizetype k = 0; k < lines.size(); k += 2) {
        const QString rule = lines[k].first;
        EXPECT_EQ(lines[k + 1].first, rule);
        const auto [down, up] = StatisticsRecordsTranfficTrendChartDiversionRulesScreen::ruleColors(rule);
        EXPECT_EQ(lines[k].second.color, down);
        EXPECT_EQ(lines[k + 1].second.color, up);
        if (rule == kRuleA) {
            // x is the minute in which a connection was recorded as finished: 605 and 1805 seconds
            // give 10 and 30. The second point adds up both connections, 5000 + 3000 = 8000.
            EXPECT_EQ(lines[k].second.spots, (QList<QPointF>{{10, 5000}, {30, 8000}})) << "accumulated";
            EXPECT_EQ(lines[k + 1].second.spots, (QList<QPointF>{{10, 500}, {30, 800}}));
        } else if (rule == kRuleOpen) {
            EXPECT_TRUE(lines[k].second.spots.isEmpty()) << "still open: listed without points";
        } else {
            // Whatever is neither of the two rules above has to be this one, so an unexpected rule
            // fails here.
            EXPECT_EQ(rule, kRuleDns);
            EXPECT_EQ(lines[k].second.maxY, 200);
        }
    }
    EXPECT_EQ(page->maxY(), 8000);
    // The colours are fixed by the rule text alone.
    EXPECT_EQ(StatisticsRecordsTranfficTrendChartDiversionRulesScreen::ruleColors(kRuleA),
              StatisticsRecordsTranfficTrendChartDiversionRulesScreen::ruleColors(QString(kRuleA)));
    driver.grab(QStringLiteral("statistics_records_tranffic_trend_chart_diversion_rules"));
}

TEST_F(StatisticsChartScreensTest, GoroutineAndMemoryChartsLabelTheirValues)
{
    ChartPage* page = openChart(QStringLiteral("goroutinesChartEntry"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->legend()->labels(), QStringList{"GoRoutines"}) << "no direction marks";
    // The samples run through 10 + i % 7, which never goes above 16.
    EXPECT_EQ(page->lineItems()[0].second.maxY, 16);
    // Counts are cut off at the decimal point and not rounded, or 12.7 would read "13".
    EXPECT_EQ(page->rightTitle(12.7), "12");
    driver.touchAt(0);
    // Bucket 0 holds the start record and the first sample, both with 10 goroutines, so the value
    // is certain and the event of the start is shown with it.
    ASSERT_EQ(page->tooltip().size(), 1);
    EXPECT_TRUE(page->tooltip()[0].text.contains("\ncore:start\nGoRoutines:10"))
        << page->tooltip()[0].text.toStdString();
    driver.grab(QStringLiteral("statistics_records_tranffic_trend_chart_go_routines"));
    navigator->back();
    test::ScreenHarness::settle();

    ChartPage* memory = openChart(QStringLiteral("memoryChartEntry"));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->legend()->labels(), QStringList{"Memory"});
    EXPECT_EQ(memory->lineItems()[0].second.spots.last().y(), 1048576 + 120000);
    // The axis writes sizes with two decimals, while the tool tip below uses one: 1168576 bytes
    // are 1.114 MB and read "1.1 MB".
    EXPECT_EQ(memory->rightTitle(1048576), "1.00 MB");
    driver.touchAt(120);
    ASSERT_EQ(memory->tooltip().size(), 1);
    EXPECT_TRUE(memory->tooltip()[0].text.endsWith("Memory:1.1 MB"))
        << memory->tooltip()[0].text.toStdString();
    driver.grab(QStringLiteral("statistics_records_tranffic_trend_chart_memory"), 90);
}

// Read right to left the page mirrors, but time still runs rightwards with the values at the right, and
// a touch still lands on the bucket under it.
TEST_F(StatisticsChartScreensTest, RightToLeftThePagesMirrorButTheChartsDoNot)
{
    LocaleSettings::instance().setLocale(AppLocale::ar);
    // The direction of the application follows the language with a delay, and pages opened before
    // that would be laid out from the left.
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::RightToLeft; }));
    const struct {
        const char* entry;
        const char* grab;
    } pages[] = {{"trafficChartEntry", "statistics_records_tranffic_trend_chart"},
                 {"rulesChartEntry", "statistics_records_tranffic_trend_chart_diversion_rules"},
                 {"goroutinesChartEntry", "statistics_records_tranffic_trend_chart_go_routines"},
                 {"memoryChartEntry", "statistics_records_tranffic_trend_chart_memory"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.entry);
        ChartPage* page = openChart(QString::fromLatin1(p.entry));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->legend()->checkBox(0)->geometry().right(), page->legend()->rect().right())
            << "the legend starts at the right";
        // The first time label stands under the plot's left edge, where the run begins.
        page->chartView()->chart()->setAnimationOptions(QChart::NoAnimation);
        const QImage picture = page->chartView()->grab().toImage();
        const QRect plot = driver.chartPlot().toRect();
        // The colour of the empty ground, taken below the plot and halfway between the edge of the
        // view and the plot, as the measure for the search that follows.
        const QColor paper = picture.pixelColor(plot.left() / 2, plot.bottom() + 10);
        // Searches 8 by 14 pixels just below the left end of the axis for one that differs from
        // the ground by more than 60 steps of lightness. A mirrored axis would begin at the other
        // end.
        bool inkAtStart = false;
        for (int x = plot.left(); x < plot.left() + 8; ++x)
            for (int y = plot.bottom() + 4; y < plot.bottom() + 18; ++y)
                inkAtStart =
                    inkAtStart || std::abs(picture.pixelColor(x, y).lightness() - paper.lightness()) > 60;
        EXPECT_TRUE(inkAtStart) << "the time axis is not drawn from the right";
        // A quarter of the way and not the middle: a mirrored touch would land on bucket 90
        // instead of 30, whereas in the middle both are the same.
        driver.grab(QString::fromLatin1(p.grab) + QStringLiteral("_rtl"), page->maxX() / 4);
        // One step back from the chart and one from the runs screen under it, so every round
        // begins at the root.
        navigator->back();
        navigator->back();
        test::ScreenHarness::settle();
    }
    // The language belongs to the whole process, so it is set back and waited for; the tests that
    // follow compare English labels.
    LocaleSettings::instance().setLocale(AppLocale::en);
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::LeftToRight; }));
}

// Over the minutes the core keeps and its index of finished connections by rule, every page shows
// the very lines, points and event marks it shows over a store of an older core without them.
TEST_F(StatisticsChartScreensTest, PagesShowTheSamePointsOverKeptMinutes)
{
    // Holds copies, because the page they come from is left before the two readings are compared.
    struct Shown {
        QStringList names;
        QList<QList<QPointF>> spots;
        QList<double> maxY;
        QHash<QString, QString> events;
    };
    // Opens one chart, copies what it shows and leaves it again. If the page does not open, the
    // failure is recorded and an empty result returned.
    const auto show = [&](const QString& entry) {
        Shown shown;
        ChartPage* page = openChart(entry);
        EXPECT_NE(page, nullptr);
        if (!page)
            return shown;
        shown.names = page->getTexts();
        for (const auto& [name, line] : page->lineItems()) {
            shown.spots.append(line.spots);
            shown.maxY.append(line.maxY);
        }
        shown.events = page->events();
        navigator->back();
        test::ScreenHarness::settle();
        return shown;
    };
    // Changes the store over a connection of its own that is closed before a screen reads the file
    // again. If opening fails, the change is not tried.
    const auto change = [&](const std::function<bool(QSqlDatabase)>& apply) {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("charts-keeper"));
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open() && apply(db));
        db.close();
        // Lets go of the last handle first; Qt warns about a connection still in use when one is
        // left at removeDatabase.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("charts-keeper"));
    };
    const QStringList entries{QStringLiteral("trafficChartEntry"), QStringLiteral("rulesChartEntry"),
                              QStringLiteral("goroutinesChartEntry"), QStringLiteral("memoryChartEntry")};
    // The statement has no IF EXISTS, so it fails if the writer no longer creates this index, and
    // the first reading would then not be the one meant here.
    change(
        [](QSqlDatabase db) { return QSqlQuery(db).exec(QStringLiteral("DROP INDEX records_rule_sums")); });
    // All four pages are read before the store is changed, since both readings use the same file.
    QList<Shown> older;
    for (const QString& entry : entries)
        older.append(show(entry));
    // Makes sure that there is something to compare: two empty readings would also be equal.
    // value(0) gives an empty list when there is no line.
    ASSERT_EQ(older[0].spots.value(0).size(), 121) << "a minute of two hours each";
    ASSERT_EQ(older[1].names.size(), 6) << "three rules";

    change([](QSqlDatabase db) {
        bool ok = test::keepMinuteSamples(db, kChartsRun);
        // The statement stands to the left of &&, so every index is still created after one has
        // failed, and a single failure keeps the result false.
        for (const char* index : test::statisticsIndexes())
            ok = QSqlQuery(db).exec(QLatin1String(index)) && ok;
        return ok;
    });
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].toStdString());
        const Shown kept = show(entries[i]);
        EXPECT_EQ(kept.names, older[i].names);
        EXPECT_EQ(kept.spots, older[i].spots);
        EXPECT_EQ(kept.maxY, older[i].maxY);
        EXPECT_EQ(kept.events, older[i].events);
    }
}

// The units a run is long enough for, and the unit a run opens with.
TEST_F(StatisticsChartScreensTest, UnitChoicesFollowTheRunsLength)
{
    // A unit is offered once the run is long enough: 3599 seconds have no hour yet, 7200 do. The
    // first unit shown is not the largest on offer; three days still open in minutes.
    const struct {
        int seconds;
        QStringList keys;
        DurationUnit opensWith;
    } cases[] = {{30, {"second"}, DurationUnit::second},
                 {3599, {"second", "minute"}, DurationUnit::second},
                 {7200, {"second", "minute", "hour"}, DurationUnit::minute},
                 {3 * 86400, {"second", "minute", "hour", "day"}, DurationUnit::minute}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        StatisticsRunArgs args;
        // No database is set in these arguments, so the length of the run alone decides the units.
        // The page is pushed directly, as there is no runs list to come from.
        args.coreStart = QStringLiteral("none");
        args.minPersist = chartsAt(0);
        args.maxPersist = chartsAt(c.seconds);
        harness.push(new StatisticsRecordsTranfficTrendChartMemoryScreen(args),
                     QStringLiteral("StatisticsRecordsTranfficTrendChartMemoryScreen"));
        ChartPage* page = driver.waitLoaded();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(driver.unitKeys(), c.keys);
        EXPECT_EQ(page->durationUnit(), c.opensWith);
        EXPECT_TRUE(page->lineItems()[0].second.spots.isEmpty()) << "no store: no points, no crash";
        if (c.seconds == 3 * 86400) {
            // Asks the page itself by key and skips the sheet, which the traffic test already goes
            // through.
            page->pickUnit(QStringLiteral("day"));
            page = driver.waitLoaded();
            // Three times 86400 seconds, counted in days.
            EXPECT_EQ(page->maxX(), 3);
            EXPECT_EQ(page->bottomTitle(1), "") << "days have no axis texts";
        }
        navigator->back();
        test::ScreenHarness::settle();
    }
}

namespace {

// The real core service with statistics on, carrying downloads from a local server through its
// direct mixed port; the charts then read the store it wrote.
class StatisticsChartRealCoreTest : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        // A fatal failure in the base SetUp returns only from there; without this check the core
        // would be installed into a fixture that is half set up.
        if (HasFatalFailure())
            return;
        test::installCoreService(PathUtils::exeDir());
        writeTwoServerProfile();
        test::run(ServerManager::init());
        test::run(VPNService::init());
        // Has to be set before the test calls buildCoreConfig(), which prepares the config the
        // core is started with.
        SettingManager::getConfig().statistics.enable = true;
        SettingManager::getConfig().statistics.data_desensitize = false;
        MonitorRoutes::registerRoutes(harness.routes);
        navigator = harness.open(nullptr, QStringLiteral("root"), {480, 860});
    }
    void TearDown() override
    {
        // The test stops the core itself on its normal way, but a failed assertion returns early
        // and would leave it running while its folder is removed.
        test::run(VPNService::stop());
        harness.close();
        CoreControlFixture::TearDown();
    }
    // Where the core put its store: the profile directory's, else its work folder's.
    static QString writtenStore()
    {
        // The first path that exists wins. The result is empty until the core has created its
        // store, and the test waits for just that.
        for (const QString& path : {PathUtils::statisticsDBFilePath(), PathUtils::appAssetsDir() + "/db.db"})
            if (QFile::exists(path))
                return path;
        return {};
    }

    test::ScreenHarness harness;
    ChartPageDriver driver{harness};
    Navigator* navigator = nullptr;
};

}  // namespace

TEST_F(StatisticsChartRealCoreTest, ChartsOfARunTheCoreRecorded)
{
    // 262144 bytes for each answer. Three downloads are 786432, the lower bound used in the checks
    // below.
    constexpr int kBody = 256 * 1024;
    test::HttpStubServer server([](const test::StubRequest&) {
        test::StubResponse response;
        response.body = QByteArray(kBody, 'z');
        return response;
    });
    ASSERT_TRUE(server.listen());
    buildCoreConfig();
    const auto started = test::run(VPNService::start(std::chrono::seconds(20)));
    // start() answers with an error or with nothing, so an empty result means that the core is
    // running.
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();

    QNetworkAccessManager network;
    // The requests pass through the core but leave it directly. That is why the direct line has to
    // equal the total further down and the proxy line has to stay at 0.
    network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                   quint16(SettingManager::getConfig().proxy.mixed_direct_port)));
    for (int i = 0; i < 3; ++i) {
        QNetworkRequest request(
            QUrl(QString::fromLatin1(server.baseUrl()) + QStringLiteral("/file%1").arg(i)));
        QNetworkReply* reply = network.get(request);
        // Each download is finished before the next begins; waiting keeps the event loop running,
        // which also serves the local server.
        ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }, 15000));
        EXPECT_EQ(reply->readAll().size(), kBody) << reply->errorString().toStdString();
        reply->deleteLater();
    }
    // The recorder writes once a second: wait until the downloads are in the run's totals.
    ASSERT_TRUE(test::waitUntil([] { return !writtenStore().isEmpty(); }, 10000));
    QString error;
    std::shared_ptr<StatisticsDatabase> reader = test::run(StatisticsDatabase::open(writtenStore(), &error));
    ASSERT_TRUE(reader) << error.toStdString();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // MAX over no rows is NULL and reads as 0, so the wait simply goes on until a finished
            // connection is recorded. "end" is quoted because it is a keyword in SQL.
            const auto read = test::run(reader->read(
                QStringLiteral("SELECT MAX(total_download) AS d FROM records WHERE \"end\" IS NOT NULL"),
                {}));
            return !read.rows.isEmpty() && read.rows[0].value(0).toLongLong() >= 3 * kBody;
        },
        15000));
    // Gives the reading connection back before the core is stopped, so this test no longer holds
    // the store at that point.
    reader.reset();
    // The run has to be over before its screen is opened, because the limits of the run are read
    // there once and used by every chart below.
    test::run(VPNService::stop());

    auto* runs = harness.push(new StatisticsRecordsScreen({writtenStore(), false}),
                              QStringLiteral("StatisticsRecordsScreen"));
    ASSERT_TRUE(test::waitUntil([&] { return !runs->loading(); }));
    ASSERT_EQ(runs->runs().size(), 1);
    const StatistcsRecords run = runs->runs()[0];
    // The charts use the connection of the runs screen, so that screen has to stay under them
    // until the end of the test.
    StatisticsRunArgs args{runs->database(), run.coreStart, run.minPersist, run.maxPersist, run.coreStart};

    harness.push(new StatisticsRecordsTranfficTrendChartScreen(args),
                 QStringLiteral("StatisticsRecordsTranfficTrendChartScreen"));
    ChartPage* traffic = driver.waitLoaded();
    ASSERT_NE(traffic, nullptr);
    // The run lasts far less than an hour, and runs of that length open in seconds.
    EXPECT_EQ(traffic->durationUnit(), DurationUnit::second);
    const auto& lines = traffic->lineItems();
    ASSERT_EQ(lines.size(), 6);
    ASSERT_FALSE(lines[0].second.spots.isEmpty());
    EXPECT_GE(lines[0].second.maxY, 3 * kBody) << "the downloads are in the total";
    EXPECT_EQ(lines[2].second.maxY, lines[0].second.maxY) << "all of it went out directly";
    EXPECT_EQ(lines[4].second.maxY, 0) << "nothing through a proxy";
    // Compares with "less than", so equal neighbours pass: totals stand still while nothing is
    // transferred.
    EXPECT_TRUE(std::is_sorted(lines[0].second.spots.begin(), lines[0].second.spots.end(),
                               [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); }))
        << "run totals only rise";
    EXPECT_TRUE(traffic->events().values().contains(QStringLiteral("core:start")));
    navigator->back();
    test::ScreenHarness::settle();

    harness.push(new StatisticsRecordsTranfficTrendChartDiversionRulesScreen(args),
                 QStringLiteral("StatisticsRecordsTranfficTrendChartDiversionRulesScreen"));
    ChartPage* rules = driver.waitLoaded();
    ASSERT_NE(rules, nullptr);
    ASSERT_FALSE(rules->lineItems().isEmpty());
    // The rule line adds up finished connections, so its highest point includes all three
    // downloads.
    EXPECT_GE(rules->maxY(), 3 * kBody) << "the downloads' rule carries them";
    navigator->back();
    test::ScreenHarness::settle();

    // The casts give both pages one common type, which the list in braces needs.
    for (ChartPage* page :
         {static_cast<ChartPage*>(new StatisticsRecordsTranfficTrendChartMemoryScreen(args)),
          static_cast<ChartPage*>(new StatisticsRecordsTranfficTrendChartGoRoutinesScreen(args))}) {
        harness.push(page, page->objectName());
        // Compared with the pushed pointer, so the values below cannot come from a page opened
        // earlier.
        ASSERT_EQ(driver.waitLoaded(), page);
        EXPECT_GT(page->maxY(), 0) << page->objectName().toStdString();
        navigator->back();
        test::ScreenHarness::settle();
    }
}
