// The row kit: what the keyed model tells the view for each kind of change, and how the view turns a
// user's mouse and keys into taps, part taps, long presses and menus, left to right and right to left.
#include <gtest/gtest.h>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/row_list.h"

namespace {

struct KitRow {
    QString key;
    QString text;
    bool operator==(const KitRow&) const = default;
};

QList<KitRow> kitRows(const QStringList& keys, const QString& text = QStringLiteral("t"))
{
    QList<KitRow> rows;
    for (const QString& key : keys)
        rows.append({key, text});
    return rows;
}

using KitModel = KeyedRowModel<KitRow>;

KitModel* newKitModel(QObject* parent)
{
    return new KitModel([](const KitRow& row) { return row.key; }, {}, parent);
}

// Every signal the view hears, as text: "-1..2" removed, "+1..2" inserted, "~3..3" changed, "reset".
class KitModelLog : public QObject {
public:
    explicit KitModelLog(QAbstractItemModel* model)
    {
        const auto range = [](const char* sign, int from, int to) {
            return QStringLiteral("%1%2..%3").arg(QLatin1String(sign)).arg(from).arg(to);
        };
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [=, this](const QModelIndex&, int from, int to) { log << range("-", from, to); });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [=, this](const QModelIndex&, int from, int to) { log << range("+", from, to); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [=, this](const QModelIndex& from, const QModelIndex& to) {
                    log << range("~", from.row(), to.row());
                });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { log << QStringLiteral("reset"); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { log << QStringLiteral("layout"); });
    }
    QStringList log;
};

QStringList kitShownKeys(const KitModel& model)
{
    QStringList keys;
    for (int i = 0; i < model.rowCount(); ++i)
        keys << model.row(i).key;
    return keys;
}

}  // namespace

TEST(RowListModelTest, ARebuildTellsTheViewOnlyWhatMovedOrChanged)
{
    struct Case {
        const char* name;
        QList<KitRow> before;
        QList<KitRow> after;
        QStringList heard;
    };
    QList<KitRow> oneNewText = kitRows({"a", "b", "c", "d"});
    oneNewText[2].text = QStringLiteral("new");
    QList<KitRow> twoNewTexts = oneNewText;
    twoNewTexts[1].text = QStringLiteral("new");
    const std::vector<Case> cases{
        {"the same rows again", kitRows({"a", "b", "c", "d"}), kitRows({"a", "b", "c", "d"}), {}},
        {"one row's value", kitRows({"a", "b", "c", "d"}), oneNewText, {"~2..2"}},
        {"neighbours in one signal", kitRows({"a", "b", "c", "d"}), twoNewTexts, {"~1..2"}},
        {"a group opens in the middle",
         kitRows({"a", "b", "c"}),
         kitRows({"a", "b", "x", "y", "c"}),
         {"+2..3"}},
        {"a group closes", kitRows({"a", "x", "y", "b"}), kitRows({"a", "b"}), {"-1..2"}},
        {"the middle replaced", kitRows({"a", "x", "b"}), kitRows({"a", "y", "z", "b"}), {"-1..1", "+1..2"}},
        {"all new", kitRows({"a", "b"}), kitRows({"c"}), {"-0..1", "+0..0"}},
        {"from empty", {}, kitRows({"a", "b"}), {"+0..1"}},
        {"to empty", kitRows({"a", "b"}), {}, {"-0..1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        KitModel* model = newKitModel(&owner);
        model->setRows(c.before);
        KitModelLog log(model);
        model->setRows(c.after);
        EXPECT_EQ(log.log, c.heard);
        QStringList expectedKeys;
        for (const KitRow& row : c.after)
            expectedKeys << row.key;
        EXPECT_EQ(kitShownKeys(*model), expectedKeys);
        for (int i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(model->row(i), c.after[i]);
    }
}

TEST(RowListModelTest, FilterFindAndRefreshWorkByKey)
{
    QObject owner;
    KitModel* model = newKitModel(&owner);
    // One server shown in two places (a section and its group) shares its key.
    model->setRows(kitRows({"s1", "g1", "a", "s1", "b", "c"}));
    EXPECT_EQ(model->find(QStringLiteral("s1")), 0);
    EXPECT_EQ(model->shownRowsOf(QStringLiteral("s1")), (QList<int>{0, 3}));
    EXPECT_EQ(model->find(QStringLiteral("nope")), -1);

    KitModelLog log(model);
    EXPECT_EQ(model->refresh(QStringLiteral("s1")), 2);
    EXPECT_EQ(log.log, (QStringList{"~0..0", "~3..3"})) << "each row that shows it, and nothing else";

    log.log.clear();
    model->setFilter([](const KitRow& row) { return row.key != QLatin1String("a"); });
    EXPECT_EQ(log.log, (QStringList{"-2..2"}));
    EXPECT_EQ(kitShownKeys(*model), (QStringList{"s1", "g1", "s1", "b", "c"}));
    EXPECT_EQ(model->find(QStringLiteral("b")), 3) << "keys follow the shown positions";
    EXPECT_EQ(model->totalCount(), 6);

    // A hidden row keeps an edit for when it shows again; the view hears nothing of it now.
    log.log.clear();
    EXPECT_TRUE(model->update(QStringLiteral("a"), [](KitRow& row) { row.text = QStringLiteral("edited"); }));
    EXPECT_TRUE(log.log.isEmpty());
    EXPECT_FALSE(model->update(QStringLiteral("nope"), [](KitRow&) {}));
    model->setFilter({});
    EXPECT_EQ(log.log, (QStringList{"+2..2"}));
    EXPECT_EQ(model->row(2).text, "edited");
    EXPECT_EQ(model->data(model->index(2), RowListModel::KeyRole).toString(), "a");
}

namespace {

// Rows of a fixed height with a check box at the start and a remove text at the end, as wide as its
// text; rows keyed "title…" take no tap outside their parts.
class KitDelegate : public RowDelegate {
public:
    enum Part { check = 1, remove };
    static constexpr int kHeight = 40;

    KitDelegate() : RowDelegate(kHeight) {}
    QList<int> parts(const QModelIndex&) const override { return {check, remove}; }
    bool rowTaps(const QModelIndex& index) const override
    {
        return !index.data(RowListModel::KeyRole).toString().startsWith(QLatin1String("title"));
    }
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override
    {
        const QRect& r = option.rect;
        if (part == check)
            return {r.left(), r.top(), 30, r.height()};
        if (part == remove) {
            const int width = textWidth(option.font, QStringLiteral("Remove"), 8);
            return {r.right() + 1 - width, r.top(), width, r.height()};
        }
        return RowDelegate::partRect(option, index, part);
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->drawText(visual(option, partRect(option, index, remove)), endAligned(option),
                          QStringLiteral("Remove"));
    }
};

class RowListViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = newKitModel(&view);
        model->setRows(kitRows({"title", "a", "b", "c"}));
        view.setRowDelegate(new KitDelegate);
        view.setModel(model);
        view.resize(300, 400);
        view.show();
        test::drainPostedEvents();
    }
    void TearDown() override { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    void mouse(QEvent::Type type, QPoint at)
    {
        QWidget* viewport = view.viewport();
        QMouseEvent event(type, at, viewport->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    void click(QPoint at)
    {
        mouse(QEvent::MouseButtonPress, at);
        mouse(QEvent::MouseButtonRelease, at);
    }
    // What the view said, one line a signal: "tap 3", "part 1 2", "long 2", "menu 2".
    void record()
    {
        QObject::connect(&view, &RowListView::tapped, &view,
                         [this](int row) { heard << QStringLiteral("tap %1").arg(row); });
        QObject::connect(&view, &RowListView::partTapped, &view, [this](int row, int part) {
            heard << QStringLiteral("part %1 %2").arg(row).arg(part);
        });
        QObject::connect(&view, &RowListView::longPressed, &view,
                         [this](int row) { heard << QStringLiteral("long %1").arg(row); });
        QObject::connect(&view, &RowListView::contextMenuAsked, &view,
                         [this](int row, QPoint) { heard << QStringLiteral("menu %1").arg(row); });
    }

    RowListView view;
    KitModel* model = nullptr;
    QStringList heard;
};

}  // namespace

TEST_F(RowListViewTest, TapsReachTheRowOrThePartUnderThePointerInBothDirections)
{
    record();
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        view.setLayoutDirection(direction);
        test::drainPostedEvents();
        heard.clear();

        const QRect check = view.partRect(1, KitDelegate::check);
        const QRect remove = view.partRect(1, KitDelegate::remove);
        // The check box sits at the start: the left edge, or the right one when mirrored.
        EXPECT_EQ(direction == Qt::LeftToRight ? check.left() : check.right() + 1,
                  direction == Qt::LeftToRight ? 0 : view.viewport()->width());
        EXPECT_EQ(check.width(), 30);
        EXPECT_EQ(remove.width(), RowDelegate::textWidth(view.font(), QStringLiteral("Remove"), 8))
            << "the column is as wide as its text";

        click(view.pointOf(1, KitDelegate::check));
        click(view.pointOf(2, KitDelegate::remove));
        click(view.pointOf(3, RowDelegate::kRowPart));
        click(view.pointOf(0, RowDelegate::kRowPart));    // a title: no tap
        click(view.pointOf(0, KitDelegate::remove));      // but its parts take one
        click(QPoint(5, 4 * KitDelegate::kHeight + 50));  // below every row

        EXPECT_EQ(heard, (QStringList{"part 1 1", "part 2 2", "tap 3", "part 0 2"}));
    }
}

TEST_F(RowListViewTest, LongPressRightClickAndKeysEachGiveOneSignal)
{
    record();
    // Held on one row: a long press, and its release is no tap.
    const QPoint at = view.pointOf(2, RowDelegate::kRowPart);
    mouse(QEvent::MouseButtonPress, at);
    ASSERT_TRUE(test::waitUntil([&] { return !heard.isEmpty(); }));
    mouse(QEvent::MouseButtonRelease, at);

    // A press that ends on another row is neither.
    const QPoint other = view.pointOf(3, RowDelegate::kRowPart);
    mouse(QEvent::MouseButtonPress, at);
    mouse(QEvent::MouseMove, other);
    mouse(QEvent::MouseButtonRelease, other);

    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &menu);

    view.setFocus();
    view.setCurrentIndex(model->index(3));
    test::pressKey(&view, Qt::Key_Return);
    view.setCurrentIndex(model->index(0));
    test::pressKey(&view, Qt::Key_Enter);  // a title takes no tap
    EXPECT_EQ(heard, (QStringList{"long 2", "menu 2", "tap 3"}));
}

TEST_F(RowListViewTest, ARebuildKeepsWhereTheUserScrolledTo)
{
    QStringList keys;
    for (int i = 0; i < 500; ++i)
        keys << QStringLiteral("r%1").arg(i);
    model->setRows(kitRows(keys));
    test::drainPostedEvents();
    view.scrollTo(model->index(300), QAbstractItemView::PositionAtTop);
    const int scrolled = view.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    // Rows open below the place in sight, and one row above it changes its text.
    QStringList opened = keys;
    opened.insert(400, QStringLiteral("new1"));
    opened.insert(401, QStringLiteral("new2"));
    QList<KitRow> rows = kitRows(opened);
    rows[10].text = QStringLiteral("changed");
    model->setRows(rows);
    test::drainPostedEvents();
    EXPECT_EQ(view.verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(view.indexAt(QPoint(5, 5)).row(), 300);
}

namespace {

// Rows one line high, or two while their text says "active": a connection that shows its speed while
// it runs and drops that line when it ends, under the same key.
class GrowingDelegate : public KitDelegate {
public:
    int rowHeight(const QModelIndex& index) const override
    {
        return index.data(Qt::DisplayRole).toString() == QLatin1String("active") ? 2 * kHeight : kHeight;
    }
};

// The view over a model whose rows show their text, painted by the growing delegate.
void useGrowingRows(RowListView& view, KitModel*& model)
{
    model = new KitModel([](const KitRow& row) { return row.key; },
                         [](const KitRow& row) { return row.text; }, &view);
    view.setRowDelegate(new GrowingDelegate);
    view.setModel(model);
}

}  // namespace

TEST_F(RowListViewTest, ARowThatChangesItsHeightUnderItsKeyIsLaidOutAgain)
{
    useGrowingRows(view, model);
    model->setRows(kitRows({"a", "b", "c"}, QStringLiteral("active")));
    test::drainPostedEvents();
    ASSERT_EQ(view.visualRect(model->index(1)).height(), 2 * KitDelegate::kHeight);

    // "b" ends: one line, and "c" moves up beside it, with nothing of the old second line left.
    model->update(QStringLiteral("b"), [](KitRow& row) { row.text = QStringLiteral("ended"); });
    test::drainPostedEvents();
    EXPECT_EQ(view.visualRect(model->index(1)).height(), KitDelegate::kHeight);
    EXPECT_EQ(view.visualRect(model->index(2)).top(), view.visualRect(model->index(1)).bottom() + 1);

    // And back: a row that grows pushes the next one down.
    model->update(QStringLiteral("b"), [](KitRow& row) { row.text = QStringLiteral("active"); });
    test::drainPostedEvents();
    EXPECT_EQ(view.visualRect(model->index(1)).height(), 2 * KitDelegate::kHeight);
    EXPECT_EQ(view.visualRect(model->index(2)).top(), view.visualRect(model->index(1)).bottom() + 1);
}

TEST_F(RowListViewTest, TheLastRowThatShrinksLeavesNothingOfItsOldPictureBelowIt)
{
    useGrowingRows(view, model);
    model->setRows(kitRows({"a", "b"}, QStringLiteral("active")));
    test::drainPostedEvents();

    model->update(QStringLiteral("b"), [](KitRow& row) { row.text = QStringLiteral("ended"); });
    test::drainPostedEvents();
    const int bottom = view.visualRect(model->index(1)).bottom();
    ASSERT_EQ(bottom + 1, 3 * KitDelegate::kHeight);
    // What the window shows, not a fresh paint: the old lower half would only be in there.
    const QPoint at = view.viewport()->mapTo(&view, QPoint(0, bottom + 1));
    const QImage below =
        QGuiApplication::primaryScreen()
            ->grabWindow(view.winId(), at.x(), at.y(), view.viewport()->width(), KitDelegate::kHeight)
            .toImage();
    ASSERT_FALSE(below.isNull());
    int stray = 0;
    for (int y = 0; y < below.height(); ++y)
        for (int x = 0; x < below.width(); ++x)
            stray += below.pixel(x, y) != below.pixel(0, below.height() - 1);
    EXPECT_EQ(stray, 0) << "pixels of the old row under the shrunk last row";
}
