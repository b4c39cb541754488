/*
 * Paints a small filled circle in its own colour or, without one, in the danger colour of the
 * theme found through `PageContext`.
 */
#include "ui/red_dot.h"

#include <QPainter>

#include "ui/page_context.h"
#include "ui/themes.h"

RedDot::RedDot(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RedDot::setColor(const std::optional<QColor>& color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

// Looked up again at each paint, so no theme colour is stored that could go stale.
QColor RedDot::color() const
{
    return color_.value_or(PageContext::of(this).theme().danger);
}

void RedDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(rect());
}
