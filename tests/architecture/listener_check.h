#pragma once

#include <QString>
#include <vector>

#include "architecture/source_scan.h"

namespace listeners {

// Every listener added to an event registry by hand (`X::onEvent…().add(`, the call split over lines
// or not) in the .h and .cpp files below `root`, comments aside. A screen listens with `listen(…)` and
// a widget of a screen holds a `ListenerHandle`: both end the listener with their owner, where an id
// kept by hand outlives it the day its removal is forgotten.
std::vector<scan::Finding> bareListeners(const QString& root);

}  // namespace listeners
