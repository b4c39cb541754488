#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include "core/vpn_service.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/uri.h"
#include "import/profile_download.h"

namespace {

// The address with its host in the form international domain names take on the wire; the cleaned link
// itself when that cannot be made.
QString profileDownloadAceAddress(const QString& link)
{
    QUrl url(link);
    if (!url.isValid() || url.host().isEmpty())
        return link;
    const QByteArray ace = QUrl::toAce(url.host());
    if (ace.isEmpty())
        return link;
    url.setHost(QString::fromLatin1(ace));
    return url.isValid() ? QString::fromLatin1(url.toEncoded()) : link;
}

// Which way an attempt took, for the reasons a failed download names.
QString portLabel(const std::optional<int>& port)
{
    if (!port)
        return QStringLiteral("direct");
    if (*port == VPNService::getPortProxy())
        return QStringLiteral("through the selected server (port %1)").arg(*port);
    return QStringLiteral("direct through the core (port %1)").arg(*port);
}

}  // namespace

QString ProfileDownload::userAgentFor(const ServerConfigGroupItem& profile)
{
    if (profile.userAgentAppend)
        return HttpUtils::getUserAgent(HttpUtils::getUserAgentsByUaString(profile.userAgentCompatibles));
    const QString own = profile.userAgentCompatibles.join(';');
    return own.isEmpty() ? HttpUtils::getUserAgent() : own;
}

bool ProfileDownload::isEncrypted(const HttpHeaders& headers)
{
    const auto it = headers.constFind(QStringLiteral("subscription-encryption"));
    if (it == headers.constEnd())
        return false;
    // Repeated headers arrive joined with ", "; the first value counts.
    return it->section(',', 0, 0).trimmed() == QLatin1String("true");
}

QString ProfileDownload::addressForLog(const QString& url)
{
    const std::optional<Uri> uri = Uri::parse(url);
    if (!uri || !uri->hasScheme())
        return {};
    return uri->scheme() + QStringLiteral("://") + uri->host();
}

QCoro::Task<ReturnResult<QString>> ProfileDownload::download(QString link, ServerConfigGroupItem& profile,
                                                             RemoteContent* remoteContent)
{
    link.remove(QStringLiteral(" \r\n\t"));
    link = link.trimmed();
    if (!Uri::parse(link))
        co_return ReturnResult<QString>::failure(QStringLiteral("download profile failed: invalid url"));
    profile.urlOrPath = profileDownloadAceAddress(link);

    FileUtils::createDir(PathUtils::cacheDir());
    const QString bodyFile =
        QDir(PathUtils::cacheDir()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    FileUtils::deletePath(bodyFile);

    const QList<std::optional<int>> ports = co_await VPNService::getPortsBySetting(profile.proxyStrategy);
    const QString userAgent = userAgentFor(profile);
    const QUrl url(link);

    ReturnResult<HttpHeaders> last = ReturnResult<HttpHeaders>::failure(QStringLiteral("no port to try"));
    std::optional<QByteArray> body;
    QStringList reasons;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const std::optional<int>& port = ports[i];
        // While another way is left, a hop that does not answer (a chosen server that is down) gives
        // way soon instead of holding the user for the whole time-out.
        const bool fallbackLeft = i + 1 < ports.size();
        const std::optional<HttpUtils::Duration> answerTimeout =
            fallbackLeft ? std::optional<HttpUtils::Duration>(kFallbackAnswerTimeout) : std::nullopt;
        last = co_await HttpUtils::httpDownload(url, bodyFile, port, userAgent, profile.xhwid,
                                                std::chrono::seconds(60), kMaxBodyBytes, answerTimeout);
        if (!last.error) {
            QFile file(bodyFile);
            if (file.open(QIODevice::ReadOnly))
                body = file.readAll();
            else
                last.error = ReturnResultError{FileUtils::ioErrorText(QStringLiteral("read"), file)};
        }
        FileUtils::deletePath(bodyFile);
        if (!last.error)
            break;
        reasons << portLabel(port) + QStringLiteral(": ") + last.error->message;
        if (fallbackLeft)
            Log::w(QStringLiteral("ProfileDownload.download ") + addressForLog(link) + QStringLiteral(" ") +
                   reasons.last() + QStringLiteral(", trying the next way"));
    }
    // Every way that was tried is named, so the reason the first one failed is not lost behind the last.
    if (last.error)
        co_return ReturnResult<QString>::failure(
            QStringLiteral("download profile failed: ") +
            (reasons.size() > 1 ? reasons.join(QStringLiteral("; ")) : last.error->message));
    if (!body)
        co_return ReturnResult<QString>::failure(QStringLiteral("download profile failed: body not read"));

    std::optional<QString> text = FileUtils::decodeUtf8Strict(*body);
    body.reset();
    if (!text)
        co_return ReturnResult<QString>::failure(
            QStringLiteral("download profile failed: the body is not UTF-8 text"));
    const HttpHeaders& headers = *last.data;
    if (isEncrypted(headers)) {
        if (profile.decryptPassword.isEmpty())
            co_return ReturnResult<QString>::failure(
                QStringLiteral("profile is encrypted but no password provided"));
        text = ProfileDecryptUtils::decryptProfileContent(profile.decryptPassword, *text);
        if (!text)
            co_return ReturnResult<QString>::failure(QStringLiteral("decrypt profile failed"));
    }
    // Trimmed while the text is its own: the import reads it trimmed, and trimming a text the shown
    // content shares would copy the whole of it.
    *text = std::move(*text).trimmed();
    if (remoteContent)
        remoteContent->setText(*text);
    profile.traffic = ProxyConfUtils::getTraffic(headers);
    co_return ReturnResult<QString>::success(*text);
}
