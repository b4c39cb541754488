/*
 * Draws a list row in layers: the style's background, then name, address and latency, and last a
 * line along the bottom edge. The latency is measured before anything is written because its width
 * decides how much room the other two texts get. The text boxes are worked out for a left-to-right
 * row and pass through visual() only when drawn, so the arithmetic never deals with direction.
 */
#include "reference_row_delegate.h"

#include <QApplication>
#include <QPainter>

#include "reference_list_model.h"
#include "ui/themes.h"

namespace {
constexpr int kPadding = 16;
constexpr int kLatencyGap = 8;
}  // namespace

QString ReferenceRowDelegate::latencyText(int latencyMs)
{
    return latencyMs > 0 ? QStringLiteral("%1 ms").arg(latencyMs) : QString();
}

QColor ReferenceRowDelegate::latencyColor(int latencyMs, const QPalette& palette)
{
    // The lower bound keeps 0, not measured yet, from counting as fast and turning green.
    if (latencyMs > 0 && latencyMs < 800)
        return QColor(Themes::checkGreen);
    if (latencyMs >= 1500)
        return palette.color(QPalette::BrightText);
    return palette.color(QPalette::Text);
}

void ReferenceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    // The style draws the row's background, hover and selection; the texts are ours.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption() fills in the index's display text. It has to be cleared after that call,
    // or the style would draw it beneath the texts painted below.
    background.text.clear();
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, view);

    const QPalette& palette = option.palette;
    // In a row 52 high this leaves 40 for the texts, 20 each for name and address.
    const QRect box = option.rect.adjusted(kPadding, 6, -kPadding, -6);
    const int latency = index.data(ReferenceListModel::LatencyRole).toInt();
    const QString latencyShown = latencyText(latency);
    const int latencyWidth = textWidth(option.font, latencyShown);
    const QRect texts = box.adjusted(0, 0, -(latencyWidth + kLatencyGap), 0);
    const bool selected = option.state & QStyle::State_Selected;

    // The painter is shared with whatever the view draws next, so the font and pen set below must
    // not outlive this call.
    painter->save();
    QFont nameFont = option.font;
    nameFont.setWeight(QFont::Medium);
    painter->setFont(nameFont);
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QString name = index.data(ReferenceListModel::NameRole).toString();
    const QRect nameBox(texts.left(), texts.top(), texts.width(), texts.height() / 2);
    painter->drawText(visual(option, nameBox), startAligned(option),
                      QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, nameBox.width()));

    QFont addressFont = option.font;
    addressFont.setPointSizeF(addressFont.pointSizeF() - 1);
    painter->setFont(addressFont);
    // The address has no colour of its own: it is the name's colour made partly transparent, so it
    // suits both the selection and the theme.
    QColor muted = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    muted.setAlphaF(0.6);
    painter->setPen(muted);
    const QString address = index.data(ReferenceListModel::AddressRole).toString();
    const QRect addressBox(texts.left(), nameBox.bottom(), texts.width(), texts.height() - nameBox.height());
    painter->drawText(visual(option, addressBox), startAligned(option),
                      QFontMetrics(addressFont).elidedText(address, Qt::ElideRight, addressBox.width()));

    painter->setFont(option.font);
    painter->setPen(latencyColor(latency, palette));
    // QRect::right() is left + width - 1, hence the + 1. In a row 400 wide starting at 0, right()
    // is 383, so a text 50 wide starts at 334 and ends on pixel 383.
    const QRect latencyBox(box.right() + 1 - latencyWidth, box.top(), latencyWidth, box.height());
    painter->drawText(visual(option, latencyBox), endAligned(option), latencyShown);

    // The hairline between rows, as the page's other lists have.
    QColor line = palette.color(QPalette::Text);
    line.setAlphaF(0.3);
    // bottom() is the last pixel line inside the row, so the hairline is not painted over by the
    // row below.
    painter->fillRect(
        QRect(option.rect.left() + kPadding, option.rect.bottom(), option.rect.width() - 2 * kPadding, 1),
        line);
    painter->restore();
}
