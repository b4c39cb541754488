#include "ui/glyph_icon.h"

#include <QPainter>
#include <QPainterPath>

GlyphIcon::GlyphIcon(Kind kind, int size, QWidget* parent) : QWidget(parent), kind_(kind)
{
    setFixedSize(size, size);
}

void GlyphIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = palette().color(QPalette::WindowText);
    const double s = width();
    const double line = std::max(1.5, s / 12);
    QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const QRectF box = QRectF(0, 0, s, s).adjusted(s / 8, s / 8, -s / 8, -s / 8);
    switch (kind_) {
        case Kind::warning: {
            QPainterPath triangle;
            triangle.moveTo(box.center().x(), box.top());
            triangle.lineTo(box.right(), box.bottom());
            triangle.lineTo(box.left(), box.bottom());
            triangle.closeSubpath();
            p.setBrush(color);
            p.setPen(Qt::NoPen);
            p.drawPath(triangle);
            QPen mark(palette().color(QPalette::Window), line, Qt::SolidLine, Qt::RoundCap);
            p.setPen(mark);
            const double cx = box.center().x();
            p.drawLine(QPointF(cx, box.top() + box.height() * 0.38),
                       QPointF(cx, box.top() + box.height() * 0.68));
            p.drawPoint(QPointF(cx, box.top() + box.height() * 0.84));
            break;
        }
        case Kind::clock:
            p.drawEllipse(box);
            p.drawLine(box.center(), QPointF(box.center().x(), box.top() + box.height() * 0.25));
            p.drawLine(box.center(), QPointF(box.left() + box.width() * 0.72, box.center().y()));
            break;
        case Kind::refresh: {
            const QRectF ring = box.adjusted(s / 16, s / 16, -s / 16, -s / 16);
            p.drawArc(ring, 60 * 16, 300 * 16);
            // The arrow head at the open end of the arc.
            const QPointF tip(ring.center().x() + ring.width() / 2 * 0.5, ring.top() + ring.height() * 0.067);
            QPainterPath head;
            head.moveTo(tip + QPointF(-s * 0.16, -s * 0.08));
            head.lineTo(tip + QPointF(s * 0.06, s * 0.02));
            head.lineTo(tip + QPointF(-s * 0.08, s * 0.18));
            p.drawPath(head);
            break;
        }
        case Kind::removeCircle:
            p.drawEllipse(box);
            p.drawLine(QPointF(box.left() + box.width() * 0.28, box.center().y()),
                       QPointF(box.right() - box.width() * 0.28, box.center().y()));
            break;
    }
}
