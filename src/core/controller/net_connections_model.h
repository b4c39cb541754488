#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "core/controller/connections.h"
#include "core/controller/net_connection_filter.h"
#include "core/controller/net_connection_samples.h"

// An aggregation key with its hash, both made where the message is decoded, so the user-interface
// thread neither builds nor hashes the long texts.
struct NetConnectionKey {
    QString text;
    size_t hash = 0;
    size_t seed = 0;  // the seed `hash` was made with

    explicit NetConnectionKey(QString key = {});
    bool operator==(const NetConnectionKey& other) const { return hash == other.hash && text == other.text; }
};
size_t qHash(const NetConnectionKey& key, size_t seed);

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
    // The connections present in the latest folded message, by id.
    NetConnectionSamples active;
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

    // Which group this is, unique for the model's life (a key pruned and seen again makes another).
    quint64 serial() const { return serial_; }
    // The latest fold that changed the group; a quiet group stays as it is until it wakes.
    quint64 changedIn() const { return std::max(seenRound_, closedIn_); }

private:
    friend class NetConnectionsModel;
    NetConnectionKey indexKey_;  // `key` with its hash, as the model's index holds it
    quint64 serial_ = 0;         // rises with every group made: the insertion order
    quint64 seenRound_ = 0;      // the latest fold whose message held one of its connections
    qsizetype seenCount_ = 0;    // how many of its open connections that fold held
    quint64 closedIn_ = 0;       // the latest fold that closed one of its connections
    // Neighbours in the line of quiet groups, the one quiet the longest first.
    NetConnectionStateIn* quietPrev_ = nullptr;
    NetConnectionStateIn* quietNext_ = nullptr;
    bool inQuietLine_ = false;
};

// The groups in the order they were first seen, read as a list.
class NetConnectionGroups {
public:
    struct Slot {
        quint64 serial;
        std::unique_ptr<NetConnectionStateIn> group;
    };
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = NetConnectionStateIn;
        using difference_type = std::ptrdiff_t;
        using pointer = const NetConnectionStateIn*;
        using reference = const NetConnectionStateIn&;

        const_iterator() = default;
        explicit const_iterator(std::vector<Slot>::const_iterator at) : at_(at) {}
        reference operator*() const { return *at_->group; }
        pointer operator->() const { return at_->group.get(); }
        const_iterator& operator++()
        {
            ++at_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        std::vector<Slot>::const_iterator at_;
    };

    explicit NetConnectionGroups(const std::vector<Slot>& slots) : slots_(slots) {}
    qsizetype size() const { return qsizetype(slots_.size()); }
    bool isEmpty() const { return slots_.empty(); }
    const NetConnectionStateIn& operator[](qsizetype at) const { return *slots_[size_t(at)].group; }
    const NetConnectionStateIn& first() const { return *slots_.front().group; }
    const NetConnectionStateIn& last() const { return *slots_.back().group; }
    const_iterator begin() const { return const_iterator(slots_.cbegin()); }
    const_iterator end() const { return const_iterator(slots_.cend()); }

private:
    const std::vector<Slot>& slots_;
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
    ~NetConnectionsModel();
    NetConnectionsModel(const NetConnectionsModel&) = delete;
    NetConnectionsModel& operator=(const NetConnectionsModel&) = delete;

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

    // Folds the inbound connections of one message; false when paused (nothing changes). A connection
    // that closes counts with its final counters when `closed` holds them, else with its last sample.
    bool convertConnectionsIn(const QList<ConnectionIn>& connections,
                              const QList<NetConnectionKey>& keys = {},
                              const QList<ConnectionClosed>& closed = {});
    // Replaces the outbound rows; false when paused.
    bool convertConnectionsOut(const QList<ConnectionOut>& connections);
    // Decodes one feed message into a snapshot with its lists; none, with the fault in `error`, when
    // it is not one. Touches no model, so it may run on any thread.
    static std::optional<Connections> parseMessage(const QString& text, QString* error = nullptr);
    // The aggregation key of every connection of a snapshot, in order; made beside the decoding so
    // the fold on the user-interface thread only looks them up.
    static QList<NetConnectionKey> keysOf(const Connections& snapshot);
    // Folds a decoded message (with its keys, when made already); answers whether anything changed.
    bool fold(const Connections& snapshot, const QList<NetConnectionKey>& keys = {});
    // Decodes one feed message and folds it. Answers whether anything changed; a message that is not
    // a snapshot changes nothing and answers its fault in `error`.
    bool foldMessage(const QString& text, QString* error = nullptr);

    // Seconds between the two latest folded messages (1 until there are two): a group's speed is its
    // difference divided by this.
    double elapsedSeconds() const { return elapsedSeconds_; }
    // A byte difference as bytes per second.
    double perSecond(const JsonNumber& diff) const { return StatNumber::toDouble(diff) / elapsedSeconds_; }

    // Every group in the order it was first seen.
    NetConnectionGroups groups() const { return NetConnectionGroups(groups_); }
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
    NetConnectionStateIn* makeGroup(const ConnectionIn& c, NetConnectionKey key);
    void closeVanished(const QDateTime& foldAt, quint64 round, const QList<ConnectionClosed>& closed);
    void enterQuietLine(NetConnectionStateIn* group);
    void leaveQuietLine(NetConnectionStateIn* group);
    void prune();

    std::vector<NetConnectionGroups::Slot> groups_;  // insertion order, owning
    QHash<NetConnectionKey, NetConnectionStateIn*> indexByKey_;
    // The groups with an open connection after the latest fold: only these can lose one.
    std::vector<NetConnectionStateIn*> activeGroups_;
    std::vector<NetConnectionStateIn*> touched_;  // the groups the fold under way found connections of
    // The quiet groups in the order they went quiet, and how many there are.
    NetConnectionStateIn* quietFirst_ = nullptr;
    NetConnectionStateIn* quietLast_ = nullptr;
    int quietCount_ = 0;
    quint64 nextSerial_ = 0;
    // The display names and text of each raw chain the fold under way met: the groups one message
    // opens share a few chains, and a name is looked up in the texts of the current language.
    QHash<QStringList, std::pair<QStringList, QString>> chainTexts_;
    QList<NetConnectionStateOut> outRows_;
    quint64 foldRound_ = 0;
    QDateTime lastFold_;
    double elapsedSeconds_ = 1.0;
};
