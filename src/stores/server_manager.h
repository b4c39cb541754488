#pragma once

#include "foundation/event_registry.h"
#include "foundation/json_utils.h"
#include "foundation/return_result.h"
#include "stores/diversion_group_config.h"
#include "stores/server_config.h"
#include "stores/server_use.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One rule for the configuration builder: the rule group whose match lists make the rule, the outbound it
// leads to (a stored server, a pseudo-server or a made-up automatic selection) and the DNS servers chosen.
struct DiversionGroupRule {
    DiversionRulesGroupPtr group;
    ProxyConfigPtr outbound;
    QStringList dnsServers;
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

    // The subscription update run by the timers, window resumes and connects. Its work comes with the
    // profile update operations; until then it does nothing.
    static QCoro::Task<> updateSubscription();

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
    static EventRegistry<>& onLatencyHistoryUpdated();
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
    static QCoro::Task<std::optional<QString>> _testOutboundLatencyForServer(QString tag, QString groupId);
    static void updateByDelay(const QString& delay, ProxyConfig& server);
    // `result` holds "delay" and "err" as the core's delay and history replies do.
    static void updateByDelayResult(const Json& result, ProxyConfig& server);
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
    static QSet<QString>& remoteReloading();
    static QSet<QString>& remoteTrafficReloading();

    // ---- tests ----
    // Every store, flag, registry, timer and pending delay back to the state of a fresh run.
    static void resetForTest();
    // Called by a save after it took its snapshot and before it writes, so a test can hold a save open.
    static inline std::function<QCoro::Task<>(Store)> beforeWriteForTest;
    // Called each time the subscription update is triggered.
    static inline std::function<void()> subscriptionUpdateProbeForTest;
    // Tests shorten the delays of the subscription update.
    static inline SubscriptionUpdateDelays subscriptionUpdateDelays;

private:
    struct State;
    static State& state();
    static std::unique_ptr<State>& stateHolder();
    static QCoro::Task<> writeServerConfig();
    static QCoro::Task<> writeUse();
    static QCoro::Task<> writeDiversionGroupConfig();
    static void scheduleSubscriptionUpdate(int delayMs);
};
