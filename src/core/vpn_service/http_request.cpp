/*
 * Sends one GET to the core over loopback and turns its outcome into either a body or an error
 * text. The call waits in two stages: for the response head, raced against the caller's time-out,
 * then for the body, which that time-out no longer limits. Status, transfer error and bytes are
 * then checked in that order. The desktop service compares the text "http timeout" literally when
 * it counts unanswered snapshots, so that wording must stay the same on both sides.
 */
#include "core/vpn_service/http_request.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <memory>

#include "foundation/file_utils.h"
#include "foundation/race.h"

namespace {

// Counts time without transferred data, not the whole request; the body wait has no other limit.
constexpr int kIdleTimeoutMs = 60000;

// Letters, digits and -_.!~*'() stay; everything else is percent-encoded, as a URI component.
QByteArray encodeComponent(const QString& value)
{
    return QUrl::toPercentEncoding(value, "!~*'()");
}

}  // namespace

QByteArray HttpRequest::requestPath(const QString& command, const std::optional<Query>& query)
{
    // "reload" with timeout 30 gives "/reload?timeout=30&", and without a query "/reload?". The
    // command and the keys go in unencoded, so they must already be URL-safe.
    QByteArray path = "/" + command.toUtf8() + "?";
    if (query)
        for (const auto& [key, value] : *query)
            path += key.toUtf8() + "=" + encodeComponent(value) + "&";
    return path;
}

QCoro::Task<HttpResponseResult> HttpRequest::request(QString command, int port, std::optional<Query> query,
                                                     std::chrono::milliseconds timeout, QString secret)
{
    HttpResponseResult result;
    auto fail = [&result](const QString& text) { result.err = VpnServiceResultError{text}; };

    // One client per request, so commands never share a connection.
    auto client = std::make_unique<QNetworkAccessManager>();
    // The system proxy may point at this very core, so a loopback command must not pass through
    // it.
    client->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(QUrl::fromEncoded(
        "http://127.0.0.1:" + QByteArray::number(port) + requestPath(command, query), QUrl::StrictMode));
    req.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("vpn-service"));
    req.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + secret.toUtf8());
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setTransferTimeout(kIdleTimeoutMs);
    QPointer<QNetworkReply> reply = client->get(req);

    enum { kHead = 1, kFinished = 2, kTimeout = 3 };
    Race race;
    race.on(kHead, reply.data(), &QNetworkReply::metaDataChanged);
    race.on(kFinished, reply.data(), &QNetworkReply::finished);
    race.timeout(kTimeout, int(timeout.count()));
    const int winner = co_await race.wait();

    const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    // A head that arrived just as the timer fired still counts, hence the look at the status too.
    if (winner == kTimeout && !status.isValid()) {
        fail(QStringLiteral("http timeout"));
    } else {
        // A finished reply does not emit its signal again, so waiting for it here would never end.
        if (reply && !reply->isFinished()) {
            // The head came in time; the body may take as long as the connection stays busy.
            Race body;
            body.on(1, reply.data(), &QNetworkReply::finished);
            co_await body.wait();
        }
        if (!reply) {
            fail(QStringLiteral("http timeout"));
        } else if (status.isValid()) {
            const int code = status.toInt();
            // Qt also reports an error for codes such as 404; checking the code first yields "http
            // statusCode 404" instead.
            if (code != 200) {
                fail(QStringLiteral("http statusCode ") + QString::number(code));
            } else if (reply->error() != QNetworkReply::NoError) {
                // A body cut off after a 200 head ends here, so partial text is not returned.
                fail(QStringLiteral("http exception ") + command + QLatin1Char(' ') + reply->errorString());
            } else {
                const QByteArray bytes = reply->readAll();
                const std::optional<QString> decoded = FileUtils::decodeUtf8Strict(bytes);
                const QString text = decoded.value_or(QString());
                if (!decoded)
                    fail(QStringLiteral("http exception ") + command +
                         QStringLiteral(" invalid UTF-8 in the body"));
                else if (text.isEmpty())
                    fail(QStringLiteral("stringData empty"));
                else
                    result.body = text;
            }
        } else if (reply->error() == QNetworkReply::RemoteHostClosedError) {
            // The connection was taken but no response head came back.
            fail(QStringLiteral("http timeout"));
        } else {
            fail(QStringLiteral("http exception ") + command + QLatin1Char(' ') + reply->errorString());
        }
    }
    if (reply) {
        reply->abort();
        delete reply.data();
    }
    co_return result;
}
