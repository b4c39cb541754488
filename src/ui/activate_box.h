#pragma once

#include <QWidget>

// Shows its child but lets no pointer event reach it.
class ActivateBox : public QWidget {
    Q_OBJECT
public:
    explicit ActivateBox(QWidget* child, QWidget* parent = nullptr);
};
