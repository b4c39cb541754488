/*
 * Turns a title, an address and options into a row whose tap runs a coroutine: it waits for the
 * signed address if one is asked for, opens the page and calls back after it closes.
 */
#include "settings_kit/web_row.h"

#include "platform/url_launcher_utils.h"
#include "ui/webview_helper.h"

// Parameters are taken by value because the coroutine's frame must still own them after each
// suspension.
QCoro::Task<> WebRow::open(PageContext context, QString url, QString title, WebRowOptions options)
{
    QString address = url;
    if (options.signedQuery) {
        auto completing = UrlLauncherUtils::reorganizationUrlWithAnchor(url);
        address = co_await std::move(completing);
    }
    if (!context.mounted())
        co_return;
    WebviewLoadOptions load;
    load.title = title;
    load.useInappWebViewForPC = options.inApp;
    load.inappWebViewOpenExternal = options.openExternal;
    auto opened = WebviewHelper::loadUrl(context, address, options.routeName, load);
    co_await std::move(opened);
    // The holding page may have gone during the wait, so it is checked again.
    if (options.afterClose && context.mounted())
        options.afterClose();
}

GroupItemOptions WebRow::make(PageContext context, const QString& title, const QString& url,
                              WebRowOptions options)
{
    auto row = std::make_shared<GroupItemPushOptions>(title);
    row->onPush = [context, url, title, options] { return open(context, url, title, options); };
    return GroupItemOptions{.pushOptions = row};
}
