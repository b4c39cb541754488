#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "stores/builtin_dns_servers.h"

// The DNS server measurements the server list and the auto setup share: for every server URL one query
// latency taken directly and one taken through the current server, kept for the life of the process so
// a screen opened again shows what was measured while it was closed.
//
// Each screen has its own queue (at most five servers measured at once, both measurements of one
// server together); a queue exists exactly while its measurements are queued or running, which is how
// the screens know a test is under way. Measurements only write the results; the screens redraw on a
// timer of their own. No widgets here.
class DnsLatencyTests {
public:
    // URL and latency text (whole milliseconds, or an error text), in the order first written.
    using Results = QList<std::pair<QString, QString>>;
    enum class Queue { serverList, autoSetup };

    static inline const QString kNotSupport = QStringLiteral("not support");
    static inline const QString kDirectOutbound = QStringLiteral("direct_out");

    static Results& directLatency();
    static Results& currentLatency();
    static std::optional<QString> latencyOf(const Results& results, const QString& url);
    // Replaces the URL's entry in place, or appends one.
    static void setLatency(Results& results, const QString& url, const QString& latency);

    // The user's own servers, then the built-in ones.
    static QList<DnsServerEntry> rows();
    // The outbound the "current" measurements go through: the selection of the last configuration
    // written, or the automatic selection.
    static QString currentOutboundTag();

    static bool testing(Queue queue);
    // The URL's measurement runs now.
    static bool running(Queue queue, const QString& url);

    // Queues the URLs not yet queued or running in that queue, creating the queue with `outboundTag`
    // when there is none (a running queue keeps the tag it was made with). `onFinished` is kept by a
    // new queue and called once all its measurements ended, after the queue is gone.
    static void testConnectLatency(Queue queue, const QStringList& urls, const QString& outboundTag,
                                   std::function<void()> onFinished = {});

    // A test of every row from scratch: both results emptied, every URL queued through the current
    // outbound.
    static void testAll(Queue queue, const QList<DnsServerEntry>& rows,
                        std::function<void()> onFinished = {});

    // ---- choosing servers from the results ----
    // The pairs whose latency is a whole number, fastest first (equal ones keep their order).
    static Results sorted(const Results& results);
    // Up to ten URLs in order: with `allKinds` every parsable one and "local" and "dhcp://auto";
    // without it only encrypted ones (neither udp nor tcp, and neither of the two).
    static QStringList getNonResolverDNS(const Results& sorted, bool allKinds);
    // Up to ten URLs that are reached without a name lookup: "local", "dhcp://auto", and servers
    // addressed by an IPv4 or IPv6 address.
    static QStringList getResolverDNS(const Results& sorted);
    // Fills the four server lists with the fastest suitable servers; a list for which none answered
    // keeps its servers. False, changing nothing, when no server answered at all.
    static bool applyAutoSetup(const Results& direct, const Results& current);

    // No queues, no results.
    static void resetForTest();
};
