#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/config/singbox_dns.h"
#include "foundation/http_utils.h"
#include "foundation/json_utils.h"
#include "foundation/return_result.h"

// One delay-history entry of an automatic-selection group.
class CurrentServerForSelectorHistory {
public:
    qint64 delay = 0;
    QString err;

    void clear();
    void fromJson(const Json& map);
};

// The state of one automatic-selection (url-test) group as the controller reports it.
class CurrentServerForUrltest {
public:
    QString now;
    CurrentServerForSelectorHistory history;

    void clear();
    // Fills the record from a decoded group reply; null leaves it as it is. Throws `TypeError` at the
    // first value of the wrong kind.
    void fromJson(const Json& json);
};

// The body of the DNS query extension.
class DNSQueryRequest {
public:
    QList<SingboxDNSServerPtr> servers;
    QString tag;
    QString domain;
    QString strategy;

    Json toJson() const;
};

// The reply of the DNS query extension.
class DNSQueryResponse {
public:
    std::optional<QString> err;
    std::optional<qint64> latency;
    QStringList addr;

    // Absent "err" means success; addresses are appended to `addr`. Throws `TypeError` at the first
    // value of the wrong kind, and then changes nothing.
    void fromJson(const Json& json);
};

// What the core fetched through one outbound.
class HttpRequestResponse {
public:
    QList<QPair<QString, QStringList>> headers;
    QString body;
};

// Rule-set states: when each cached set was stored, and why each failed set failed.
struct RemoteRulesetsStates {
    QList<QPair<QString, QDateTime>> cached;
    QList<QPair<QString, QString>> failed;
};

// The client of the running core's local controller, always on 127.0.0.1. No instances and no state
// besides the secret; every call makes one request with the bearer secret and answers its reply or the
// HTTP layer's error text. Nothing throws.
class ClashApi {
public:
    // The bearer secret: 16 letters and digits from the system's cryptographic random source, made
    // once and kept in the secure store. The same value goes into the core's configuration and the
    // service settings file.
    static QString getSecret();
    static HttpHeaders getHeaders(const QString& secret);

    static QCoro::Task<ReturnResult<QString>> mainStack(int port);

    // The delay in milliseconds as text, or the core's own message.
    static QCoro::Task<ReturnResult<QString>> getDelay(int port, QString tag, int timeoutSeconds,
                                                       QString url);
    static QCoro::Task<ReturnResult<HttpRequestResponse>> getHttpRequestByProxy(int port, QString tag);
    static QCoro::Task<ReturnResult<CurrentServerForUrltest>> getCurrentServerForUrltest(QString tag,
                                                                                         int port);
    static QCoro::Task<std::optional<ReturnResultError>> updateUrltestCheck(int port);
    static QCoro::Task<ReturnResult<QString>> getGroupDelayHistory(int port);
    static QCoro::Task<ReturnResult<QString>> resetNetwork(int port);
    static QCoro::Task<ReturnResult<QString>> resetOutboundConnections(int port);
    static QCoro::Task<ReturnResult<QString>> outboundQuery(int port, QString domain, QString ip);
    static QCoro::Task<ReturnResult<QString>> dnsQueryWithDefaultRouter(int port, QString domain,
                                                                        QString strategy);
    static QCoro::Task<ReturnResult<QString>> dnsQuery(int port, DNSQueryRequest request);
    // Adds servers to the running core: `body` is {"outbounds": [...]} as the configuration file holds
    // them. The reply names those added and those left out.
    static QCoro::Task<ReturnResult<QString>> addOutbounds(int port, QString body);
    // Rule-set name to rule count, in the reply's order.
    static QCoro::Task<ReturnResult<QList<QPair<QString, qint64>>>> getRemoteRulesetsCount(int port);
    static QCoro::Task<ReturnResult<RemoteRulesetsStates>> getRemoteRulesetsStates(int port);

    // The WebSocket address of the connections stream.
    static QString getConnectionsUrl(int port);

    // The HTTPS service whose reply body is the caller's public address, fetched through an outbound.
    static constexpr QLatin1String kIpEchoUrl{"https://api.ipify.org"};
    // Where the secret is kept.
    static constexpr QLatin1String kSecretKey{"ZelvinControllerSecret"};

    // Forgets the secret held in memory (the secure store keeps its copy).
    static void resetForTest();
};
