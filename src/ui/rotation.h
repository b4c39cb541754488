#pragma once

#include <QIcon>
#include <QWidget>

class QVariantAnimation;

// An icon that turns once a second, for as long as it lives.
class Rotation : public QWidget {
    Q_OBJECT
public:
    explicit Rotation(const QIcon& icon, int size = 24, QWidget* parent = nullptr);
    double angle() const { return angle_; }
    QSize sizeHint() const override { return {size_, size_}; }

    // One full turn a second, linear, for as long as `owner` lives; writes the angle in degrees to
    // `*angle` and repaints `owner` on every step.
    static QVariantAnimation* spinForever(QWidget* owner, double* angle);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    int size_;
    double angle_ = 0;
    QVariantAnimation* animation_;
};
