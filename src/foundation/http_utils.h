#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "foundation/return_result.h"

class QNetworkAccessManager;

// Header names of a response are lower case; repeated headers are joined with ", ".
using HttpHeaders = QMap<QString, QString>;

struct HttpHeadResponse {
    int statusCode = 0;
    HttpHeaders headers;
};

// What a request takes from the settings: the user-agent list and the local proxy credentials.
struct HttpRequestContext {
    QStringList userAgents;
    QString proxyUser;
    QString proxyPassword;
};

// Ports of the core's local mixed inbounds to try in order; an absent entry is a direct request.
using HttpPortList = QList<std::optional<int>>;

// The one road by which the program's own logic speaks HTTP. Every request gets its own client (but
// `localGetRequest`), a time-out that covers the whole exchange (connect, head and body), and its client
// is torn down when the request ends. Failures come back as error texts beginning with "http exception: ",
// "http statusCode: " or "http response timeout after "; nothing throws.
class HttpUtils {
public:
    using Duration = std::chrono::milliseconds;

    static QCoro::Task<ReturnResult<QString>> httpGetRequest(
        const QString& url, std::optional<int> proxyPort = {}, const HttpHeaders& headers = {},
        std::optional<Duration> timeout = {}, const QString& userAgent = {}, bool noResponseBody = false);
    // A GET to a peer on this machine (the core's controller), never through a proxy. On the
    // application's thread it goes over a connection kept for the next request (`LocalHttp`), since such
    // peers are asked often and many times at once; its outcomes and texts are those of the other
    // requests.
    static QCoro::Task<ReturnResult<QString>> localGetRequest(const QString& url, const HttpHeaders& headers,
                                                              Duration timeout);
    static QCoro::Task<ReturnResult<QString>> httpPostRequest(
        const QString& url, std::optional<int> proxyPort = {}, const HttpHeaders& headers = {},
        const QString& body = {}, std::optional<Duration> timeout = {}, const QString& userAgent = {});
    static QCoro::Task<ReturnResult<QString>> httpPutRequest(const QString& url,
                                                             const HttpHeaders& headers = {},
                                                             const QString& body = {});
    static QCoro::Task<ReturnResult<QString>> httpDeleteRequest(const QString& url,
                                                                const HttpHeaders& headers = {});
    static QCoro::Task<ReturnResult<HttpHeadResponse>> httpHeadRequest(const QUrl& url,
                                                                       std::optional<int> proxyPort = {});
    // The body goes to a temporary file beside `savePath`, which replaces `savePath` only when the whole
    // body arrived with status 200. An empty `savePath` only checks the status. A body above
    // `maxBodyBytes` stops the transfer with an error and leaves `savePath` as it was. With
    // `answerTimeout`, a peer that sends no head of an answer within it ends the exchange early
    // ("http no answer within <seconds> seconds"), however long the whole may take.
    static QCoro::Task<ReturnResult<HttpHeaders>> httpDownload(
        const QUrl& url, const QString& savePath, std::optional<int> proxyPort = {},
        const QString& userAgent = {}, bool hwidHeaders = false, std::optional<Duration> timeout = {},
        std::optional<qint64> maxBodyBytes = {}, std::optional<Duration> answerTimeout = {});
    static QCoro::Task<QList<ReturnResult<HttpHeaders>>> httpDownloadList(
        const QList<std::pair<QUrl, QString>>& uris, std::optional<int> proxyPort = {},
        const QString& userAgent = {}, bool hwidHeaders = false, std::optional<qint64> maxBodyBytes = {});
    static QCoro::Task<ReturnResult<QString>> httpGetTitle(const QString& url, const QString& userAgent = {});

    // Routes the client through the core's mixed inbound on 127.0.0.1, with the local proxy
    // credentials when both are set.
    static void setProxy(QNetworkAccessManager& client, int port);

    static QString getUserAgent(const QString& compatible = {});
    static QString getUserAgentsString();
    static QStringList getUserAgents();
    // The built-in agents alone, the head of `getUserAgents`.
    static QStringList builtinUserAgents();
    static QString getUserAgentAppend();
    static QStringList getUserAgentsByUa(const QStringList& names, bool shortForm);
    static QString getUserAgentsByUaString(const QStringList& names);
    static QString getUserAgentsByUaStringShort(const QStringList& names);

    // Where the settings part of every request and the device headers come from. The settings and the
    // device identity live above this layer and install these at start; until then a request has no
    // extra user agents, no proxy credentials and no device headers.
    static void setRequestContextSource(std::function<HttpRequestContext()> source);
    static void setHwidHeadersSource(std::function<QList<QPair<QString, QString>>()> source);

    // An address as log lines and error reports may show it: scheme, host and port, and a short hash
    // standing for the rest (path, query and user information carry access tokens).
    static QString urlForLog(const QUrl& url);
    static QString urlForLog(const QString& url);

    // Tries one request per port in order and answers the first result without an error, or the last
    // result when all fail.
    template <typename T, typename Request>
    static QCoro::Task<ReturnResult<T>> tryPorts(HttpPortList ports, Request request)
    {
        if (ports.isEmpty())
            ports.append(std::nullopt);
        ReturnResult<T> last;
        for (const std::optional<int>& port : ports) {
            last = co_await request(port);
            if (!last.error)
                co_return last;
        }
        co_return last;
    }
};

// Creates every HTTP client of the process; installed once at start-up. Certificates are validated
// normally: nothing here accepts a certificate that fails validation.
class HttpOverridesUtils {
public:
    static QCoro::Task<> install();
    static bool installed();
    static QNetworkAccessManager* createClient();
};
