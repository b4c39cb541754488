// The frame's own state joins `test::resetAllState` in the executable that links the frame.
#include "app/app_start.h"
#include "support/reset_all_state.h"

namespace {

const bool appStateResetAdded = (test::addStateReset(&AppStart::resetForTest), true);

}  // namespace
