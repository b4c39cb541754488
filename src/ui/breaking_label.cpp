/*
 * Breaks text greedily into lines that fit a pixel width, and measures and paints the label from
 * those lines. breakLines serves both the height calculation and paintEvent, so the two agree as
 * long as width and font are the same. A word that does not fit moves to a new line; if it is too
 * long even there, it is split at its joints, and a piece that is still too long is cut between
 * characters.
 */
#include "ui/breaking_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>

namespace {

// The pieces of a word that a line may end after: "Zelvin_", "1.", "2.", "backup.", "zip".
QStringList jointPieces(const QString& word)
{
    static const QRegularExpression joint(QStringLiteral("(?<=[/_\\-.,;:])(?=[^/_\\-.,;:])"));
    QStringList pieces;
    qsizetype start = 0;
    auto it = joint.globalMatch(word);
    while (it.hasNext()) {
        const qsizetype at = it.next().capturedStart();
        if (at > start)
            pieces << word.mid(start, at - start);
        start = at;
    }
    pieces << word.mid(start);
    return pieces;
}

// The longest start of `piece` that fits `width`, at least one whole character.
qsizetype fittingPrefix(const QString& piece, const QFontMetrics& metrics, int width)
{
    qsizetype length = 0;
    for (qsizetype next = 1; next <= piece.size(); ++next) {
        // A length that ends between the two halves of a surrogate pair is passed over, so a pair
        // is measured and cut as one character.
        if (next < piece.size() && piece.at(next).isLowSurrogate())
            continue;
        if (metrics.horizontalAdvance(piece.left(next)) > width)
            break;
        length = next;
    }
    // Not even the first character fits: it is taken all the same, or the cutting loop in
    // breakLines would never get a shorter piece.
    if (length == 0)
        length = piece.size() > 1 && piece.at(0).isHighSurrogate() ? 2 : 1;
    return std::min(length, piece.size());
}

}  // namespace

BreakingLabel::BreakingLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // The lines are measured and drawn as plain strings, so the text must not be taken for markup.
    setTextFormat(Qt::PlainText);
    // Keeps the wrapping label's size policy (height for width); the lines are broken here.
    setWordWrap(true);
}

QStringList BreakingLabel::breakLines(const QString& text, const QFontMetrics& metrics, int width)
{
    // With a width below zero not even an empty string would fit, and the cutting loop below would
    // never end.
    width = std::max(1, width);
    const auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; };
    // Each word comes with the white space before it; white space at the end of a paragraph
    // matches nothing and is dropped.
    static const QRegularExpression word(QStringLiteral("(\\s*)(\\S+)"));
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        auto it = word.globalMatch(paragraph);
        while (it.hasNext()) {
            const auto match = it.next();
            const QString gap = match.captured(1);
            const QString next = match.captured(2);
            // The gap counts only while the word joins the line; a word that moves to a new line
            // leaves its gap behind. In a fixed-width font with room for 8 characters, "restore
            // backup.zip" becomes "restore", "backup." and "zip".
            if (fits(line.isEmpty() ? gap + next : line + gap + next)) {
                line += gap + next;
                continue;
            }
            if (!line.isEmpty())
                lines << line;
            line.clear();
            if (fits(next)) {
                line = next;
                continue;
            }
            for (QString piece : jointPieces(next)) {
                if (fits(line + piece)) {
                    line += piece;
                    continue;
                }
                if (!line.isEmpty())
                    lines << line;
                line.clear();
                // A piece of 20 equal characters with room for 8 gives two full lines, and the
                // last 4 stay on the open line for the next piece to join.
                while (!fits(piece)) {
                    const qsizetype cut = fittingPrefix(piece, metrics, width);
                    lines << piece.left(cut);
                    piece = piece.mid(cut);
                }
                line = piece;
            }
        }
        // An empty paragraph adds an empty line, so blank lines keep their height and the result
        // has at least one line even for an empty text.
        lines << line;
    }
    return lines;
}

QStringList BreakingLabel::shownLines() const
{
    return breakLines(text(), fontMetrics(), contentsRect().width());
}

// Line spacing counts between lines only, the last one taking the plain font height: 3 lines with
// spacing 20 and height 17 need 2 * 20 + 17 = 57.
int BreakingLabel::textHeight(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    const qsizetype count = breakLines(text(), metrics, width).size();
    return int(count - 1) * metrics.lineSpacing() + metrics.height();
}

int BreakingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return textHeight(width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

QSize BreakingLabel::sizeHint() const
{
    // The width the toolkit's own wrapping label would take, so boxes keep their sizes.
    const int width = QLabel::sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize BreakingLabel::minimumSizeHint() const
{
    const int width = QLabel::minimumSizeHint().width();
    return {width, heightForWidth(width)};
}

void BreakingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect box = contentsRect();
    const QFontMetrics metrics = fontMetrics();
    // The side is settled once, from the label's own direction: left becomes right on a
    // right-to-left page. AlignAbsolute in the draw call then keeps the painter's direction, which
    // changes from line to line, from swapping it again.
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(layoutDirection(), alignment() & Qt::AlignHorizontal_Mask);
    const QStringList lines = breakLines(text(), metrics, box.width());
    const int height = int(lines.size() - 1) * metrics.lineSpacing() + metrics.height();
    int top = box.top();
    // Text taller than the box starts at its top, so the first lines stay visible and the end is
    // what gets cut.
    if (alignment() & Qt::AlignVCenter)
        top += std::max(0, (box.height() - height) / 2);
    else if (alignment() & Qt::AlignBottom)
        top += std::max(0, box.height() - height);
    for (const QString& line : lines) {
        // A line of a path or an address alone reads left to right wherever it stands: laid out right to
        // left, its slashes and digits at the ends would change places. It keeps the page's side.
        const bool rightToLeftLetters = std::any_of(line.cbegin(), line.cend(), [](QChar c) {
            // The invisible right-to-left mark has a right-to-left direction itself but is no
            // letter, so a path that merely carries one is still laid out left to right.
            return (c.direction() == QChar::DirR || c.direction() == QChar::DirAL) && c != QChar(0x200F);
        });
        painter.setLayoutDirection(rightToLeftLetters ? layoutDirection() : Qt::LeftToRight);
        const QRect lineBox(box.left(), top, box.width(), metrics.height());
        style()->drawItemText(&painter, lineBox, int(horizontal | Qt::AlignVCenter | Qt::AlignAbsolute),
                              palette(), isEnabled(), line, foregroundRole());
        top += metrics.lineSpacing();
    }
}
