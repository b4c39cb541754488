// The span grid: where cards go, how the layout follows its children, and clipping.
#include <QLabel>
#include <QPainter>

#include "kit_test_support.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "ui/span_grid_layout.h"

namespace {

using Children = std::vector<std::pair<int, double>>;

// A card of a fixed height in a solid colour, so grabs and pixel checks show where it is.
QLabel* gridCard(const QString& text, int height, QColor color)
{
    // Object name and text are the same, so a card can be found by the letter it shows. The label
    // has no parent yet; the caller must place it in a grid.
    auto* label = new QLabel(text);
    label->setObjectName(text);
    label->setFixedHeight(height);
    label->setAlignment(Qt::AlignCenter);
    // A plain label leaves its background unpainted. With auto-fill on, the palette's Window
    // colour covers the whole card, which the pixel checks rely on.
    label->setAutoFillBackground(true);
    QPalette p = label->palette();
    p.setColor(QPalette::Window, color);
    p.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(p);
    return label;
}

}  // namespace

TEST(SpanGridOriginTest, LowestFreeRunOfColumnsLeftmostAmongLevelOnes)
{
    struct Case {
        const char* name;
        std::vector<double> bottoms;
        int span;
        std::pair<int, double> origin;
    };
    // A run of columns starts at the highest bottom it covers. With bottoms {0, 5, 0, 0} and span
    // 2 the runs start at 5, 5 and 0, so the third wins. Runs no more than one pixel apart are
    // level and the leftmost is taken, even when it is slightly lower on the page: {11, 10, 30}
    // gives column 0 at y 11, not column 1 at y 10.
    const Case cases[] = {
        {"a free column beside a filled one", {5, 0, 0}, 1, {1, 0}},
        {"two columns need the higher bottom", {0, 10}, 2, {0, 10}},
        {"a low run further right beats a high one", {0, 5, 0, 0}, 2, {2, 0}},
        {"level columns: the leftmost wins", {20, 20, 20}, 1, {0, 20}},
        {"less than one pixel apart counts as level", {10.5, 10, 30}, 2, {0, 10.5}},
        {"exactly one pixel apart still counts as level", {11, 10, 30}, 1, {0, 11}},
        {"one and a half pixels apart is not level", {11.5, 10, 30}, 1, {1, 10}},
        {"the whole width", {3, 7, 1, 2}, 4, {0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto origin = RenderGrid::getOrigin(c.bottoms, c.span);
        EXPECT_EQ(origin.first, c.origin.first);
        EXPECT_DOUBLE_EQ(origin.second, c.origin.second);
    }
}

TEST(SpanGridPackingTest, CardsPackLikeBricks)
{
    struct Case {
        const char* name;
        int columns;
        double spacing;
        double width;
        Children children;
        std::vector<std::pair<double, double>> positions;  // (x, y) per child
        double height;
    };
    // In the first case a column is (790 - 7 * 10) / 8 = 90 wide, so a span of 4 takes 4 * 90 + 3
    // * 10 = 390 and the second card starts at 400. The taller card ends at 80, the full row
    // starts at 90, and the last half starts at 90 + 50 + 10 = 150 and ends at 200. The height is
    // the lowest bottom without its trailing spacing, which is why an empty grid gives 0 - 10 =
    // -10.
    const Case cases[] = {
        {"two halves, a full row below the taller one, then a half",
         8,
         10,
         790,
         {{4, 50}, {4, 80}, {8, 50}, {4, 50}},
         {{0, 0}, {400, 0}, {0, 90}, {0, 150}},
         200},
        {"a span wider than the grid takes every column", 2, 10, 390, {{5, 40}}, {{0, 0}}, 40},
        {"a short card fills the gap beside a tall one",
         2,
         10,
         390,
         {{1, 100}, {1, 30}, {1, 30}},
         {{0, 0}, {200, 0}, {200, 40}},
         100},
        {"one column stacks", 1, 8, 100, {{1, 10}, {1, 20}}, {{0, 0}, {0, 18}}, 38},
        {"an empty grid", 4, 10, 300, {}, {}, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridPacking packing =
            RenderGrid::computeLayout(c.columns, c.spacing, c.spacing, c.width, c.children);
        // Stops the case here on a mismatch, because the loop below indexes both lists.
        ASSERT_EQ(packing.placements.size(), c.positions.size());
        for (size_t i = 0; i < c.positions.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(packing.placements[i].x, c.positions[i].first);
            EXPECT_DOUBLE_EQ(packing.placements[i].y, c.positions[i].second);
            // Every card ends one spacing before the next column starts, the last at the right edge.
            const double right = packing.placements[i].x + packing.placements[i].width;
            // The small tolerance absorbs rounding when the column width is not a whole number.
            EXPECT_LE(right, c.width + 1e-9);
        }
        EXPECT_DOUBLE_EQ(packing.naturalHeight, c.height);
    }
    // Checks with equality what the loop checks only as a bound: the last card touches the right
    // edge and the gap between the halves is exactly one spacing.
    const GridPacking full = RenderGrid::computeLayout(8, 10, 10, 790, {{4, 50}, {4, 80}});
    EXPECT_DOUBLE_EQ(full.placements[1].x + full.placements[1].width, 790);
    EXPECT_DOUBLE_EQ(full.placements[1].x - (full.placements[0].x + full.placements[0].width), 10);
}

TEST(SpanGridParentDataTest, TextForm)
{
    EXPECT_EQ((GridParentData{4, 1.5, {}}).toString(), "crossAxisCellCount=4; mainAxisCellCount=1.5;");
    EXPECT_EQ((GridParentData{std::nullopt, std::nullopt, {}}).toString(),
              "crossAxisCellCount=null; mainAxisCellCount=null;");
}

// Fixture with an eight-column grid, 10 pixel spacings and four cards. SetUp leaves the grid
// without a parent, so each test has to put it somewhere, through place() or by itself, before it
// looks at geometry or paint.
class SpanGridWidgetTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        grid = new Grid(8, 10, 10);
        grid->setObjectName("grid");
        a = gridCard("A", 50, QColor(0x2196F3));
        b = gridCard("B", 80, QColor(0x43A047));
        c = gridCard("C", 50, QColor(0xE53935));
        d = gridCard("D", 50, QColor(0x8E24AA));
        // At width 790 these spans give the same picture as the first packing case: A and B side
        // by side, C below B across the full width, D below C. The cards keep their fixed heights
        // whatever the third argument says; B has 1.5 there and is still 80 tall.
        grid->grid()->addWidget(a, 4, 1);
        grid->grid()->addWidget(b, 4, 1.5);
        grid->grid()->addWidget(c, 8, 1);
        grid->grid()->addWidget(d, 4);
        grid->installEventFilter(&counter);
    }
    void TearDown() override
    {
        // The filter comes off before the base class clears up, while the grid pointer can still
        // be used.
        grid->removeEventFilter(&counter);
        KitTest::TearDown();
    }
    // Layout requests the grid received while the posted events were delivered.
    int drainPostedAndCount()
    {
        // Layout requests are posted, not sent, so they have to be delivered before the counter
        // means anything. Reading also sets it back to zero, so each call reports just what came
        // since the one before.
        settle();
        return std::exchange(counter.count, 0);
    }
    struct LayoutRequestCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::LayoutRequest)
                ++count;
            // Returning false lets the request travel on to the grid, so counting does not stop
            // the layout from working.
            return false;
        }
    } counter;
    void place(int width, int height)
    {
        // setParent() hides a widget, so show() has to come after it. activate() then lays the
        // cards out at once rather than when the next posted request arrives.
        grid->setParent(host);
        grid->setGeometry(0, 0, width, height);
        grid->show();
        grid->grid()->activate();
    }
    Grid* grid = nullptr;
    QLabel *a, *b, *c, *d;
};

TEST_F(SpanGridWidgetTest, ChildrenSitWhereThePackingPutsThemAndFollowTheirHeights)
{
    // The grid gets exactly its natural height, 200, so nothing may be reported as overflowing.
    place(790, grid->heightForWidth(790));
    EXPECT_EQ(grid->heightForWidth(790), 200);
    EXPECT_EQ(a->geometry(), QRect(0, 0, 390, 50));
    EXPECT_EQ(b->geometry(), QRect(400, 0, 390, 80));
    EXPECT_EQ(c->geometry(), QRect(0, 90, 790, 50));
    EXPECT_EQ(d->geometry(), QRect(0, 150, 390, 50));
    EXPECT_FALSE(grid->grid()->gridOverflow());

    // A card that grows taller pushes down every card below it in its columns.
    a->setFixedHeight(120);
    // Delivers the request posted by the height change before the layout is asked to place the
    // cards again. A now ends at 120, so C moves to 120 + 10 = 130 and D to 130 + 50 + 10 = 190,
    // while B stays at the top.
    settle();
    grid->grid()->activate();
    EXPECT_EQ(c->geometry().topLeft(), QPoint(0, 130));
    EXPECT_EQ(d->geometry().topLeft(), QPoint(0, 190));
    EXPECT_EQ(b->geometry().topLeft(), QPoint(400, 0));

    // A wider span moves the card to where it fits.
    ASSERT_TRUE(grid->grid()->setCrossAxisCellCount(d, 8));
    // There is no settle() this time: the setter itself must have marked the layout as out of date
    // for activate() to move anything.
    grid->grid()->activate();
    EXPECT_EQ(d->geometry(), QRect(0, 190, 790, 50));
    EXPECT_EQ(grid->grid()->parentData(d)->crossAxisCellCount, 8);
    // The new label has the grid as its parent widget but was never added to the layout. Being a
    // child widget is not enough for the setter to accept it.
    EXPECT_FALSE(grid->grid()->setCrossAxisCellCount(new QLabel(grid), 2)) << "not a child of the grid";
}

TEST_F(SpanGridWidgetTest, SettersRelayoutOnlyOnChange)
{
    place(790, 200);
    drainPostedAndCount();
    struct Case {
        const char* name;
        std::function<void()> change;
        bool relayout;
    };
    // The cases share one grid, so their order matters: the unchanged values must be tried while
    // the grid still has those from SetUp. NaN compares unequal to every number, so it counts as a
    // change, and the layout has to get through a pass with it.
    const Case cases[] = {
        {"same column count", [&] { grid->grid()->setCrossAxisCount(8); }, false},
        {"same main spacing", [&] { grid->grid()->setMainAxisSpacing(10); }, false},
        {"same cross spacing", [&] { grid->grid()->setCrossAxisSpacing(10); }, false},
        {"same span", [&] { grid->grid()->setCrossAxisCellCount(a, 4); }, false},
        {"new column count", [&] { grid->grid()->setCrossAxisCount(4); }, true},
        {"new main spacing", [&] { grid->grid()->setMainAxisSpacing(6); }, true},
        {"not-a-number spacing", [&] { grid->grid()->setCrossAxisSpacing(std::nan("")); }, true},
        {"new span", [&] { grid->grid()->setCrossAxisCellCount(a, 2); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainPostedAndCount();
        c.change();
        // Compared with zero only, because Qt may merge several posted layout requests into one.
        EXPECT_EQ(drainPostedAndCount() > 0, c.relayout);
    }
}

TEST_F(SpanGridWidgetTest, TooLittleHeightCutsTheCardsOffAtTheGridsEdge)
{
    auto* frame = new QWidget;
    frame->setObjectName("frame");
    // The frame is 40 pixels taller than the grid, leaving a yellow strip where a card that is not
    // clipped would show.
    frame->setFixedSize(790, 160);
    frame->setAutoFillBackground(true);
    QPalette p = frame->palette();
    p.setColor(QPalette::Window, Qt::yellow);
    frame->setPalette(p);
    host->add(frame);
    grid->setParent(frame);
    grid->setGeometry(0, 0, 790, 120);
    grid->show();
    grid->grid()->activate();
    EXPECT_TRUE(grid->grid()->gridOverflow());
    EXPECT_EQ(c->geometry().top(), 90) << "the card keeps its place; only its paint is cut";
    // C covers y 90 to 140 and the grid ends at 120, so both sampled points lie within the card's
    // own geometry and only the second lies outside the grid. At x 20 they are also well away from
    // the centred letter.
    const QImage image = frame->grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 110), QColor(0xE53935)) << "inside the grid: the card";
    EXPECT_EQ(image.pixelColor(20, 130), QColor(Qt::yellow)) << "below the grid: nothing of the card";
}

TEST_F(SpanGridWidgetTest, Grabs)
{
    host->add(grid);
    host->finish();
    // Here a column is (368 - 70) / 8 = 37.25 wide, so this also shows the grid with columns that
    // are not whole pixels.
    grid->setFixedWidth(368);
    harness.grabBoth(QStringLiteral("span_grid"));
}
