#include "ui/webview_helper.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "i18n/translations.h"
#include "platform/url_launcher_utils.h"
#include "ui/dialog_utils.h"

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
    auto launched = UrlLauncherUtils::loadUrl(url);
    const std::optional<ReturnResultError> failed = co_await std::move(launched);
    // Without a browser nothing at all would happen on the user's tap.
    if (failed && context.mounted()) {
        // The signed query names the device: the address is shown without it.
        const QString shown = QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
        const QString told = context.texts()->meta.openUrlFailed({.p = shown});
        // The address is what the user needs to open it elsewhere; the copy is whole, query and all.
        AlertOptions options;
        options.action = [](const Translations& t) { return t.meta.copyUrl(); };
        options.actionName = QStringLiteral("copyLinkButton");
        auto alert = DialogUtils::showActionAlertDialog(context, told, options);
        if (co_await std::move(alert))
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setText(url);
    }
}
