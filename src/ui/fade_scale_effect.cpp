/*
 * Paints a widget from a pixmap of itself, scaled and faded by the current progress; at 1 or above
 * it draws the source directly.
 */
#include "ui/fade_scale_effect.h"

#include <QPainter>

#include "ui/fade_scale_enter_transition.h"

void FadeScaleEffect::setProgress(double t)
{
    t_ = t;
    update();
}

void FadeScaleEffect::draw(QPainter* painter)
{
    if (t_ >= 1.0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
    const double scale = FadeScaleEnterTransition::scaleAt(t_);
    // The device-independent size keeps the centre right on high-DPI screens, where the pixmap has
    // more pixels than logical units.
    const QPointF centre = QRectF(offset, pixmap.deviceIndependentSize()).center();
    painter->save();
    painter->setOpacity(painter->opacity() * FadeScaleEnterTransition::opacityAt(t_));
    painter->translate(centre);
    painter->scale(scale, scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}
