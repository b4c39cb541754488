// The editable grid: dragging cards to new places with the mouse, removing them with their badges,
// appending them, and the arrangement the home screen reads back.
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>

#include "kit_test_support.h"
#include "support/screenshot.h"
#include "ui/debouncer.h"
#include "ui/editable_grid.h"

using namespace std::chrono_literals;

namespace {

// The colour and height live in the style sheet, so a test reads the height back from the laid-out
// cell. The button is made without a parent; whoever receives the GridItem puts it in a cell.
QPushButton* card(const QString& name, int height, QColor color)
{
    // A button, so the test can tell that a card's own controls stay inert while the grid is arranged.
    auto* button = new QPushButton(name);
    // The name is how the tests identify a card: arrangement() lists these names, and findChild
    // looks up by them the cards that were added later and have no entry in the fixture's list.
    button->setObjectName(name);
    // The height goes through the button's own sheet: the app's sheet gives push buttons a minimum
    // height at each polish, which would undo setFixedHeight.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 12px; "
                       "font-weight: 600; padding: 0px; min-height: %2px; max-height: %2px; }")
            .arg(color.name())
            .arg(height));
    return button;
}

}  // namespace

// Calls the placement rule directly, without widgets, so every position can be worked out by hand
// from the card sizes and the gaps of 10.
TEST(SuperGridArrangeTest, EachCardTakesTheLowestLeftmostPlaceThatFits)
{
    struct Case {
        const char* name;
        double width;
        std::vector<QSizeF> sizes;
        std::vector<QPointF> places;
    };
    // In the first case the second card starts at 390 + 10 = 400, the full-width one must clear
    // the taller neighbour at 80 + 10 = 90, and the last follows at 90 + 50 + 10 = 150. In the
    // third, the 590 card closes off the space above it, so the 190 card goes to 600, not 400. The
    // edge cases end at 155 + 145.5 = 300.5, which fits in 300, and at 301.5, which does not.
    const Case cases[] = {
        {"the span grid's own example, in pixels",
         790,
         {{390, 50}, {390, 80}, {790, 50}, {390, 50}},
         {{0, 0}, {400, 0}, {0, 90}, {0, 150}}},
        {"three equal halves", 790, {{390, 60}, {390, 60}, {390, 60}}, {{0, 0}, {400, 0}, {0, 70}}},
        {"a card wider than the free part of a row goes to the next level where it fits",
         790,
         {{390, 40}, {590, 40}, {190, 40}},
         {{0, 0}, {0, 50}, {600, 0}}},
        {"a short card fills the gap beside a tall one",
         400,
         {{195, 100}, {195, 30}, {195, 30}, {400, 10}},
         {{0, 0}, {205, 0}, {205, 40}, {0, 110}}},
        {"less than a pixel past the edge still fits", 300, {{145, 20}, {145.5, 20}}, {{0, 0}, {155, 0}}},
        {"a card never starts where it sticks out a pixel or more",
         300,
         {{145, 20}, {146.5, 20}},
         {{0, 0}, {0, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The height is far more than any case stacks up to, so the width alone decides where a
        // card goes.
        const auto places = SuperGrid::arrange(QSizeF(c.width, 100000), 10, 10, c.sizes);
        // This has to stop the test on a mismatch, because the loop below indexes both lists with
        // one counter.
        ASSERT_EQ(places.size(), c.places.size());
        for (size_t i = 0; i < places.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(places[i].x(), c.places[i].x());
            EXPECT_DOUBLE_EQ(places[i].y(), c.places[i].y());
        }
    }
}

// The fixture below replaces the timings with short ones, so its tests would not notice a changed
// default; this one does.
TEST(SuperGridArrangeTest, DefaultTimings)
{
    const SuperGrid::Timings t;
    EXPECT_EQ(t.rest, 600ms);
    EXPECT_EQ(t.shift, 300ms);
    EXPECT_EQ(t.badge, 300ms);
    EXPECT_DOUBLE_EQ(t.landing.mass, 1);
    EXPECT_DOUBLE_EQ(t.landing.stiffness, 100);
    EXPECT_DOUBLE_EQ(t.landing.damping, 10);
}

// Shows three cards, each spanning two of four columns: cards 0 and 1 share the first row and card
// 2 starts the second. Each test drives the grid through real pointer events and then compares two
// views of it: order(), which already moves during a drag, and currentItems(), which changes only
// when something is committed.
class SuperGridTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        const QColor colors[] = {QColor(0x1E88E5), QColor(0x43A047), QColor(0xE53935), QColor(0x8E24AA)};
        QList<GridItem> items;
        for (int i = 0; i < 3; ++i) {
            cards.append(card(QStringLiteral("Card %1").arg(i), 70, colors[i]));
            QObject::connect(cards.last(), &QPushButton::clicked, [this] { ++cardClicks; });
            items.append({cards.last(), 2, 1});
        }
        grid = host->add(new SuperGrid(items, 4, 12, 12, [this] { ++changes; }));
        // Short waits, the same shapes: the timings are the grid's to choose, the rules are not.
        grid->setTimings({100ms, 50ms, 50ms, SpringDescription{1, 2500, 100}});
        host->finish();
        // The tests read cell positions and aim the pointer at them straight away, so the layout
        // must be finished before a test body runs.
        settle();
        pointer = std::make_unique<Pointer>(navigator->window());
    }
    // The index is the card's number at creation, not its present place, so cellOf(0) still
    // follows Card 0 after a reorder. It reads through a plain pointer and must not be used for a
    // card that has been removed.
    QWidget* cellOf(int i) const { return cards[i]->parentWidget(); }
    QPoint centreOfCell(int i) const { return globalCentre(cellOf(i)); }
    // Reads the committed list, not the order shown in mid-drag. An item whose child is null
    // appears as "(gone)", so a lost card shows up in the comparison.
    QStringList arrangement() const
    {
        QStringList names;
        for (const GridItem& item : grid->currentItems())
            names << (item.child ? item.child->objectName() : QStringLiteral("(gone)"));
        return names;
    }
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    void waitIdle()
    {
        ASSERT_TRUE(test::waitUntil([&] { return !grid->busy(); }));
    }
    // Waits until the cards have slid to their new places for `order`.
    void waitForOrder(QList<int> order)
    {
        // A matching order is not enough: cards may still be sliding, which would spoil position
        // checks, and a debounced call still pending could change the order right after the wait.
        ASSERT_TRUE(test::waitUntil([&] {
            return grid->order() == order && !grid->shifting() &&
                   !debouncer().isPending(Debouncer::handleWillTag);
        })) << "order stayed put";
    }

    QList<QPushButton*> cards;
    SuperGrid* grid = nullptr;
    int changes = 0;
    int cardClicks = 0;
    std::unique_ptr<Pointer> pointer;
};

TEST_F(SuperGridTest, RestingOverCardsReordersThemAndTheDropCommits)
{
    EXPECT_EQ(changes, 1) << "once at creation";
    EXPECT_EQ(arrangement(), (QStringList{"Card 0", "Card 1", "Card 2"}));
    const QPoint firstPlace = cellOf(0)->pos();
    const QPoint secondPlace = cellOf(1)->pos();
    const QPoint thirdPlace = cellOf(2)->pos();

    pointer->press(centreOfCell(0));
    EXPECT_EQ(pointer->grabber(), cellOf(0)) << "the cell takes the press, not the card's own button";
    pointer->moveTo(centreOfCell(2));
    ASSERT_TRUE(grid->dragging());
    // The order lists card numbers by place. Card 0 takes the last place, where it rested over
    // card 2, and the other two move up by one, giving 1, 2, 0.
    waitForOrder({1, 2, 0});
    EXPECT_EQ(cellOf(1)->pos(), firstPlace) << "the others made way";
    EXPECT_EQ(cellOf(2)->pos(), secondPlace);
    EXPECT_EQ(cellOf(0)->pos(), thirdPlace) << "the placeholder marks where the card will land";
    EXPECT_EQ(arrangement(), (QStringList{"Card 0", "Card 1", "Card 2"}))
        << "nothing is committed while dragging";

    // Resting over the card now shown first puts everything back.
    pointer->moveTo(centreOfCell(1));
    // The pointer aimed at where card 1 is now, the first place, so card 0 goes back there and the
    // list returns to 0, 1, 2.
    waitForOrder({0, 1, 2});
    EXPECT_EQ(cellOf(0)->pos(), firstPlace);
    pointer->release();
    waitIdle();
    EXPECT_EQ(arrangement(), (QStringList{"Card 0", "Card 1", "Card 2"}));
    // One call came from creation and one from this drop, even though the order ended as it began.
    EXPECT_EQ(changes, 2);

    // Once more, this time dropping after the first rest.
    pointer->press(centreOfCell(0));
    pointer->moveTo(centreOfCell(2));
    waitForOrder({1, 2, 0});
    pointer->release();
    // Checked before any waiting, since the landing is over once the grid is idle.
    EXPECT_TRUE(grid->dropping()) << "the card flies to its place";
    waitIdle();
    EXPECT_EQ(arrangement(), (QStringList{"Card 1", "Card 2", "Card 0"}));
    EXPECT_EQ(changes, 3);
    // The grid is laid out in the new order where the cards slid to.
    EXPECT_EQ(cellOf(1)->pos(), firstPlace);
    EXPECT_EQ(cellOf(0)->pos(), thirdPlace);
    EXPECT_EQ(cardClicks, 0) << "the cards' own buttons never reacted";
}

TEST_F(SuperGridTest, DroppingWithoutARestKeepsTheOrderWhereverItEnds)
{
    struct Case {
        const char* name;
        QPoint release;
    };
    // The points are worked out once, before the first drag. They stay right for all cases because
    // each drop must leave every card where it was.
    const Case cases[] = {
        {"on its own cell", centreOfCell(0) + QPoint(5, 5)},
        {"over another card, too soon to count", centreOfCell(1)},
        {"outside the grid", navigator->window()->mapToGlobal(QPoint(390, 690))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = changes;
        const QPoint place = cellOf(0)->pos();
        pointer->press(centreOfCell(0));
        pointer->moveTo(c.release);
        // The release follows the move at once, so the pointer has not rested long enough for a
        // reorder.
        pointer->release();
        waitIdle();
        EXPECT_EQ(arrangement(), (QStringList{"Card 0", "Card 1", "Card 2"}));
        EXPECT_EQ(changes, before + 1) << "still told, with an equal list";
        EXPECT_EQ(cellOf(0)->pos(), place) << "back in its own cell";
        // The floating copy is still found after the landing, so it is hidden and not deleted.
        EXPECT_FALSE(grid->findChild<QWidget*>("superGridDragCard")->isVisible());
    }
}

TEST_F(SuperGridTest, OnlyTheCardEnteredLastCounts)
{
    pointer->press(centreOfCell(0));
    pointer->moveTo(centreOfCell(2));
    pointer->moveTo(centreOfCell(1));  // within the rest: only this one counts
    // Had the first move counted, card 0 would have gone to the end, as 1, 2, 0. Taking card 1's
    // place gives 1, 0, 2.
    waitForOrder({1, 0, 2});
    EXPECT_EQ(grid->order(), (QList<int>{1, 0, 2}));
    pointer->release();
    waitIdle();
    EXPECT_EQ(arrangement(), (QStringList{"Card 1", "Card 0", "Card 2"}));
}

TEST_F(SuperGridTest, WhileDraggingTheCardShowsAPlaceholderAndNoBadge)
{
    for (QPushButton* c : cards)
        EXPECT_NE(grid->badgeFor(c), nullptr);
    pointer->press(centreOfCell(0));
    pointer->moveTo(centreOfCell(2));
    waitForOrder({1, 2, 0});
    EXPECT_EQ(grid->badgeFor(cards[0]), nullptr);
    EXPECT_NE(grid->badgeFor(cards[1]), nullptr);
    // The fading sits on the cell, not on the card's button, and must be gone again after the
    // landing.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cellOf(0)->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), SuperGrid::kPlaceholderOpacity);
    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        settle();
        test::saveScreenshot(navigator->window(), QStringLiteral("super_grid_dragging_%1").arg(theme));
    }
    pointer->release();
    waitIdle();
    EXPECT_EQ(cellOf(0)->graphicsEffect(), nullptr);
    for (QPushButton* c : cards)
        EXPECT_NE(grid->badgeFor(c), nullptr) << "badges back after landing";
}

TEST_F(SuperGridTest, BadgesRemoveTheirOwnCards)
{
    const QPoint secondPlace = cellOf(1)->pos();
    // Removing a card deletes its button. The guarded pointer turns null then, while the entry in
    // cards is left dangling and may only be used until the wait below.
    QPointer<QPushButton> second = cards[1];
    pointer->click(globalCentre(grid->badgeFor(cards[1])));
    EXPECT_EQ(grid->badgeFor(cards[1]), nullptr) << "the badge goes at once";
    waitIdle();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(arrangement(), (QStringList{"Card 0", "Card 2"}));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(cellOf(2)->pos(), secondPlace) << "the next card slid into the gap";

    // Two badges tapped in quick succession each remove their own card.
    grid->handleAdd({card("Card 3", 70, QColor(0x8E24AA)), 2, 1});
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(arrangement(), (QStringList{"Card 0", "Card 2", "Card 3"}));
    // The new button was handed straight to the grid and is not in cards, so it is looked up by
    // name.
    QPushButton* fourth = grid->findChild<QPushButton*>("Card 3");
    ASSERT_NE(fourth, nullptr);
    // The new cell needs its final place before the pointer can aim at its badge.
    settle();
    pointer->click(globalCentre(grid->badgeFor(cards[0])));
    // This click comes while the first removal is still running, so a removal must stick to its
    // card and not to an index that shifts.
    pointer->click(globalCentre(grid->badgeFor(fourth)));
    waitIdle();
    EXPECT_EQ(arrangement(), QStringList{"Card 2"});

    pointer->click(globalCentre(grid->badgeFor(cards[2])));
    waitIdle();
    EXPECT_TRUE(grid->currentItems().isEmpty());
    EXPECT_EQ(grid->length(), 0);
    // One at creation, one for the first removal, one for the added card and three for the last
    // removals make six.
    EXPECT_EQ(changes, 6);
}

TEST_F(SuperGridTest, AppendedCardsGoToTheEnd)
{
    grid->handleAdd({card("Wide", 50, QColor(0x00897B)), 4, 1});
    EXPECT_EQ(changes, 2);
    // The two fours are unrelated: length counts the cards, three plus the new one, and crossCount
    // is the four columns given at creation.
    EXPECT_EQ(grid->length(), 4);
    EXPECT_EQ(grid->crossCount(), 4);
    EXPECT_EQ(arrangement(), (QStringList{"Card 0", "Card 1", "Card 2", "Wide"}));
    settle();
    QWidget* wide = grid->findChild<QPushButton*>("Wide")->parentWidget();
    EXPECT_EQ(wide->width(), grid->width()) << "spans every column";
    // Card 2 leaves only two columns free in its row, so a card of four columns has to start below
    // it.
    EXPECT_GT(wide->y(), cellOf(2)->y());
}

TEST_F(SuperGridTest, Grabs)
{
    for (const char* theme : {"light", "dark"}) {
        Themes::instance().setTheme(theme, true);
        settle();
        // Checked under each theme, because switching polishes the buttons again and the app's
        // sheet could then win over the card's own height.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(cellOf(i)->height(), 70) << "card " << i << " keeps the height it asks for";
        EXPECT_FALSE(
            test::saveScreenshot(navigator->window(), QStringLiteral("super_grid_%1").arg(theme)).isEmpty());
    }
}
