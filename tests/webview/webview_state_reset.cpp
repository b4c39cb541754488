// The web environment joins `test::resetAllState` in the executable that links the web view.
#include "support/reset_all_state.h"
#include "webview/webview_environment.h"

namespace {

const bool webviewStateResetAdded = (test::addStateReset(&WebviewEnvironment::resetForTest), true);

}  // namespace
