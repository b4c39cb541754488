#pragma once

#include <vector>

#include "architecture/source_scan.h"

namespace routes {

// Every route name written out in the code of the .h and .cpp files below `root`, comments aside: a
// push by a quoted name, an option page's route made from a quoted id (`routSettings("dns")`), an option
// page opened by a quoted id (`GroupScreen::open(from, "dns", ...)`), and a route constant made from a
// quoted name anywhere but a routes header (`*_routes.h`). A page is pushed
// through the typed constant its area declares, so a renamed route cannot leave a push behind that
// opens nothing, and two names for one page cannot drift apart. `what` names the form found.
std::vector<scan::Finding> literalRoutes(const QString& root);

}  // namespace routes
