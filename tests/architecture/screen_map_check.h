#pragma once

#include <QString>
#include <vector>

#include "architecture/source_scan.h"

namespace screenmap {

// Where the screen map of tests/README.md (below the repository `root`) and the tree disagree: a row's
// header that is not there or does not declare the row's class, a source or test file a row names that
// is not there, and a screen class of src/screens or src/settings_kit (a class named `...Screen` that is
// defined there) that no row names, unless it is only the base of screens the map names. The map is
// how a reader finds the tests that drive a page; a row that points nowhere, or a page left out, sends
// them to the wrong file or to none.
std::vector<scan::Finding> mapFaults(const QString& root);

}  // namespace screenmap
