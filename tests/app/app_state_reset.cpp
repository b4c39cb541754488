// The frame's own state joins `test::resetAllState` in the executable that links the frame.
#include "app/app_start.h"
#include "app/app_tray.h"
#include "app/my_app.h"
#include "app/webview_loader.h"
#include "support/reset_all_state.h"

namespace {

const bool appStateResetAdded = (test::addStateReset(&AppStart::resetForTest), true);
const bool webviewLoaderResetAdded = (test::addStateReset(&WebviewLoader::resetForTest), true);
const bool trayResetAdded = (test::addStateReset(&AppTray::resetForTest), true);
const bool exitResetAdded = (test::addStateReset(&MyAppState::resetForTest), true);

}  // namespace
