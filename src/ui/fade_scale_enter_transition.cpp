/*
 * Maps entrance progress to opacity and scale.
 */
#include "ui/fade_scale_enter_transition.h"

#include <algorithm>

double FadeScaleEnterTransition::opacityAt(double t)
{
    return std::clamp(t / 0.3, 0.0, 1.0);
}

double FadeScaleEnterTransition::scaleAt(double t)
{
    const double u = std::clamp(t, 0.0, 1.0);
    // Quadratic ease-out: t = 0.5 gives 0.75, so a scale of 0.925.
    const double decelerated = 1.0 - (1.0 - u) * (1.0 - u);
    return 0.7 + 0.3 * decelerated;
}
