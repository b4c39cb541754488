#include "webview/webview_hooks.h"

#include "ui/navigator.h"
#include "ui/webview_helper.h"
#include "webview/inapp_webview_screen.h"
#include "webview/webview_environment.h"

namespace {

QCoro::Task<bool> openInAppWebView(PageContext context, QString url, QString routeName,
                                   WebviewLoadOptions options)
{
    if (!co_await WebviewEnvironment::makeSureEnvironmentCreated())
        co_return false;
    if (!context.mounted() || !context.navigator())
        co_return true;
    auto* screen = new InAppWebViewScreen(
        options.title, url, InAppWebViewOptions{.showOpenExternal = options.inappWebViewOpenExternal});
    const QString route = InAppWebViewScreen::routSettings(routeName);
    co_await context.navigator()->push(screen, route);
    co_return true;
}

}  // namespace

void WebviewHooks::install()
{
    WebviewHelper::setInAppOpener(openInAppWebView);
    WebviewHelper::setOpenPageCount(&WebviewEnvironment::refCount);
}
