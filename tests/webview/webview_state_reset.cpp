// The web environment joins `test::resetAllState` in the executable that links the web view.
#include "support/reset_all_state.h"
#include "webview/inapp_webview_screen.h"

namespace {

const bool webviewStateResetAdded = (test::addStateReset(&InAppWebViewScreen::resetForTest), true);

}  // namespace
