/*
 * Turns an icon about its centre: a looping animation stores the current angle in the widget and
 * asks for a repaint, which draws the icon at that angle.
 */
#include "ui/rotation.h"

#include <QPainter>
#include <QVariantAnimation>

QVariantAnimation* Rotation::spinForever(QWidget* owner, double* angle)
{
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    // 360 degrees looks the same as 0, so the restart of each loop shows no jump.
    animation->setEndValue(360.0);
    animation->setDuration(1000);
    animation->setLoopCount(-1);
    // `angle` is written until `owner` goes, so it must live as long, as a member of `owner` does.
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [owner, angle](const QVariant& value) {
                         *angle = value.toDouble();
                         owner->update();
                     });
    animation->start();
    return animation;
}

Rotation::Rotation(const QIcon& icon, int size, QWidget* parent) : QWidget(parent), icon_(icon), size_(size)
{
    setFixedSize(size, size);
    animation_ = spinForever(this, &angle_);
}

void Rotation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle_);
    painter.translate(-width() / 2.0, -height() / 2.0);
    icon_.paint(&painter, rect());
}
