#pragma once

namespace test {

// The widget layers' process-wide state back to that of a fresh run: the route observer, the themes,
// the kit's hooks, the frame's hub and the screens' seams and remembered state. The widget test main adds it
// to `resetAllState`, so every fixture on a profile directory gets it; a fixture without one calls it itself.
void resetWidgetLayers();

}  // namespace test
