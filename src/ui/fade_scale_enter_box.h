#pragma once

#include <QWidget>

class FadeScaleEffect;

// Shows its child with a 300 ms fade-and-grow entrance when it is created.
class FadeScaleEnterBox : public QWidget {
    Q_OBJECT
public:
    explicit FadeScaleEnterBox(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return child_; }

    // Plays the entrance on `target` itself; answers its effect.
    static FadeScaleEffect* animate(QWidget* target);

private:
    QWidget* child_;
};
