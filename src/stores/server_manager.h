#pragma once

#include "foundation/event_registry.h"
#include "foundation/json_utils.h"
#include "foundation/return_result.h"
#include "stores/diversion_group_config.h"
#include "stores/import_outcome.h"
#include "stores/server_config.h"
#include "stores/server_use.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct RemoteContent;

// One rule for the configuration builder: the rule group whose match lists make the rule, the outbound it
// leads to (a stored server, a pseudo-server or a made-up automatic selection) and the DNS servers chosen.
struct DiversionGroupRule {
    DiversionRulesGroupPtr group;
    ProxyConfigPtr outbound;
    QStringList dnsServers;
};

// Group ids kept once each, in the order they were added; the downloads queue on it.
class OrderedIdSet {
public:
    bool insert(const QString& id);
    bool remove(const QString& id);
    bool contains(const QString& id) const { return ids_.contains(id); }
    bool isEmpty() const { return ids_.isEmpty(); }
    qsizetype size() const { return ids_.size(); }
    const QString& first() const { return ids_.first(); }
    const QStringList& values() const { return ids_; }
    void clear() { ids_.clear(); }

private:
    QStringList ids_;
};

// What a profile is added or downloaded again with. The defaults are those of a new profile record.
struct ProfileAddOptions {
    SubscriptionLinkType type = SubscriptionLinkType::unknown;
    // Empty: a new profile with a new id.
    QString groupid;
    QString remark;
    // The link, pasted content or file path.
    QString source;
    bool userAgentAppend = false;
    QStringList userAgentCompatibles;
    bool xhwid = false;
    ProxyFilter proxyFilter;
    QStringList proxyFilterRemove;
    bool keepDiversionRules = false;
    bool enableDiversionRules = false;
    bool reloadAfterProfileUpdate = true;
    bool testLatencyAfterProfileUpdate = false;
    bool testLatencyAutoRemove = false;
    ProxyStrategy proxyStrategy = ProxyStrategy::preferProxy;
    // Receives the downloaded text; may be null.
    RemoteContent* remoteContent = nullptr;
    // Receives how many servers the profile holds and which were left out; may be null.
    ImportOutcome* outcome = nullptr;
    // None keeps a stored profile's interval (and gives a new one no periodic update).
    std::optional<ServerConfigGroupItem::Duration> updateDuration;
    QString decryptPassword;
    std::optional<QString> ispId;
    std::optional<QString> ispUser;
    std::optional<QString> website;
};

// How long after a start, and after a connect or a resume, the subscription update runs, and its period.
struct SubscriptionUpdateDelays {
    int firstMs = 30 * 1000;
    int afterTriggerMs = 3 * 1000;
    int periodMs = 1800 * 1000;
};

// The one owner of the profile store, the diversion store and the selection store. Static state only.
class ServerManager {
public:
    enum class Store { profiles, diversion, use };

    // ---- start, stop, load and save ----
    static QCoro::Task<> init();
    // Stops the periodic subscription update only; listeners and pending delays stay.
    static QCoro::Task<> uninit();
    static QCoro::Task<> loadServerConfig();
    static QCoro::Task<> loadDiversionGroupConfig();
    static QCoro::Task<> loadUse();
    static QCoro::Task<> saveServerConfig();
    static QCoro::Task<> saveUse();
    static QCoro::Task<> saveDiversionGroupConfig();

    static ServerConfig& getConfig();
    static ServerUse& getUse();
    static DiversionGroupConfig& getDiversionGroupConfig();
    // The process-wide `AppFlags::serverDirty`.
    static void setDirty(bool dirty);
    static bool getDirty();

    // ---- adding profiles ----
    // Converts the source into a new group and appends it, or updates in place the stored group with the
    // same link or id; saves the three stores. The value is the group built for this call.
    // Adds are stored one at a time, so two at once cannot both pass the size rule.
    // The refusal text when storing `incoming` (in place of `replaced`, which may be null; with
    // `durationGiven` as the update in place takes it) would make the profile store in memory larger
    // than its loader reads; absent when it fits.
    static QCoro::Task<std::optional<QString>> refuseOversizedStore(ServerConfigGroupItemPtr incoming,
                                                                    ServerConfigGroupItemPtr replaced,
                                                                    bool durationGiven);
    static QCoro::Task<ReturnResult<ServerConfigGroupItemPtr>> loadFrom(ProfileAddOptions options,
                                                                        bool isLocal);
    static QCoro::Task<std::optional<ReturnResultError>> addRemoteConfig(ProfileAddOptions options);
    static QCoro::Task<std::optional<ReturnResultError>> addLocalConfig(QString remark, QString path,
                                                                        ProxyFilter proxyFilter,
                                                                        bool keepDiversionRules,
                                                                        bool testLatencyAutoRemove,
                                                                        ImportOutcome* outcome = nullptr);
    // An empty, editable profile; false when the remark is taken. Saves nothing.
    static bool addLocalCustomConfig(const QString& remark);
    static qint64 getNewMaxIndex();
    static bool hasGroupByRemark(const QString& remark);
    static bool hasGroupByUrlOrPath(const QString& urlOrPath);
    static ServerConfigGroupItemPtr getGroupByUrlOrPath(const QString& urlOrPath);

    // ---- subscription updates and traffic ----
    // Downloads again every due remote profile, one at a time; a call while one runs is dropped.
    static QCoro::Task<> updateSubscription();
    static QCoro::Task<std::optional<ReturnResultError>> reload(QString groupId);
    static QCoro::Task<> reloadAll();
    // Refreshes a profile's traffic record from the headers of a HEAD request to its link.
    static QCoro::Task<ReturnResult<SubscriptionTraffic>> reloadTraffic(QString groupId);
    static bool isReloading(const QString& groupId);
    static bool isReloadingTraffic(const QString& groupId);
    // The options a stored profile is downloaded again with.
    static ProfileAddOptions reloadOptionsOf(const ServerConfigGroupItem& group);
    // Groups updated and not yet announced.
    static const QList<ServerConfigGroupItemPtr>& updatedConfigs();

    // ---- profile edits ----
    static QCoro::Task<bool> removeGroup(QString groupId, bool save);
    static QCoro::Task<bool> enableGroup(QString groupId, bool enable);
    // Moves the servers of local profiles into a local target and removes the emptied profiles; true
    // when any involved profile is enabled.
    static QCoro::Task<bool> mergeGroup(QStringList groupIds, QString targetGroupId);
    static QCoro::Task<> reorderGroup(QStringList groupIds);
    static QCoro::Task<> reorderDiversionGroup(QStringList groupIds);
    static void modifyUrl(const QString& groupId, const QString& urlOrPath);
    static void modifyRemark(const QString& groupId, const QString& remark);

    // ---- backup archive ----
    // Saves the stores, then writes the required store files into an archive at `path`. `screenShown`
    // (may be empty) says whether the calling screen is still shown, which gets the localised text
    // for a missing file.
    static QCoro::Task<std::optional<ReturnResultError>> backupToZip(std::function<bool()> screenShown,
                                                                     QString path);
    // Restores the chosen members (lower-case names) of an archive into the profile directory and
    // reloads every store from its file. `tun` sets the TUN switch afterwards when given.
    static QCoro::Task<std::optional<ReturnResultError>> reloadFromZip(QString path, std::optional<bool> tun,
                                                                       QSet<QString> names);

    // What a restore did: its error (nothing changed then), or the archive it kept of the stores it
    // replaced.
    struct RestoreOutcome {
        std::optional<ReturnResultError> error;
        QString keptBackup;
    };
    // `reloadFromZip` after the stores it will replace are kept as an automatic backup, which the
    // user can restore to undo it. An archive that is no backup, or a backup that cannot be written (a
    // full disk), restores nothing.
    static QCoro::Task<RestoreOutcome> restoreFromZip(QString path, std::optional<bool> tun,
                                                      QSet<QString> names);
    // Writes the stores as they are now (saved first) into a new archive of the automatic backups:
    // every member a restore may replace that exists. The value is its path.
    static QCoro::Task<ReturnResult<QString>> keepBeforeRestore();

    // ---- listener registries ----
    // Each returns its registry: `.set(id, fn)` stores or replaces a listener under a listener id,
    // `.remove(id)` drops it. The awaited ones run their listeners one after the other.
    using GroupList = QList<ServerConfigGroupItemPtr>;
    static EventRegistry<ServerConfigGroupItemPtr>& onEventAddConfig();
    static EventRegistry<QCoro::Task<>(const GroupList&)>& onEventUpdateConfig();
    // Group id, whether it was enabled, whether its diversion group was removed.
    static EventRegistry<const QString&, bool, bool>& onEventRemoveConfig();
    static EventRegistry<QCoro::Task<>(const QString&, bool)>& onEventEnableConfig();
    // The start and end listeners of one traffic download go under the same id.
    static EventRegistry<const QString&>& onEventRemoteTrafficReloadStart();
    static EventRegistry<const QString&>& onEventRemoteTrafficReloadEnd();
    static EventRegistry<QCoro::Task<>()>& onEventReloadFromZip();
    // The groups whose latencies changed, each once.
    static EventRegistry<const GroupList&>& onEventLatencyUpdate();
    // Group id, server tag, started, finished.
    static EventRegistry<const QString&, const QString&, bool, bool>& onEventTestLatency();
    // The servers whose latency a pass over the core's history changed; fired only when there are any.
    static EventRegistry<const QList<ProxyConfigPtr>&>& onLatencyHistoryUpdated();
    // From all ten registries.
    static void removeListener(int id);

    // ---- diversion groups ----
    static QString getCustomGroupId();
    static ServerConfigGroupItemPtr getCustomGroup();
    static ServerDiversionGroupItemPtr getDiversionCustomGroup();
    static ServerDiversionGroupItemPtr getAclGroup();
    static ServerDiversionGroupItemPtr getGeoIpGroup();
    static ServerDiversionGroupItemPtr getGeoSiteGroup();
    static ServerDiversionGroupItemPtr getFinalGroup();
    static ServerDiversionGroupItemPtr getDiversionGroupByGroupId(const QString& id);
    static qint64 sortCompare(const DiversionGroupSetting& a, const DiversionGroupSetting& b);
    static QList<DiversionGroupSettingPtr> diversionGroupSorted();
    static QList<DiversionGroupRule> getDiversionGroups();

    // ---- server lookup, pseudo-servers, recent, favourites, search ----
    static QString getCurrentSelectedGroupId();
    static QString getUrltestGroupId();
    static ServerConfigGroupItemPtr getByGroupId(const QString& groupId);
    static ServerConfigGroupItemPtr getByCurrentGroup();
    static ServerConfigGroupItemPtr getUrltestGroup();
    static ServerConfigGroupItemPtr getDirectGroup();
    static ServerConfigGroupItemPtr getBlockGroup();
    static ProxyConfigPtr getByCurrentSelected();
    static ProxyConfigPtr getUrltest(const QString& tag = QStringLiteral("urltest_out"));
    static ProxyConfigPtr getDirect();
    static ProxyConfigPtr getBlock();
    static ProxyConfigPtr getNone();
    static QString getUrltestTagForCustom(const QString& name);
    static bool isUrltestTagForCustom(const QString& tag);
    static QString removeUrltestTagPrefixForCustom(const QString& tag);
    static void addRecent(const ProxyConfigPtr& server);
    static ProxyConfigPtr getMostRecent();
    static void clearRecent();
    static void toggleFav(const ProxyConfigPtr& server);
    static QList<ProxyConfigPtr> searchIn(const QList<ProxyConfigPtr>& servers, const QString& text);
    static QStringList searchTagsIn(const QStringList& tags, const QString& text);

    static constexpr int kMaxRecent = 5;
    static constexpr int kMaxFav = 10;

    // ---- latency tests (run only while the core runs) ----
    // Queue every server of a group, or one server, for a delay test; answer the refusal text or none.
    static QCoro::Task<std::optional<QString>> testOutboundLatencyForGroup(QString groupId);
    static QCoro::Task<std::optional<QString>> testOutboundLatencyForServer(QString tag, QString groupId);
    // Moves queued tags into the table of tests in flight, up to the concurrency limit, and starts them.
    static QCoro::Task<> schedulerTestLatency();
    // The running core took servers whose queued tests waited for them (see
    // `LatencyControllerHook::Calls::coreAwaits`): those tests go on.
    static void resumeLatencyTests();
    // Builds what a test of the enabled profiles looks up first (their tag indexes), for a caller that
    // waits anyway, as for the core's start.
    static void prepareLatencyTests();
    // Whether the last pass left tests waiting for servers the core does not have yet.
    static bool latencyTestsWaitForCore();
    static QCoro::Task<std::optional<QString>> _testOutboundLatencyForServer(QString tag, QString groupId);
    static void updateByDelay(const QString& delay, ProxyConfig& server);
    // `result` holds "delay" and "err" as the core's delay and history replies do.
    static void updateByDelayResult(const Json& result, ProxyConfig& server);
    // The latency text a delay answer stands for, as `updateByDelayResult` stores it.
    static QString latencyTextOf(const Json& result);
    // Takes over the latencies of the core's own url-test history.
    static QCoro::Task<> updateLatencyByHistory();
    static bool isTestOutboundServerLatencying(const QString& groupId, const QString& tag);
    static int getTestOutboundServerLatencyTestingCount(const QString& groupId);
    static bool isTestLatency(const QString& groupId);
    static bool hasTestOutboundServer();
    // Times one lookup of the settings' test domain through the given DNS servers, directly
    // ("direct_out") or through an outbound; the milliseconds, or the error text.
    static QCoro::Task<ReturnResult<qint64>> testDNSConnectLatency(QStringList servers, QString outboundTag);

    // The groups being downloaded again and those whose traffic is being fetched; latency tests of
    // such a group wait, and the latency-updated event waits for both to be empty.
    static OrderedIdSet& remoteReloading();
    static QSet<QString>& remoteTrafficReloading();

    // ---- tests ----
    // Every store, flag, registry, timer and pending delay back to the state of a fresh run.
    static void resetForTest();
    // Called by a save after it took its snapshot and before it writes, so a test can hold a save open.
    using BeforeWrite = std::function<QCoro::Task<>(Store)>;
    static void setBeforeWriteForTest(BeforeWrite beforeWrite);
    // Called each time the subscription update is triggered.
    static void setSubscriptionUpdateProbeForTest(std::function<void()> probe);
    // Tests shorten the delays of the subscription update.
    static void setSubscriptionUpdateDelaysForTest(SubscriptionUpdateDelays delays);

private:
    struct State;
    static State& state();
    static std::unique_ptr<State>& stateHolder();
    static QCoro::Task<> writeServerConfig();
    static QCoro::Task<> writeUse();
    static QCoro::Task<> writeDiversionGroupConfig();
    static void scheduleSubscriptionUpdate(int delayMs);
    static void recordUpdated(const ServerConfigGroupItemPtr& group);
    static QCoro::Task<> flushUpdatedConfigs();
    static void afterReloaded(const ServerConfigGroupItemPtr& group,
                              const std::optional<ReturnResultError>& error, const QString& operation);
};
