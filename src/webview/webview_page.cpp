/*
 * Confines what a page in the in-app view can do. WebviewPolicy decides by scheme and origin;
 * WebviewPage applies its answers to navigation and, when the address changes, to clipboard
 * access, and denies feature permission requests. WebviewBridge takes the script's calls, checks
 * token and origin, and runs the registered handler; the answer goes out through the reply signal
 * with the same callId.
 */
#include "webview/webview_page.h"

#include <QPointer>
#include <QWebEngineSettings>

#include "foundation/log.h"
#include "platform/url_launcher_utils.h"
#include "stores/remote_config.h"

namespace {

// The bridge may be destroyed while the handler waits, so it is held weakly and the reply is
// dropped in that case. The handler is taken by value, so removing it from the table does not
// disturb a running call.
QCoro::Task<void> runBridgeCall(QPointer<WebviewBridge> bridge, WebviewBridge::Handler handler, int callId,
                                QJsonArray args)
{
    const QJsonValue value = co_await handler(std::move(args));
    if (bridge)
        Q_EMIT bridge->reply(callId, value.toVariant(), QString());
}

bool sameWebOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

}  // namespace

WebviewNavigation WebviewPolicy::navigation(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    static const QStringList inView{QStringLiteral("http"), QStringLiteral("https"),
                                    QStringLiteral("file"), QStringLiteral("chrome"),
                                    QStringLiteral("data"), QStringLiteral("javascript"),
                                    QStringLiteral("about")};
    static const QStringList external{QStringLiteral("mailto"), QStringLiteral("tel"), QStringLiteral("sms")};
    if (inView.contains(scheme))
        return WebviewNavigation::allow;
    if (external.contains(scheme))
        return WebviewNavigation::openExternally;
    // A scheme in neither list ends here, as does an address without one.
    return WebviewNavigation::refuse;
}

bool WebviewPolicy::trustedOrigin(const QUrl& url, const QUrl& initialUrl)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // The view may also load file, data and about addresses; those are not trusted, whatever page
    // was opened first.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return sameWebOrigin(url, initialUrl) || RemoteConfig::isSelfHost(url.toString());
}

WebviewBridge::WebviewBridge(QString token, OriginCheck originCheck, QObject* parent)
    : QObject(parent), token_(std::move(token)), originCheck_(std::move(originCheck))
{
}

void WebviewBridge::setHandler(const QString& name, Handler handler)
{
    handlers_.insert(name, std::move(handler));
}

void WebviewBridge::removeHandler(const QString& name)
{
    handlers_.remove(name);
}

void WebviewBridge::call(const QString& token, int callId, const QString& name, const QJsonArray& args)
{
    // A bridge without an origin check refuses every call. The check runs anew for each call with
    // the right token, as the page may have moved to another address since the last one.
    if (token != token_ || !originCheck_ || !originCheck_()) {
        ++refused_;
        Log::w(QStringLiteral("in-app page: refused the handler \"") + name +
               QStringLiteral("\" for a caller of another origin"));
        // Refused and unknown calls are answered too, so the script is not left waiting on that
        // callId.
        Q_EMIT reply(callId, QVariant(), QStringLiteral("refused"));
        return;
    }
    const auto found = handlers_.constFind(name);
    if (found == handlers_.constEnd()) {
        Q_EMIT reply(callId, QVariant(), QStringLiteral("no handler ") + name);
        return;
    }
    runBridgeCall(QPointer<WebviewBridge>(this), found.value(), callId, args);
}

WebviewPage::WebviewPage(QWebEngineProfile* profile, QUrl initialUrl, QObject* parent)
    : QWebEnginePage(profile, parent), initialUrl_(std::move(initialUrl))
{
    // Camera, microphone, location, notifications, screen capture and pointer lock: a page shown here
    // needs none of them.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                ++denied_;
                setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::urlChanged, this, &WebviewPage::followOrigin);
    // urlChanged reports later changes; this call sets the clipboard rights for the first address.
    followOrigin(initialUrl_);
}

void WebviewPage::followOrigin(const QUrl& url)
{
    // The comparison is with the address the page was opened with, not the previous one: moving to
    // a foreign host switches both clipboard rights off, and returning switches them on again.
    const bool trusted = WebviewPolicy::trustedOrigin(url, initialUrl_);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, trusted);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, trusted);
}

bool WebviewPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    switch (WebviewPolicy::navigation(url)) {
        case WebviewNavigation::allow:
            return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
        case WebviewNavigation::openExternally:
            // The link is handed to the launcher, and false keeps the view on its present page.
            UrlLauncherUtils::loadUrl(url.toString());
            return false;
        case WebviewNavigation::refuse:
            Log::w(QStringLiteral("in-app page: refused a link of the scheme \"") + url.scheme() +
                   QStringLiteral("\""));
            return false;
    }
    return false;
}

// The empty override drops the page's console output, which the base class would log.
void WebviewPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&)
{
}
