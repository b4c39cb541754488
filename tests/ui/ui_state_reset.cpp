#include "support/reset_all_state.h"
#include "ui/app_route_observer.h"
#include "ui/themes.h"

namespace {

// The widget layer's process-wide state joins `test::resetAllState` of this executable.
[[maybe_unused]] const bool kAdded = [] {
    test::addStateReset([] {
        AppRouteObserver::instance().resetForTest();
        Themes::instance().resetForTest();
    });
    return true;
}();

}  // namespace
