/*
 * Fits a text to the label's width by shrinking the font, wrapping, and finally cutting with an
 * ellipsis. The full text is kept apart from what QLabel holds, so a new text, width, font or
 * limit makes elide() work out the shown text afresh. It picks a size through fittedFont(), which
 * builds the text with shownText() for one size after another and compares the result with the
 * full text.
 */
#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextLayout>
#include <algorithm>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout disregards the width hint, so a long text cannot widen its neighbours or window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    if (text == fullText_)
        return;
    fullText_ = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::setShrinkToFit(qreal minimumPointSize)
{
    preferredPointSize_ = font().pointSizeF();
    minimumPointSize_ = std::min(minimumPointSize, preferredPointSize_);
    elide();
}

void ElidedLabel::setMaximumLines(int lines)
{
    maximumLines_ = std::max(1, lines);
    elide();
}

void ElidedLabel::setLinesBeforeShrinking(bool linesFirst)
{
    linesFirst_ = linesFirst;
    elide();
}

QString ElidedLabel::wrapped(const QFont& font, int room, int lines) const
{
    const QFontMetrics metrics(font);
    QTextLayout layout(fullText_, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        // The last permitted line takes all the remaining text, not just its own part, so
        // elidedText() marks the cut with an ellipsis.
        const bool last = shown.size() == lines - 1;
        const QString rest =
            last ? fullText_.mid(line.textStart()) : fullText_.mid(line.textStart(), line.textLength());
        // A word wider than the line is cut as well.
        shown << metrics.elidedText(rest.trimmed(), Qt::ElideRight, room);
        if (last)
            break;
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n'));
}

QString ElidedLabel::shownText(const QFont& font, int room, int lines) const
{
    const QString oneLine = QFontMetrics(font).elidedText(fullText_, Qt::ElideRight, room);
    if (lines <= 1 || oneLine == fullText_ || room <= 0)
        return oneLine;
    return wrapped(font, room, lines);
}

bool ElidedLabel::whole(const QString& shown) const
{
    // simplified() turns the line breaks from wrapped() back into spaces, so wrapping alone does
    // not count as a loss, while an ellipsis does.
    return shown.simplified() == fullText_.simplified();
}

QFont ElidedLabel::fittedFont(int room, int lines) const
{
    QFont fitted = font();
    fitted.setPointSizeF(preferredPointSize_);
    // With 12 preferred and 10.8 as minimum, it tries 12 and 11.5 and stops at 11, since 10.5
    // would be too small; the text may still be cut there.
    while (fitted.pointSizeF() - 0.5 >= minimumPointSize_ && !whole(shownText(fitted, room, lines)))
        fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
    return fitted;
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A style sheet polish or a theme switch may hand the label another font after its last cut.
    if (event->type() == QEvent::FontChange && !eliding_)
        elide();
}

void ElidedLabel::elide()
{
    const int room = std::max(0, contentsRect().width());
    QFont fitted = font();
    if (minimumPointSize_ > 0) {
        // One line in a smaller size first; only what does not fit even so takes more lines.
        if (linesFirst_)
            fitted = fittedFont(room, maximumLines_);
        else {
            fitted = fittedFont(room, 1);
            if (maximumLines_ > 1 && !whole(shownText(fitted, room, 1)))
                fitted = fittedFont(room, maximumLines_);
        }
        if (fitted != font()) {
            // setFont() delivers FontChange to changeEvent() at once; the flag keeps that from
            // entering elide() again.
            eliding_ = true;
            setFont(fitted);
            eliding_ = false;
        }
    }
    setText(shownText(fitted, room, maximumLines_));
}
