#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>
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
    setText(QFontMetrics(fitted).elidedText(fullText_, Qt::ElideRight, room));
}
