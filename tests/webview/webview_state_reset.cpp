// The web environment joins `test::resetAllState` in the executable that links the web view.
#include "support/reset_all_state.h"
#include "webview/webview_environment.h"
#include "webview/webview_isp_helper.h"

namespace {

const bool webviewStateResetAdded = (test::addStateReset(&WebviewEnvironment::resetForTest),
                                     test::addStateReset(&WebviewISPHelper::resetForTest), true);

}  // namespace
