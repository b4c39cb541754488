#pragma once

#include <QString>
#include <QTimer>
#include <optional>

#include "ui/row_list.h"

// The check of the name dialogs of the routing lists: the typed text is trimmed, then it must not be
// empty, longer than 32 characters or a name already in `taken` (with `trimTaken`, the taken names are
// compared without their own blanks too). Answers the refusal to show, or none.
std::optional<QString> routingNameRefusal(const QString& typed, const QStringList& taken, bool trimTaken);

// The rows of the name lists: the name, a red remove icon and, for rows that open a page, a forward
// arrow.
class RoutingNameDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 50;
    static constexpr int kRemovePart = 1;
    explicit RoutingNameDelegate(bool arrow = true) : RowDelegate(kRowHeight), arrow_(arrow) {}
    // The remove icon's box, left to right.
    QRect removeRect(const QRect& row) const;
    QList<int> parts(const QModelIndex& index) const override;
    QRect partRect(const QStyleOptionViewItem& option, const QModelIndex& index, int part) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    bool arrow_;
};

// A list of names keyed by the name. A tap on a row, on its remove icon, a long press, and, where
// switched on, a double tap (a single tap then waits for the double-click time, so it never opens a
// row that is being double-tapped) and a drag of a row to another place.
class RoutingNameListView : public RowListView {
    Q_OBJECT
public:
    // `arrows`: the rows open a page, and show the forward arrow that says so.
    explicit RoutingNameListView(QWidget* parent = nullptr, bool arrows = true);
    void setDoubleTapEnabled(bool on) { doubleTap_ = on; }
    void setReorderable(bool on) { reorderable_ = on; }

    QPoint removePoint(int row) const { return pointOf(row, RoutingNameDelegate::kRemovePart); }
    QPoint namePoint(int row) const { return pointOf(row, RowDelegate::kRowPart); }
    // Where a drag over `at` (viewport coordinates) would put the row: the insertion place among the
    // rows as they are before the move.
    int insertionAt(QPoint at) const;
    bool dragging() const { return dragRow_ >= 0 && dragging_; }

Q_SIGNALS:
    void rowTapped(int row);
    void removeTapped(int row);
    void doubleTapped(int row);
    // `to` is the insertion place before the row is taken out (so moving the first of three rows to
    // the end reports 0 and 3).
    void reorderRequested(int from, int to);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool doubleTap_ = false;
    bool reorderable_ = false;
    int dragRow_ = -1;
    bool dragging_ = false;
    QPoint pressAt_;
    QPoint dragAt_;
    int pendingTap_ = -1;
    QTimer tapDelay_;
};
