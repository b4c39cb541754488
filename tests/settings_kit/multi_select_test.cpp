// The multi-select screen: search as the user types (case, regular expressions, plain text, the cap),
// ticks that edit the caller's list while a search is on, done and back, items that arrive after
// typing, and grabs; the multi-checkbox opening the real screen.
#include <qcoro/qcorosignal.h>
#include <QCheckBox>

#include "editor_kit_fixture.h"
#include "settings_kit/multi_select_screen.h"
#include "settings_kit/settings_kit_routes.h"
#include "ui/glyph_button.h"
#include "ui/multi_checkbox.h"

namespace {

// The row numbers used by the tests follow this order: quic is row 2 and dns row 5 while no search
// is on. "udp" is the id of one item and part of the name of another, and two names hold
// characters that mean something in a regular expression.
QList<MultiSelectScreenDateItem> protocolItems()
{
    return {
        {"tcp", "TCP", std::nullopt},
        {"udp", "UDP", std::nullopt},
        {"quic", "QUIC over udp", QColor(0xFF2196F3)},
        {"cpp", "c++ service", std::nullopt},
        {"bracket", "[legacy]", QColor(0xFFE91E63)},
        {"dns", "DNS", std::nullopt},
    };
}

// Finishes without suspending, so the items are there as soon as the loader is called.
QCoro::Task<QList<MultiSelectScreenDateItem>> itemsNow(QList<MultiSelectScreenDateItem> items)
{
    co_return items;
}

// Suspends until the gate's `opened` signal. The arguments are taken by value because the
// coroutine reads `items` after the wait, when the caller's copies may be gone; a gate that no
// longer exists means no wait at all.
QCoro::Task<QList<MultiSelectScreenDateItem>> itemsWhenOpen(QPointer<ProviderGate> gate,
                                                            QList<MultiSelectScreenDateItem> items)
{
    if (gate)
        co_await qCoro(gate.data(), &ProviderGate::opened);
    co_return items;
}

}  // namespace

class MultiSelectTest : public EditorKitTest {
protected:
    // The caller keeps a pointer to the same `chosen` list that the screen gets, so a test can
    // read each tick from its own list without asking the screen.
    std::shared_ptr<PushOutcome> openSelect(std::shared_ptr<QStringList> chosen,
                                            MultiSelectScreen::Loader loader = {})
    {
        if (!loader)
            loader = [] { return itemsNow(protocolItems()); };
        return track(MultiSelectScreen::open(root->context(), QStringLiteral("Protocols"), loader, chosen));
    }
    // Null when the page on top is of another kind, so the helpers below work only while the
    // select screen is on top.
    MultiSelectScreen* screen() const { return qobject_cast<MultiSelectScreen*>(navigator->currentPage()); }
    MultiSelectListView* list() const { return inTop<MultiSelectListView>(QStringLiteral("itemList")); }
    QStringList shownIds() const
    {
        QStringList ids;
        auto& model = screen()->model();
        for (int row = 0; row < model.rowCount(); ++row)
            ids.append(model.shownItem(row).id);
        return ids;
    }
    // Goes through key events as a user would: the old text is selected and deleted first, so an
    // empty `text` just clears the field. The ASSERT leaves only this helper; the calling test
    // runs on.
    void typeSearch(const QString& text)
    {
        auto* field = inTop<QLineEdit>(QStringLiteral("searchField"));
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        test::pressKey(field, Qt::Key_Backspace);
        test::typeText(field, text);
        settle();
    }
    // `row` counts the rows shown now, so under a search it differs from the item's place in the
    // whole list.
    void tick(int row)
    {
        test::click(list()->viewport(), list()->checkPoint(row));
        settle();
    }
};

TEST_F(MultiSelectTest, SearchFollowsTheTypedKeyword)
{
    struct Case {
        const char* typed;
        QStringList shown;
    };
    const Case cases[] = {
        {"TC", {"tcp"}},              // case is ignored on both sides
        {"udp", {"udp", "quic"}},     // the name counts as well as the id
        {"^u", {"udp"}},              // a valid expression is used as one
        {"dns|tcp", {"tcp", "dns"}},  // in the order of the items
        {"++", {"cpp"}},              // not an expression: plain text
        {"[leg", {"bracket"}},        // not an expression: plain text
        {"s.rv", {"cpp"}},            // an expression: the dot stands for any character
        {"zzz", {}},
        {"", {"tcp", "udp", "quic", "cpp", "bracket", "dns"}},
    };
    // One screen serves all cases, so each keyword also has to undo the one before it; the last,
    // empty one must bring back all six items after "zzz" hid them.
    openSelect(std::make_shared<QStringList>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        typeSearch(QString::fromUtf8(c.typed));
        EXPECT_EQ(shownIds(), c.shown);
        EXPECT_EQ(!inTop<QWidget>(QStringLiteral("clearButton"))->isHidden(), *c.typed != '\0')
            << "the clear button shows only with a keyword";
    }
}

TEST_F(MultiSelectTest, KeywordsAreCut)
{
    // Forty characters over the cap, so this name is still longer than the cut keyword and can
    // contain it.
    const QString tooLong = QString(MultiSelectItemModel::kMaxSearchLength + 40, QLatin1Char('a'));
    MultiSelectItemModel model;
    model.setItems({{"long", tooLong, std::nullopt}, {"short", "a", std::nullopt}});
    // The added "b" is past the cap. Uncut, the keyword would match nothing, as no name holds a
    // "b"; cut, it is a run of "a" found in the long name and too long for the short one.
    model.setSearch(tooLong + QStringLiteral("b"));
    EXPECT_EQ(model.search().size(), MultiSelectItemModel::kMaxSearchLength);
    ASSERT_EQ(model.rowCount(), 1) << "the cut keyword still finds what it starts with";
    EXPECT_EQ(model.shownItem(0).id, "long");

    openSelect(std::make_shared<QStringList>());
    auto* field = inTop<QLineEdit>(QStringLiteral("searchField"));
    EXPECT_EQ(field->maxLength(), MultiSelectItemModel::kMaxSearchLength) << "the field stops there too";
}

TEST_F(MultiSelectTest, TicksEditTheCallersListAndDoneAnswersIt)
{
    auto chosen = std::make_shared<QStringList>(QStringList{"dns"});
    auto outcome = openSelect(chosen);
    EXPECT_EQ(topName(), "MultiSelectScreen");
    typeSearch(QStringLiteral("udp"));
    ASSERT_EQ(shownIds(), (QStringList{"udp", "quic"}));
    // Row 1 of the filtered rows is quic, while row 1 of the whole list is udp. A tick that mixed
    // up the two would add the wrong id here.
    tick(1);
    EXPECT_EQ(*chosen, (QStringList{"dns", "quic"}));
    EXPECT_EQ(shownIds(), (QStringList{"udp", "quic"})) << "ticking keeps the search";
    EXPECT_TRUE(screen()->model().index(1).data(MultiSelectItemModel::CheckedRole).toBool());

    // A tap on the row outside the checkbox does nothing.
    test::click(list()->viewport(), list()->namePoint(0));
    settle();
    EXPECT_EQ(*chosen, (QStringList{"dns", "quic"}));

    // Clearing shows everything again; unticking removes the id.
    test::click(inTop<QWidget>(QStringLiteral("clearButton")));
    settle();
    EXPECT_EQ(shownIds().size(), 6);
    EXPECT_EQ(inTop<QLineEdit>(QStringLiteral("searchField"))->text(), "");
    // With the search gone, row 5 is dns, which was chosen from the start, so this tick takes it
    // out and leaves quic alone.
    tick(5);
    EXPECT_EQ(*chosen, (QStringList{"quic"}));
    // Adds tcp behind quic: the list keeps the order of ticking, not that of the items.
    tick(0);
    harness.grabBoth(QStringLiteral("multi_select"));
    // "u" matches udp and quic only, so tcp is chosen but hidden when done is tapped below.
    typeSearch(QStringLiteral("u"));
    harness.grabBoth(QStringLiteral("multi_select_search"));

    tapHeaderButton(QStringLiteral("doneButton"));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->result.has_value());
    EXPECT_EQ(outcome->result->toStringList(), (QStringList{"quic", "tcp"}))
        << "done answers every chosen id, shown or not";
    EXPECT_EQ(*chosen, (QStringList{"quic", "tcp"}));
}

TEST_F(MultiSelectTest, BackAnswersNothingButKeepsTheTicks)
{
    auto chosen = std::make_shared<QStringList>();
    auto outcome = openSelect(chosen);
    tick(2);
    // Space on the current row ticks it too.
    list()->setFocus();
    // Space acts on the current row, so the index is set first. Row 0 is tcp, which lands behind
    // the quic ticked above.
    list()->setCurrentIndex(screen()->model().index(0));
    test::pressKey(list(), Qt::Key_Space);
    settle();
    back();
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->result.has_value());
    // The ticks went straight into the caller's list, so leaving without an answer does not roll
    // them back.
    EXPECT_EQ(*chosen, (QStringList{"quic", "tcp"}));
}

TEST_F(MultiSelectTest, TextTypedBeforeTheItemsComeDoesNotFilterThem)
{
    ProviderGate gate;
    // The lambda only passes its captured gate on as an argument. The coroutine then holds its own
    // copy and does not depend on the lambda while it waits.
    openSelect(std::make_shared<QStringList>(),
               [gate = QPointer<ProviderGate>(&gate)] { return itemsWhenOpen(gate, protocolItems()); });
    EXPECT_FALSE(screen()->loaded());
    typeSearch(QStringLiteral("tcp"));
    EXPECT_TRUE(shownIds().isEmpty());
    gate.open();
    settle();
    ASSERT_TRUE(screen()->loaded());
    // The field still holds "tcp" at this point; a filter applied on arrival would leave one row.
    EXPECT_EQ(shownIds().size(), 6) << "the arrival shows all items";
    typeSearch(QStringLiteral("dns"));
    EXPECT_EQ(shownIds(), (QStringList{"dns"})) << "the next change filters again";
}

TEST_F(MultiSelectTest, MultiCheckBoxOpensTheScreenByName)
{
    // The box finds the screen by its route name, so the routes must be registered before the
    // expand button is tapped.
    SettingsKitRoutes::registerRoutes(routes);
    auto* box = new MultiCheckBox;
    box->setLabels({"Upload", "Download", "Direct", "Proxy"},
                   {QColor(0xFF2196F3), QColor(0xFF4CAF50), QColor(0xFFFF9800), QColor(0xFFE91E63)}, {3, 1});
    QList<QList<int>> reports;
    box->setOnChanged([&reports](const QList<int>& indexes) { reports.append(indexes); });
    box->setParent(root);
    box->setGeometry(10, 80, 380, 90);
    box->show();
    settle();

    test::click(box->expandButton());
    settle();
    ASSERT_EQ(topName(), "MultiSelectScreen");
    EXPECT_EQ(shownIds(), (QStringList{"0", "1", "2", "3"}));
    // The box hands over its indexes as text ids, in the order they were given: {3, 1} becomes
    // "3", "1".
    EXPECT_EQ(*screen()->model().selectedIds(), (QStringList{"3", "1"}));
    EXPECT_EQ(screen()->model().index(0).data(MultiSelectItemModel::ColorRole).value<QColor>(),
              QColor(0xFF2196F3));
    harness.grabBoth(QStringLiteral("multi_checkbox_select"));
    // Starting from 3, 1, this tick appends 0 and the next removes 3, which leaves 1, 0 to be
    // reported.
    tick(0);
    tick(3);
    tapHeaderButton(QStringLiteral("doneButton"));
    // Two ticks and done make a single report, so the box hears of the outcome and not of each
    // tick.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0], (QList<int>{1, 0})) << "the screen's order, not sorted";
    EXPECT_TRUE(box->checkBox(0)->isChecked());
    EXPECT_FALSE(box->checkBox(3)->isChecked());
}
