#include "platform/url_launcher_utils.h"

#include <QDesktopServices>
#include <exception>

#include "foundation/log.h"
#include "foundation/service_query.h"

namespace {

UrlLauncherUtils::Opener& opener()
{
    static UrlLauncherUtils::Opener o;
    return o;
}

bool openWithSystem(const QUrl& url)
{
    return opener() ? opener()(url) : QDesktopServices::openUrl(url);
}

std::optional<QUrl> absoluteUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString withQuery(QUrl url, const QString& query)
{
    const QString old = url.query(QUrl::FullyEncoded);
    url.setQuery(old.isEmpty() ? query : old + QLatin1Char('&') + query, QUrl::TolerantMode);
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

void UrlLauncherUtils::setOpenerForTest(Opener o)
{
    opener() = std::move(o);
}

void UrlLauncherUtils::resetForTest()
{
    opener() = nullptr;
}

bool UrlLauncherUtils::allowedToOpen(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("mailto"))
        return !url.path().isEmpty();
    return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !url.host().isEmpty();
}

QCoro::Task<std::optional<ReturnResultError>> UrlLauncherUtils::loadUrl(QString url, LaunchMode /*mode*/)
{
    const QUrl parsed(url);
    if (!allowedToOpen(parsed)) {
        Log::w(QStringLiteral("UrlLauncherUtils.loadUrl refused an address of the scheme \"") +
               parsed.scheme() + QStringLiteral("\""));
        co_return makeError(QStringLiteral("launchUrl failed ") + url);
    }
    try {
        if (!openWithSystem(parsed))
            co_return makeError(QStringLiteral("launchUrl failed ") + url);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        Log::w(QStringLiteral("UrlLauncherUtils.loadUrl exception: ") + url + QStringLiteral("\n ") + text);
        co_return makeError(text);
    }
    co_return std::nullopt;
}

std::optional<QString> UrlLauncherUtils::reorganizationUrl(const QString& url, const QString& query)
{
    const std::optional<QUrl> parsed = absoluteUrl(url);
    if (!parsed)
        return std::nullopt;
    return withQuery(*parsed, query);
}

QCoro::Task<QString> UrlLauncherUtils::reorganizationUrlWithAnchor(QString url, QString anchor,
                                                                   QString bodyLen)
{
    QString out = url;
    if (const std::optional<QUrl> parsed = absoluteUrl(url))
        out = withQuery(*parsed, co_await AppUrlUtils::getQueryParamsForUrl(bodyLen));
    if (!out.endsWith(QLatin1Char('#')))
        out += QLatin1Char('#');
    co_return out + anchor;
}
