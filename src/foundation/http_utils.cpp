/*
 * Builds HTTP requests, runs them over Qt's network classes and gives the end of each as a value:
 * a text, a head or a saved file, or else an error text. The request functions fill an `Exchange`
 * and hand it to `perform`, directly or through `textRequest`; there a race decides between the
 * finished reply, the time-outs and the stops, and `outcomeOf` turns the winner into an `Outcome`.
 * Local GETs may go over `LocalHttp` instead, with the same error texts. The proxy login, the
 * added user agents and the hwid headers come from two sources shared by the whole process, which
 * must be installed before the requests that need them.
 */
#include "foundation/http_utils.h"

#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSet>
#include <QStringConverter>
#include <QThread>
#include <QTimer>
#include <memory>

#include "foundation/app_platform.h"
#include "foundation/app_version.h"
#include "foundation/conversions.h"
#include "foundation/file_utils.h"
#include "foundation/fnv1a.h"
#include "foundation/local_http.h"
#include "foundation/log.h"
#include "foundation/race.h"

// ---- settings, identity and log the HTTP layer reads ---------------------------------------------------
// Both come in through the sources the layers above install at start.
namespace {

// The holder is a static inside a function, built on first use, so a setter called during start-up
// cannot meet an unbuilt object. It begins empty, and calling an empty `std::function` throws, so
// a reader tests it first.
std::function<HttpRequestContext()>& requestContextSource()
{
    static std::function<HttpRequestContext()> source;
    return source;
}

std::function<QList<QPair<QString, QString>>()>& hwidHeadersSource()
{
    static std::function<QList<QPair<QString, QString>>()> source;
    return source;
}

// The one read of the settings: read afresh for every request, so an edit counts from the next one.
HttpRequestContext readSettings()
{
    // With no source installed a default context comes back, so callers need no check of their
    // own.
    return requestContextSource() ? requestContextSource()() : HttpRequestContext{};
}

// Asks the source anew at each call and keeps its order. Without a source the list is empty, and a
// download that wanted these headers goes out without them.
QList<std::pair<QByteArray, QByteArray>> hwidHeaders()
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!hwidHeadersSource())
        return headers;
    for (const auto& [name, value] : hwidHeadersSource()())
        headers.append({name.toUtf8(), value.toUtf8()});
    return headers;
}

}  // namespace

// Replaces the earlier source for whatever reads the settings next; a client whose proxy is
// already set keeps the login it was given.
void HttpUtils::setRequestContextSource(std::function<HttpRequestContext()> source)
{
    requestContextSource() = std::move(source);
}

void HttpUtils::setHwidHeadersSource(std::function<QList<QPair<QString, QString>>()> source)
{
    hwidHeadersSource() = std::move(source);
}

// ---- one exchange ----------------------------------------------------------------------------------

namespace {

using namespace std::chrono_literals;

// The mode decides twice: which listeners `perform` attaches while the reply runs, and what
// `answeredOutcome` does with the body afterwards.
enum class BodyMode {
    text,      // read the whole body as UTF-8 text
    headOnly,  // success as soon as the head arrived; the body is not read
    file,      // stream the body into a file
};

// All that one request needs. It travels by value through the coroutines, so it lives in their
// frames and does not depend on the caller's variables.
struct Exchange {
    QByteArray method;
    QUrl url;
    // Absent and 0 both mean a direct connection, see `applyProxy`.
    std::optional<int> proxyPort;
    QList<std::pair<QByteArray, QByteArray>> headers;  // in the order they are set; later names replace
    std::optional<QByteArray> body;
    HttpUtils::Duration timeout{30s};
    QString userAgent;
    BodyMode mode = BodyMode::text;
    QString savePath;
    std::optional<qint64> maxBodyBytes;  // a file body above it stops the exchange
    // A status outside this set ends the exchange as an error, unless `anyStatus` is set. The
    // local road looks at this set alone.
    QSet<int> okStatuses{200};
    bool anyStatus = false;
    // Only the pointer is kept, so it must point at a text that outlives the exchange, such as a
    // literal.
    const char* logPrefix = "http GetRequest ";
    QString timeoutText;  // empty: "http response timeout after <seconds> seconds"
    // How long the peer may take to send the head of its answer; the whole exchange still has `timeout`.
    std::optional<HttpUtils::Duration> answerTimeout;
    QString statusPrefix = QStringLiteral("http statusCode: ");
};

// When `error` is set the other fields keep their defaults: the failing paths build a fresh
// `Outcome` from the text alone, even when a status had arrived.
struct Outcome {
    std::optional<QString> error;
    int status = 0;
    HttpHeaders headers;
    QString text;
};

// Keys are lower-cased so that callers can look them up in one spelling. Values under the same
// name are joined in order of arrival: "Via: a" and "via: b" give "via" with "a, b".
HttpHeaders responseHeaders(const QNetworkReply* reply)
{
    HttpHeaders headers;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name).toLower();
        const QString v = QString::fromLatin1(value);
        auto it = headers.find(key);
        if (it == headers.end())
            headers.insert(key, v);
        else
            *it += QStringLiteral(", ") + v;
    }
    return headers;
}

// Qt's error strings may quote the whole address; a log or an error report must not carry its tokens.
QString scrub(QString text, const QUrl& url)
{
    // An error text may quote the address decoded, percent-encoded or without its password, so the
    // three forms are looked for in turn. An empty form is passed over, because an empty search
    // text matches at each position and would spread the replacement through the whole text.
    for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()}) {
        if (!form.isEmpty())
            text.replace(form, HttpUtils::urlForLog(url));
    }
    return text;
}

// Stateless decoding makes a sequence cut off at the end of the body an error; a decoder with
// state would hold it back for a next call that does not come. `out` is written even on failure,
// so callers must look at the returned error first.
std::optional<QString> decodeUtf8(const QByteArray& bytes, QString& out)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    out = decoder.decode(bytes);
    if (decoder.hasError())
        return QStringLiteral("FormatException: invalid UTF-8 in the response body");
    return std::nullopt;
}

// The direct case sets `NoProxy` explicitly, because a client left alone would follow the
// application's proxy settings.
void applyProxy(QNetworkAccessManager& client, std::optional<int> port)
{
    if (port && *port != 0)
        HttpUtils::setProxy(client, *port);
    else
        client.setProxy(QNetworkProxy::NoProxy);
}

// Gives the address back unchanged when it has no host, when the host has no ACE form, or when the
// converted address is not valid, so the result is never worse than the input.
QUrl toAce(QUrl url)
{
    const QString host = url.host();
    if (host.isEmpty())
        return url;
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty())
        return url;
    QUrl converted = url;
    converted.setHost(QString::fromLatin1(ace));
    return converted.isValid() ? converted : url;
}

// The exchange's own text wins. Otherwise the time-out is cut to whole seconds: 30 s reads "after
// 30 seconds" and 1500 ms reads "after 1 seconds".
QString timeoutText(const Exchange& ex)
{
    if (!ex.timeoutText.isEmpty())
        return ex.timeoutText;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ex.timeout).count();
    return QStringLiteral("http response timeout after %1 seconds").arg(seconds);
}

// The text is scrubbed once, before it goes anywhere, so the log line and the error handed to the
// caller carry the same shortened address. Time-outs and refused statuses do not pass through here
// and leave no log line of their own.
Outcome exceptionOutcome(const Exchange& ex, const QString& text)
{
    const QString safe = scrub(text, ex.url);
    Log::i(QString::fromLatin1(ex.logPrefix) + HttpUtils::urlForLog(ex.url) + QStringLiteral(" exception: ") +
           safe);
    return Outcome{QStringLiteral("http exception: ") + safe};
}

// How the race of an exchange ended.
enum ExchangeEnd {
    // Means only that the reply finished, which it also does after a failed transfer; `outcomeOf`
    // still has to look at the reply's error.
    kExchangeDone = 0,
    kExchangeTimeout = 1,
    // Ends the race while the body may still be coming; `perform` aborts the rest.
    kExchangeHead = 2,
    kExchangeWriteFailed = 3,
    kExchangeTooLarge = 4,
    kExchangeNoAnswer = 5
};

// The calls for GET, HEAD and DELETE take no body, so one set in the exchange is ignored for them.
// The others send an empty body when none is set. The comparison is case-sensitive: "get" would go
// out as a custom verb.
QNetworkReply* sendRequest(QNetworkAccessManager& client, const QNetworkRequest& request, const Exchange& ex)
{
    if (ex.method == "GET")
        return client.get(request);
    if (ex.method == "HEAD")
        return client.head(request);
    if (ex.method == "POST")
        return client.post(request, ex.body.value_or(QByteArray()));
    if (ex.method == "PUT")
        return client.put(request, ex.body.value_or(QByteArray()));
    if (ex.method == "DELETE")
        return client.deleteResource(request);
    return client.sendCustomRequest(request, ex.method, ex.body.value_or(QByteArray()));
}

// Absent as long as no head has arrived, which is also how a connection that failed early is told
// from an answer.
std::optional<int> statusOf(QNetworkReply* reply)
{
    const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!v.isValid())
        return std::nullopt;
    return v.toInt();
}

// Needs `maxBodyBytes` to be set, as it is read without a check. Both ways here come from a test
// against that limit, which an unlimited exchange cannot fail.
Outcome tooLargeOutcome(const Exchange& ex)
{
    return exceptionOutcome(ex,
                            QStringLiteral("response body above %1").arg(SizeText::of(*ex.maxBodyBytes, 0)));
}

// The answer of an exchange whose status it takes: the text, or the rest of the body into the file.
Outcome answeredOutcome(const Exchange& ex, int code, QNetworkReply* reply, QSaveFile* file, qint64 written)
{
    // The head-only mode takes neither branch below: its outcome is the status and the headers,
    // with an empty text.
    Outcome outcome;
    outcome.status = code;
    outcome.headers = responseHeaders(reply);
    if (ex.mode == BodyMode::text) {
        if (const auto err = decodeUtf8(reply->readAll(), outcome.text))
            outcome = exceptionOutcome(ex, *err);
    } else if (file) {
        // The `readyRead` listener has already written what came earlier; this is what arrived
        // after its last call. It has to be weighed together with `written`, or a body could pass
        // the limit by its last piece.
        const QByteArray rest = reply->readAll();
        if (ex.maxBodyBytes && written + rest.size() > *ex.maxBodyBytes)
            outcome = tooLargeOutcome(ex);
        // Flushed before the commit: a commit alone drops the error of a buffered write that ran into a
        // full disk, and keeps an empty file as if the body were empty.
        else if (file->write(rest) != rest.size() || !file->flush() || !file->commit())
            outcome = exceptionOutcome(
                ex, QStringLiteral("FileSystemException: cannot write %1: %2")
                        .arg(QFileInfo(ex.savePath).fileName(),
                             FileUtils::namingDiskFull(file->errorString(), ex.savePath, rest.size())));
    }
    return outcome;
}

// What the exchange gives after its race ended with `winner`.
Outcome outcomeOf(const Exchange& ex, int winner, QNetworkReply* reply, QSaveFile* file, qint64 written,
                  const QString& writeError)
{
    const auto code = statusOf(reply);
    // The winners that cut the exchange short are looked at before the status, because a head with
    // status 200 may well be in by then and would make a partial body look like a good answer.
    if (winner == kExchangeTimeout)
        return Outcome{timeoutText(ex)};
    if (winner == kExchangeNoAnswer) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*ex.answerTimeout).count();
        return Outcome{QStringLiteral("http no answer within %1 seconds").arg(seconds)};
    }
    if (winner == kExchangeTooLarge)
        return tooLargeOutcome(ex);
    if (winner == kExchangeWriteFailed)
        return exceptionOutcome(ex, QStringLiteral("FileSystemException: cannot write %1: %2")
                                        .arg(QFileInfo(ex.savePath).fileName(), writeError));
    // Comes before the transport error on purpose: Qt also reports statuses such as 404 as errors
    // of the reply, and the caller should get "http statusCode: 404" and not Qt's sentence.
    if (code && !ex.anyStatus && !ex.okStatuses.contains(*code))
        return Outcome{ex.statusPrefix + QString::number(*code)};
    // Only a finished reply is asked for its error. After a head-only win the transfer is still
    // running, and the head is all that was wanted.
    if (winner == kExchangeDone && reply->error() != QNetworkReply::NoError)
        return exceptionOutcome(ex, reply->errorString());
    // `answeredOutcome` needs a status, so a reply without one is an error even when `anyStatus`
    // is set.
    if (!code)
        return exceptionOutcome(ex, QStringLiteral("HttpException: no response"));
    return answeredOutcome(ex, *code, reply, file, written);
}

// Takes the exchange by value because the coroutine outlives the call that starts it, and the
// listeners refer to this copy during the wait.
QCoro::Task<Outcome> perform(Exchange ex)
{
    // The client lives until this exchange ends; deleting it later tears down its connections and any
    // transfer still running after a lost race.
    QNetworkAccessManager* client = HttpOverridesUtils::createClient();
    applyProxy(*client, ex.proxyPort);

    QNetworkRequest request(ex.url);
    request.setRawHeader("User-Agent", ex.userAgent.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto& [name, value] : ex.headers)
        request.setRawHeader(name, value);

    std::unique_ptr<QSaveFile> file;
    // The file is opened before anything is sent, so a path that cannot be written costs no
    // transfer.
    if (ex.mode == BodyMode::file && !ex.savePath.isEmpty()) {
        // `QSaveFile` collects the body in a temporary file and puts it in place of the target
        // only at the commit in `answeredOutcome`. Until then an existing file at `savePath` is
        // untouched.
        file = std::make_unique<QSaveFile>(ex.savePath);
        if (!file->open(QIODevice::WriteOnly)) {
            const QString err = file->errorString();
            // No reply and no race exist yet on this early way out, so the client is the only
            // thing to let go.
            client->deleteLater();
            co_return exceptionOutcome(
                ex, FileUtils::namingDiskFull(QStringLiteral("FileSystemException: cannot open %1: %2")
                                                  .arg(QFileInfo(ex.savePath).fileName(), err),
                                              ex.savePath));
        }
        // Set while the temporary file is still empty, so no byte of the body is ever readable
        // under wider permissions.
        file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QNetworkReply* reply = sendRequest(*client, request, ex);
    // A race and the listeners below live on objects owned by this call, so nothing of the reply reaches
    // this frame after it ended.
    auto* race = new Race(client);
    // The lambdas below refer to locals of this frame. This object is their connection context, so
    // destroying it cuts them all off at one known point.
    auto listeners = std::make_unique<QObject>();
    QString writeError;
    // Counts only what the `readyRead` listener took; the last piece is added in
    // `answeredOutcome`.
    qint64 written = 0;
    // A body of exactly the limit passes. With a limit of 100 and 60 written, a chunk of 40 is
    // taken and one of 41 stops the exchange.
    const auto tooLarge = [&](qint64 more) { return ex.maxBodyBytes && written + more > *ex.maxBodyBytes; };

    const auto status = [reply] { return statusOf(reply); };
    // A 3xx head with a target is a step that Qt goes on from, not the answer. A 304 without a
    // target is an answer of its own and does not count here.
    const auto isRedirect = [&]() {
        const auto s = status();
        return s && *s >= 300 && *s < 400 &&
               reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
    };

    // There is no await between sending and these connections, so the event loop cannot deliver
    // anything from the reply before they are in place.
    race->on(kExchangeDone, reply, &QNetworkReply::finished);
    race->timeout(kExchangeTimeout, int(ex.timeout.count()));
    if (ex.answerTimeout) {
        auto* waiting = new QTimer(listeners.get());
        waiting->setSingleShot(true);
        QObject::connect(waiting, &QTimer::timeout, race, [race] { race->decide(kExchangeNoAnswer); });
        // Once a head is in, only `ex.timeout` limits the exchange. A slow body therefore does not
        // count as a missing answer.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, waiting, &QTimer::stop);
        waiting->start(int(ex.answerTimeout->count()));
    }
    if (ex.mode == BodyMode::headOnly) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, listeners.get(), [&, race] {
            if (status() && !isRedirect())
                race->decide(kExchangeHead);
        });
    }
    if (file) {
        QSaveFile* f = file.get();
        QObject::connect(reply, &QNetworkReply::readyRead, listeners.get(), [&, f, race, reply] {
            const auto s = status();
            // The body of any other answer, such as an error page or a redirect, is thrown away:
            // it must neither reach the file nor count towards the limit. Skipping it also keeps
            // it from piling up in the reply's buffer.
            if (!s || *s != 200) {
                reply->skip(reply->bytesAvailable());
                return;
            }
            const QByteArray chunk = reply->readAll();
            // Tested before the write, so the file never holds more than the limit allows.
            if (tooLarge(chunk.size())) {
                race->decide(kExchangeTooLarge);
                return;
            }
            written += chunk.size();
            if (f->write(chunk) != chunk.size()) {
                // The text is made here, where the failed write and the size of its chunk are
                // known; `outcomeOf` runs only after the race has woken this frame.
                writeError = FileUtils::namingDiskFull(f->errorString(), ex.savePath, chunk.size());
                race->decide(kExchangeWriteFailed);
            }
        });
    }

    const int winner = co_await race->wait();

    // Has to run before the clean-up below: it reads the head and the rest of the body from the
    // reply and commits the file.
    const Outcome outcome = outcomeOf(ex, winner, reply, file.get(), written, writeError);

    // The listeners go before the abort, because aborting makes the reply emit signals again and a
    // late `readyRead` must not touch the file or the counters.
    listeners.reset();
    if (file)
        file->cancelWriting();  // no-op after a commit; otherwise the old file stays as it was
    // True after a time-out, a stop, or a head-only win whose body is still coming.
    if (reply->isRunning())
        reply->abort();
    client->deleteLater();
    co_return outcome;
}

QList<std::pair<QByteArray, QByteArray>> toRawHeaders(const HttpHeaders& headers)
{
    QList<std::pair<QByteArray, QByteArray>> raw;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        raw.append({it.key().toUtf8(), it.value().toUtf8()});
    return raw;
}

// The charset that the caller's content type names, UTF-8 when it names none.
std::optional<QByteArray> encodeBody(const QString& body, const HttpHeaders& headers, QString& error)
{
    // Stays empty when no content type or no charset is given. The loop does not stop at the first
    // hit, so the last charset named is used.
    QString charset;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(QLatin1String("content-type"), Qt::CaseInsensitive) != 0)
            continue;
        // For `text/plain; charset="utf-8"` the second part is trimmed, its first 8 characters
        // ("charset=") are cut and the quotes removed, which leaves utf-8.
        for (const QString& param : it.value().split(';')) {
            const QString p = param.trimmed();
            if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
                charset = p.mid(8).trimmed().remove('"');
        }
    }
    if (charset.isEmpty())
        return body.toUtf8();
    QStringEncoder encoder(charset.toLatin1().constData());
    if (!encoder.isValid()) {
        error = QStringLiteral("unsupported charset: ") + charset;
        return std::nullopt;
    }
    QByteArray bytes = encoder.encode(body);
    // Set when the body has characters that the charset lacks. The request is then refused, since
    // sending it would silently alter the caller's text.
    if (encoder.hasError()) {
        error = QStringLiteral("the body cannot be encoded as ") + charset;
        return std::nullopt;
    }
    return bytes;
}

// A scheme and a host are both required: "example.com/a" reads as a bare path and is refused. The
// error text leaves the address out.
std::optional<QUrl> parseUrl(const QString& text, QString& error)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        error = QStringLiteral("FormatException: invalid URL");
        return std::nullopt;
    }
    return toAce(url);
}

// Puts the address and the caller's headers into the exchange; the error text of an address that does
// not read.
std::optional<QString> takeAddress(Exchange& ex, const QString& urlText, const HttpHeaders& callerHeaders)
{
    QString parseError;
    const auto url = parseUrl(urlText, parseError);
    if (!url) {
        // The unreadable address is kept all the same, so that the log line and the scrubbing in
        // `exceptionOutcome` have something to work from.
        ex.url = QUrl(urlText);
        return exceptionOutcome(ex, parseError).error;
    }
    ex.url = *url;
    // Appended behind the defaults already in the exchange, which is what makes the caller's value
    // win when the headers are set.
    ex.headers += toRawHeaders(callerHeaders);
    return std::nullopt;
}

// The texts come by value because the request functions return this task without awaiting it, so
// references to their parameters could be gone by the time it resumes.
QCoro::Task<ReturnResult<QString>> textRequest(Exchange ex, QString urlText, HttpHeaders callerHeaders,
                                               QString bodyText)
{
    if (const auto refused = takeAddress(ex, urlText, callerHeaders))
        co_return ReturnResult<QString>::failure(*refused);
    // An empty text leaves the body as the request function set it and adds neither a type nor a
    // length.
    if (!bodyText.isEmpty()) {
        QString encodeError;
        const auto bytes = encodeBody(bodyText, callerHeaders, encodeError);
        if (!bytes)
            co_return ReturnResult<QString>::failure(*exceptionOutcome(ex, encodeError).error);
        // Qt would pick this type itself (with a warning) when the caller names none.
        const bool typed = std::any_of(ex.headers.begin(), ex.headers.end(),
                                       [](const auto& h) { return h.first.toLower() == "content-type"; });
        if (!typed)
            ex.headers.append({QByteArray("content-type"), QByteArray("application/x-www-form-urlencoded")});
        // Counts encoded bytes, not characters: "é" is one character but 2 bytes in UTF-8. Being
        // last in the list, it also replaces a length that the caller gave.
        ex.headers.append({"content-length", QByteArray::number(bytes->size())});
        ex.body = *bytes;
    }
    const Outcome out = co_await perform(std::move(ex));
    if (out.error)
        co_return ReturnResult<QString>::failure(*out.error);
    co_return ReturnResult<QString>::success(out.text);
}

// Goes into the list first, so a caller's own "accept" replaces it.
const QList<std::pair<QByteArray, QByteArray>> kAcceptAll{{"accept", "*/*"}};

QString agentOrDefault(const QString& agent)
{
    return agent.isEmpty() ? HttpUtils::getUserAgent() : agent;
}

// The head of a request to a peer on this machine: the target as the address gives it, then the agent
// and the headers in order, a later name replacing an earlier one (as the client of every other
// request does).
QByteArray localRequestHead(const Exchange& ex)
{
    QList<std::pair<QByteArray, QByteArray>> headers{{"User-Agent", ex.userAgent.toUtf8()}};
    for (const auto& header : ex.headers) {
        const QByteArray& name = header.first;
        // Header names are compared without regard to case. A replaced header keeps its first
        // spelling and place and takes only the new value.
        const auto same = std::find_if(headers.begin(), headers.end(), [&name](const auto& h) {
            return h.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (same != headers.end())
            same->second = header.second;
        else
            headers.append({name, header.second});
    }
    QByteArray target = ex.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    // `QUrl::host` gives an IPv6 address without its brackets, so a colon in the host means that
    // they have to be put back: "::1" becomes "[::1]".
    const QByteArray host = ex.url.host(QUrl::FullyEncoded).toLatin1();
    QByteArray head =
        ex.method + ' ' + target + " HTTP/1.1\r\nHost: " + (host.contains(':') ? '[' + host + ']' : host);
    // The port is -1 when the address names none, and the Host header then leaves it out.
    if (ex.url.port() >= 0)
        head += ':' + QByteArray::number(ex.url.port());
    head += "\r\n";
    // A line break in a value would start a header of its own.
    const auto oneLine = [](QByteArray text) { return text.replace('\r', ' ').replace('\n', ' '); };
    for (const auto& [name, value] : headers)
        head += oneLine(name) + ": " + oneLine(value) + "\r\n";
    head += "\r\n";
    return head;
}

// As many redirects as the client of every other request follows.
constexpr int kMaxRedirects = 50;

// A GET to a peer on this machine over a kept connection (`LocalHttp`), with the outcomes and texts of
// `perform`: the time-out first, then a status other than 200 (even when the body was cut short), then
// the transport's error, then a body that is no UTF-8.
QCoro::Task<ReturnResult<QString>> localTextRequest(Exchange ex, QString urlText, HttpHeaders callerHeaders)
{
    if (const auto refused = takeAddress(ex, urlText, callerHeaders))
        co_return ReturnResult<QString>::failure(*refused);
    // `ex.url` moves along with the redirects below, so the first address is kept for the error
    // texts.
    const QUrl asked = ex.url;
    QElapsedTimer clock;
    clock.start();
    LocalHttp::Answer answer;
    // Redirects are followed as the other requests follow them: to plain HTTP here, to HTTPS by the
    // client of every other request, at most as many as it follows.
    for (int redirects = 0;; ++redirects) {
        // One clock runs over all the hops. With a time-out of 5 s and 2 s spent on a first
        // redirect, the next hop gets 3 s; a negative rest is raised to 0 at the call.
        const auto left = ex.timeout - std::chrono::milliseconds(clock.elapsed());
        // Also catches a first address that is not plain HTTP. Both ways out return, so the
        // moved-from exchange is not used again.
        if (ex.url.scheme() != QLatin1String("http")) {
            const Outcome out = co_await perform(std::move(ex));
            if (out.error)
                co_return ReturnResult<QString>::failure(*out.error);
            co_return ReturnResult<QString>::success(out.text);
        }
        answer = co_await LocalHttp::get(ex.url.host(), quint16(ex.url.port(80)), localRequestHead(ex),
                                         std::max(left, HttpUtils::Duration(0)));
        // Without a location there is nowhere to go, and an answer that failed or timed out is
        // judged below, not followed.
        const bool redirect = QList<int>{301, 302, 303, 305, 307, 308}.contains(answer.status) &&
                              !answer.location.isEmpty() && !answer.failure && !answer.timedOut;
        // `redirects` counts the hops already made. The 50th redirect is still followed; one more
        // leaves the loop as the answer, and its 3xx status is then refused below.
        if (!redirect || redirects == kMaxRedirects)
            break;
        const QUrl next = ex.url.resolved(QUrl::fromEncoded(answer.location));
        if (!next.isValid() ||
            (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https")))
            break;
        ex.url = next;
    }
    ex.url = asked;  // errors name the address asked for, as those of the other requests do
    if (answer.timedOut)
        co_return ReturnResult<QString>::failure(timeoutText(ex));
    // 0 stands for no status at all, which is left to the failure test that follows.
    if (answer.status != 0 && !ex.okStatuses.contains(answer.status))
        co_return ReturnResult<QString>::failure(ex.statusPrefix + QString::number(answer.status));
    if (answer.failure)
        co_return ReturnResult<QString>::failure(*exceptionOutcome(ex, *answer.failure).error);
    QString text;
    if (const auto err = decodeUtf8(answer.body, text))
        co_return ReturnResult<QString>::failure(*exceptionOutcome(ex, *err).error);
    co_return ReturnResult<QString>::success(std::move(text));
}

}  // namespace

// ---- requests ---------------------------------------------------------------------------------------

QCoro::Task<ReturnResult<QString>> HttpUtils::httpGetRequest(const QString& url, std::optional<int> proxyPort,
                                                             const HttpHeaders& headers,
                                                             std::optional<Duration> timeout,
                                                             const QString& userAgent, bool noResponseBody)
{
    Exchange ex;
    ex.method = "GET";
    ex.proxyPort = proxyPort;
    ex.headers = kAcceptAll;
    ex.timeout = timeout.value_or(30s);
    ex.userAgent = agentOrDefault(userAgent);
    // With `noResponseBody` the call succeeds as soon as a head with status 200 is in, and the
    // text it gives is empty.
    ex.mode = noResponseBody ? BodyMode::headOnly : BodyMode::text;
    ex.logPrefix = "http GetRequest ";
    return textRequest(std::move(ex), url, headers, {});
}

// Both roads start from the same exchange, without a proxy port, so the caller gets the same kind
// of result whichever is taken.
QCoro::Task<ReturnResult<QString>> HttpUtils::localGetRequest(const QString& url, const HttpHeaders& headers,
                                                              Duration timeout)
{
    Exchange ex;
    ex.method = "GET";
    ex.headers = kAcceptAll;
    ex.timeout = timeout;
    ex.userAgent = agentOrDefault(QString());
    ex.logPrefix = "http GetRequest ";
    // Off the application's thread a request has a client of its own, as every other request does.
    if (!LocalHttp::available())
        return textRequest(std::move(ex), url, headers, {});
    return localTextRequest(std::move(ex), url, headers);
}

// A body whose headers name no content type goes out as form data, see `textRequest`. An empty
// body is still sent as a POST.
QCoro::Task<ReturnResult<QString>> HttpUtils::httpPostRequest(const QString& url,
                                                              std::optional<int> proxyPort,
                                                              const HttpHeaders& headers, const QString& body,
                                                              std::optional<Duration> timeout,
                                                              const QString& userAgent)
{
    Exchange ex;
    ex.method = "POST";
    ex.proxyPort = proxyPort;
    ex.headers = kAcceptAll;
    ex.body = QByteArray();
    ex.timeout = timeout.value_or(30s);
    ex.userAgent = agentOrDefault(userAgent);
    ex.logPrefix = "http PostRequest ";
    return textRequest(std::move(ex), url, headers, body);
}

// The time-out and the agent are fixed here, not taken from the caller or the settings. A 204
// counts as success and normally gives an empty text.
QCoro::Task<ReturnResult<QString>> HttpUtils::httpPutRequest(const QString& url, const HttpHeaders& headers,
                                                             const QString& body)
{
    Exchange ex;
    ex.method = "PUT";
    ex.headers = kAcceptAll;
    ex.body = QByteArray();
    ex.timeout = 20s;
    ex.userAgent = QStringLiteral("okhttp/3.12.1");
    ex.okStatuses = {200, 204};
    ex.logPrefix = "http PutRequest ";
    ex.timeoutText = QStringLiteral("http response timeout after 20 seconds");
    // Differs from the default by the missing space: a 404 reads "http statusCode:404" here, so
    // code that compares these texts has to know both forms.
    ex.statusPrefix = QStringLiteral("http statusCode:");
    return textRequest(std::move(ex), url, headers, body);
}

// Waits one second only, so a slow peer is reported as a time-out. No "accept" header is set here.
QCoro::Task<ReturnResult<QString>> HttpUtils::httpDeleteRequest(const QString& url,
                                                                const HttpHeaders& headers)
{
    Exchange ex;
    ex.method = "DELETE";
    ex.timeout = 1s;
    ex.userAgent = getUserAgent();
    ex.okStatuses = {200, 204};
    ex.logPrefix = "http DeletetRequest ";
    ex.timeoutText = QStringLiteral("http response timeout after 1 seconds");
    return textRequest(std::move(ex), url, headers, {});
}

// The reference parameters are read before the first await; code added after it must not use
// `url`, which may be gone by then.
QCoro::Task<ReturnResult<HttpHeadResponse>> HttpUtils::httpHeadRequest(const QUrl& url,
                                                                       std::optional<int> proxyPort)
{
    Exchange ex;
    ex.method = "HEAD";
    ex.url = toAce(url);
    ex.proxyPort = proxyPort;
    ex.headers = kAcceptAll;
    ex.timeout = 5s;
    ex.userAgent = getUserAgent();
    ex.mode = BodyMode::headOnly;
    // The status is the result the caller asks for, so a 404 is a success that carries 404, not an
    // error.
    ex.anyStatus = true;
    ex.logPrefix = "http HeadRequest ";
    ex.timeoutText = QStringLiteral("http response timeout after 5 seconds");
    const Outcome out = co_await perform(std::move(ex));
    if (out.error)
        co_return ReturnResult<HttpHeadResponse>::failure(*out.error);
    co_return ReturnResult<HttpHeadResponse>::success(HttpHeadResponse{out.status, out.headers});
}

// As in `httpHeadRequest`, the reference parameters are copied into the exchange before the await.
// On success the headers are returned; the body is in the file at `savePath`.
QCoro::Task<ReturnResult<HttpHeaders>> HttpUtils::httpDownload(const QUrl& url, const QString& savePath,
                                                               std::optional<int> proxyPort,
                                                               const QString& userAgent, bool hwid,
                                                               std::optional<Duration> timeout,
                                                               std::optional<qint64> maxBodyBytes,
                                                               std::optional<Duration> answerTimeout)
{
    Exchange ex;
    ex.answerTimeout = answerTimeout;
    ex.method = "GET";
    ex.url = toAce(url);
    ex.proxyPort = proxyPort;
    ex.headers = kAcceptAll;
    // Placed behind "accept" in the list, so a header of the same name from the source would
    // replace it.
    if (hwid)
        ex.headers += hwidHeaders();
    ex.timeout = timeout.value_or(60s);
    ex.userAgent = agentOrDefault(userAgent);
    // Without a file only the status is checked: the body is not even read.
    ex.mode = savePath.isEmpty() ? BodyMode::headOnly : BodyMode::file;
    ex.savePath = savePath;
    ex.maxBodyBytes = maxBodyBytes;
    ex.logPrefix = "http Download ";
    const Outcome out = co_await perform(std::move(ex));
    if (out.error)
        co_return ReturnResult<HttpHeaders>::failure(*out.error);
    co_return ReturnResult<HttpHeaders>::success(out.headers);
}

QCoro::Task<QList<ReturnResult<HttpHeaders>>> HttpUtils::httpDownloadList(
    const QList<std::pair<QUrl, QString>>& uris, std::optional<int> proxyPort, const QString& userAgent,
    bool hwid, std::optional<qint64> maxBodyBytes)
{
    // The result at an index belongs to the address at that index. A failed download fills its own
    // place and does not stop the others; an empty input gives one failure, so the list is never
    // empty.
    QList<ReturnResult<HttpHeaders>> results;
    if (uris.isEmpty()) {
        results.append(ReturnResult<HttpHeaders>::failure(QStringLiteral("uris is empty")));
        co_return results;
    }
    // Tasks start at once, so all downloads run side by side; awaiting them in order keeps the order.
    std::vector<QCoro::Task<ReturnResult<HttpHeaders>>> running;
    running.reserve(uris.size());
    for (const auto& [url, path] : uris)
        running.push_back(httpDownload(url, path, proxyPort, userAgent, hwid, 30s, maxBodyBytes));
    // Awaiting in order costs no extra time: a task that finished earlier gives its result at
    // once, and the whole takes about as long as the slowest download.
    for (auto& task : running)
        results.append(co_await std::move(task));
    co_return results;
}

// Asks for the root of the site, without the path and query of `url`. An address that does not
// read and a page without a title both give an empty text as success; only a failed request gives
// an error.
QCoro::Task<ReturnResult<QString>> HttpUtils::httpGetTitle(const QString& url, const QString& userAgent)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid())
        co_return ReturnResult<QString>::success(QString());
    QUrl origin;
    origin.setScheme(parsed.scheme());
    origin.setUserInfo(parsed.userInfo());
    origin.setHost(parsed.host());
    origin.setPort(parsed.port());
    auto page = co_await httpGetRequest(origin.toString(), std::nullopt, {}, 5s, userAgent);
    if (page.error)
        co_return page;
    const QString& body = *page.data;
    // Finds only the plain lower-case tag without attributes. For "<title> Hi </title>" `open` is
    // 0 and `close` is 11, so 4 characters from position 7 are taken and trimmed to "Hi".
    const qsizetype open = body.indexOf(QLatin1String("<title>"));
    const qsizetype close = body.indexOf(QLatin1String("</title>"));
    if (open < 0 || close < 0 || open >= close)
        co_return ReturnResult<QString>::success(QString());
    co_return ReturnResult<QString>::success(body.mid(open + 7, close - open - 7).trimmed());
}

// The proxy is expected on this machine, only its port varies. A login is set only when the user
// and the password are both present. Must run before the request is sent, as `perform` does.
void HttpUtils::setProxy(QNetworkAccessManager& client, int port)
{
    const HttpRequestContext settings = readSettings();
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(port));
    if (!settings.proxyUser.isEmpty() && !settings.proxyPassword.isEmpty()) {
        proxy.setUser(settings.proxyUser);
        proxy.setPassword(settings.proxyPassword);
    }
    client.setProxy(proxy);
}

// ---- user agents ------------------------------------------------------------------------------------

namespace {

// The order matters: these come first, in this order, in the user agent text that is sent.
const QStringList kBuiltinAgents{
    QStringLiteral("mihomo/1.19.23"),
    QStringLiteral("ClashMeta"),
    QStringLiteral("clash-verge"),
    QStringLiteral("FLClash"),
    QStringLiteral("v2ray"),
    QStringLiteral("sing-box 1.13.0"),
    QStringLiteral("NekoBox/Android/1.4.1 (Prefer ClashMeta Format)"),
    QStringLiteral("HiddifyNext"),
};

// Leads older names to their present ones, in a single step. Each target must also stand in
// `kBuiltinAgents`: when an entry there changes, the targets here have to follow, or
// `getUserAgentsByUa` drops the name as unknown.
const QMap<QString, QString> kRenamedAgents{
    {QStringLiteral("sing-box"), QStringLiteral("sing-box 1.13.0")},
    {QStringLiteral("mihomo/1.19.9"), QStringLiteral("mihomo/1.19.23")},
    {QStringLiteral("mihomo/1.19.12"), QStringLiteral("mihomo/1.19.23")},
    {QStringLiteral("mihomo/1.19.16"), QStringLiteral("mihomo/1.19.23")},
    {QStringLiteral("NekoBox/Android/1.3.1 (Prefer ClashMeta Format)"),
     QStringLiteral("NekoBox/Android/1.4.1 (Prefer ClashMeta Format)")},
    {QStringLiteral("NekoBox/Android/1.3.4 (Prefer ClashMeta Format)"),
     QStringLiteral("NekoBox/Android/1.4.1 (Prefer ClashMeta Format)")},
};

}  // namespace

// A given `compatible` takes the place of the whole list of agents; the application's own part
// stays in front either way.
QString HttpUtils::getUserAgent(const QString& compatible)
{
    return getUserAgentAppend() + ' ' + (compatible.isEmpty() ? getUserAgentsString() : compatible);
}

QString HttpUtils::getUserAgentsString()
{
    return getUserAgents().join(';');
}

// The agents from the settings follow the built-in ones and are read anew at each call. Duplicates
// are not removed.
QStringList HttpUtils::getUserAgents()
{
    return kBuiltinAgents + readSettings().userAgents;
}

QStringList HttpUtils::builtinUserAgents()
{
    return kBuiltinAgents;
}

QString HttpUtils::getUserAgentAppend()
{
    return QStringLiteral("Zelvin/") + AppUtils::getBuildinVersion() + QStringLiteral(" platform/") +
           AppPlatform::kName;
}

// Older names are renamed first and then checked, so a stored "mihomo/1.19.9" comes out as
// "mihomo/1.19.23", or as "mihomo/..." in the short form. Names known neither to the built-in list
// nor to the settings are left out.
QStringList HttpUtils::getUserAgentsByUa(const QStringList& names, bool shortForm)
{
    const QStringList known = getUserAgents();
    QStringList result;
    for (const QString& name : names) {
        const QString current = kRenamedAgents.value(name, name);
        if (!known.contains(current))
            continue;
        const qsizetype slash = current.indexOf('/');
        // A name without a slash, such as "ClashMeta", has nothing to shorten and stays whole.
        result.append(shortForm && slash > 0 ? current.left(slash) + QStringLiteral("/...") : current);
    }
    return result;
}

QString HttpUtils::getUserAgentsByUaString(const QStringList& names)
{
    return getUserAgentsByUa(names, false).join(';');
}

QString HttpUtils::getUserAgentsByUaStringShort(const QStringList& names)
{
    return getUserAgentsByUa(names, true).join(';');
}

// ---- addresses in logs ------------------------------------------------------------------------------

QString HttpUtils::urlForLog(const QUrl& url)
{
    QString shown = url.scheme().isEmpty() ? QString() : url.scheme() + QStringLiteral("://");
    shown += url.host();
    if (url.port() >= 0)
        shown += ':' + QString::number(url.port());
    // Whatever is not scheme, host or port may hold a token, so it is never shown and enters the
    // log only through its hash.
    QUrl rest = url;
    rest.setScheme({});
    rest.setHost({});
    rest.setPort(-1);
    const QByteArray restText = rest.toEncoded();
    if (!restText.isEmpty() && restText != "/") {
        // Stable across runs, so two log lines about one address can be matched.
        const quint32 hash = quint32(Fnv1a::hash64(restText));
        // The low 32 bits are written as 8 hex digits with leading zeros: 0x1f gives "
        // [0000001f]". The fixed width keeps log lines easy to compare.
        shown += QStringLiteral(" [%1]").arg(hash, 8, 16, QLatin1Char('0'));
    }
    return shown;
}

QString HttpUtils::urlForLog(const QString& url)
{
    return urlForLog(QUrl(url));
}

// ---- client factory ---------------------------------------------------------------------------------

namespace {
// Set by `install` and read back by `installed`; `createClient` does not depend on it.
bool g_overridesInstalled = false;
}

// Contains no await, so the flag is set as soon as the task runs.
QCoro::Task<> HttpOverridesUtils::install()
{
    g_overridesInstalled = true;
    co_return;
}

bool HttpOverridesUtils::installed()
{
    return g_overridesInstalled;
}

// The client has no parent and belongs to the caller, who has to delete it; `perform` does so with
// `deleteLater` on each of its ways out.
QNetworkAccessManager* HttpOverridesUtils::createClient()
{
    auto* client = new QNetworkAccessManager();
    // Redirects of GET and HEAD are followed; no cookies or cache are kept between requests.
    client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return client;
}
