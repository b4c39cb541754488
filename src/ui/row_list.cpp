#include "ui/row_list.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QToolTip>

#include "ui/themes.h"

// ---- model ----

QModelIndex RowListModel::index(int row, int column, const QModelIndex& parent) const
{
    return QAbstractTableModel::index(row, column, parent);
}

int RowListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shownCount();
}

int RowListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns();
}

void RowListModel::rowsChanged(int first, int last)
{
    Q_EMIT dataChanged(index(first, 0), index(last, columns() - 1));
}

QVariant RowListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shownCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return textOf(index.row());
    if (role == KeyRole)
        return keyOf(index.row());
    return {};
}

int RowListModel::find(const QString& key) const
{
    const QList<int> rows = shownRowsOf(key);
    return rows.isEmpty() ? -1 : rows.first();
}

const QMultiHash<QString, int>& RowListModel::keyIndex() const
{
    if (!keyIndexReady_) {
        keyIndex_.clear();
        keyIndex_.reserve(keys_.size());
        for (int i = 0; i < keys_.size(); ++i)
            keyIndex_.insert(keys_[i], i);
        keyIndexReady_ = true;
    }
    return keyIndex_;
}

QList<int> RowListModel::shownRowsOf(const QString& key) const
{
    QList<int> rows = keyIndex().values(key);
    std::sort(rows.begin(), rows.end());
    return rows;
}

int RowListModel::refresh(const QString& key)
{
    const QList<int> rows = shownRowsOf(key);
    for (const int row : rows)
        rowsChanged(row, row);
    return int(rows.size());
}

void RowListModel::refreshAll()
{
    if (shownCount() > 0)
        rowsChanged(0, shownCount() - 1);
}

void RowListModel::reconcile(QStringList newKeys,
                             const std::function<void(int phase, int head, int tail)>& commit,
                             const std::function<bool(int oldRow, int newRow)>& changed)
{
    const QStringList oldKeys = std::move(keys_);
    keyIndexReady_ = false;
    const int oldCount = int(oldKeys.size());
    const int newCount = int(newKeys.size());
    int head = 0;
    while (head < oldCount && head < newCount && oldKeys[head] == newKeys[head])
        ++head;
    int tail = 0;
    while (tail < oldCount - head && tail < newCount - head &&
           oldKeys[oldCount - 1 - tail] == newKeys[newCount - 1 - tail])
        ++tail;

    // The middle goes, then the new middle comes; each phase switches the data while the view listens.
    const int removed = oldCount - head - tail;
    if (removed > 0)
        beginRemoveRows({}, head, head + removed - 1);
    keys_ = head + tail == newCount ? newKeys : newKeys.mid(0, head) + newKeys.mid(newCount - tail);
    commit(0, head, tail);
    if (removed > 0)
        endRemoveRows();
    const int inserted = newCount - head - tail;
    if (inserted > 0)
        beginInsertRows({}, head, head + inserted - 1);
    keys_ = std::move(newKeys);
    commit(1, head, tail);
    if (inserted > 0)
        endInsertRows();

    // Kept rows that now look different repaint, a run of neighbours in one signal.
    const auto repaintRuns = [&](int from, int to, int shift) {
        int start = -1;
        for (int i = from; i <= to; ++i) {
            const bool differs = i < to && changed(i - shift, i);
            if (differs && start < 0)
                start = i;
            if (!differs && start >= 0) {
                rowsChanged(start, i - 1);
                start = -1;
            }
        }
    };
    repaintRuns(0, head, 0);
    repaintRuns(newCount - tail, newCount, newCount - oldCount);
}

// ---- delegate ----

RowDelegate::RowDelegate(int rowHeight, QObject* parent) : QStyledItemDelegate(parent), rowHeight_(rowHeight)
{
}

int RowDelegate::rowHeight(const QModelIndex&) const
{
    return rowHeight_;
}

QList<int> RowDelegate::parts(const QModelIndex&) const
{
    return {};
}

QRect RowDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex&, int part) const
{
    return part == kRowPart ? option.rect : QRect();
}

bool RowDelegate::rowTaps(const QModelIndex&) const
{
    return true;
}

int RowDelegate::partAt(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& at) const
{
    if (!index.isValid() || !option.rect.contains(at))
        return kNoPart;
    for (const int part : parts(index)) {
        const QRect box = partRect(option, index, part);
        if (box.isValid() && visual(option, box).contains(at))
            return part;
    }
    return rowTaps(index) ? kRowPart : kNoPart;
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {option.rect.width(), index.isValid() ? rowHeight(index) : 1};
}

QRect RowDelegate::visual(const QStyleOptionViewItem& option, const QRect& logical)
{
    return QStyle::visualRect(option.direction, option.rect, logical);
}

QPoint RowDelegate::logical(const QStyleOptionViewItem& option, const QPoint& at)
{
    if (option.direction != Qt::RightToLeft)
        return at;
    return {option.rect.left() + option.rect.right() - at.x(), at.y()};
}

Qt::Alignment RowDelegate::startAligned(const QStyleOptionViewItem& option)
{
    return (option.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter |
           Qt::AlignAbsolute;
}

Qt::Alignment RowDelegate::endAligned(const QStyleOptionViewItem& option)
{
    return (option.direction == Qt::RightToLeft ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter |
           Qt::AlignAbsolute;
}

bool RowDelegate::showToolTip(const QHelpEvent* event, QAbstractItemView* view, const QString& tip)
{
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

int RowDelegate::textWidth(const QFont& font, const QString& text, int padding)
{
    return QFontMetrics(font).horizontalAdvance(text) + padding;
}

const ThemeData& RowDelegate::colors()
{
    return Themes::instance().themeData();
}

// ---- view ----

RowListView::RowListView(QWidget* parent) : QListView(parent), longPress_(new LongPress(this))
{
    connect(longPress_, &LongPress::fired, this, [this] {
        if (pressedRow_ >= 0)
            Q_EMIT longPressed(pressedRow_);
    });
}

void RowListView::setRowDelegate(RowDelegate* delegate)
{
    delegate->setParent(this);
    delegate_ = delegate;
    setItemDelegate(delegate);
}

QStyleOptionViewItem RowListView::optionFor(int row) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(model()->index(row, 0));
    return option;
}

QRect RowListView::partRect(int row, int part) const
{
    if (!delegate_ || !model() || row < 0 || row >= model()->rowCount())
        return {};
    const QStyleOptionViewItem option = optionFor(row);
    const QModelIndex index = model()->index(row, 0);
    if (part != RowDelegate::kRowPart)
        return RowDelegate::visual(option, delegate_->partRect(option, index, part));
    return option.rect;
}

QPoint RowListView::pointOf(int row, int part) const
{
    const QRect box = partRect(row, part);
    if (part != RowDelegate::kRowPart || !delegate_)
        return box.center();
    // A point of the row that no part covers: walk from the middle to the logical end.
    const QStyleOptionViewItem option = optionFor(row);
    const QModelIndex index = model()->index(row, 0);
    for (int step = 0; step < 20; ++step) {
        const int x = box.left() + box.width() * (10 + step * 4) / 100;
        const QPoint at(option.direction == Qt::RightToLeft ? box.right() - (x - box.left()) : x,
                        box.center().y());
        const int part = delegate_->partAt(option, index, at);
        if (part == RowDelegate::kRowPart || part == RowDelegate::kNoPart)
            return at;
    }
    return box.center();
}

void RowListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                              const QList<int>& roles)
{
    // Qt's list view lays out again and repaints its whole viewport for any changed row, since a row may
    // have grown, and works out the region of every changed row, in sight or not. A row keeps its height
    // while its key stays (the keyed model gives a row of another height another key), so a change needs
    // only the repaint of the changed rows in sight: a latency result in a list of 50,000 repaints one
    // row. The rows in sight are checked all the same: a row may change its height under its key (a
    // connection that ends drops its speed line), and then the list is laid out again.
    if (!delegate_ || !topLeft.isValid() || !bottomRight.isValid() || model()->rowCount() == 0) {
        QListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    const QModelIndex firstShown = indexAt(QPoint(1, 0));
    const QModelIndex lastShown = indexAt(QPoint(1, viewport()->height() - 1));
    const int from = std::max(topLeft.row(), firstShown.isValid() ? firstShown.row() : 0);
    const int to =
        std::min(bottomRight.row(), lastShown.isValid() ? lastShown.row() : model()->rowCount() - 1);
    // The view's own rectangle of a row is as high as the row is now; the slot it was laid out in is
    // the distance to the next row, or for the last row to the end of the laid-out contents.
    const int rows = model()->rowCount();
    for (int row = from; row <= to; ++row) {
        const QModelIndex index = model()->index(row, 0);
        const int top = visualRect(index).top();
        const int slot = row + 1 < rows ? visualRect(model()->index(row + 1, 0)).top() - top
                                        : contentsSize().height() - verticalOffset() - top;
        if (slot != delegate_->rowHeight(index)) {
            // A list view in list mode keeps its row positions across a data change: a row that lost a
            // line would leave that line's last picture below it, and the next rows would not move up.
            // The layout repaints the rows it moves, not the place below the last one that it gives up.
            QListView::dataChanged(topLeft, bottomRight, roles);
            scheduleDelayedItemsLayout();
            viewport()->update();
            return;
        }
    }
    if (from <= to)
        QAbstractItemView::dataChanged(model()->index(from, 0), model()->index(to, 0), roles);
}

void RowListView::selectOnly(int row)
{
    QItemSelectionModel* selection = selectionModel();
    const QModelIndex wanted = row >= 0 && model() ? model()->index(row, 0) : QModelIndex();
    const QModelIndexList selected = selection->selectedIndexes();
    if (selected.size() == (wanted.isValid() ? 1 : 0) && (!wanted.isValid() || selected.value(0) == wanted))
        return;
    selection->clearSelection();
    if (wanted.isValid())
        selection->select(wanted, QItemSelectionModel::Select);
}

void RowListView::onPartTapped(int part, const std::function<void(int row)>& fn)
{
    connect(this, &RowListView::partTapped, this, [part, fn](int row, int tapped) {
        if (tapped == part)
            fn(row);
    });
}

void RowListView::emitTap(int row, int part)
{
    if (part == RowDelegate::kRowPart)
        Q_EMIT tapped(row);
    else if (part != RowDelegate::kNoPart)
        Q_EMIT partTapped(row, part);
}

void RowListView::mousePressEvent(QMouseEvent* event)
{
    QListView::mousePressEvent(event);
    pressedRow_ = -1;
    longPress_->cancel();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid())
        return;
    pressedRow_ = index.row();
    longPress_->start();
}

void RowListView::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    if (pressedRow_ >= 0 && indexAt(event->position().toPoint()).row() != pressedRow_) {
        longPress_->cancel();
        pressedRow_ = -1;
    }
}

void RowListView::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const bool wasLong = longPress_->finish();
    const int pressed = std::exchange(pressedRow_, -1);
    if (wasLong || pressed < 0 || !delegate_)
        return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid() || index.row() != pressed)
        return;
    emitTap(pressed, delegate_->partAt(optionFor(pressed), index, at));
}

void RowListView::contextMenuEvent(QContextMenuEvent* event)
{
    QModelIndex index = indexAt(event->pos());
    if (event->reason() == QContextMenuEvent::Keyboard && !index.isValid())
        index = currentIndex();
    if (index.isValid())
        Q_EMIT contextMenuAsked(index.row(), event->globalPos());
}

void RowListView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid() && delegate_ &&
        delegate_->rowTaps(currentIndex())) {
        Q_EMIT tapped(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}
