// The segmented tab bar, driven with the mouse as a user would, in both text directions.
#include "ui/common_tab_bar.h"
#include "kit_test_support.h"
#include "support/screenshot.h"

namespace {

// The first string is the value the bar reports, the second the label it draws. The order gives
// the indices 0, 1 and 2 that the tests pass to segmentRect() and centreOf().
QList<CommonTabBar::Segment> threeSegments()
{
    return {{QStringLiteral("rule"), QStringLiteral("Rule")},
            {QStringLiteral("global"), QStringLiteral("Global")},
            {QStringLiteral("direct"), QStringLiteral("Direct")}};
}

}  // namespace

TEST(SpringAnimationTest, SpringsSettleAsTheirShapeSays)
{
    // Critically damped: never passes the end, at rest after about 412 ms.
    const SpringDescription thumb = CommonTabBar::kThumbSpring;
    EXPECT_NEAR(thumb.settleSeconds(), 0.412, 0.01);
    double highest = 0;
    // Steps of 5 ms over a full second, more than twice the settling time, so a late overshoot
    // would be caught as well.
    for (double t = 0; t < 1; t += 0.005)
        highest = std::max(highest, thumb.valueAt(t));
    EXPECT_LE(highest, 1.0 + 1e-6);
    // The landing spring of the editable grid overshoots a little before it settles.
    const SpringDescription landing{1, 100, 10};
    // Starts again from 0, so that the peak checked below belongs to this spring alone.
    highest = 0;
    for (double t = 0; t < 2; t += 0.005)
        highest = std::max(highest, landing.valueAt(t));
    EXPECT_GT(highest, 1.05);
    EXPECT_LT(highest, 1.25);
    // The settling time has to be the moment the value is within a thousandth of the end, for a
    // spring that overshoots too.
    EXPECT_NEAR(landing.valueAt(landing.settleSeconds()), 1, 0.001);
    EXPECT_DOUBLE_EQ(thumb.valueAt(0), 0);
}

TEST(CommonTabBarLayoutTest, SegmentsShareTheWidestContentPlusPadding)
{
    // Contents 40, 60 and 50 wide in 300 with no minimum: each 80 wide, the row 3 x 80 + 2.
    const double w = CommonTabBar::segmentWidth(3, 0, 300, 60);
    // The widest content, 60, plus 20 of padding. The two extra units in the row below are the
    // gaps between three segments.
    EXPECT_DOUBLE_EQ(w, 80);
    EXPECT_DOUBLE_EQ(3 * w + 2, 242);
    // The minimum of 302 less two gaps leaves 300, so 100 each, which beats the 80 the content
    // needs.
    EXPECT_DOUBLE_EQ(CommonTabBar::segmentWidth(3, 302, 400, 60), 100) << "a minimum width spreads them";
    // Two segments have one gap: (101 - 1) / 2 = 50, although the content alone asks for 200.
    EXPECT_DOUBLE_EQ(CommonTabBar::segmentWidth(2, 0, 101, 200), 50) << "never wider than the row allows";
}

// Shows a bar with its first segment selected and collects what it reports. The callback does not
// pass the choice back to the bar, so a test that needs the owner's answer calls
// setSelectedValue() itself.
class CommonTabBarTest : public KitTest {
protected:
    void SetUp() override
    {
        // The base goes first, since `host` is used straight after it.
        KitTest::SetUp();
        bar = host->add(new CommonTabBar(threeSegments()));
        bar->setObjectName("tabBar");
        bar->setFixedWidth(306);  // three segments of 100 and two gaps of 1 inside the 2 px padding
        bar->setSelectedValue(QVariant(QStringLiteral("rule")));
        // Set after the initial selection, so nothing from the set-up can land in `reported`.
        bar->onChanged = [this](const QVariant& v) { reported << v.toString(); };
        host->finish();
        settle();
        pointer = std::make_unique<Pointer>(navigator->window());
    }
    // A point of the bar, in global coordinates.
    QPoint at(double x) const { return bar->mapToGlobal(QPoint(int(x), bar->height() / 2)); }
    // Goes through segmentRect(), which follows the layout direction: index 0 is the left end in a
    // left-to-right layout and the right end in a right-to-left one.
    QPoint centreOf(int index) const { return bar->mapToGlobal(bar->segmentRect(index).center().toPoint()); }
    // Waits for the glide to end, then paints once so that currentThumbRect() is read after a
    // fresh paint. A failed wait marks the test as failed but leaves just this helper, so the
    // caller runs on.
    void waitForThumb()
    {
        ASSERT_TRUE(test::waitUntil([&] { return !bar->thumbAnimating(); }));
        bar->repaint();
    }

    CommonTabBar* bar = nullptr;
    QStringList reported;
    std::unique_ptr<Pointer> pointer;
};

TEST_F(CommonTabBarTest, PositionsMapToSegmentsInBothDirections)
{
    // `x` counts from the bar's left edge in both directions, while `ltr` and `rtl` are the values
    // expected there. Mirroring swaps the outer two and keeps the middle: 50 is "rule" one way and
    // "direct" the other. A point outside the bar counts as the nearest end.
    struct Case {
        const char* name;
        double x;
        const char* ltr;
        const char* rtl;
    };
    // Row from 2 to 304: segments at 2..102, 103..203, 204..304, one-wide gaps at 102..103 and 203..204.
    const Case cases[] = {
        {"left of the control", -40, "rule", "direct"},
        {"inside the first", 50, "rule", "direct"},
        {"the first's right edge", 102, "rule", "direct"},
        {"in the gap: the segment to its right", 102.5, "global", "global"},
        {"inside the middle", 150, "global", "global"},
        {"in the second gap", 203.5, "direct", "rule"},
        {"right of the control", 900, "direct", "rule"},
    };
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        bar->setLayoutDirection(direction);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (direction == Qt::RightToLeft ? " (rtl)" : " (ltr)"));
            EXPECT_EQ(bar->segmentForXPosition(c.x).toString(), direction == Qt::LeftToRight ? c.ltr : c.rtl);
        }
    }
}

TEST_F(CommonTabBarTest, TappingReportsTheSegmentTheSelectedOneIncluded)
{
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "rtl" : "ltr");
        bar->setLayoutDirection(direction);
        // Without this the second direction would find the first one's three reports in front of
        // its own.
        reported.clear();
        pointer->click(centreOf(1));
        pointer->click(centreOf(0));  // the selected one: still reported
        pointer->click(centreOf(2));
        // The same list holds for both directions, because the clicks go by segment index and not
        // by screen position.
        EXPECT_EQ(reported, (QStringList{"global", "rule", "direct"}));
        // The first segment is drawn at the right end in a right-to-left layout.
        EXPECT_EQ(bar->segmentRect(0).left() > bar->segmentRect(2).left(), direction == Qt::RightToLeft);
        EXPECT_EQ(bar->pressedValue(), std::nullopt);
    }
}

TEST_F(CommonTabBarTest, OwnerMovesTheThumbWhichGlidesToTheNewSegment)
{
    bar->repaint();
    // The optional can be read without a check here, since "rule" is one of the segments.
    const QRectF start = *bar->currentThumbRect();
    // The thumb is one unit wider than its segment on either side: segment 0 spans 2 to 102, the
    // thumb 1 to 103.
    EXPECT_EQ(start, bar->segmentRect(0).adjusted(-1, 0, 1, 0));
    bar->setSelectedValue(QVariant(QStringLiteral("direct")));
    EXPECT_TRUE(bar->thumbAnimating());
    // Each poll paints before it reads the rectangle. The thumb starts with its left edge at 1, so
    // this waits until it is past 21, while its resting place is 203.
    ASSERT_TRUE(test::waitUntil([&] {
        bar->repaint();
        return bar->currentThumbRect()->left() > start.left() + 20;
    }));
    EXPECT_LT(bar->currentThumbRect()->left(), bar->segmentRect(2).left() - 1) << "on its way, not there yet";
    waitForThumb();
    EXPECT_EQ(*bar->currentThumbRect(), bar->segmentRect(2).adjusted(-1, 0, 1, 0));

    // Absent, or a value that is not a segment: no thumb.
    for (std::optional<QVariant> none :
         {std::optional<QVariant>(), std::optional<QVariant>(QVariant("other"))}) {
        bar->setSelectedValue(none);
        bar->repaint();
        EXPECT_FALSE(bar->currentThumbRect().has_value());
    }
}

TEST_F(CommonTabBarTest, DraggingTheThumbReportsOnlyTheFinalSegmentOnce)
{
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "rtl" : "ltr");
        bar->setLayoutDirection(direction);
        // The previous direction ended on "direct". The thumb must be back and at rest on segment
        // 0 before the press, and the list is cleared last.
        bar->setSelectedValue(QVariant(QStringLiteral("rule")));
        waitForThumb();
        reported.clear();

        pointer->press(centreOf(0));
        ASSERT_TRUE(test::waitUntil([&] { return bar->thumbScale() < 0.951; })) << "the held thumb shrinks";
        pointer->moveTo(centreOf(1));
        // highlightedValue() is what the bar shows at the moment. It may run ahead of the owner's
        // selected value until the release.
        EXPECT_EQ(bar->highlightedValue(), QVariant("global")) << "the thumb follows segment by segment";
        pointer->moveTo(centreOf(2));
        EXPECT_EQ(bar->highlightedValue(), QVariant("direct"));
        EXPECT_TRUE(reported.isEmpty()) << "nothing while sliding";
        bar->setSelectedValue(QVariant(QStringLiteral("rule")));  // a redraw of the owner meanwhile
        EXPECT_EQ(bar->highlightedValue(), QVariant("direct")) << "a held thumb stays under the pointer";
        pointer->release();
        EXPECT_EQ(reported, QStringList{"direct"});
        // The owner accepts the choice, which keeps the thumb on segment 2, where the next press
        // has to catch it.
        bar->setSelectedValue(QVariant(QStringLiteral("direct")));
        ASSERT_TRUE(test::waitUntil([&] { return bar->thumbScale() > 0.999; })) << "it grows back";

        // Back and forth to where it started: nothing to report.
        reported.clear();
        pointer->press(centreOf(2));
        pointer->moveTo(centreOf(1));
        pointer->moveTo(centreOf(2));
        pointer->release();
        // A plain tap on the selected segment is reported, but a drag of the thumb that returns to
        // it is not.
        EXPECT_TRUE(reported.isEmpty());
    }
}

TEST_F(CommonTabBarTest, PressingAnotherSegmentDimsItAndSlidingFarAwayCancels)
{
    pointer->press(centreOf(1));
    EXPECT_EQ(bar->pressedValue(), QVariant("global"));
    // The text fades over time, so the test waits for the dimmed value of 0.2 instead of reading
    // it at once.
    ASSERT_TRUE(test::waitUntil([&] { return std::abs(bar->segmentOpacity(1) - 0.2) < 1e-6; }));
    EXPECT_DOUBLE_EQ(bar->segmentOpacity(0), 1) << "the thumb's own segment does not dim";
    EXPECT_DOUBLE_EQ(bar->thumbScale(), 1) << "only a press on the thumb shrinks it";
    test::saveScreenshot(bar, "tab_bar_pressed_light");

    // 60 px below the control is more than 50 away: the press is let go.
    pointer->moveTo(centreOf(1) + QPoint(30, bar->height() / 2 + 60));
    EXPECT_EQ(bar->pressedValue(), std::nullopt);
    pointer->release();
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(bar->highlightedValue(), QVariant("rule"));
    // Lets the fade back finish, so the next press starts from the resting state.
    ASSERT_TRUE(test::waitUntil([&] { return bar->segmentOpacity(1) > 0.999; }));

    // Within 50 px the press holds and the release picks the segment.
    pointer->press(centreOf(1));
    pointer->moveTo(centreOf(2) + QPoint(0, bar->height() / 2 + 30));
    // A press that began off the thumb moves along with the pointer, and the segment under it at
    // release is the one picked.
    EXPECT_EQ(bar->pressedValue(), QVariant("direct"));
    pointer->release();
    EXPECT_EQ(reported, QStringList{"direct"});
    EXPECT_EQ(bar->highlightedValue(), QVariant("direct"));
}

TEST_F(CommonTabBarTest, DisabledSegmentIgnoresTapsAndDrags)
{
    bar->setDisabledValues({QVariant(QStringLiteral("global"))});
    pointer->click(centreOf(1));
    EXPECT_TRUE(reported.isEmpty());

    // A drag that starts on it does nothing, wherever it goes.
    pointer->press(centreOf(1));
    pointer->moveTo(centreOf(2));
    pointer->release();
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(bar->highlightedValue(), QVariant("rule"));

    // The thumb slides over it without stopping there.
    pointer->press(centreOf(0));
    pointer->moveTo(centreOf(1));
    // While the pointer is over the disabled segment the thumb stays on the last enabled one.
    EXPECT_EQ(bar->highlightedValue(), QVariant("rule"));
    pointer->moveTo(centreOf(2));
    pointer->release();
    EXPECT_EQ(reported, QStringList{"direct"});

    // Its text is drawn in the disabled grey, lighter than an enabled segment's text on the light theme.
    bar->setSelectedValue(std::nullopt);
    bar->repaint();
    const QImage image = bar->grab().toImage();
    // Gives the grey value of the segment's darkest pixel, from 0 for black to 255 for white. On
    // the light theme that pixel belongs to the text. Widget coordinates serve as pixel
    // coordinates here, which holds at a device pixel ratio of 1.
    auto darkest = [&](int index) {
        const QRect segment = bar->segmentRect(index).toRect();
        int value = 255;
        for (int x = segment.left(); x < segment.right(); ++x) {
            for (int y = segment.top(); y < segment.bottom(); ++y)
                value = std::min(value, qGray(image.pixel(x, y)));
        }
        return value;
    };
    EXPECT_GT(darkest(1), darkest(2) + 40);
}

TEST_F(CommonTabBarTest, Grabs)
{
    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        // The colour is read from the current theme, so it has to be set again after each switch.
        bar->setThumbColor(Themes::instance().themeData().surfaceContainerLow);
        for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            bar->setLayoutDirection(direction);
            bar->setSelectedValue(QVariant(QStringLiteral("global")));
            waitForThumb();
            settle();
            const QString name =
                QStringLiteral("tab_bar_%1_%2").arg(direction == Qt::RightToLeft ? "rtl" : "ltr", theme);
            EXPECT_FALSE(test::saveScreenshot(navigator->window(), name).isEmpty());
        }
    }
}
