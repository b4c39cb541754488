#pragma once

#include <functional>

namespace test {

// Every process-wide state of the program back to that of a fresh run: the foundation and platform
// (`resetFoundationState`), the flags, the stores, the core control, the languages and the clock, and
// then every reset added with `addStateReset`.
void resetAllState();

// For the layers this library does not link (the widgets): their test executables add their resets once,
// at start.
void addStateReset(std::function<void()> reset);

}  // namespace test
