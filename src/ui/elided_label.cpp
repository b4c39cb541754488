#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextLayout>
#include <algorithm>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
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

QString ElidedLabel::wrapped(const QFontMetrics& metrics, int room) const
{
    QTextLayout layout(fullText_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        const bool last = lines.size() == maximumLines_ - 1;
        const QString rest =
            last ? fullText_.mid(line.textStart()) : fullText_.mid(line.textStart(), line.textLength());
        // A word wider than the line is cut as well.
        lines << metrics.elidedText(rest.trimmed(), Qt::ElideRight, room);
        if (last)
            break;
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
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
        fitted.setPointSizeF(preferredPointSize_);
        while (fitted.pointSizeF() - 0.5 >= minimumPointSize_ &&
               QFontMetrics(fitted).elidedText(fullText_, Qt::ElideRight, room) != fullText_)
            fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
        if (fitted != font()) {
            eliding_ = true;
            setFont(fitted);
            eliding_ = false;
        }
    }
    const QFontMetrics metrics(fitted);
    const QString oneLine = metrics.elidedText(fullText_, Qt::ElideRight, room);
    setText(maximumLines_ > 1 && oneLine != fullText_ && room > 0 ? wrapped(metrics, room) : oneLine);
}
