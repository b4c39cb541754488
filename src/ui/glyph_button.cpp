/*
 * Paints a tool button in two layers: the style's frame with icon and text emptied, then the glyph
 * centred over it, with colour and direction read afresh at each paint.
 */
#include "ui/glyph_button.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

GlyphButton::GlyphButton(Icon glyph, int iconSize, QWidget* parent)
    : QToolButton(parent), glyph_(glyph), iconSize_(iconSize)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void GlyphButton::setGlyph(Icon glyph)
{
    // Setting the glyph already shown costs no repaint.
    if (glyph_ == glyph)
        return;
    glyph_ = glyph;
    update();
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
    // A window in the background also uses the Active group, so its glyphs keep their colour.
    const QColor color =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    const QRectF box(QPointF(0, 0), QSizeF(iconSize_, iconSize_));
    // Centres are taken in floating point: a 20 pixel glyph in a 32 pixel square button shifts by
    // exactly (6, 6).
    IconSet::paint(painter, box.translated(QRectF(rect()).center() - box.center()), glyph_, color,
                   layoutDirection());
}
