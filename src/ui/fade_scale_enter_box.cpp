/*
 * Wraps a child in a margin-free box and runs the entrance on the box, by driving a graphics
 * effect's progress from 0 to 1.
 */
#include "ui/fade_scale_enter_box.h"

#include <QEasingCurve>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/fade_scale_effect.h"

FadeScaleEnterBox::FadeScaleEnterBox(QWidget* child, QWidget* parent) : QWidget(parent), child_(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    animate(this);
}

FadeScaleEffect* FadeScaleEnterBox::animate(QWidget* target)
{
    auto* effect = new FadeScaleEffect(target);
    effect->setProgress(0);
    // The widget takes ownership of the effect and deletes any earlier one; the animation, a child
    // of the effect, goes with it.
    target->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(effect);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& value) { effect->setProgress(value.toDouble()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return effect;
}
