#pragma once

#include <QString>

// Where the tests find the source tree and the build's outputs. The folders live in one generated
// source, so no other test file carries an absolute path and the compiler cache can share its
// objects between checkouts.
namespace test {

// The repository root.
QString sourceDir();
// The tests folder (fixtures lie below it in each area).
QString testDataDir();
// The folder of the program's executables in the build; a copy of a test that runs as another user
// is pointed at copies of them (see ReachableCopy) through this variable.
inline constexpr const char* kBinDirEnv = "ZELVIN_TEST_BIN_DIR";
QString binDir();
// The build's folder for screen grabs.
QString screenshotDir();

}  // namespace test
