/*
 * Evaluates a damped spring in closed form and drives a Qt animation with it. The constructor
 * takes the duration from `settleSeconds`; `interpolated` turns progress back into seconds, asks
 * `valueAt` for the position and blends the end points with it. This matches real time as long as
 * the duration and the default linear easing curve stay unchanged.
 */
#include "ui/spring_animation.h"

#include <QPointF>
#include <QRectF>
#include <cmath>

namespace {

struct Shape {
    double omega;  // undamped angular frequency
    double zeta;   // damping ratio
};

// Mass and stiffness must be above zero. The defaults 1, 100 and 10 give omega 10 and zeta 0.5.
Shape shapeOf(const SpringDescription& s)
{
    return {std::sqrt(s.stiffness / s.mass), s.damping / (2 * std::sqrt(s.stiffness * s.mass))};
}

// Springs tuned to be critically damped are given with rounded figures; treat them as exactly so.
constexpr double kCriticalBand = 1e-3;

}  // namespace

double SpringDescription::valueAt(double t) const
{
    const auto [w, z] = shapeOf(*this);
    double offset;  // distance still to go, starting at -1
    // Near zeta 1 the divisors of the other two branches approach zero, so this band has its own
    // formula.
    if (std::abs(z - 1) < kCriticalBand) {
        offset = -(1 + w * t) * std::exp(-w * t);
    } else if (z < 1) {
        const double wd = w * std::sqrt(1 - z * z);
        offset = std::exp(-z * w * t) * (-std::cos(wd * t) - (z * w / wd) * std::sin(wd * t));
    } else {
        const double root = std::sqrt(z * z - 1);
        const double r1 = -w * (z - root);
        const double r2 = -w * (z + root);
        // The weights add up to -1 and cancel the starting velocity.
        const double a = -r2 / (r2 - r1);
        const double b = r1 / (r2 - r1);
        offset = a * std::exp(r1 * t) + b * std::exp(r2 * t);
    }
    return 1 + offset;
}

double SpringDescription::settleSeconds(double tolerance) const
{
    const auto [w, z] = shapeOf(*this);
    // The envelope bounds every later offset, so the first time it is below the tolerance is the answer.
    auto envelope = [&](double t) {
        if (std::abs(z - 1) < kCriticalBand)
            return (1 + w * t) * std::exp(-w * t);
        if (z < 1) {
            // The amplitude of the oscillation without its phase; the offset itself crosses zero
            // long before the spring rests. The defaults settle after about 1.41 s.
            const double wd = w * std::sqrt(1 - z * z);
            return std::exp(-z * w * t) * std::sqrt(1 + (z * w / wd) * (z * w / wd));
        }
        const double root = std::sqrt(z * z - 1);
        const double r1 = -w * (z - root);
        const double r2 = -w * (z + root);
        return std::abs(r2 / (r2 - r1)) * std::exp(r1 * t) + std::abs(r1 / (r2 - r1)) * std::exp(r2 * t);
    };
    double t = 0;
    // Without damping the envelope stays at 1, so the search is cut off at 60 s.
    while (envelope(t) > tolerance && t < 60)
        t += 0.001;
    return t;
}

SpringAnimation::SpringAnimation(SpringDescription spring, QObject* parent)
    : QVariantAnimation(parent), spring_(spring)
{
    setDuration(std::max(1, int(std::lround(spring_.settleSeconds() * 1000))));
}

QVariant SpringAnimation::interpolated(const QVariant& from, const QVariant& to, qreal progress) const
{
    // At the end the spring may still be 0.001 off, so the factor is set to exactly 1. Before that
    // it can exceed 1 when the spring overshoots.
    const double f = progress >= 1 ? 1.0 : spring_.valueAt(progress * duration() / 1000.0);
    auto mix = [f](double a, double b) { return a + (b - a) * f; };
    switch (from.typeId()) {
        case QMetaType::QRectF: {
            const QRectF a = from.toRectF();
            const QRectF b = to.toRectF();
            return QRectF(QPointF(mix(a.left(), b.left()), mix(a.top(), b.top())),
                          QPointF(mix(a.right(), b.right()), mix(a.bottom(), b.bottom())));
        }
        case QMetaType::QPointF: {
            const QPointF a = from.toPointF();
            const QPointF b = to.toPointF();
            return QPointF(mix(a.x(), b.x()), mix(a.y(), b.y()));
        }
        default:
            // Other types go through double, so an integer animation yields doubles.
            return mix(from.toDouble(), to.toDouble());
    }
}
