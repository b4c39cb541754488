#pragma once

// The painted list every long list of the program is built on: rows are plain values kept by a keyed
// model, one delegate paints each kind of row with the parts a tap may land on, and one view turns
// mouse and keys into taps, part taps, long presses and context menus. No widget exists per row, so
// 50,000 rows scroll, filter and update as fast as fifty.
//
// How a list is written (tests/ui/row_list_test.cpp is the worked example):
//  - a row type with a key naming what the row shows (rows may share a key: one server shown in two
//    sections is repainted in both when its latency changes); a row keeps its height while its key
//    stays, so a row that grows or shrinks (another kind of row) needs another key;
//  - `KeyedRowModel<Row>`: setRows() after every rebuild, setFilter() for a search; both compare the
//    new shown rows with the old by key and tell the view only what really moved or changed (never a
//    reset), so rows opening or closing below the place in sight leave the user where they were;
//    refresh(key) repaints the shown rows with that key and nothing else;
//  - a `RowDelegate` subclass: rowHeight(), parts() and partRect() in left-to-right coordinates, paint()
//    placing everything through visual(), which mirrors for right-to-left layouts; colours from
//    colors() (the theme's roles);
//  - a `RowListView` with that delegate; connect tapped, partTapped, longPressed, contextMenuAsked.
// A table (rows with columns under a clickable header) is the same keyed model with its columns
// (`KeyedRowTable`, ui/row_table.h) in a `RowTableView`.
#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>
#include <algorithm>
#include <concepts>
#include <functional>
#include <utility>

#include "ui/long_press.h"

struct ThemeData;

// What every keyed model answers besides its rows: the key of a shown row, so the view and tests can
// find rows without knowing the row type. A list has one column; a table says how many it has.
class RowListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { KeyRole = Qt::UserRole + 1 };

    using QAbstractTableModel::QAbstractTableModel;

    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The first shown row with `key`, or -1.
    int find(const QString& key) const;
    // Every shown row with `key`, top to bottom.
    QList<int> shownRowsOf(const QString& key) const;
    // Repaints the shown rows with `key`, one dataChanged each; answers how many.
    int refresh(const QString& key);
    // Repaints every shown row (a language or mode change) in one signal, without a new layout.
    void refreshAll();

protected:
    virtual int columns() const { return 1; }
    // Tells the views that shown rows `first` to `last` look different now, every column of them.
    void rowsChanged(int first, int last);
    virtual int shownCount() const = 0;
    virtual QString textOf(int shownRow) const = 0;
    QString keyOf(int shownRow) const { return keys_[shownRow]; }
    // Moves the shown rows to `newKeys`: the rows the old and new keys share at the start and at the
    // end stay, the middle is removed and inserted. `commit(phase)` switches the data: phase 0 to the
    // old start and end on the new rows (while the view hears of the removal), phase 1 to all new rows.
    // `changed(oldRow, newRow)` says whether a kept row looks different now.
    void reconcile(QStringList newKeys, const std::function<void(int phase, int head, int tail)>& commit,
                   const std::function<bool(int oldRow, int newRow)>& changed);

private:
    const QMultiHash<QString, int>& keyIndex() const;

    QStringList keys_;                           // of the shown rows
    mutable QMultiHash<QString, int> keyIndex_;  // key -> shown row, made when first asked
    mutable bool keyIndexReady_ = true;
};

// Rows of type `Row`, kept in the order given, shown through an optional filter.
template <class Row>
class KeyedRowModel : public RowListModel {
public:
    using KeyFn = std::function<QString(const Row&)>;
    using TextFn = std::function<QString(const Row&)>;
    using Filter = std::function<bool(const Row&)>;

    // `text` is what a screen reader and Qt::DisplayRole give for a row; none gives the key.
    explicit KeyedRowModel(KeyFn key, TextFn text = {}, QObject* parent = nullptr)
        : RowListModel(parent), key_(std::move(key)), text_(std::move(text))
    {
    }

    // Replaces every row; the current filter applies.
    void setRows(QList<Row> rows) { show(std::move(rows), filter_); }
    // Keeps the rows `filter` accepts, in their order, in one pass; none keeps all.
    void setFilter(Filter filter)
    {
        filter_ = std::move(filter);
        show(rows_, filter_);  // an implicitly shared copy
    }

    int totalCount() const { return int(rows_.size()); }
    const QList<Row>& allRows() const { return rows_; }
    const Row& row(int shownRow) const { return rows_[shown_[shownRow]]; }
    // The first shown row `test` accepts, or -1.
    int findIf(const std::function<bool(const Row&)>& test) const
    {
        for (int i = 0; i < shown_.size(); ++i)
            if (test(row(i)))
                return i;
        return -1;
    }
    using RowListModel::find;

    // Edits every row with `key` in place (shown or not) and repaints the shown ones; answers whether
    // any row had that key. The key itself must stay.
    bool update(const QString& key, const std::function<void(Row&)>& edit)
    {
        const QList<int> at = rowIndex().values(key);
        for (const int i : at)
            edit(rows_[i]);
        refresh(key);
        return !at.isEmpty();
    }
    // The first row with `key`, shown or not; null when there is none.
    const Row* rowByKey(const QString& key) const
    {
        const QList<int> at = rowIndex().values(key);
        return at.isEmpty() ? nullptr : &rows_[*std::min_element(at.cbegin(), at.cend())];
    }

protected:
    int shownCount() const override { return int(shown_.size()); }
    QString textOf(int shownRow) const override { return text_ ? text_(row(shownRow)) : keyOf(shownRow); }

private:
    void show(QList<Row> rows, const Filter& filter)
    {
        QList<int> shown;
        shown.reserve(rows.size());
        QStringList newKeys;
        newKeys.reserve(rows.size());
        // Read through const: the rows are often shared with the caller, and a write access would copy
        // them all.
        const QList<Row>& given = rows;
        for (int i = 0; i < given.size(); ++i)
            if (!filter || filter(given[i])) {
                shown.append(i);
                newKeys.append(key_(given[i]));
            }
        rowIndexReady_ = false;
        const QList<Row> oldRows = std::move(rows_);
        const QList<int> oldShown = std::move(shown_);
        reconcile(
            std::move(newKeys),
            [&](int phase, int head, int tail) {
                if (phase == 0) {
                    rows_ = std::move(rows);
                    shown_ = head + tail == shown.size()
                                 ? shown
                                 : shown.mid(0, head) + shown.mid(shown.size() - tail);
                } else {
                    shown_ = std::move(shown);
                }
            },
            [&](int oldRow, int newRow) {
                if constexpr (std::equality_comparable<Row>)
                    return !(oldRows[oldShown[oldRow]] == std::as_const(rows_)[shown_[newRow]]);
                else
                    return true;
            });
    }

    KeyFn key_;
    TextFn text_;
    Filter filter_;
    QList<Row> rows_;
    // Key -> index in rows_, over hidden rows too; made when an edit or a look-up first needs it.
    const QMultiHash<QString, int>& rowIndex() const
    {
        if (!rowIndexReady_) {
            rowIndex_.clear();
            rowIndex_.reserve(rows_.size());
            for (int i = 0; i < rows_.size(); ++i)
                rowIndex_.insert(key_(rows_[i]), i);
            rowIndexReady_ = true;
        }
        return rowIndex_;
    }

    QList<int> shown_;  // shown row -> index in rows_
    mutable QMultiHash<QString, int> rowIndex_;
    mutable bool rowIndexReady_ = true;
};

// Paints the rows of one list. A row has parts: places where a tap means something other than the
// row itself (a check box, a star, a remove icon). Part numbers are the subclass's own, from 1.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kNoPart = -1;  // outside every row, or on a row that takes no tap
    static constexpr int kRowPart = 0;  // the row itself

    // Rows of several heights override rowHeight(); rows of one height give it to the constructor.
    explicit RowDelegate(QObject* parent = nullptr) : RowDelegate(1, parent) {}
    explicit RowDelegate(int rowHeight, QObject* parent = nullptr);

    virtual int rowHeight(const QModelIndex& index) const;
    // The parts of a row in the order a tap is tested against them; a row without parts takes taps
    // as a whole.
    virtual QList<int> parts(const QModelIndex& index) const;
    // A part's box in left-to-right coordinates inside `option.rect`; an empty box when the row does
    // not show it.
    virtual QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const;
    // What a tap at `at` lands on: the first part whose (mirrored) box holds it, else the row, or
    // kNoPart when the row takes no tap there (rowTaps() false).
    virtual int partAt(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& at) const;
    // Whether a tap outside every part is a tap on the row (titles answer false).
    virtual bool rowTaps(const QModelIndex& index) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // `logical` (laid out left to right in option.rect) where it is drawn: mirrored in right-to-left.
    static QRect visual(const QStyleOptionViewItem& option, const QRect& logical);
    // A point where it lies in the left-to-right layout of option.rect (the inverse of visual()).
    static QPoint logical(const QStyleOptionViewItem& option, const QPoint& at);
    // Text alignment at the logical start or end of a box, for the option's direction (absolute, so a
    // right-to-left painter does not turn it round once more).
    static Qt::Alignment startAligned(const QStyleOptionViewItem& option);
    static Qt::Alignment endAligned(const QStyleOptionViewItem& option);
    // The width `text` takes in `font`, plus `padding`: columns are sized from what they show.
    static int textWidth(const QFont& font, const QString& text, int padding = 0);
    // The current theme's colour roles.
    static const ThemeData& colors();
    // Answers a tool-tip event with `tip` at the pointer, or puts a shown tip away when `tip` is empty.
    static bool showToolTip(const QHelpEvent* event, QAbstractItemView* view, const QString& tip);

private:
    int rowHeight_;
};

// The scrolling list: a left tap that ends on the row it began on is a tap (on a part or the row), a
// press held LongPress::kLongPressMs on one row is a long press (its release is then no tap), a right click
// or the menu key asks for a context menu; Enter taps the current row.
class RowListView : public QListView {
    Q_OBJECT
public:
    explicit RowListView(QWidget* parent = nullptr);
    // The list paints and hit-tests through `delegate` (the view takes it as a child).
    void setRowDelegate(RowDelegate* delegate);
    RowDelegate* rowDelegate() const { return delegate_; }
    // A shown row's part box in viewport coordinates (mirrored as drawn), and its centre, where a user's
    // click lands; kRowPart gives a point of the row outside every part (where the row's own tap lands,
    // or nothing for a row that takes none).
    QRect partRect(int row, int part) const;
    QPoint pointOf(int row, int part) const;
    // Makes shown row `row` the only selected one (none for -1); a render may call it every time, since
    // it touches the selection only when it differs.
    void selectOnly(int row);
    // Runs `fn` with the row whenever `part` of a row is tapped.
    void onPartTapped(int part, const std::function<void(int row)>& fn);

Q_SIGNALS:
    void tapped(int row);
    void partTapped(int row, int part);
    void longPressed(int row);
    void contextMenuAsked(int row, QPoint globalPos);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = {}) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStyleOptionViewItem optionFor(int row) const;
    void emitTap(int row, int part);

    RowDelegate* delegate_ = nullptr;
    LongPress* longPress_;
    int pressedRow_ = -1;
};
