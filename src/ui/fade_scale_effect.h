#pragma once

#include <QGraphicsEffect>

// Draws its widget scaled about the centre and faded, for an entrance animation value t.
class FadeScaleEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setProgress(double t);
    double progress() const { return t_; }

protected:
    void draw(QPainter* painter) override;

private:
    double t_ = 1.0;
};
