#pragma once

#include "foundation/return_result.h"

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// One DNS lookup timed by the running core: the servers under test and the resolver list that resolves
// their host names, all as address texts.
struct DnsLatencyQuery {
    QStringList resolverServers;
    QStringList servers;
    QString outboundTag;
    QString domain;
    QString strategy;
};

// What came of a DNS lookup: `sent` is false when the request could not even be formed (a bad address),
// and `result` holds the latency (none when the core gave none), the core's error or the request's error.
struct DnsLatencyReply {
    bool sent = false;
    ReturnResult<qint64> result;
};

// How the latency tests of the stores reach the core's controller without knowing the core: the core
// installs the calls at start (`CoreHooks::install`). Until it does, the core counts as stopped and every
// call fails with "service is not running".
class LatencyControllerHook {
public:
    struct Calls {
        std::function<QCoro::Task<bool>()> started;
        // The delay in milliseconds as text, or the controller's error.
        std::function<QCoro::Task<ReturnResult<QString>>(QString tag, int timeoutSeconds, QString url)>
            getDelay;
        // The exit-address echo fetched through the outbound: its body.
        std::function<QCoro::Task<ReturnResult<QString>>(QString tag)> getExitIp;
        // The reply body of the core's delay history.
        std::function<QCoro::Task<ReturnResult<QString>>()> getGroupDelayHistory;
        std::function<QCoro::Task<DnsLatencyReply>(DnsLatencyQuery)> dnsQuery;
        // Whether the running core gets this server soon (a core started with its first servers):
        // its test waits in the queue rather than fail. None: the core has all it will have.
        std::function<bool(const QString& tag)> coreAwaits;
        // The address `getExitIp` fetches; error texts are cleaned of it.
        QString exitIpUrl;
    };

    static void install(Calls calls);
    static const Calls& calls();

    static QCoro::Task<bool> started();
    static QCoro::Task<ReturnResult<QString>> getDelay(QString tag, int timeoutSeconds, QString url);
    static QCoro::Task<ReturnResult<QString>> getExitIp(QString tag);
    static QCoro::Task<ReturnResult<QString>> getGroupDelayHistory();
    static QCoro::Task<DnsLatencyReply> dnsQuery(DnsLatencyQuery query);
    static QString exitIpUrl();
    static bool coreAwaits(const QString& tag);

    static constexpr QLatin1String kNotRunning{"service is not running"};
};
