#include "settings_kit/option_list_look.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>

#include "ui/themes.h"

void OptionListLook::setUp(QListView* view)
{
    // Every row is as high as the next: the view lays out tens of thousands without asking each.
    view->setUniformItemSizes(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setMouseTracking(true);
}

void OptionListLook::paintRowSeparator(QPainter* painter, const QPalette& palette, const QModelIndex& index,
                                       const QRect& row)
{
    if (index.row() + 1 >= index.model()->rowCount())
        return;
    QColor line = palette.color(QPalette::Text);
    line.setAlphaF(0.3);
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), line);
}

// The green of switched-on states with a white tick, so a ticked row reads at a glance in both themes;
// an unticked box is an outline in the text colour.
void OptionListLook::paintCheck(QPainter& painter, const QRectF& box, bool checked, bool focused,
                                const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = palette.color(QPalette::Text);
    outline.setAlphaF(focused ? 0.9 : 0.55);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(Themes::checkGreen));
        painter.drawRoundedRect(box, 3, 3);
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(outline, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 3, 3);
    }
    if (focused && checked) {
        painter.setPen(QPen(outline, 1));
        painter.drawRoundedRect(box.adjusted(-2, -2, 2, 2), 4, 4);
    }
    painter.restore();
}
