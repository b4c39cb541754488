// The multi-checkbox: the order of the reported indexes, rows limited by maxLines with the expand
// button as the way to the rest, its hand-over to the multi-select screen (a fake behind the route
// name here; the real screen is driven in the option-page kit's tests), and grabs.
#include <QCheckBox>

#include "kit_test_support.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "ui/glyph_button.h"
#include "ui/multi_checkbox.h"
#include "ui/multi_select_item.h"
#include "ui/ui_routes.h"

namespace {

// Stands in for the multi-select screen: keeps what it was handed.
class FakeSelectScreen : public LasyRenderingState {
public:
    explicit FakeSelectScreen(MultiSelectRequest request) : request(std::move(request)) {}
    MultiSelectRequest request;
    QList<MultiSelectScreenDateItem> items;

protected:
    void setupUi() override {}
    // The task is dropped, not awaited: a QCoro task starts at once and runs on by itself, so
    // `items` fills in later and a test has to settle before reading it.
    void initState() override { load(this); }
    void render() override {}

private:
    // Static and given a QPointer, so that when the load resumes after the screen is gone, the
    // check below finds null and the result is discarded.
    static QCoro::Task<void> load(QPointer<FakeSelectScreen> self)
    {
        auto items = co_await self->request.loadItems();
        if (self)
            self->items = items;
    }
};

// Six colours only. Tests with 7, 12 or 40 labels pass this list as it is, with fewer colours than
// labels; only Grabs repeats it to match.
const QList<QColor> kSeriesColors{QColor(0xFF2196F3), QColor(0xFF4CAF50), QColor(0xFFFF9800),
                                  QColor(0xFFE91E63), QColor(0xFF9C27B0), QColor(0xFF00BCD4)};

}  // namespace

class MultiCheckBoxTest : public KitTest {
protected:
    // The base SetUp runs first because the routes and the host used here belong to the fixture
    // below. The fake is registered under the real screen's route, so expanding the box opens it
    // with no change to the box.
    void SetUp() override
    {
        KitTest::SetUp();
        routes.add(UiRoutes::multiSelectScreen,
                   [](const MultiSelectRequest& request) { return new FakeSelectScreen(request); });
        box = host->add(new MultiCheckBox);
        host->finish();
        box->setOnChanged([this](const QList<int>& indexes) { reports.append(indexes); });
    }
    // Clicks through the window at the box's place on screen instead of calling the widget, so
    // layout and hit testing are covered too. A failed ASSERT in here ends only this helper; the
    // calling test is marked failed but runs on.
    void toggle(int index)
    {
        settle();  // laid out, as the user sees it
        QCheckBox* check = box->checkBox(index);
        ASSERT_NE(check, nullptr);
        ASSERT_FALSE(check->isHidden()) << "index " << index << " is not shown";
        pointer().click(globalCentre(check));
        settle();
    }
    // Answers null when the page on top is not the fake, so callers assert on it before use. The
    // settle after the click gives the fake time to load its items.
    FakeSelectScreen* expand()
    {
        pointer().click(globalCentre(box->expandButton()));
        settle();
        return dynamic_cast<FakeSelectScreen*>(navigator->currentPage());
    }
    Pointer pointer() const { return Pointer(navigator->window()); }

    MultiCheckBox* box = nullptr;
    QList<QList<int>> reports;
};

TEST_F(MultiCheckBoxTest, TogglesReportTheIndexesLargestFirst)
{
    box->setLabels({"a", "b", "c", "d", "e"}, kSeriesColors, {});
    settle();
    struct Step {
        int index;
        QList<int> reported;
    };
    // Each step names the index clicked and the whole selection expected after it. Clicking 3, 1,
    // 4 builds {4, 3, 1}; clicking 3 again takes it out and leaves {4, 1}. The last step empties
    // the selection, which must still be reported, as an empty list.
    const Step steps[] = {{3, {3}}, {1, {3, 1}}, {4, {4, 3, 1}}, {3, {4, 1}}, {4, {1}}, {1, {}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.index);
        const int before = int(reports.size());
        toggle(step.index);
        // One click makes exactly one report. This has to be an ASSERT, since last() below must
        // not be called on an empty list.
        ASSERT_EQ(reports.size(), before + 1);
        EXPECT_EQ(reports.last(), step.reported);
        EXPECT_EQ(box->selectedIndexes(), step.reported);
    }
}

TEST_F(MultiCheckBoxTest, SameLabelsKeepTheOwnSelectionOthersStartAgain)
{
    const QStringList labels{"Upload", "Download"};
    // The last argument is the selection to start from: 0 is ticked already, and the click on 1
    // adds to it, giving {1, 0}.
    box->setLabels(labels, kSeriesColors, {0});
    toggle(1);
    EXPECT_EQ(box->selectedIndexes(), (QList<int>{1, 0}));
    box->setLabels(labels, kSeriesColors, {});
    EXPECT_EQ(box->selectedIndexes(), (QList<int>{1, 0})) << "the owner's rebuild keeps the toggles";
    EXPECT_TRUE(box->checkBox(1)->isChecked());
    // New labels drop the old toggles and take the selection passed in. Index 1 still exists among
    // the three labels, so finding it unticked shows that it was really dropped.
    box->setLabels({"Direct", "Proxy", "Reject"}, kSeriesColors, {2});
    EXPECT_EQ(box->selectedIndexes(), (QList<int>{2}));
    EXPECT_TRUE(box->checkBox(2)->isChecked());
    EXPECT_FALSE(box->checkBox(1)->isChecked());
}

TEST_F(MultiCheckBoxTest, EmptyLabelsShowNothing)
{
    box->setLabels({}, {}, {});
    settle();
    EXPECT_EQ(box->height(), 0);
    EXPECT_TRUE(box->expandButton()->isHidden()) << "not even the expand button";
    EXPECT_EQ(box->sizeHint(), QSize(0, 0));
}

TEST_F(MultiCheckBoxTest, RowsAreLimitedAndTheExpandButtonReachesTheRest)
{
    struct Case {
        const char* what;
        int labels;
        int maxLines;
        bool allShown;
    };
    const Case cases[] = {
        {"few labels fit in one row", 2, 3, true},
        {"many labels are cut at three rows", 40, 3, false},
        {"one row only", 12, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList labels;
        for (int i = 0; i < c.labels; ++i)
            labels.append(QStringLiteral("Series %1").arg(i));
        // The same box serves all the cases, so each one also checks that going from 2 labels to
        // 40 and then to 12 leaves no stale rows behind.
        box->setLines(1, c.maxLines);
        box->setLabels(labels, kSeriesColors, {});
        settle();
        // Two booleans are compared, so a case fails both when labels are missing that should fit
        // and when all are shown where some should be cut.
        EXPECT_EQ(box->shownCount() == c.labels, c.allShown);
        EXPECT_LE(box->height(), c.maxLines * MultiCheckBox::kItemHeight);
        EXPECT_GE(box->height(), MultiCheckBox::kItemHeight) << "at least minLines";
        // The button is there even when every label fits, as in the first case; only an empty
        // label list hides it.
        ASSERT_FALSE(box->expandButton()->isHidden());
        EXPECT_TRUE(box->rect().contains(box->expandButton()->geometry())) << "the button is not cut off";
        for (int i = 0; i < box->shownCount(); ++i) {
            EXPECT_FALSE(box->checkBox(i)->geometry().intersects(box->expandButton()->geometry())) << i;
            EXPECT_TRUE(box->rect().contains(box->checkBox(i)->geometry())) << i;
        }
        // Labels past the limit keep their check boxes but must be hidden. With 2 labels both are
        // shown, so this loop does not run.
        for (int i = box->shownCount(); i < c.labels; ++i)
            EXPECT_TRUE(box->checkBox(i)->isHidden()) << i;
    }
}

TEST_F(MultiCheckBoxTest, RightToLeftTheLabelsStartAtTheRightAndStillToggle)
{
    box->setLines(1, 3);
    box->setLabels({"Upload", "Download", "Direct", "Proxy", "Reject", "DNS", "Rule set update"},
                   kSeriesColors, {});
    settle();
    // The direction changes after a left-to-right layout is done, so the box has to lay itself out
    // again for this alone.
    box->setLayoutDirection(Qt::RightToLeft);
    settle();
    QCheckBox* first = box->checkBox(0);
    QCheckBox* second = box->checkBox(1);
    EXPECT_EQ(first->geometry().right(), box->rect().right()) << "the first label starts the row";
    // Being on the same row is checked first; without it the comparison of x positions below would
    // say nothing about order.
    EXPECT_EQ(first->y(), second->y());
    EXPECT_LT(second->geometry().right(), first->x()) << "the next one stands to its left";
    const QRect last = box->checkBox(box->shownCount() - 1)->geometry();
    const QRect expand = box->expandButton()->geometry();
    EXPECT_TRUE(box->rect().contains(expand));
    // Two places are right for the button: on a row below the last label, or on the same row to
    // its left.
    EXPECT_TRUE(expand.top() > last.top() || expand.right() < last.left()) << "the expand button ends it";
    toggle(1);
    EXPECT_EQ(reports.last(), QList<int>{1}) << "a click lands on the box drawn under it";
    harness.grabBoth(QStringLiteral("multi_checkbox_rtl"));
    box->setLayoutDirection(Qt::LeftToRight);
    settle();
    EXPECT_EQ(box->checkBox(0)->x(), 0) << "and back";
}

TEST_F(MultiCheckBoxTest, ExpandHandsTheLabelsToTheMultiSelectScreen)
{
    box->setLabels({"Upload", "Download", "Direct", "Proxy"}, kSeriesColors, {});
    toggle(3);
    toggle(1);
    // Forgets the two reports made by the toggles, so whatever is counted below came from the
    // multi-select screen.
    reports.clear();

    auto* fake = expand();
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(navigator->routeNames().last(), "MultiSelectScreen");
    EXPECT_EQ(fake->request.title, "");
    EXPECT_EQ(*fake->request.selectedIds, (QStringList{"3", "1"})) << "in the widget's order";
    ASSERT_EQ(fake->items.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // An item's id is its label's index written as text, which is how the screen's answer
        // finds its way back to the labels.
        EXPECT_EQ(fake->items[i].id, QString::number(i));
        EXPECT_EQ(fake->items[i].name, box->labels()[i]);
        EXPECT_EQ(fake->items[i].color, kSeriesColors[i]);
    }

    // Back: nothing changes and nobody is told.
    fake->request.selectedIds->append(QStringLiteral("0"));
    // The "0" just added to the request's list must not leak into the box: leaving by back drops
    // it, and the selection stays {3, 1}.
    navigator->back();
    settle();
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(box->selectedIndexes(), (QList<int>{3, 1}));

    // Done: the screen's answer, in its order, unsorted; ids that name no label are dropped.
    fake = expand();
    // The first fake was closed by back, so this must be the newly opened one.
    ASSERT_NE(fake, nullptr);
    *fake->request.selectedIds = QStringList{"1", "0", "2", "9", "x"};
    navigator->close(fake, QVariant(*fake->request.selectedIds));
    settle();
    ASSERT_EQ(reports.size(), 1);
    // The answer replaces the selection instead of joining it: 3 was ticked and is missing from
    // the answer, so it goes. "9" lies past the four labels and "x" is no number, so both are
    // dropped. The order stays 1, 0, 2, where toggles would have given 2, 1, 0.
    EXPECT_EQ(reports[0], (QList<int>{1, 0, 2}));
    EXPECT_TRUE(box->checkBox(0)->isChecked());
    EXPECT_FALSE(box->checkBox(3)->isChecked());
}

// Makes pictures only and expects nothing of them itself. Twelve labels share six colours, so
// label 6 starts again with the first one.
TEST_F(MultiCheckBoxTest, Grabs)
{
    QStringList labels;
    for (const char* name : {"Upload", "Download", "Direct", "Proxy", "Reject", "DNS", "Rule set update",
                             "Latency test", "Speed test", "Backup", "Remote config", "WARP"})
        labels.append(QString::fromUtf8(name));
    QList<QColor> colors;
    for (int i = 0; i < labels.size(); ++i)
        colors.append(kSeriesColors[i % kSeriesColors.size()]);
    box->setLines(1, 3);
    box->setLabels(labels, colors, {0, 2, 5});
    settle();
    harness.grabBoth(QStringLiteral("multi_checkbox"));
}
