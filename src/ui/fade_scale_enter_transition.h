#pragma once

// The entrance animation's two values for an animation value t in 0..1.
struct FadeScaleEnterTransition {
    // Rises linearly from 0 to 1 while t goes from 0 to 0.3, then stays 1.
    static double opacityAt(double t);
    // From 0.7 to 1.0 along a decelerating curve.
    static double scaleAt(double t);
};
