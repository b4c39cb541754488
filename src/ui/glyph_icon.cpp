/*
 * Paints one icon over the whole of a fixed square widget, reading colour and direction afresh at
 * each paint.
 */
#include "ui/glyph_icon.h"

#include <QPainter>

GlyphIcon::GlyphIcon(Icon icon, int size, QWidget* parent) : QWidget(parent), icon_(icon)
{
    setFixedSize(size, size);
}

void GlyphIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    IconSet::paint(p, QRectF(rect()), icon_, palette().color(QPalette::WindowText), layoutDirection());
}
