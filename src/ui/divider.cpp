#include "ui/divider.h"

#include <QPainter>

Divider::Divider(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("divider"));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*)
{
    // A hairline: 0.3 of a pixel's worth of the text colour.
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.3);
    QPainter(this).fillRect(rect(), line);
}
