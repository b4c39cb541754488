/*
 * Checks typed names, paints the name rows and turns mouse input into taps, double taps, removals
 * and reorder requests. The delegate defines the remove icon's box, and painting, tapping and
 * dragging all use that box. A press only notes a possible drag, a move past the drag distance
 * starts it, and the release reports it. The view does not move or remove rows itself: it emits
 * signals and leaves the change to the receiver.
 */
#include "screens/routing/routing_name_list.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "settings_kit/option_list_look.h"
#include "ui/icon_set.h"
#include "ui/themes.h"

std::optional<QString> routingNameRefusal(const QString& typed, const QStringList& taken, bool trimTaken)
{
    const auto texts = LocaleSettings::instance().translations();
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return texts->meta.remarkCannotEmpty();
    // The length is that of the trimmed name in UTF-16 units: 32 pass and 33 are refused.
    if (name.size() > 32)
        return texts->meta.remarkTooLong();
    // With trimTaken, a stored " home" blocks a typed "home"; without it, only an exact match
    // does.
    for (const QString& other : taken)
        if (other == name || (trimTaken && other.trimmed() == name))
            return texts->meta.remarkExist();
    return std::nullopt;
}

// With an arrow the icon moves left to make room for it. In a row 400 pixels wide that starts at
// 0, the box covers 319 to 358 and the arrow 362 to 391; without an arrow the box covers 349 to
// 392.
QRect RoutingNameDelegate::removeRect(const QRect& row) const
{
    return arrow_ ? QRect(row.right() - 80, row.top(), 40, row.height())
                  : QRect(row.right() - 50, row.top(), 44, row.height());
}

QList<int> RoutingNameDelegate::parts(const QModelIndex&) const
{
    return {kRemovePart};
}

QRect RoutingNameDelegate::partRect(const QStyleOptionViewItem& option, const QModelIndex& index,
                                    int part) const
{
    return part == kRemovePart ? removeRect(option.rect) : RowDelegate::partRect(option, index, part);
}

void RoutingNameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    const QRect row = option.rect;
    painter->save();
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = option.palette.color(QPalette::Text);
        hover.setAlphaF(0.05);
        painter->fillRect(row, hover);
    }
    QFont font = option.font;
    font.setPixelSize(14);
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::Text));
    const QRect remove = removeRect(row);
    // The name starts 15 pixels in and ends 5 before the icon's box, and a longer one is elided.
    // The boxes are computed left to right, and visual() mirrors them for right-to-left layouts.
    const QRect name(row.left() + 15, row.top(), remove.left() - row.left() - 20, row.height());
    painter->drawText(visual(option, name), startAligned(option) | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, name.width()));
    const QRect icon = visual(option, remove);
    IconSet::paint(*painter, QRectF(icon.center().x() - 11, icon.center().y() - 11, 22, 22),
                   Icon::removeCircle, colors().danger);
    if (arrow_) {
        const QRect arrow = visual(option, QRect(remove.right() + 4, row.top(), 30, row.height()));
        IconSet::paint(*painter, QRectF(arrow.center().x() - 9, arrow.center().y() - 9, 18, 18),
                       Icon::chevronForward, option.palette.color(QPalette::PlaceholderText),
                       option.direction);
    }
    painter->restore();
    OptionListLook::paintRowSeparator(painter, option.palette, index, row);
}

RoutingNameListView::RoutingNameListView(QWidget* parent, bool arrows) : RowListView(parent)
{
    OptionListLook::setUp(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setRowDelegate(new RoutingNameDelegate(arrows));
    tapDelay_.setSingleShot(true);
    connect(&tapDelay_, &QTimer::timeout, this, [this] {
        // The pending row is cleared before the signal goes out, so one tap is reported once.
        const int row = std::exchange(pendingTap_, -1);
        if (row >= 0)
            Q_EMIT rowTapped(row);
    });
    // Where double taps are on, a single tap is held back for the system's double-click time, and
    // mouseDoubleClickEvent() can still cancel it.
    connect(this, &RowListView::tapped, this, [this](int row) {
        if (!doubleTap_) {
            Q_EMIT rowTapped(row);
            return;
        }
        pendingTap_ = row;
        tapDelay_.start(QApplication::doubleClickInterval());
    });
    onPartTapped(RoutingNameDelegate::kRemovePart, [this](int row) { Q_EMIT removeTapped(row); });
}

// The middle of a row is the border: over the upper half of row 2 the answer is 2, over the lower
// half 3. Off the rows it is 0 above the view and the row count elsewhere.
int RoutingNameListView::insertionAt(QPoint at) const
{
    const int count = model() ? model()->rowCount() : 0;
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return at.y() < 0 ? 0 : count;
    const QRect box = visualRect(index);
    return at.y() < box.center().y() ? index.row() : index.row() + 1;
}

void RoutingNameListView::mousePressEvent(QMouseEvent* event)
{
    // The base class sees each press first, so taps work as usual. The drag state is then reset,
    // and a press that cannot start a drag leaves it empty.
    RowListView::mousePressEvent(event);
    dragging_ = false;
    dragRow_ = -1;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!reorderable_ || event->button() != Qt::LeftButton || !index.isValid())
        return;
    // A press on the remove icon belongs to the icon and cannot begin a drag.
    if (partRect(index.row(), RoutingNameDelegate::kRemovePart).contains(at))
        return;
    dragRow_ = index.row();
    pressAt_ = at;
}

void RoutingNameListView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // Smaller movements still count as a tap. Once begun, the drag lasts until the release, even
    // if the pointer returns to its start.
    if (dragRow_ >= 0 && !dragging_ && (at - pressAt_).manhattanLength() >= QApplication::startDragDistance())
        dragging_ = true;
    if (!dragging_) {
        RowListView::mouseMoveEvent(event);
        return;
    }
    dragAt_ = at;
    viewport()->update();
}

void RoutingNameListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton) {
        RowListView::mouseReleaseEvent(event);
        return;
    }
    // The drag is no tap: the row list's own release would open the row.
    QListView::mouseReleaseEvent(event);
    // The drag is over before the signal is sent, so a receiver that changes the rows finds no
    // drag in progress.
    const int from = std::exchange(dragRow_, -1);
    dragging_ = false;
    viewport()->update();
    const int to = insertionAt(event->position().toPoint());
    // Both edges of the dragged row mean its present place. For row 1, the places 1 and 2 report
    // nothing, while 3 moves it behind row 2.
    if (to != from && to != from + 1)
        Q_EMIT reorderRequested(from, to);
}

void RoutingNameListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!doubleTap_ || event->button() != Qt::LeftButton || !index.isValid()) {
        RowListView::mouseDoubleClickEvent(event);
        return;
    }
    // The first click of the pair has parked a single tap, which must not fire after the double
    // tap.
    tapDelay_.stop();
    pendingTap_ = -1;
    if (partRect(index.row(), RoutingNameDelegate::kRemovePart).contains(event->position().toPoint()))
        return;
    Q_EMIT doubleTapped(index.row());
}

void RoutingNameListView::paintEvent(QPaintEvent* event)
{
    RowListView::paintEvent(event);
    if (!dragging_)
        return;
    // Where the dragged row would land.
    const int to = insertionAt(dragAt_);
    const int count = model() ? model()->rowCount() : 0;
    int y = 0;
    // The place after the last row has no row of its own, so its mark goes to the last row's
    // bottom edge.
    if (count > 0)
        y = to < count ? visualRect(model()->index(to, 0)).top()
                       : visualRect(model()->index(count - 1, 0)).bottom();
    QPainter painter(viewport());
    // Painted after the rows, so the three-pixel line lies on top of them, centred on the edge.
    painter.fillRect(QRect(0, y - 1, viewport()->width(), 3), RowDelegate::colors().selected);
}
