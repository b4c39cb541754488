#include "ui/row_painter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>

#include "ui/row_list.h"

namespace {

thread_local RowPainter::Recording* recording = nullptr;

}  // namespace

RowPainter::Recording::Recording() : outer_(recording)
{
    recording = this;
}

RowPainter::Recording::~Recording()
{
    recording = outer_;
}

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
    // The sides are chosen above; the painter's direction only sets the text's own reading order. A
    // text that starts in a left-to-right script reads so on a right-to-left page too, so its "…" ends
    // it at the right instead of standing before it.
    p.setLayoutDirection(option.direction == Qt::RightToLeft && !text.isRightToLeft() ? Qt::LeftToRight
                                                                                      : option.direction);
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    // Lines below the box would run into the next row; the last line that fits takes the ellipsis.
    maxLines = std::clamp(box.height() / std::max(lineHeight, 1), 1, std::max(maxLines, 1));
    const QString line = metrics.elidedText(text, Qt::ElideRight, box.width());
    if (maxLines <= 1 || line == text) {
        if (recording)
            recording->laidOut.append({text, font, box.size(), maxLines, {line}});
        p.drawText(box, int(flags), line);
        return;
    }
    const QStringList lines = RowPainter::lines(text, metrics, box.width(), maxLines);
    if (recording)
        recording->laidOut.append({text, font, box.size(), maxLines, lines});
    int y = box.center().y() - lineHeight * int(lines.size()) / 2 + 1;
    const int lineFlags = int((flags & ~Qt::AlignVertical_Mask) | Qt::AlignVCenter);
    for (const QString& line : lines) {
        p.drawText(QRect(box.left(), y, box.width(), lineHeight), lineFlags, line);
        y += lineHeight;
    }
}

QStringList RowPainter::lines(const QString& text, const QFontMetrics& metrics, int width, int maxLines)
{
    // The advance and the eliding measure a line apart by a pixel now and then; a line is taken whole
    // only when both say it fits, so none loses its end to an ellipsis it did not need.
    const auto fits = [&](const QString& line) {
        return metrics.horizontalAdvance(line) <= width &&
               metrics.elidedText(line, Qt::ElideRight, width) == line;
    };
    QStringList lines;
    QString rest = text.trimmed();
    while (!rest.isEmpty() && lines.size() < std::max(maxLines, 1)) {
        if (lines.size() == maxLines - 1 || maxLines <= 1 || fits(rest)) {
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        int cut = int(rest.size());
        while (cut > 1 && metrics.horizontalAdvance(rest.left(cut)) > width)
            --cut;
        int blank = int(rest.left(cut + 1).lastIndexOf(QLatin1Char(' ')));
        while (blank > 0 && !fits(rest.left(blank).trimmed()))
            blank = int(rest.left(blank).lastIndexOf(QLatin1Char(' ')));
        if (blank > 0) {
            lines << rest.left(blank).trimmed();
            rest = rest.mid(blank + 1).trimmed();
            continue;
        }
        // A word wider than the line keeps its line to itself and shows that it goes on, rather than
        // leaving its tail on the next line as if it were a word of its own.
        const int end = int(rest.indexOf(QLatin1Char(' ')));
        lines << metrics.elidedText(end < 0 ? rest : rest.left(end), Qt::ElideRight, width);
        if (end < 0)
            break;
        rest = rest.mid(end + 1).trimmed();
    }
    return lines;
}

void RowPainter::icon(QPainter& p, const QStyleOptionViewItem& option, const QRectF& logicalBox, Icon icon,
                      const QColor& color)
{
    const QRectF box(RowDelegate::visual(option, logicalBox.toRect()));
    if (recording)
        recording->marks.append(box);
    IconSet::paint(p, box, icon, color, option.direction);
}

void RowPainter::iconIn(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell, Icon icon,
                        const QColor& color, int size)
{
    const QRect cell = RowDelegate::visual(option, logicalCell);
    const QRectF box(cell.center().x() - size / 2.0, cell.center().y() - size / 2.0, size, size);
    if (recording)
        recording->marks.append(box);
    IconSet::paint(p, box, icon, color, option.direction);
}

void RowPainter::spinner(QPainter& p, const QStyleOptionViewItem& option, const QRect& logicalCell,
                         const QColor& color, int size)
{
    const QRect cell = RowDelegate::visual(option, logicalCell);
    const QRectF box(cell.center().x() - size / 2.0, cell.center().y() - size / 2.0, size, size);
    if (recording)
        recording->marks.append(box);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, 90 * 16, -270 * 16);
    p.restore();
}
