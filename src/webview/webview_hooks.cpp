/*
 * Connects the general address-opening helper to the in-app web page. install registers
 * openInAppWebView as the opener and the environment's reference count as the number of open
 * pages. The opener then prepares the shared profile, builds the page's options and pushes the
 * screen on the context's navigator.
 */
#include "webview/webview_hooks.h"

#include "ui/navigator.h"
#include "ui/webview_helper.h"
#include "webview/inapp_webview_screen.h"
#include "webview/webview_environment.h"
#include "webview/webview_isp_helper.h"

namespace {

QCoro::Task<bool> openInAppWebView(PageContext context, QString url, QString routeName,
                                   WebviewLoadOptions options)
{
    // False means that the shared profile could not be had. A context that goes away during a wait
    // gives true although no page was pushed, so the two cases stay distinct.
    if (!co_await WebviewEnvironment::makeSureEnvironmentCreated())
        co_return false;
    if (!context.mounted() || !context.navigator())
        co_return true;
    QCoro::Task<void> debug = WebviewEnvironment::setWebViewEnvironmentDebug(options.enableDebug);
    co_await std::move(debug);
    if (!context.mounted() || !context.navigator())
        co_return true;
    InAppWebViewOptions pageOptions{.enableDebug = options.enableDebug,
                                    .showOpenExternal = options.inappWebViewOpenExternal,
                                    .setJSWindowObject = options.setJSWindowObject,
                                    .injectJs = options.injectJs};
    if (options.handlers == WebviewHandlers::ispBind) {
        pageOptions.javaScriptHandlers = WebviewISPHelper::getJavaScriptHandlers();
        // A new object for this page, so two bind pages do not share a prepared ISP.
        pageOptions.javaScriptHandlerArgument = WebviewISPHelper::newHandlerArgument();
    }
    auto* screen = new InAppWebViewScreen(options.title, url, std::move(pageOptions));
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
