#pragma once

#include <functional>
#include <vector>

namespace test {

// Every process-wide state of the program back to that of a fresh run: the foundation and platform
// (`resetFoundationState`), the flags, the stores, the core control, the online managers, the languages
// and the clock, and then every reset added with `addStateReset`. `TempProfileDir` runs it before and
// after each test.
void resetAllState();

// For the layers this library does not link (the widgets): their test executables add their resets once,
// at start.
void addStateReset(std::function<void()> reset);

// A piece of process-wide state a test may leave behind, and how to tell it is back to a fresh run.
struct StateResetCase {
    const char* name;
    std::function<void()> dirty;
    std::function<bool()> clean;
};

// Dirties each piece in turn, runs `resetAllState` and expects the piece clean again.
void expectResetAllStateCleans(const std::vector<StateResetCase>& cases);

}  // namespace test
