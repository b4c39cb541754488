/*
 * Draws a check box with a caller's painter and keeps no state of its own. The tick's points are
 * fractions of the box, so it scales with it, while corner radii and pen widths stay fixed.
 */
#include "ui/check_mark.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "ui/themes.h"

void CheckMark::paint(QPainter& painter, const QRectF& box, bool checked, const QPalette& palette,
                      bool focused)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = palette.color(QPalette::Text);
    // An unchecked box shows focus by this stronger outline alone.
    outline.setAlphaF(focused ? 0.9 : 0.6);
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
        // The ring lies 2 outside the box on each side, so a box of 19 needs a little over 23 to
        // show it whole.
        painter.setPen(QPen(outline, 1));
        painter.drawRoundedRect(box.adjusted(-2, -2, 2, 2), 4, 4);
    }
    painter.restore();
}

QRectF CheckMark::centredIn(const QRect& cell)
{
    // The centre is a whole pixel: a 40 by 40 cell at 0,0 has it at 19, so the box runs from 9.5
    // to 28.5.
    const QPoint centre = cell.center();
    return QRectF(centre.x() - kSide / 2, centre.y() - kSide / 2, kSide, kSide);
}
