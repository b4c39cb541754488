/*
 * Talks to the backup folder over HTTP with one coroutine per operation. Each operation fills in a
 * request and hands it to `sendWebdav`, which sends it, watches for silence, optionally streams
 * the body to a file, and returns a status with an optional failure. The operations turn that
 * failure into an error text that starts with their own name. `connect` comes first, because the
 * connection it builds carries the network client and proxy choice that the others use. The
 * inactivity limit is the one value shared by all requests.
 */
#include "online/webdav_utils.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QXmlStreamReader>

#include "foundation/conversions.h"
#include "foundation/file_utils.h"
#include "foundation/http_utils.h"
#include "foundation/race.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"

namespace {

// Returned by reference so that the test setters can write it. A request takes its timer interval
// from here when it starts, so a later change does not shorten or lengthen a running one.
int& inactivityTimeoutMs()
{
    static int ms = WebdavUtils::kInactivityTimeoutMs;
    return ms;
}

const QByteArray kAllProp = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>\n");

// The network client does not take ownership of an upload device. The shared pointer in `body`
// keeps it alive for as long as the sending coroutine holds the request.
struct WebdavRequest {
    QByteArray verb;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::shared_ptr<QIODevice> body;  // sent as the request body when given
    QString saveTo;                   // the answer's body streamed into this file when given
};

// `failure` and `status` can both be set: a 405 is a failure that `connect` still reads as a good
// sign. `status` stays 0 when no HTTP answer came.
struct WebdavAnswer {
    std::optional<WebdavFailure> failure;
    int status = 0;
    QByteArray body;  // unless saved to a file
};

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// Sends one request and waits for the first of three outcomes: the reply finished, the download
// grew too large, or writing it failed. Everything the signal handlers point to lives in this
// coroutine's frame, so it stays valid across the wait.
QCoro::Task<WebdavAnswer> sendWebdav(WebdavConnection connection, WebdavRequest request)
{
    QNetworkRequest r(request.url);
    // Redirects are not followed: a 301 comes back as status 301, which `isSuccess` rejects, so
    // the caller sees it as a failure.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Sent from the first request on: a server that would ask first gets it without a round trip.
    const QByteArray credentials = (connection.user + QLatin1Char(':') + connection.password).toUtf8();
    r.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    r.setHeader(QNetworkRequest::UserAgentHeader, HttpUtils::getUserAgent());
    for (const auto& [name, value] : request.headers)
        r.setRawHeader(name, value);

    // HEAD through its own call: as a custom verb the client would wait for the body its headers announce.
    QNetworkReply* reply = request.verb == "HEAD"
                               ? connection.client->head(r)
                               : connection.client->sendCustomRequest(
                                     r, request.verb, request.body ? request.body.get() : nullptr);
    auto race = std::make_unique<Race>();
    constexpr int kFinished = 1;
    constexpr int kTooLarge = 2;
    constexpr int kWriteFailed = 3;
    race->on(kFinished, reply, &QNetworkReply::finished);

    // Tells the timer's own abort from other errors. The abort makes the reply finish, so silence
    // arrives as `kFinished` and only this flag shows the cause.
    bool quiet = false;
    QTimer inactivity;
    inactivity.setSingleShot(true);
    inactivity.setInterval(inactivityTimeoutMs());
    QObject::connect(&inactivity, &QTimer::timeout, reply, [&quiet, reply] {
        quiet = true;
        reply->abort();
    });
    // Starting a running timer restarts it, so the limit counts from the last sign of life and not
    // from the start. With 8000 ms, a transfer of several minutes goes on as long as something
    // moves every 8 seconds.
    const auto alive = [&inactivity] { inactivity.start(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &inactivity, alive);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &inactivity, alive);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &inactivity, alive);
    inactivity.start();

    // The file is opened before the wait, so an unwritable path ends the request at once instead
    // of after a transfer.
    std::unique_ptr<QFile> file;
    if (!request.saveTo.isEmpty()) {
        file = std::make_unique<QFile>(request.saveTo);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            reply->abort();
            reply->deleteLater();
            WebdavAnswer answer;
            answer.failure =
                WebdavFailure{FileUtils::ioErrorText(QStringLiteral("write ") + request.saveTo, *file)};
            co_return answer;
        }
        // Set while the file is still empty, before any of the body is written to it.
        file->setPermissions(FileUtils::kOwnerOnly);
        QFile* out = file.get();
        Race* decide = race.get();
        QObject::connect(reply, &QNetworkReply::readyRead, race.get(), [reply, out, decide] {
            if (!isSuccess(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
                return;  // an error page stays in the reply for the error text
            // The size is checked before writing, so the file never grows past the limit.
            // 268435456 bytes in total still pass; one more decides the race as too large.
            const QByteArray chunk = reply->readAll();
            if (out->size() + chunk.size() > WebdavUtils::kMaxDownloadBytes)
                decide->decide(kTooLarge);
            else if (out->write(chunk) != chunk.size())
                decide->decide(kWriteFailed);
        });
    }

    const int winner = co_await race->wait();
    // Stopped before the reply is read below, so that a late time-out cannot abort it.
    inactivity.stop();
    WebdavAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = status.isValid() ? status.toInt() : 0;
    // Takes what arrived but was not yet picked up by the `readyRead` handler, under the same size
    // limit. The flush matters because QFile buffers writes: a full disk may show only then. An
    // aborted reply is closed, hence the `isOpen` test.
    if (winner == kFinished && file && isSuccess(answer.status) && reply->isOpen()) {
        const QByteArray rest = reply->readAll();
        if (file->size() + rest.size() > WebdavUtils::kMaxDownloadBytes)
            answer.failure = WebdavFailure{QStringLiteral("the file is larger than %1")
                                               .arg(SizeText::of(WebdavUtils::kMaxDownloadBytes, 0))};
        else if (file->write(rest) != rest.size() || !file->flush())
            answer.failure =
                WebdavFailure{FileUtils::ioErrorText(QStringLiteral("write ") + request.saveTo, *file)};
    }
    if (winner == kTooLarge) {
        answer.failure = WebdavFailure{QStringLiteral("the file is larger than %1")
                                           .arg(SizeText::of(WebdavUtils::kMaxDownloadBytes, 0))};
    } else if (winner == kWriteFailed) {
        answer.failure =
            WebdavFailure{FileUtils::ioErrorText(QStringLiteral("write ") + request.saveTo, *file)};
    } else if (!answer.failure) {
        // For a saved file, a successful body is already on disk, so only an error page is read
        // here. Without a file the body is kept for the caller, as `list` needs it.
        if ((!file || !isSuccess(answer.status)) && reply->isOpen())
            answer.body = reply->readAll();
        // Tested before the status, since an answer may fall silent after its headers arrived and
        // would otherwise pass for a success. The limit is shown in seconds: 8000 gives 8, 1500
        // gives 1.5.
        if (quiet) {
            answer.failure =
                WebdavFailure{QStringLiteral("no answer for %1 seconds").arg(inactivityTimeoutMs() / 1000.0)};
        } else if (!status.isValid()) {
            // No HTTP answer at all, so the failure gets no status, and `isInnerError` is false
            // for it.
            answer.failure = WebdavFailure{reply->errorString()};
        } else if (!isSuccess(answer.status)) {
            // The reason phrase can be empty, as HTTP/2 has none; the client's own error text then
            // stands in.
            const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            answer.failure = WebdavFailure{reason.isEmpty() ? reply->errorString() : reason, answer.status};
        }
    }
    // After a size or write failure the reply is still transferring; it is stopped before it is
    // given up for deletion.
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
    // On a failure the half-written file is removed, so a file left at `saveTo` means that no
    // failure was reported.
    if (file) {
        file->close();
        if (answer.failure)
            file->remove();
    }
    co_return answer;
}

// For requests that need no extra headers, body or file: HEAD, MKCOL and DELETE.
QCoro::Task<WebdavAnswer> sendSimple(WebdavConnection connection, QByteArray verb, QUrl url)
{
    WebdavRequest request{.verb = std::move(verb), .url = std::move(url)};
    auto sending = sendWebdav(std::move(connection), std::move(request));
    co_return co_await std::move(sending);
}

// Last segment of a path, ignoring one closing slash: "/dav/zelvin/a.zip" gives "a.zip",
// "/dav/zelvin/" gives "zelvin", and "/" gives an empty name.
QString segmentName(const QString& path)
{
    QString p = path;
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.section(QLatin1Char('/'), -1);
}

}  // namespace

// A 404 with the reason "Not Found" becomes "Not Found (status 404)"; without a status the message
// stands alone.
QString WebdavFailure::text() const
{
    // One line the user can read in an alert: the server's error page (a whole HTML document, often)
    // says nothing the status and its reason do not.
    QString out = message.simplified();
    if (status)
        out += QStringLiteral(" (status %1)").arg(*status);
    return out;
}

// A status means that something answered over HTTP; its absence means that the request got no
// answer. `connect` sets its marker by this.
bool WebdavUtils::isInnerError(const WebdavFailure& failure)
{
    return failure.status.has_value();
}

QString WebdavUtils::convertInnerError(const WebdavFailure& failure)
{
    const auto texts = LocaleSettings::instance().translations();
    const QString text = failure.text();
    // A missing status counts as 0 and so falls to the default, which returns the plain text
    // untranslated.
    switch (failure.status.value_or(0)) {
        case 401:
            return texts->meta.webdavAuthFailed({.p = text});
        case 403:
            return texts->meta.webdavForbidden({.p = text});
        case 404:
            return texts->meta.webdavNotFound({.p = text});
        case 409:
            return texts->meta.webdavConflict({.p = text});
        // A proxy's own answer (the connected core's, or one before the server) when the server behind
        // it refused or never answered: said as such, since "Bad Gateway" tells a user nothing.
        case 502:
        case 504:
            return texts->meta.webdavUnreachable({.p = text});
        default:
            return text;
    }
}

// An empty name gives the folder itself with its closing slash. With the server path "/dav", the
// name "a b.zip" gives "/dav/zelvin/a%20b.zip". Both parts are joined already encoded, so a
// percent sign in a name travels as "%25" and a slash as "%2F".
QUrl WebdavUtils::remoteUrl(const WebdavConnection& client, const QString& name)
{
    QUrl url = client.server;
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name));
    url.setPath(client.server.path(QUrl::FullyEncoded) + QLatin1Char('/') + kFolder + encoded,
                QUrl::StrictMode);
    return url;
}

// Checks the address, asks for the folder with HEAD, and creates it with MKCOL if that does not
// succeed. The returned connection keeps the client, and with it the proxy, for later calls.
QCoro::Task<ReturnResult<WebdavConnection>> WebdavUtils::connect(int proxyPort, QString url, QString user,
                                                                 QString password)
{
    WebdavConnection connection;
    QString server = url.trimmed();
    if (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    connection.server = QUrl(server);
    connection.user = user.trimmed();
    connection.password = password.trimmed();
    connection.proxyPort = proxyPort;
    connection.client = std::make_shared<QNetworkAccessManager>();
    // Port 0 sets "no proxy" explicitly, so that an application-wide proxy is not used for a
    // direct connection.
    if (proxyPort != 0)
        HttpUtils::setProxy(*connection.client, proxyPort);
    else
        connection.client->setProxy(QNetworkProxy::NoProxy);
    // An address without a scheme can parse as a valid URL that is only a path, so the host is
    // tested as well.
    if (!connection.server.isValid() || connection.server.host().isEmpty())
        co_return ReturnResult<WebdavConnection>::failure(QStringLiteral("exists: invalid URL: ") + url);

    const QUrl folder = remoteUrl(connection, QString());
    auto asking = sendSimple(connection, "HEAD", folder);
    const WebdavAnswer exists = co_await std::move(asking);
    if (!exists.failure && isSuccess(exists.status))
        co_return ReturnResult<WebdavConnection>::success(connection);

    // Tried after any failed HEAD, even an unanswered one; the error reported below is therefore
    // that of MKCOL, not of HEAD.
    auto making = sendSimple(connection, "MKCOL", folder);
    const WebdavAnswer made = co_await std::move(making);
    // A server that answers HEAD on a folder with an error says "already there" to MKCOL (405).
    if (!made.failure || made.status == 405)
        co_return ReturnResult<WebdavConnection>::success(connection);
    const WebdavFailure& failure = *made.failure;
    // An answered refusal starts with "!continue:createDirectory: " and has the translated text;
    // an unanswered request has only "createDirectory: " and the client's text.
    if (isInnerError(failure))
        co_return ReturnResult<WebdavConnection>::failure(
            kContinueMarker + QStringLiteral("createDirectory: ") + convertInnerError(failure));
    co_return ReturnResult<WebdavConnection>::failure(QStringLiteral("createDirectory: ") + failure.text());
}

// Depth 1 asks for the folder and its direct children. The folder's own entry comes back too and
// is dropped by `parseListing` as a collection.
QCoro::Task<ReturnResult<QStringList>> WebdavUtils::list(WebdavConnection client)
{
    auto body = std::make_shared<QBuffer>();
    body->setData(kAllProp);
    body->open(QIODevice::ReadOnly);
    WebdavRequest request{.verb = "PROPFIND",
                          .url = remoteUrl(client, QString()),
                          .headers = {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}},
                          .body = body};
    auto sending = sendWebdav(client, std::move(request));
    const WebdavAnswer answer = co_await std::move(sending);
    if (answer.failure)
        co_return ReturnResult<QStringList>::failure(QStringLiteral("list: ") + answer.failure->text());
    // A listing is answered with 207. Another 2xx passes `sendWebdav` as a success but carries no
    // listing, so it is refused here.
    if (answer.status != 207)
        co_return ReturnResult<QStringList>::failure(
            QStringLiteral("list: unexpected status %1").arg(answer.status));
    QString error;
    const std::optional<QStringList> names = parseListing(answer.body, &error);
    if (!names)
        co_return ReturnResult<QStringList>::failure(QStringLiteral("list: ") + error);
    co_return ReturnResult<QStringList>::success(*names);
}

QCoro::Task<std::optional<ReturnResultError>> WebdavUtils::upload(WebdavConnection client, QString localPath,
                                                                  QString name)
{
    const QFileInfo info(localPath);
    auto file = std::make_shared<QFile>(localPath);
    // A folder or a missing file is caught here, before anything is sent.
    if (!info.isFile() || !file->open(QIODevice::ReadOnly))
        co_return makeError(QStringLiteral("upload: cannot read ") + localPath);
    // The type comes from the file name alone; the content is not read for it.
    const QString type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).name();
    WebdavRequest request{
        .verb = "PUT",
        .url = remoteUrl(client, name),
        .headers = {{"Content-Type", type.toUtf8()}, {"Content-Length", QByteArray::number(info.size())}},
        .body = file};
    auto sending = sendWebdav(client, std::move(request));
    const WebdavAnswer answer = co_await std::move(sending);
    if (answer.failure)
        co_return makeError(QStringLiteral("upload: ") + answer.failure->text());
    co_return std::nullopt;
}

// The body goes to a ".part" file beside the target, so a request that reports a failure leaves
// the existing `localPath` untouched.
QCoro::Task<std::optional<ReturnResultError>> WebdavUtils::download(WebdavConnection client,
                                                                    QString localPath, QString name)
{
    const QString partial = localPath + QStringLiteral(".part");
    WebdavRequest request{.verb = "GET", .url = remoteUrl(client, name), .saveTo = partial};
    auto sending = sendWebdav(client, std::move(request));
    const WebdavAnswer answer = co_await std::move(sending);
    if (answer.failure) {
        QFile::remove(partial);
        co_return makeError(QStringLiteral("download: ") + answer.failure->text());
    }
    // QFile's rename does not replace an existing file, so the old one has to go first.
    QFile::remove(localPath);
    if (!QFile::rename(partial, localPath)) {
        QFile::remove(partial);
        co_return makeError(QStringLiteral("download: cannot write ") + localPath);
    }
    co_return std::nullopt;
}

// Deleting a name the server does not have is an error too, as a 404 is a failure like the others.
QCoro::Task<std::optional<ReturnResultError>> WebdavUtils::remove(WebdavConnection client, QString name)
{
    auto sending = sendSimple(client, "DELETE", remoteUrl(client, name));
    const WebdavAnswer answer = co_await std::move(sending);
    if (answer.failure)
        co_return makeError(QStringLiteral("delete: ") + answer.failure->text());
    co_return std::nullopt;
}

// Reads the document once from start to end, collecting one entry between the start and end of
// each `response`. Elements are matched by the DAV namespace, so the prefix a server chooses does
// not matter.
std::optional<QStringList> WebdavUtils::parseListing(const QByteArray& xml, QString* error)
{
    const QString dav = QStringLiteral("DAV:");
    QXmlStreamReader reader(xml);
    QStringList names;
    bool sawMultistatus = false;
    bool inResponse = false;
    bool inResourceType = false;
    QString href;
    QString contentType;
    bool collection = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && reader.namespaceUri() == dav) {
            const QStringView tag = reader.name();
            if (tag == QLatin1String("multistatus")) {
                sawMultistatus = true;
            } else if (tag == QLatin1String("response")) {
                inResponse = true;
                // Cleared for each entry, so that one without a content type or resource type does
                // not inherit the previous entry's.
                href.clear();
                contentType.clear();
                collection = false;
            } else if (inResponse && tag == QLatin1String("href")) {
                // Reading the text also consumes the element's end tag. The text is trimmed
                // because some servers put line breaks around it.
                href = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (inResponse && tag == QLatin1String("getcontenttype")) {
                contentType = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            } else if (inResponse && tag == QLatin1String("resourcetype")) {
                inResourceType = true;
            } else if (inResourceType && tag == QLatin1String("collection")) {
                // Counts only inside `resourcetype`, where it marks the entry as a folder.
                collection = true;
            }
        } else if (token == QXmlStreamReader::EndElement && reader.namespaceUri() == dav) {
            const QStringView tag = reader.name();
            if (tag == QLatin1String("resourcetype")) {
                inResourceType = false;
            } else if (tag == QLatin1String("response") && inResponse) {
                inResponse = false;
                // The href may be a full URL or just a path; QUrl reduces both to the path. It is
                // decoded exactly once: "a%20b.zip" gives "a b.zip", and "a%2520b.zip" gives
                // "a%20b.zip".
                const QString name =
                    segmentName(QUrl::fromPercentEncoding(QUrl(href).path(QUrl::FullyEncoded).toUtf8()));
                // The content type is a second sign of a folder, for entries without a
                // `collection` element. An entry without an href has an empty name and is skipped.
                if (!collection && contentType != QLatin1String("httpd/unix-directory") && !name.isEmpty())
                    names.append(name);
            }
        }
    }
    // A document that breaks off gives no names at all, not the ones read so far. Well-formed XML
    // without a `multistatus` is refused too, while one without entries gives an empty list.
    if (reader.hasError() || !sawMultistatus) {
        if (error)
            *error = reader.hasError() ? QStringLiteral("unreadable answer: ") + reader.errorString()
                                       : QStringLiteral("unreadable answer: no multistatus");
        return std::nullopt;
    }
    return names;
}

void WebdavUtils::setInactivityTimeoutForTest(int ms)
{
    inactivityTimeoutMs() = ms;
}

void WebdavUtils::resetForTest()
{
    inactivityTimeoutMs() = kInactivityTimeoutMs;
}
