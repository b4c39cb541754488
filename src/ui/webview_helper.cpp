#include "ui/webview_helper.h"

#include "platform/url_launcher_utils.h"

namespace {

WebviewHelper::InAppOpener& inAppOpener()
{
    static WebviewHelper::InAppOpener opener;
    return opener;
}

WebviewHelper::OpenPageCount& openPageCounter()
{
    static WebviewHelper::OpenPageCount count;
    return count;
}

WebviewHelper::LastPageClosed& lastPageClosedHook()
{
    static WebviewHelper::LastPageClosed hook;
    return hook;
}

}  // namespace

void WebviewHelper::setInAppOpener(InAppOpener opener)
{
    inAppOpener() = std::move(opener);
}

bool WebviewHelper::hasInAppOpener()
{
    return bool(inAppOpener());
}

void WebviewHelper::setOpenPageCount(OpenPageCount count)
{
    openPageCounter() = std::move(count);
}

int WebviewHelper::openPageCount()
{
    return openPageCounter() ? openPageCounter()() : 0;
}

void WebviewHelper::setLastPageClosed(LastPageClosed hook)
{
    lastPageClosedHook() = std::move(hook);
}

void WebviewHelper::lastPageClosed()
{
    if (lastPageClosedHook())
        lastPageClosedHook()();
}

QCoro::Task<void> WebviewHelper::loadUrl(PageContext context, QString url, QString routeName,
                                         WebviewLoadOptions options)
{
    if (options.useInappWebViewForPC && inAppOpener()) {
        // A copy: the slot may be replaced while the page is open.
        const InAppOpener opener = inAppOpener();
        if (co_await opener(context, url, routeName, options))
            co_return;
    }
    co_await UrlLauncherUtils::loadUrl(url);
}
