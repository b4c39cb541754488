/*
 * Lays one child edge to edge and makes it mouse-transparent, so clicks land on the box.
 */
#include "ui/activate_box.h"

#include <QVBoxLayout>

ActivateBox::ActivateBox(QWidget* child, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}
