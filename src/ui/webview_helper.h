#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "ui/page_context.h"

// The named script handlers an in-app page may offer; the web view layer holds what each set does.
enum class WebviewHandlers {
    none,
    // "ispPrepare", "ispInstallConfig" and "ispInfo" of the provider's bind page, over a fresh
    // prepared configuration per page.
    ispBind,
};

struct WebviewLoadOptions {
    // The in-app page's title.
    QString title;
    // Ask for the in-app page; without it the system's browser opens the address.
    bool useInappWebViewForPC = false;
    // The in-app page offers a button that opens its address in the system's browser.
    bool inappWebViewOpenExternal = false;
    // The page's developer tools.
    bool enableDebug = false;
    // The page gets the program's script object; `handlers` are reachable through it.
    bool setJSWindowObject = false;
    // A script address added to every page loaded; empty: none.
    QString injectJs;
    WebviewHandlers handlers = WebviewHandlers::none;
};

// The one place that decides where a plain web address opens: in the system's browser, or on the
// in-app page when it is asked for and the program has one. The in-app page lives in its own library
// (it brings the web engine), which installs itself here at start; without it everything goes to the
// system's browser.
class WebviewHelper {
public:
    // Pushes the in-app page for `url` under the route `routeName` and completes when it is closed.
    // Answers false when the in-app view cannot run here, and the caller falls back to the browser.
    using InAppOpener = std::function<QCoro::Task<bool>(PageContext context, QString url, QString routeName,
                                                        WebviewLoadOptions options)>;
    static void setInAppOpener(InAppOpener opener);
    static bool hasInAppOpener();
    // How many in-app pages are open; the in-app view installs it with its opener. Without one no page
    // can be open.
    using OpenPageCount = std::function<int()>;
    static void setOpenPageCount(OpenPageCount count);
    static int openPageCount();
    // Called once the last in-app page has closed and the engine's profile is gone: the program sets it
    // to give back what the engine held for those pages. None by default.
    using LastPageClosed = std::function<void()>;
    static void setLastPageClosed(LastPageClosed hook);
    static void lastPageClosed();

    // Completes when the in-app page has been closed, or once the system's handler was asked; when no
    // handler took the address, after an alert that says so, offering to copy the address, has been closed.
    static QCoro::Task<void> loadUrl(PageContext context, QString url, QString routeName,
                                     WebviewLoadOptions options = {});
};
