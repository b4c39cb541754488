#include "ui/glyph_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>
#include <QStylePainter>

GlyphButton::GlyphButton(Glyph glyph, int iconSize, QWidget* parent)
    : QToolButton(parent), glyph_(glyph), iconSize_(iconSize)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void GlyphButton::paintGlyph(QPainter& painter, const QRectF& box, Glyph glyph, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    const QRectF inner = square.adjusted(s / 8, s / 8, -s / 8, -s / 8);
    const double line = std::max(1.5, s / 13);
    painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QPointF c = inner.center();
    const double r = inner.width() / 2;
    switch (glyph) {
        case Glyph::add:
            painter.drawLine(QPointF(c.x(), inner.top()), QPointF(c.x(), inner.bottom()));
            painter.drawLine(QPointF(inner.left(), c.y()), QPointF(inner.right(), c.y()));
            break;
        case Glyph::done: {
            QPainterPath tick;
            tick.moveTo(inner.left(), c.y() + r * 0.05);
            tick.lineTo(c.x() - r * 0.3, inner.bottom() - r * 0.3);
            tick.lineTo(inner.right(), inner.top() + r * 0.3);
            painter.drawPath(tick);
            break;
        }
        case Glyph::clear: {
            const double d = r * 0.6;
            painter.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
            painter.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
            break;
        }
        case Glyph::search: {
            const double lens = r * 0.62;
            const QPointF lc = c + QPointF(-r * 0.18, -r * 0.18);
            painter.drawEllipse(lc, lens, lens);
            painter.drawLine(lc + QPointF(lens * 0.72, lens * 0.72), inner.bottomRight());
            break;
        }
        case Glyph::removeCircle:
            painter.drawEllipse(c, r, r);
            painter.drawLine(c + QPointF(-r * 0.5, 0), c + QPointF(r * 0.5, 0));
            break;
        case Glyph::expandCircle: {
            painter.drawEllipse(c, r, r);
            QPainterPath chevron;
            chevron.moveTo(c + QPointF(-r * 0.45, -r * 0.18));
            chevron.lineTo(c + QPointF(0, r * 0.27));
            chevron.lineTo(c + QPointF(r * 0.45, -r * 0.18));
            painter.drawPath(chevron);
            break;
        }
    }
    painter.restore();
}

void GlyphButton::paintEvent(QPaintEvent*)
{
    // The style draws hover and focus; the glyph is ours, in the colour the button's text would have.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.icon = QIcon();
    option.text.clear();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    const QColor color =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    const QRectF box(QPointF(0, 0), QSizeF(iconSize_, iconSize_));
    paintGlyph(painter, box.translated(QRectF(rect()).center() - box.center()), glyph_, color);
}
