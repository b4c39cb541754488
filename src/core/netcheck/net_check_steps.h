#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/return_result.h"
#include "stores/builtin_dns_servers.h"

class Translations;
#include "stores/setting_config_item_dns.h"

// One check's group of result rows: a row without error is a success showing its value, a row with an
// error a failure showing the error's message.
struct NetCheckItem {
    QString title;
    QList<ReturnResult<QString>> results;

    void addOk(const QString& text) { results.append(ReturnResult<QString>::success(text)); }
    void addFailed(const QString& text) { results.append(ReturnResult<QString>::failure(text)); }
};

// Hands back the group that the shared DNS-server check creates.
struct NetCheckItemWarpper {
    std::optional<NetCheckItem> item;
};

// What the user asked to check: a domain as typed and an optional port.
struct NetCheckTarget {
    QString domain;
    std::optional<int> port;

    bool operator==(const NetCheckTarget&) const = default;
};

// The eight checks, in the order a run performs them.
enum class NetCheckStep {
    connectivity,
    remoteRulesets,
    outboundDnsQuery,
    outbound,
    nonOutboundDnsQuery,
    domainDnsQuery,
    hostConnectivity,
    routeTable,
};
inline constexpr int kNetCheckStepCount = 8;

// One run's state, shared by the page and the checks in flight, so a page that closes while a check
// waits leaves nothing dangling: the check only sees `shown()` turn false.
struct NetCheckRun {
    NetCheckTarget target;
    std::function<bool()> shown;
    std::array<std::optional<NetCheckItem>, kNetCheckStepCount> groups;

    bool alive() const { return !shown || shown(); }
    std::optional<NetCheckItem>& group(NetCheckStep step) { return groups[size_t(step)]; }
    // The step's group, created with its title when there is none yet.
    NetCheckItem& groupFor(NetCheckStep step, const QString& title);
};
using NetCheckRunPtr = std::shared_ptr<NetCheckRun>;

// A decoded reply of the core's default-router DNS query, its server tag already named for display.
struct NetCheckDnsReply {
    QString tag;
    qint64 latency = 0;
    std::optional<QString> err;
    QStringList addr;
};

// The checks of the network check page. Each adds rows to its own group only, ends without adding
// more once the page is gone, and answers whether it succeeded; a run never stops at a failure. Every
// wait is bounded by the time-out of the operation it calls.
class NetCheckSteps {
public:
    // The domain and the optional port of the text the user typed.
    static NetCheckTarget getDomainAndPort(const QString& input);

    static QString getTagName(const QString& tag);
    // A step's title in the given language: a run made in one language reads in the next one too.
    static QString titleOf(NetCheckStep step, const Translations& texts);
    static QString getChain(const QStringList& tags);
    // A reply that is not a JSON object reads as a failed query with the decoding error.
    static NetCheckDnsReply decodeDataFromDnsQueryWithDefaultRouter(const QString& reply);

    static QCoro::Task<bool> _checkConnectivity(NetCheckRunPtr run);
    static QCoro::Task<bool> _checkRemoteRulesets(NetCheckRunPtr run);
    static QCoro::Task<bool> _checkOutboundDnsQuery(NetCheckRunPtr run);
    static QCoro::Task<bool> _checkOutbound(NetCheckRunPtr run);
    static QCoro::Task<bool> _checkNonOutboundDnsQuery(NetCheckRunPtr run);
    static QCoro::Task<bool> _checkDomainDnsQuery(NetCheckRunPtr run);
    static QCoro::Task<bool> _checkHostConnectivity(NetCheckRunPtr run);
    static QCoro::Task<bool> _checkRouteTable(NetCheckRunPtr run);
    static QCoro::Task<bool> _checkDnsQuery(NetCheckRunPtr run, std::shared_ptr<NetCheckItemWarpper> holder,
                                            QList<DNSType> types);
    // The check of one step.
    static QCoro::Task<bool> check(NetCheckRunPtr run, NetCheckStep step);

    // The copy text: the tested domain, the system, then every group that exists with its rows.
    static QString copyText(const QString& testedDomain, const NetCheckRun& run);

    // The public servers the connectivity check tries; tests give loopback servers in place of the
    // built-in list, whose entries are real public resolvers.
    static QList<DnsServerEntry> connectivityServers();
    static void setConnectivityServersForTest(std::optional<QList<DnsServerEntry>> servers);
    static void resetForTest();

private:
    static inline std::optional<QList<DnsServerEntry>> connectivityServersForTest_;
};
