// The model/view reference: searching 50,000 rows by typing, the live column touching only its own
// cell, the empty state, and grabs in both themes.
#include <QListView>

#include "reference_list_screen.h"
#include "reference_row_delegate.h"
#include "support/screenshot.h"
#include "ui/text_field_ex.h"
#include "ui_fixture.h"

// Starts each test on a newly pushed list screen with all its rows loaded and its first render
// settled. The screen is opened by its route, so the registered factory and the row count handed
// to it are exercised too.
class ReferenceListScreenTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        navigator->push(ReferenceRoutes::referenceListScreen, ReferenceListScreen::kDefaultRows);
        screen = qobject_cast<ReferenceListScreen*>(navigator->currentPage());
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests may use
        // `screen` without checking it again.
        ASSERT_NE(screen, nullptr);
        settle();
    }

    // Replaces what the field holds by key presses, so one case does not add to the text of the
    // one before. With an empty text the Backspace alone does the work and brings all rows back.
    void type(const QString& text)
    {
        auto* field = screen->findChild<TextFieldEx*>("searchField");
        field->setFocus();
        field->selectAll();
        test::pressKey(field, Qt::Key_Backspace);
        test::typeText(field, text);
        settle();
    }

    // Builds a string list with one entry per shown row, which is why the cases compare names only
    // where a search has narrowed the list.
    QStringList shownNames() const
    {
        QStringList names;
        for (int row = 0; row < screen->model().rowCount(); ++row)
            names << screen->model().shownRow(row).name;
        return names;
    }

    QString label(const char* name) const { return screen->findChild<QLabel*>(name)->text(); }

    ReferenceListScreen* screen = nullptr;
};

TEST_F(ReferenceListScreenTest, TypingSearchesNamesAndAddressesIgnoringCase)
{
    EXPECT_EQ(screen->model().rowCount(), 50'000);
    EXPECT_EQ(label("countLabel"), "50000 / 50000");
    EXPECT_EQ(screen->findChild<TextFieldEx*>("searchField")->placeholderText(), "Search");

    struct Case {
        QString typed;
        QStringList expected;  // empty: only the count is checked
        int count;
    };
    // "node 4999" ignores case and matches 4999 itself plus 49990 to 49999, 1 + 10 = 11 rows.
    // "SRV12345.example" can only match an address, and the dot after the number keeps it to one
    // row.
    const std::vector<Case> cases{
        {"node 4999",
         {"Node 4999", "Node 49990", "Node 49991", "Node 49992", "Node 49993", "Node 49994", "Node 49995",
          "Node 49996", "Node 49997", "Node 49998", "Node 49999"},
         11},
        {"SRV12345.example", {"Node 12345"}, 1},
        {"  Node 50000  ", {"Node 50000"}, 1},  // the search ignores the blanks around it
        {"", {}, 50'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        type(c.typed);
        EXPECT_EQ(screen->model().rowCount(), c.count);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(shownNames(), c.expected);
        }
        // The label is written by render(), so this also proves that typing led to a render and
        // not just to a new filter.
        EXPECT_EQ(label("countLabel"), QStringLiteral("%1 / 50000").arg(c.count));
    }
}

TEST_F(ReferenceListScreenTest, NoMatchShowsTheEmptyTextInsteadOfTheList)
{
    type("no such node");
    EXPECT_EQ(screen->model().rowCount(), 0);
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents, so
    // the check does not depend on the window being on screen.
    EXPECT_TRUE(screen->findChild<QListView*>("rowList")->isHidden());
    EXPECT_FALSE(screen->findChild<QLabel*>("emptyLabel")->isHidden());
    EXPECT_EQ(label("emptyLabel"), "None");

    // From no match straight to many: 7, 70 to 79, 700 to 799 and 7000 to 7999 give 1,111 rows, so
    // the list has to come back and the label has to go.
    type("Node 7");
    EXPECT_FALSE(screen->findChild<QListView*>("rowList")->isHidden());
    EXPECT_TRUE(screen->findChild<QLabel*>("emptyLabel")->isHidden());
}

TEST_F(ReferenceListScreenTest, LiveValuesTouchOnlyTheirOwnShownCell)
{
    ReferenceListModel& model = screen->model();
    QList<std::pair<QModelIndex, QModelIndex>> changed;
    int resets = 0;
    int layouts = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, screen,
                     [&changed](const QModelIndex& from, const QModelIndex& to) {
                         changed.append({from, to});
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, screen, [&resets] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, screen, [&layouts] { ++layouts; });

    ASSERT_TRUE(model.setLatency(3, 420));
    ASSERT_EQ(changed.size(), 1);
    // Ids start at 1 and no search is set, so id 3 is expected at row 2.
    const QModelIndex cell = changed.first().first;
    EXPECT_EQ(cell.row(), 2);
    EXPECT_EQ(changed.first().second, cell) << "one cell, not a range";
    EXPECT_EQ(model.data(cell, ReferenceListModel::LatencyRole).toInt(), 420);

    EXPECT_TRUE(model.setLatency(3, 420));
    EXPECT_EQ(changed.size(), 1) << "the same value again tells nobody";
    EXPECT_FALSE(model.setLatency(999'999, 10)) << "no such row";

    // A row the search hides keeps its new value for when it shows again.
    type("Node 1");
    changed.clear();
    // Neither "Node 2" nor its address contains "Node 1", so the row is hidden: the write succeeds
    // because the row exists, but no dataChanged may follow.
    ASSERT_TRUE(model.setLatency(2, 1600));
    EXPECT_TRUE(changed.isEmpty());
    type("");
    changed.clear();
    // With the search gone, position 1 is id 2 again and must hold the value written while it was
    // hidden.
    EXPECT_EQ(model.data(model.index(1), ReferenceListModel::LatencyRole).toInt(), 1600);

    // A poll writes the rows in sight and nothing else; the list is never reset by it.
    resets = 0;
    screen->pollLatencies();
    EXPECT_FALSE(changed.isEmpty());
    for (const auto& [from, to] : changed) {
        // 700 / 52 + 1 is 14, so only rows 0 to 13 pass. This counts on the list standing at its
        // top after the search was cleared.
        EXPECT_LT(from.row(), 700 / ReferenceRowDelegate::kRowHeight + 1) << "only rows in sight";
        EXPECT_EQ(from, to);
    }
    EXPECT_EQ(resets, 0);
    // Unlike `resets`, this counter was not set back before the poll, so it also covers the two
    // searches above: they must not announce a layout change either.
    EXPECT_EQ(layouts, 0);
}

TEST_F(ReferenceListScreenTest, LatencyColoursFollowTheirMeaning)
{
    const QPalette palette = screen->palette();
    struct Case {
        int latency;
        QString text;
        QColor color;
    };
    // The values sit on both sides of each step: 799 is the last green and 800 the first in the
    // text colour, 1499 the last of those and 1500 the first in BrightText. 0 must give no text
    // and must not count as fast.
    for (const auto& c :
         {Case{0, "", palette.color(QPalette::Text)}, Case{799, "799 ms", QColor(Themes::checkGreen)},
          Case{800, "800 ms", palette.color(QPalette::Text)},
          Case{1499, "1499 ms", palette.color(QPalette::Text)},
          Case{1500, "1500 ms", palette.color(QPalette::BrightText)}}) {
        SCOPED_TRACE(c.latency);
        EXPECT_EQ(ReferenceRowDelegate::latencyText(c.latency), c.text);
        EXPECT_EQ(ReferenceRowDelegate::latencyColor(c.latency, palette), c.color);
    }
}

TEST_F(ReferenceListScreenTest, GrabsInBothThemes)
{
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        Themes::instance().setTheme(theme, true);
        // The round before ends on a search without matches, so the field is cleared first;
        // otherwise the poll would find no rows to give values to.
        type("");
        screen->pollLatencies();
        settle();
        // The theme is part of the file name, so the second round does not overwrite the pictures
        // of the first. The check is that a picture was saved, not how it looks.
        EXPECT_FALSE(test::saveScreenshot(navigator->window(), QStringLiteral("reference_list_%1").arg(theme))
                         .isEmpty());
        type("node 4999");
        EXPECT_FALSE(
            test::saveScreenshot(navigator->window(), QStringLiteral("reference_list_search_%1").arg(theme))
                .isEmpty());
        type("no such node");
        EXPECT_FALSE(
            test::saveScreenshot(navigator->window(), QStringLiteral("reference_list_empty_%1").arg(theme))
                .isEmpty());
    }
}
