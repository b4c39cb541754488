#include "ui/row_painter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include "ui/row_list.h"

QFont RowPainter::font(const QFont& base, int points, QFont::Weight weight, bool emoji)
{
    QFont font = base;
    font.setPointSize(points);
    font.setWeight(weight);
    if (emoji)
        font.setFamilies({base.family(), QStringLiteral("Emoji")});
    return font;
}

void RowPainter::text(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalBox,
                      const QString& text, const QFont& font, const QColor& color, Qt::Alignment align,
                      int maxLines)
{
    const QRect box = RowDelegate::visual(option, logicalBox);
    Qt::Alignment horizontal = Qt::AlignHCenter;
    if (!(align & Qt::AlignHCenter))
        horizontal =
            (align & Qt::AlignRight) ? RowDelegate::endAligned(option) : RowDelegate::startAligned(option);
    const Qt::Alignment flags =
        (align & Qt::AlignVertical_Mask) | (horizontal & Qt::AlignHorizontal_Mask) | Qt::AlignAbsolute;
    p.setFont(font);
    p.setPen(color);
    // The sides are chosen above; the painter's direction only sets the text's own reading order.
    p.setLayoutDirection(option.direction);
    const QFontMetrics metrics(font);
    if (maxLines <= 1 || metrics.horizontalAdvance(text) <= box.width()) {
        p.drawText(box, int(flags), metrics.elidedText(text, Qt::ElideRight, box.width()));
        return;
    }
    QStringList lines;
    QString rest = text;
    while (!rest.isEmpty() && lines.size() < maxLines) {
        if (lines.size() == maxLines - 1 || metrics.horizontalAdvance(rest) <= box.width()) {
            lines << metrics.elidedText(rest, Qt::ElideRight, box.width());
            break;
        }
        // A word longer than the line is cut where the line ends.
        int cut = int(rest.size());
        while (cut > 1 && metrics.horizontalAdvance(rest.left(cut)) > box.width())
            --cut;
        const int blank = int(rest.left(cut).lastIndexOf(QLatin1Char(' ')));
        if (blank > 0)
            cut = blank + 1;
        lines << rest.left(cut).trimmed();
        rest = rest.mid(cut);
    }
    const int lineHeight = metrics.height();
    int y = box.center().y() - lineHeight * int(lines.size()) / 2 + 1;
    const int lineFlags = int((flags & ~Qt::AlignVertical_Mask) | Qt::AlignVCenter);
    for (const QString& line : lines) {
        p.drawText(QRect(box.left(), y, box.width(), lineHeight), lineFlags, line);
        y += lineHeight;
    }
}

void RowPainter::icon(QPainter& p, const QStyleOptionViewItem& option, const QRectF& logicalBox, Icon icon,
                      const QColor& color)
{
    IconSet::paint(p, QRectF(RowDelegate::visual(option, logicalBox.toRect())), icon, color,
                   option.direction);
}

void RowPainter::iconIn(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell, Icon icon,
                        const QColor& color, int size)
{
    const QRect cell = RowDelegate::visual(option, logicalCell);
    IconSet::paint(p, QRectF(cell.center().x() - size / 2.0, cell.center().y() - size / 2.0, size, size),
                   icon, color, option.direction);
}

void RowPainter::spinner(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell,
                         const QColor& color, int size)
{
    const QRect cell = RowDelegate::visual(option, logicalCell);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(cell.center().x() - size / 2.0, cell.center().y() - size / 2.0, size, size), 90 * 16,
              -270 * 16);
    p.restore();
}
