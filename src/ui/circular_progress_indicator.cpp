/*
 * Paints a three-quarter arc that starts at angle_, a member handed to Rotation::spinForever by
 * pointer.
 */
#include "ui/circular_progress_indicator.h"

#include <QPainter>

#include "ui/rotation.h"

CircularProgressIndicator::CircularProgressIndicator(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    Rotation::spinForever(this, &angle_);
}

void CircularProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
    // Qt takes sixteenths of a degree, counter-clockwise from three o'clock; the minus makes a
    // growing angle turn clockwise.
    painter.drawArc(ring, int(-angle_ * 16), 270 * 16);
}
