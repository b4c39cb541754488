#pragma once

#include <QVariantAnimation>

// A spring given by mass, stiffness and damping, run from 0 to 1 with starting velocity 0.
struct SpringDescription {
    double mass = 1;
    double stiffness = 100;
    double damping = 10;

    // The spring's position at `seconds` (0 at the start, settling at 1; an underdamped one overshoots).
    double valueAt(double seconds) const;
    // When the spring has come to rest: every later position lies within `tolerance` of 1.
    double settleSeconds(double tolerance = 0.001) const;
};

// An animation whose value follows a spring from its start value to its end value instead of an easing
// curve. It lasts as long as the spring takes to settle and ends exactly on the end value. Doubles,
// points and rectangles are interpolated.
class SpringAnimation : public QVariantAnimation {
    Q_OBJECT
public:
    explicit SpringAnimation(SpringDescription spring, QObject* parent = nullptr);
    const SpringDescription& spring() const { return spring_; }

protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;

private:
    SpringDescription spring_;
};
