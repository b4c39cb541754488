#include "platform/url_launcher_utils.h"

#include <qcoro/qcoroprocess.h>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <exception>

#include "foundation/log.h"
#include "foundation/service_query.h"

namespace {

UrlLauncherUtils::Opener& opener()
{
    static UrlLauncherUtils::Opener o;
    return o;
}

// How long the desktop's opener may take to say that nothing handles the address. A handler it runs in
// the foreground keeps it going as long as the handler runs, so a run still going then has opened it.
constexpr std::chrono::milliseconds kOpenerVerdict{3000};

// The desktop's own opener tells by its exit status whether anything took the address, where Qt's
// answer only says that the opener could be started. Nothing is blocked on the way, and the address
// goes to it as one argument, without a shell.
QCoro::Task<bool> openWithDesktop(QUrl url)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (tool.isEmpty())
        co_return QDesktopServices::openUrl(url);
    // Without a parent: a handler that keeps the opener running must outlive this wait, and a process
    // object that is destroyed would end it.
    auto* process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const QStringList arguments{url.toString(QUrl::FullyEncoded)};
    const bool started = co_await qCoro(*process).start(tool, arguments);
    if (!started) {
        process->deleteLater();
        co_return QDesktopServices::openUrl(url);
    }
    const bool finished = co_await qCoro(*process).waitForFinished(kOpenerVerdict);
    if (!finished) {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return true;
    }
    const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (!opened)
        Log::w(
            QStringLiteral("UrlLauncherUtils.loadUrl: the desktop found nothing to open the address with (") +
            tool + QStringLiteral(" exit ") + QString::number(process->exitCode()) + QLatin1Char(')'));
    process->deleteLater();
    co_return opened;
}

QCoro::Task<bool> openWithSystem(QUrl url)
{
    if (opener())
        co_return opener()(url);
    co_return co_await openWithDesktop(std::move(url));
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
        const bool opened = co_await openWithSystem(parsed);
        if (!opened)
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
