#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/controller/connections.h"
#include "stores/diversion_group_config.h"

// The traffic counters of one connection in the two latest messages that held it.
struct NetConnectionTranffic {
    JsonNumber download = qint64(0);
    JsonNumber upload = qint64(0);
    JsonNumber lastDownload = qint64(0);
    JsonNumber lastUpload = qint64(0);
    quint64 seenIn = 0;  // the latest fold whose message held the connection
};

// Which values a connection list shows, facet by facet; an empty set restricts nothing. The same type
// carries the candidates a filter screen offers.
struct NetConnectionFilter {
    OrderedTextSet network;
    OrderedTextSet host;
    OrderedTextSet port;
    OrderedTextSet app;
    OrderedTextSet chain;
    OrderedTextSet rule;

    bool isEmpty() const;
    void clear();
    bool operator==(const NetConnectionFilter&) const = default;

    // The candidates that contain `text` (both lower-cased) or that `text`, read as a case-blind
    // regular expression when it is one, matches; an empty text keeps everything.
    static NetConnectionFilter search(const NetConnectionFilter& options, const QString& text);
};

// Connections of one process to one host and address over one network and chain.
class NetConnectionStateIn {
public:
    QString key;  // the aggregation key the group was made under
    QString processPath;
    QString packageName;
    QString protocol;
    QString sourceIP;
    QString sourcePort;
    QString host;
    QString destinationIP;
    QString destinationPort;
    QString network;
    QDateTime start;
    QDateTime end;
    // The connections present in the latest folded message, by id. Nothing reads them in order, and a
    // group of thousands of connections must find one by id at once.
    QHash<QString, NetConnectionTranffic> active;
    QStringList chains;
    QString rule;
    QString displayHost;
    QString processName;
    QString chainText;
    QString ruleText;

    // The connections that have gone: their count and the sums of their last counters. A connection's
    // id is never used again by the core, so the sums stand for the whole list of closed connections
    // and a group that lives for hours stays small.
    int closedCount = 0;
    JsonNumber closedDownload = qint64(0);
    JsonNumber closedUpload = qint64(0);

    bool isActive() const { return !active.isEmpty(); }
    int activeCount() const { return int(active.size()); }

    JsonNumber getIdDownload() const;
    JsonNumber getIdUpload() const;
    JsonNumber getRemoveIdDownload() const { return closedDownload; }
    JsonNumber getRemoveIdUpload() const { return closedUpload; }
    JsonNumber getDownload() const;
    JsonNumber getUpload() const;
    JsonNumber getIdLastDownload() const;
    JsonNumber getIdLastUpload() const;
    JsonNumber getDownloadDiff() const;
    JsonNumber getUploadDiff() const;
    const QString& getProcessName() const { return processName; }
};

// One outbound connection of the latest message.
struct NetConnectionStateOut {
    std::optional<QDateTime> startTime;
    QString network;
    QString destination;
    QString fqdn;
    QString outbound;

    // `fqdn` with the address in brackets, or the address alone.
    QString destinationText() const;
};

// The orders of the inbound list.
enum class ConnectionsSortType { none, downloadSpeed, uploadSpeed, download, upload };

// The live connections as the feed's messages fold into them: the inbound connections gathered into
// groups that remember their closed connections, and the outbound connections of the latest message.
class NetConnectionsModel {
public:
    NetConnectionsModel();

    // How many groups without an open connection are kept: once twice as many have gathered, those
    // quiet the longest go.
    int maxInactiveGroups = 2000;
    // Pruned groups are freed on a worker thread (tests that count allocations may turn it off).
    bool freeOnWorker = true;
    // The time a message is folded at; tests give a fixed clock.
    std::function<QDateTime()> now;
    // The display name of an outbound tag; tests give their own.
    std::function<QString(const QString&)> tagName;

    bool paused = false;

    // Folds the inbound connections of one message; false when paused (nothing changes).
    bool convertConnectionsIn(const QList<ConnectionIn>& connections, const QStringList& keys = {});
    // Replaces the outbound rows; false when paused.
    bool convertConnectionsOut(const QList<ConnectionOut>& connections);
    // Decodes one feed message into a snapshot with its lists; none, with the fault in `error`, when
    // it is not one. Touches no model, so it may run on any thread.
    static std::optional<Connections> parseMessage(const QString& text, QString* error = nullptr);
    // The aggregation key of every connection of a snapshot, in order; made beside the decoding so
    // the fold on the user-interface thread only looks them up.
    static QStringList keysOf(const Connections& snapshot);
    // Folds a decoded message (with its keys, when made already); answers whether anything changed.
    bool fold(const Connections& snapshot, const QStringList& keys = {});
    // Decodes one feed message and folds it. Answers whether anything changed; a message that is not
    // a snapshot changes nothing and answers its fault in `error`.
    bool foldMessage(const QString& text, QString* error = nullptr);

    // Seconds between the two latest folded messages (1 until there are two): a group's speed is its
    // difference divided by this.
    double elapsedSeconds() const { return elapsedSeconds_; }
    // A byte difference as bytes per second.
    double perSecond(const JsonNumber& diff) const { return StatNumber::toDouble(diff) / elapsedSeconds_; }

    // Every group in the order it was first seen.
    const QList<NetConnectionStateIn>& groups() const { return groups_; }
    const QList<NetConnectionStateOut>& outRows() const { return outRows_; }

    // The aggregation key of a connection: the six address and process texts and the raw chain.
    static QString getConnectionInStateKey(const ConnectionIn& connection);
    // The tag's display name: the automatic-selection, direct and block outbounds by their names.
    static QString getTagName(const QString& tag);
    // Empty for no chain, the one entry, or "second -> first".
    static QString getChain(const QStringList& names);
    // The condition part of a rule written "condition => action".
    static QString getRule(const QString& rule);
    static QString processNameOf(const QString& path);
    static QString displayHostOf(const QString& host, const QString& destinationIP);

    // The shown groups: the filter's facets, then `sortConnectionIn`.
    QList<const NetConnectionStateIn*> shown(const NetConnectionFilter& filter,
                                             ConnectionsSortType sort) const;
    // Orders active groups before inactive ones, each part by the order's comparator.
    static void sortConnectionIn(QList<const NetConnectionStateIn*>& list, ConnectionsSortType sort);
    // The outbound rows by their destination text.
    QList<NetConnectionStateOut> sortedOutRows() const;
    // The candidates every group offers to the filter screen.
    NetConnectionFilter filterCandidates() const;
    // Every group, ordered as the list orders them unfiltered, as CSV rows of 18 columns joined by CRLF.
    QString toCsv(ConnectionsSortType sort, const QDateTime& now) const;

    // H:MM:SS, hours in as many digits as needed.
    static QString formatAge(qint64 seconds);
    // The age a group's row shows: to now while active, to `end` after.
    static qint64 ageSeconds(const NetConnectionStateIn& group, const QDateTime& now);
    static QString csvField(const QString& value);

    void clear();

private:
    void prune();

    QList<NetConnectionStateIn> groups_;
    QHash<QString, int> indexByKey_;  // key -> position in groups_
    QList<NetConnectionStateOut> outRows_;
    quint64 foldRound_ = 0;
    QDateTime lastFold_;
    double elapsedSeconds_ = 1.0;
};
