/*
 * Draws a line edit's value cut with an ellipsis while the field is idle and the value is too
 * wide. Both the decision and the drawing measure the same text rectangle, so they agree on what
 * fits.
 */
#include "ui/text_field_ex.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// QLineEdit's own gap between its contents box and the text.
constexpr int kTextGap = 2;

}  // namespace

void TextFieldEx::setElidedWhileIdle(bool on)
{
    if (elidedWhileIdle_ == on)
        return;
    elidedWhileIdle_ = on;
    update();
}

bool TextFieldEx::showsElided() const
{
    // Other echo modes must take the normal path, because the elided one draws text() itself and
    // would show a password in clear.
    return elidedWhileIdle_ && !hasFocus() && echoMode() == QLineEdit::Normal && !text().isEmpty() &&
           fontMetrics().horizontalAdvance(text()) > textRoom().width();
}

QRect TextFieldEx::textRoom() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    return contents.marginsRemoved(textMargins()).adjusted(kTextGap, 0, -kTextGap, 0);
}

void TextFieldEx::paintEvent(QPaintEvent* event)
{
    if (!showsElided()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // QLineEdit::paintEvent is skipped here, so the frame and background have to be drawn first.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect room = textRoom();
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::Text));
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    painter.drawText(room, int((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter),
                     fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
}
