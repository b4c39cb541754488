#pragma once

#include "foundation/clock.h"
#include "foundation/json_utils.h"
#include "stores/proxy_config.h"

#include <QHash>
#include <QIODevice>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Content format of a profile; chooses the converter when the profile is downloaded again.
enum class SubscriptionLinkType { clash, v2ray, singbox, ss, wireguard, unknown };
enum class ProxyFilterMethod { all, include, exclude };
// Which road the downloads of a profile take. `onlyDirect` is stored as "onleyDirect", spelled so.
enum class ProxyStrategy { preferProxy, preferDirect, onlyProxy, onlyDirect };

QString toText(SubscriptionLinkType value);
QString toText(ProxyFilterMethod value);
QString toText(ProxyStrategy value);
// Unknown texts give `fallback`.
SubscriptionLinkType fromText(const QString& text, SubscriptionLinkType fallback);
ProxyFilterMethod fromText(const QString& text, ProxyFilterMethod fallback);
ProxyStrategy fromText(const QString& text, ProxyStrategy fallback);

struct ProxyFilter {
    ProxyFilterMethod method = ProxyFilterMethod::all;
    QString keywordOrRegx;

    void fromJson(const Json& map);
    Json toJson() const;
};

struct ProxyUrltest {
    QString remark;
    QStringList tags;
    QStringList regexs;

    void fromJson(const Json& map);
    Json toJson() const;
};

struct SubscriptionISP {
    QString user;
    QString id;

    void fromJson(const Json& map);
    Json toJson() const;
};

struct SubscriptionTraffic {
    QString updateTime;
    QString upload;
    QString download;
    QString total;
    QString expire;
    bool over_quota = false;

    void fromJson(const Json& map);
    Json toJson() const;
    // (due soon or past, text to show): due when 14 or fewer whole days are left, expired included.
    std::pair<bool, QString> getExpireTime(const QString& localeName) const;
};

// Where each tag first stands in a list of servers, built when first asked and built again once the list
// or any record's tag changed. The list's own change is seen without its writers' help: the index keeps a
// shared copy of the list it was built from, so any write to the list copies it away first.
class ServerTagIndex {
public:
    ServerTagIndex() = default;
    // A copy or an assigned-to record starts without an index: it would hold the other one's list alive.
    ServerTagIndex(const ServerTagIndex&) {}
    ServerTagIndex& operator=(const ServerTagIndex& other);

    // The first server of `servers` whose tag is `tag`.
    ProxyConfigPtr find(const QList<ProxyConfigPtr>& servers, const QString& tag);
    // Whether two servers of `servers` share a tag.
    bool repeats(const QList<ProxyConfigPtr>& servers);

private:
    bool current(const QList<ProxyConfigPtr>& servers) const;
    void build(const QList<ProxyConfigPtr>& servers);
    void drop();

    std::mutex mutex_;
    QList<ProxyConfigPtr> builtFrom_;
    quint64 tagGeneration_ = 0;
    QHash<QString, qsizetype> positions_;
    bool built_ = false;
};

// One profile (subscription group).
class ServerConfigGroupItem {
public:
    using Duration = std::chrono::seconds;

    // Fills the record key by key; a value of the wrong JSON type stops the reading with a `TypeError`
    // (the fields read before it keep their new values).
    void fromJson(const Json& map);
    Json toJson() const;
    std::shared_ptr<ServerConfigGroupItem> clone() const;

    ProxyConfigPtr getByTag(const QString& tag) const;
    // Whether two of its servers share a tag (the first of them is the one a tag finds).
    bool repeatsTags() const;
    bool isRemote() const;
    QString getTypeShort() const;
    // Drops the servers the user removed and those the filter rejects.
    void filterServers();
    // Drops servers whose latency is an error, and detour targets only they needed.
    bool removeLatencyError();
    void updateTestLatencyList();

    // One server of the stored "servers" list of the group `groupid`; none, with the warning to log, when
    // it cannot be read (that server alone is left out).
    static ProxyConfigPtr readStoredServer(const Json& item, const QString& groupid, QString* warning);

    // The stored form of "updateTime": "yyyy-MM-dd HH:mm:ss.zzz", six fraction digits when the
    // microseconds are not zero.
    static QString formatUpdateTime(const LocalTime& time);

    qint64 index = 0;
    QString groupid;
    SubscriptionLinkType type = SubscriptionLinkType::unknown;
    QString site;
    QString remark;
    QString urlOrPath;
    bool userAgentAppend = false;
    QString userAgentCompatible;
    QStringList userAgentCompatibles;
    bool xhwid = false;
    ProxyFilter proxyFilter;
    QStringList proxyFilterRemove;
    bool keepDiversionRules = false;
    bool enableDiversionRules = false;
    bool reloadAfterProfileUpdate = true;
    bool testLatencyAfterProfileUpdate = false;
    bool testLatencyAutoRemove = false;
    bool enable = true;
    bool editAble = false;
    QString updateTime;
    ProxyStrategy proxyStrategy = ProxyStrategy::preferProxy;
    QString decryptPassword;
    // No value: no automatic update.
    std::optional<Duration> updateDuration;
    std::shared_ptr<SubscriptionTraffic> traffic;
    std::shared_ptr<SubscriptionISP> isp;
    QList<ProxyConfigPtr> servers;
    QList<ProxyUrltest> urltests;
    QStringList groupTestQueue;
    QStringList serverTestQueue;

private:
    mutable ServerTagIndex tagIndex_;
};

using ServerConfigGroupItemPtr = std::shared_ptr<ServerConfigGroupItem>;

// The profile store "zelvin_subscribe.json".
class ServerConfig {
public:
    static constexpr const char* kCustomGroupId = "custom";

    // Appends the groups read from "items" and inserts the custom group at the front when none was read.
    // The root must be a map. On a fault (a `TypeError`) the groups read before it stay, unnumbered and
    // without an inserted custom group.
    void fromJson(const Json& map);
    Json toJson() const;
    ServerConfig clone() const;
    void clear();

    ProxyConfigPtr getByTag(const QString& tag) const;
    qint64 getServersCount(bool all) const;
    // Never removes the custom group; the tags of the removed group's servers are added to `removedTags`.
    bool removeGroup(const QString& groupId, QSet<QString>& removedTags);
    bool isEnable(const QString& groupId) const;

    // A new custom group as the store inserts it: type singbox, every other field at its new value.
    static ServerConfigGroupItemPtr newCustomGroup();

    // What a save writes, taken on the thread that owns the store; `storeText` may then run on any
    // thread and gives the bytes of `JsonUtils::dump(toJson(), 2)` without building the servers' maps.
    struct StoreForm {
        QByteArray root;  // the written text with every group's "servers" left empty
        QList<QList<ProxyConfig::StoreForm>> servers;
    };
    StoreForm storeForm() const;
    static QByteArray storeText(const StoreForm& form);
    // The bytes of `storeText`, counted as its pieces are printed rather than from the whole text.
    static qint64 storeTextBytes(const StoreForm& form);
    // Writes `storeText` to `file` as its pieces are printed, adding to `offered` what it gives the file;
    // false once the file took less than given.
    static bool writeStoreText(const StoreForm& form, QIODevice& file, qint64& offered);
    // Reads a whole store text as `fromJson` over its parse would, with the servers parsed side by side.
    // Answers false, leaving the store as it was, for any text that is not a well-formed store with
    // readable groups: the plain reading then names the fault and keeps what it read before it.
    bool readStoreText(const QByteArray& content);

    QList<ServerConfigGroupItemPtr> items;

private:
    void ensureCustomGroup();
};
