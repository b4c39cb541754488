/*
 * Turns a left click on a label into a clipboard copy, asking the value function for the text at
 * that moment.
 */
#include "ui/copy_on_tap_label.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>

CopyOnTapLabel::CopyOnTapLabel(std::function<QString()> value, QWidget* parent)
    : QLabel(parent), value_(std::move(value))
{
    setCursor(Qt::PointingHandCursor);
}

void CopyOnTapLabel::copy(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

void CopyOnTapLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Calling an empty function would throw.
    if (event->button() == Qt::LeftButton && value_)
        copy(value_());
}
