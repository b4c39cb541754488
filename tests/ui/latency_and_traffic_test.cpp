// The latency label and the subscription traffic row as the server lists show them.
#include <qcoro/qcorosignal.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTextLayout>
#include <QTimeZone>

#include "foundation/clock.h"
#include "kit_test_support.h"
#include "stores/setting_manager.h"
#include "support/screenshot.h"
#include "ui/circular_progress_indicator.h"
#include "ui/glyph_icon.h"
#include "ui/latency_label.h"
#include "ui/subscription_traffic_row.h"
#include "ui/ui_routes.h"

namespace {

QColor shownColor(QWidget* w)
{
    // A style's colours reach the palette when the widget is polished. Without this a widget not
    // yet shown could still report its old colour.
    w->ensurePolished();
    return w->palette().color(QPalette::WindowText);
}

}  // namespace

namespace {

// A latency as the label shows it: kept left to right within a right-to-left row.
QString isolated(const QString& text)
{
    // U+2066 opens a left-to-right isolate and U+2069 closes it. Neither is visible, but both are
    // part of the string, so expected texts must carry them.
    return QChar(0x2066) + text + QChar(0x2069);
}

}  // namespace

TEST(LatencyLabelAppearanceTest, CasesInTheirOrder)
{
    using Kind = LatencyLabel::Kind;
    struct Case {
        bool pending;
        bool running;
        QString latency;
        Kind kind;
        QString text;
        ColorRole role;
    };
    // The edges are tested on both sides: 799 is good, 800 to 1499 neutral, 1500 bad. "-1" is a
    // whole number below 800 and so counts as good, while "12.5" is not a whole number and fails
    // like any error text. A pending test beats a known latency: "120" gives the spinner.
    const Case cases[] = {
        {false, false, "799", Kind::delay, isolated("799 ms"), ColorRole::good},
        {false, false, "800", Kind::delay, isolated("800 ms"), ColorRole::invert},
        {false, false, "1499", Kind::delay, isolated("1499 ms"), ColorRole::invert},
        {false, false, "1500", Kind::delay, isolated("1500 ms"), ColorRole::bad},
        {false, false, "-1", Kind::delay, isolated("-1 ms"), ColorRole::good},
        {false, false, "timeout", Kind::failed, "", ColorRole::bad},
        {false, false, "12.5", Kind::failed, "", ColorRole::bad},
        {false, false, "", Kind::empty, "", ColorRole::plain},
        {true, false, "120", Kind::spinner, "", ColorRole::plain},
        {true, true, "", Kind::spinner, "", ColorRole::plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency.toStdString() + (c.pending ? " pending" : ""));
        const auto a = LatencyLabel::appearanceOf(c.pending, c.running, c.latency);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.role, c.role);
        // `running` only means something together with `pending`; the last case is the one where
        // it is expected to be true.
        EXPECT_EQ(a.running, c.pending && c.running);
    }
}

class LatencyLabelTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        // Needs the page pushed by KitTest::SetUp(). The page's layout takes the label as a child,
        // so the fixture's pointer doesn't own it.
        label = host->add(new LatencyLabel);
        host->finish();
        pointer = std::make_unique<Pointer>(navigator->window());
    }
    LatencyLabel* label = nullptr;
    std::unique_ptr<Pointer> pointer;
};

TEST_F(LatencyLabelTest, ShowsTheRightPieceInTheThemesColours)
{
    EXPECT_EQ(label->size(), QSize(60, 30));
    // The four pieces exist side by side from the start and setLatency() only switches which one
    // is visible, so they can be looked up once.
    auto* text = label->findChild<QLabel*>("latencyText");
    auto* warning = label->findChild<GlyphIcon*>("latencyWarning");
    auto* waiting = label->findChild<CircularProgressIndicator*>("latencySpinner");
    auto* running = label->findChild<CircularProgressIndicator*>("latencySpinnerRunning");
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        Themes::instance().setTheme(theme, true);
        settle();
        // Read again after each theme change, since both colours belong to the theme. The green is
        // a constant shared by both themes.
        const QColor invert = Themes::instance().getThemeInvertBgColor();
        const QColor red = Themes::instance().themeData().error;
        struct Case {
            QString latency;
            QColor color;
        };
        for (const Case& c : {Case{"799", QColor::fromRgba(Themes::checkGreen)}, Case{"800", invert},
                              Case{"1499", invert}, Case{"1500", red}}) {
            SCOPED_TRACE(c.latency.toStdString());
            label->setLatency(false, false, c.latency);
            // isVisibleTo() asks about the piece within its label, whatever the state of the
            // window around it. No settle() is needed, as setLatency() takes effect at once.
            EXPECT_TRUE(text->isVisibleTo(label));
            EXPECT_EQ(text->text(), isolated(c.latency + " ms"));
            EXPECT_EQ(shownColor(text), c.color);
            EXPECT_EQ(text->font().pixelSize(), 14) << "the size survives the colour's repolish";
        }
        label->setLatency(false, false, "timeout");
        EXPECT_TRUE(warning->isVisibleTo(label));
        EXPECT_FALSE(text->isVisibleTo(label));
        EXPECT_EQ(shownColor(warning), red);
        // The failure text is still passed in, yet the spinner must win over the warning.
        label->setLatency(true, true, "timeout");
        EXPECT_TRUE(running->isVisibleTo(label));
        EXPECT_FALSE(waiting->isVisibleTo(label));
        // The spinner takes its colour from the Highlight role, not from WindowText as the texts
        // and the glyph do.
        EXPECT_EQ(running->palette().color(QPalette::Highlight), QColor::fromRgba(Themes::checkGreen));
        label->setLatency(true, false, "");
        EXPECT_TRUE(waiting->isVisibleTo(label));
        // With nothing measured and nothing pending the label stays blank, so all four pieces must
        // be hidden.
        label->setLatency(false, false, "");
        for (QWidget* w : {static_cast<QWidget*>(text), static_cast<QWidget*>(warning),
                           static_cast<QWidget*>(waiting), static_cast<QWidget*>(running)})
            EXPECT_FALSE(w->isVisibleTo(label)) << w->objectName().toStdString();
    }
}

// A right-to-left page lays the latency out as it does on a left-to-right one: "1 ms", not "ms 1".
TEST(LatencyText, TheFigureStaysBeforeItsUnitInBothDirections)
{
    const QString shown = LatencyLabel::appearanceOf(false, false, QStringLiteral("1")).text;
    // The positions are searched for because the isolate mark comes first: '1' is at 1 and 'm' at
    // 3.
    const qsizetype figure = shown.indexOf(QLatin1Char('1'));
    const qsizetype unit = shown.indexOf(QLatin1Char('m'));
    // In a right-to-left paragraph a leading number and a Latin word form separate runs, and the
    // number would go to the right of the word. The isolate keeps them in one left-to-right run.
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        QTextLayout layout(shown, QFont());
        QTextOption option;
        option.setTextDirection(direction);
        // The option must be set before beginLayout(), as the lines are built with its direction.
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // Wide enough for the whole text, so both positions lie on this one line.
        line.setLineWidth(200);
        layout.endLayout();
        // The figure's trailing edge comes before the unit's leading one only when "1 ms" reads on.
        EXPECT_LT(line.cursorToX(int(figure) + 1), line.cursorToX(int(unit)));
    }
}

TEST_F(LatencyLabelTest, TappingAFailureAsksBeforeRetrying)
{
    int reloads = 0;
    label->onTapLatencyReload = [&] { ++reloads; };
    label->setLatency(false, false, "timeout");
    settle();
    struct Case {
        const char* button;
        // The running total after this button, not the number of reloads it causes.
        int reloads;
    };
    // The order matters because the counter is never reset: cancel leaves it at 0, then OK takes
    // it to 1.
    for (const Case& c : {Case{"cancelButton", 0}, Case{"okButton", 1}}) {
        SCOPED_TRACE(c.button);
        pointer->click(globalCentre(label));
        settle();
        QDialog* dialog = topDialog();
        ASSERT_NE(dialog, nullptr);
        QStringList texts;
        for (QLabel* l : dialog->findChildren<QLabel*>())
            texts << l->text();
        EXPECT_TRUE(texts.contains("timeout\n\nRetry?")) << texts.join(" | ").toStdString();
        click(c.button);
        settle();
        EXPECT_EQ(topDialog(), nullptr);
        EXPECT_EQ(reloads, c.reloads);
    }

    // A measured delay reloads at once.
    label->setLatency(false, false, "230");
    pointer->click(globalCentre(label));
    settle();
    EXPECT_EQ(topDialog(), nullptr);
    // One reload from the confirmed retry and one from this tap.
    EXPECT_EQ(reloads, 2);
}

TEST_F(LatencyLabelTest, WithoutReloadAFailureShowsTheError)
{
    // onTapLatencyReload is left unset, so the tap can only show the error.
    label->setLatency(false, false, "dial tcp: i/o timeout");
    settle();
    pointer->click(globalCentre(label));
    settle();
    QDialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(navigator->topRoute()->name, UiRoutes::showAlertDialog);
    bool shown = false;
    // Looks for the error within each label's text, so wording around it doesn't matter.
    for (QLabel* l : dialog->findChildren<QLabel*>())
        shown = shown || l->text().contains("dial tcp: i/o timeout");
    EXPECT_TRUE(shown);
    Themes::instance().setTheme("dark", true);
    settle();
    test::saveScreenshot(dialog, "latency_error_alert_dark");
    // Closes the alert so that the fixture isn't taken down with a dialog still open.
    click("okButton");
}

class TrafficRowTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        // Noon on 1 March 2030.
        Clock::setSource([] {
            // Milliseconds times 1000 gives microseconds. The fixed instant keeps the days left
            // the same whatever day the test runs.
            return LocalTime{QDateTime(QDate(2030, 3, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch() * 1000,
                             0};
        });
        SettingManager::getConfig().language_tag = "en";
        row = host->add(new SubscriptionTrafficRow("group-1"));
        // Both callbacks write to one list, so a comparison checks their order as well as their
        // arguments.
        row->onReloadStart = [this](const QString& id) { events << "start " + id; };
        row->onReloadDone = [this](const QString& id, const std::optional<ReturnResultError>& error) {
            events << "done " + id + (error ? " " + error->message : QString(" ok"));
        };
        host->finish();
        traffic.upload = "1.2 GB";
        traffic.download = "30.5 GB";
        traffic.total = "100 GB";
        traffic.expire = "2030-03-16";
        pointer = std::make_unique<Pointer>(navigator->window());
    }
    void TearDown() override
    {
        // The replaced calls capture a test's locals by reference and live in static state, so
        // they must be dropped here or a later test could call into a dead frame.
        TrafficReload::resetForTest();
        Clock::reset();
        KitTest::TearDown();
    }
    // Gives null for an unknown name, and the callers use the result unchecked.
    QLabel* child(const char* name) const { return row->findChild<QLabel*>(name); }

    SubscriptionTrafficRow* row = nullptr;
    SubscriptionTraffic traffic;
    QStringList events;
    std::unique_ptr<Pointer> pointer;
};

TEST_F(TrafficRowTest, TextsSizesAndRedWhenOverOrDue)
{
    row->setTraffic(std::nullopt, 360);
    EXPECT_FALSE(row->isVisibleTo(host)) << "no traffic, no row";

    struct Case {
        const char* name;
        // The width handed to setTraffic(), which decides the font size: 14 from 335 up, 12 at
        // 334.
        int width;
        bool overQuota;
        QString expire;
        int fontSize;
        bool trafficRed;
        bool expiryRed;
    };
    // From noon on 1 March to the start of 17 March is 15.5 days, so 15 whole days and no warning;
    // to 16 March it is 14.5, so 14 and red. The quota and the expiry colour their own texts
    // separately.
    const Case cases[] = {
        {"wide, 15 whole days left", 335, false, "2030-03-17", 14, false, false},
        {"narrow, 14 whole days left", 334, false, "2030-03-16", 12, false, true},
        {"over quota, expired", 360, true, "2030-02-01", 14, true, true},
    };
    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        settle();
        const QColor red = Themes::instance().themeData().error;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + theme);
            traffic.over_quota = c.overQuota;
            traffic.expire = c.expire;
            row->setTraffic(traffic, c.width);
            EXPECT_TRUE(row->isVisibleTo(host));
            EXPECT_EQ(child("trafficText")->text(), "↑ 1.2 GB ↓ 30.5 GB / 100 GB");
            EXPECT_EQ(child("trafficText")->font().pixelSize(), c.fontSize);
            EXPECT_EQ(child("trafficExpiry")->font().pixelSize(), c.fontSize);
            // Comparing the match with a flag also fails when a text is red that should not be.
            EXPECT_EQ(shownColor(child("trafficText")) == red, c.trafficRed);
            EXPECT_EQ(shownColor(child("trafficExpiry")) == red, c.expiryRed);
        }
    }
    traffic.expire = "2030-03-16";
    row->setTraffic(traffic, 360);
    EXPECT_EQ(child("trafficExpiry")->text(), traffic.getExpireTime("en").second);
    EXPECT_EQ(row->findChild<QWidget*>("trafficRefresh")->toolTip(), "Refresh Traffic");
}

TEST_F(TrafficRowTest, TappingTheGroupReloadsAndReportsBothEnds)
{
    // Stands in for the reloader's own record of which groups are busy; the row learns its state
    // through the first callback below.
    QSet<QString> reloading;
    auto* finish = new QObject(row);  // the reload ends when the test says so
    TrafficReload::setCallsForTest([&](const QString& id) { return reloading.contains(id); },
                                   [&](QString id) -> QCoro::Task<std::optional<ReturnResultError>> {
                                       // Runs before the first suspension, so the group already
                                       // counts as reloading when the click returns.
                                       reloading.insert(id);
                                       // The task waits here until the test renames `finish`. The
                                       // signal fires only on a real change of name, so each round
                                       // needs a different one. `id` is taken by value and so
                                       // stays valid across the wait.
                                       co_await qCoro(finish, &QObject::objectNameChanged);
                                       reloading.remove(id);
                                       // The new name also picks the outcome: "fail" gives an
                                       // error, anything else success.
                                       co_return finish->objectName() == "fail" ? makeError("server said no")
                                                                                : std::nullopt;
                                   });
    row->setTraffic(traffic, 360);
    auto* spinner = row->findChild<QWidget*>("trafficSpinner");
    auto* refresh = row->findChild<QWidget*>("trafficRefresh");
    EXPECT_TRUE(refresh->isVisibleTo(row));
    EXPECT_FALSE(spinner->isVisibleTo(row));

    // The tap lands on the expiry text rather than the icon, as the whole group is meant to react.
    pointer->click(globalCentre(child("trafficExpiry")));
    EXPECT_EQ(events, QStringList{"start group-1"});
    EXPECT_TRUE(spinner->isVisibleTo(row));
    EXPECT_FALSE(refresh->isVisibleTo(row));
    Themes::instance().setTheme("light", true);
    settle();
    test::saveScreenshot(row, "traffic_row_reloading_light");

    finish->setObjectName("ok");
    settle();
    EXPECT_EQ(events, (QStringList{"start group-1", "done group-1 ok"}));
    EXPECT_TRUE(refresh->isVisibleTo(row));

    // Emptied so that the next comparison sees the second reload alone.
    events.clear();
    pointer->click(globalCentre(refresh));
    // The task is already waiting when the click returns, so the rename can follow with no
    // settle() between.
    finish->setObjectName("fail");
    settle();
    EXPECT_EQ(events, (QStringList{"start group-1", "done group-1 server said no"}));
}

TEST_F(TrafficRowTest, WithoutAReloaderTheTapReportsAnError)
{
    row->setTraffic(traffic, 360);
    pointer->click(globalCentre(child("trafficExpiry")));
    // An assertion that stops the test, since events[1] below would be out of range on a shorter
    // list. Both ends are reported within the click, without a settle().
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events[1].startsWith("done group-1 reloadTraffic")) << events[1].toStdString();
}

TEST_F(TrafficRowTest, Grabs)
{
    auto* latency = new LatencyLabel;
    auto* failed = new LatencyLabel;
    auto* slow = new LatencyLabel;
    auto* line = new QWidget;
    auto* lineLayout = new QHBoxLayout(line);
    for (LatencyLabel* l : {latency, failed, slow})
        lineLayout->addWidget(l);
    lineLayout->addStretch(1);
    // finish() already ran in SetUp(), so this line and the second row come below the stretch, at
    // the foot of the page.
    host->add(line);
    // One label for each look: a good delay, the warning sign and a delay past 1500 in red.
    latency->setLatency(false, false, "312");
    failed->setLatency(false, false, "timeout");
    slow->setLatency(false, false, "1620");
    auto* over = host->add(new SubscriptionTrafficRow("group-2"));
    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        traffic.over_quota = false;
        traffic.expire = "2030-06-30";
        row->setTraffic(traffic, 368);
        // A copy, so the second row's values don't leak into the first row's traffic.
        SubscriptionTraffic overTraffic = traffic;
        overTraffic.over_quota = true;
        // 8.5 days from the fixed noon, well under 15, so both texts of this row are red while the
        // first row has neither.
        overTraffic.expire = "2030-03-10";
        over->setTraffic(overTraffic, 368);
        settle();
        // The picture isn't compared with a reference; only an empty result from saving it fails
        // the test.
        EXPECT_FALSE(
            test::saveScreenshot(navigator->window(), QStringLiteral("latency_and_traffic_%1").arg(theme))
                .isEmpty());
    }
}
