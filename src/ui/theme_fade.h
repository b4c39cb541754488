#pragma once

// Cross-fades a change of theme: every shown window is covered by a picture of itself in the old theme,
// which fades out while the screens redraw below it in the new one. The cover lets every input through.
class ThemeFade {
public:
    static constexpr int kDurationMs = 200;

    // Call right before the new palette and style sheet are installed.
    static void coverShownWindows();
    // Ends the running fades at once: a second change starts from the settled picture.
    static void finish();
};
