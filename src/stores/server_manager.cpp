#include "stores/server_manager.h"

#include "core/ruleset_codes_utils.h"
#include "core/vpn_service.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "stores/diversion_store.h"
#include "stores/server_manager_state.h"
#include "stores/store_file_aside.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace {

constexpr int kFirstUpdateDelayMs = 30 * 1000;
constexpr int kUpdateAfterTriggerMs = 3 * 1000;
constexpr int kUpdatePeriodMs = 1800 * 1000;

std::optional<QString> readFile(const QString& path, QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("read failed: ") + file.errorString();
    content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("read failed: ") + file.errorString();
    return std::nullopt;
}

// Reads a store file as JSON: no value and no error for a missing file or an empty text.
std::optional<QString> readJsonFile(const QString& path, std::optional<Json>& json)
{
    QByteArray content;
    if (auto error = readFile(path, content))
        return error;
    if (content.isEmpty())
        return std::nullopt;
    if (!FileUtils::decodeUtf8Strict(content))
        return QStringLiteral("the file is not UTF-8 text");
    QString parseError;
    json = JsonUtils::parse(content, &parseError);
    if (!json)
        return parseError;
    return std::nullopt;
}

void setAsideBeforeWrite(bool& needed, const QString& path, const char* operation)
{
    if (!needed)
        return;
    needed = false;
    const QString copy = StoreFileAside::copyAside(path);
    if (!copy.isEmpty())
        Log::w(QString::fromLatin1(operation) + QStringLiteral(" kept the unreadable file as ") + copy);
}

}  // namespace

std::unique_ptr<ServerManager::State>& ServerManager::stateHolder()
{
    static std::unique_ptr<State> holder;
    return holder;
}

ServerManager::State& ServerManager::state()
{
    auto& holder = stateHolder();
    if (!holder)
        holder = std::make_unique<State>();
    return *holder;
}

ServerConfig& ServerManager::getConfig()
{
    return state().serverConfig;
}

ServerUse& ServerManager::getUse()
{
    return state().use;
}

DiversionGroupConfig& ServerManager::getDiversionGroupConfig()
{
    return state().diversionGroupConfig;
}

void ServerManager::setDirty(bool dirty)
{
    state().serverDirty = dirty;
}

bool ServerManager::getDirty()
{
    return state().serverDirty;
}

// ---- start and stop ----

QCoro::Task<> ServerManager::init()
{
    co_await loadServerConfig();
    co_await loadDiversionGroupConfig();
    co_await loadUse();

    State& s = state();
    if (!s.stateListenerAdded) {
        s.stateListenerAdded = true;
        s.stateListenerId =
            VPNService::onEventStateChanged().add([](VpnServiceState value, const VpnServiceStateMap&) {
                if (value == VpnServiceState::connected)
                    scheduleSubscriptionUpdate(kUpdateAfterTriggerMs);
            });
        s.resumedListenerId = ListenerIds::next();
        AppLifecycleStateNofity::onStateResumed(s.resumedListenerId,
                                                [] { scheduleSubscriptionUpdate(kUpdateAfterTriggerMs); });
    }
    scheduleSubscriptionUpdate(kFirstUpdateDelayMs);
    s.subscriptionUpdateTimer = std::make_unique<QTimer>();
    s.subscriptionUpdateTimer->setInterval(kUpdatePeriodMs);
    QObject::connect(s.subscriptionUpdateTimer.get(), &QTimer::timeout,
                     [] { scheduleSubscriptionUpdate(0); });
    s.subscriptionUpdateTimer->start();
}

QCoro::Task<> ServerManager::uninit()
{
    state().subscriptionUpdateTimer.reset();
    co_return;
}

void ServerManager::scheduleSubscriptionUpdate(int delayMs)
{
    auto run = [] {
        if (subscriptionUpdateProbeForTest)
            subscriptionUpdateProbeForTest();
        updateSubscription();
    };
    if (delayMs <= 0)
        run();
    else
        QTimer::singleShot(delayMs, state().delayContext.get(), run);
}

QCoro::Task<> ServerManager::updateSubscription()
{
    co_return;
}

// ---- loading ----

QCoro::Task<> ServerManager::loadServerConfig()
{
    State& s = state();
    const QString path = PathUtils::subscribeFilePath();
    s.profileStoreRead = true;
    if (!QFile::exists(path)) {
        auto custom = ServerConfig::newCustomGroup();
        custom->index = 0;
        custom->keepDiversionRules = false;
        custom->enableDiversionRules = true;
        s.serverConfig.items.insert(0, custom);
        co_return;
    }
    std::optional<Json> json;
    std::optional<QString> error = readJsonFile(path, json);
    if (!error && json)
        error = JsonRecord::guard([&] { s.serverConfig.fromJson(*json); });
    if (error) {
        // The text names a position and a kind only: the store holds passwords and addresses.
        Log::w(QStringLiteral("ServerManager.loadServerConfig exception ") + path + QLatin1Char(' ') +
               *error);
        s.profilesNeedSetAside = true;
        s.profileStoreRead = false;
        // Choices naming the profiles that were not read would be dropped by the selection store's
        // normalisation: keep its file too.
        s.useNeedsSetAside = true;
        co_return;
    }
    qint64 index = 0;
    for (const auto& group : s.serverConfig.items)
        group->index = index++;
}

QCoro::Task<> ServerManager::loadDiversionGroupConfig()
{
    State& s = state();
    DiversionStore::load(s.diversionGroupConfig, s.serverConfig, s.profileStoreRead);
    co_return;
}

QCoro::Task<> ServerManager::loadUse()
{
    State& s = state();
    const QString path = PathUtils::subscribeUseFilePath();
    if (!QFile::exists(path))
        co_return;
    ServerUse& use = s.use;
    const QStringList siteCodes = RulesetCodesUtils::siteCodes();
    const QStringList ipCodes = RulesetCodesUtils::ipCodes();
    getCustomGroup();
    const ServerDiversionGroupItemPtr customDiversion = getDiversionCustomGroup();

    std::optional<Json> json;
    std::optional<QString> error = readJsonFile(path, json);
    if (!error && json)
        error = JsonRecord::guard([&] { use.fromJson(*json); });
    if (error) {
        Log::w(QStringLiteral("ServerManager.loadUse exception ") + path + QLatin1Char(' ') + *error);
        s.useNeedsSetAside = true;
        co_return;
    }

    for (const auto& server : use.recent) {
        if (server->groupid().isEmpty()) {
            server->setGroupid(QStringLiteral("urltest"));
            server->setTag(QStringLiteral("urltest_out"));
        }
    }
    if (!siteCodes.isEmpty()) {
        const QSet<QString> known(siteCodes.cbegin(), siteCodes.cend());
        use.geosite.removeIf([&](const QString& code) { return !known.contains(code); });
    }
    if (!ipCodes.isEmpty()) {
        const QSet<QString> known(ipCodes.cbegin(), ipCodes.cend());
        use.geoip.removeIf([&](const QString& code) { return !known.contains(code); });
    }

    auto hasProfile = [&](const QString& id) {
        for (const auto& group : s.serverConfig.items)
            if (group->groupid == id)
                return true;
        return false;
    };
    auto hasDiversionItem = [&](const QString& id) {
        for (const auto& item : s.diversionGroupConfig.items)
            if (item->groupid == id)
                return true;
        return false;
    };

    QList<DiversionGroupSettingPtr> kept;
    QSet<QString> keys;
    bool finalSeen = false;
    for (const auto& choice : use.diversion_group) {
        const QString key =
            choice->diversion_groupid + choice->diversion_name + choice->server_groupid + choice->server_name;
        if (keys.contains(key))
            continue;
        keys.insert(key);
        const QString& id = choice->diversion_groupid;
        if (id == QLatin1String("final")) {
            finalSeen = true;
        } else if (id == QLatin1String("geosite") || id == QLatin1String("geoip") ||
                   id == QLatin1String("acl")) {
            const QStringList& picks = id == QLatin1String("geosite")
                                           ? use.geosite
                                           : (id == QLatin1String("geoip") ? use.geoip : use.acl);
            if (!picks.contains(choice->diversion_name))
                continue;
        } else {
            if (id == QLatin1String("custom")) {
                bool named = false;
                for (const auto& group : customDiversion->groups)
                    if (group->name == choice->diversion_name)
                        named = true;
                if (!named)
                    continue;
            } else {
                if (!hasProfile(id))
                    continue;
                const auto outboundGroup = getByGroupId(choice->server_groupid);
                if (!outboundGroup || !outboundGroup->getByTag(choice->server_name))
                    continue;
            }
            if (!hasDiversionItem(id))
                continue;
        }
        const QString& serverGroup = choice->server_groupid;
        const bool pseudo = serverGroup == QLatin1String("direct") || serverGroup == QLatin1String("block") ||
                            serverGroup == QLatin1String("urltest") ||
                            serverGroup == QLatin1String("currentSelected");
        if (!pseudo && !hasProfile(serverGroup))
            continue;
        kept.append(choice);
    }
    if (!finalSeen) {
        auto final = std::make_shared<DiversionGroupSetting>();
        final->diversion_groupid = QStringLiteral("final");
        final->server_groupid = QStringLiteral("currentSelected");
        kept.append(std::move(final));
    }
    use.diversion_group = std::move(kept);
}

// ---- saving ----

QCoro::Task<> ServerManager::saveServerConfig()
{
    co_await state().profilesGate.run(&ServerManager::writeServerConfig);
}

QCoro::Task<> ServerManager::saveUse()
{
    co_await state().useGate.run(&ServerManager::writeUse);
}

QCoro::Task<> ServerManager::saveDiversionGroupConfig()
{
    co_await state().diversionGate.run(&ServerManager::writeDiversionGroupConfig);
}

QCoro::Task<> ServerManager::writeServerConfig()
{
    const QString path = PathUtils::subscribeFilePath();
    const Json snapshot = state().serverConfig.toJson();
    if (beforeWriteForTest)
        co_await beforeWriteForTest(StoreFile::profiles);
    setAsideBeforeWrite(state().profilesNeedSetAside, path, "ServerManager.saveServerConfig");
    if (const auto error = FileUtils::writeJsonStore(path, snapshot))
        ErrorReporterUtils::tryReportNoSpace(*error);
}

QCoro::Task<> ServerManager::writeUse()
{
    const QString path = PathUtils::subscribeUseFilePath();
    const Json snapshot = state().use.toJson();
    if (beforeWriteForTest)
        co_await beforeWriteForTest(StoreFile::use);
    setAsideBeforeWrite(state().useNeedsSetAside, path, "ServerManager.saveUse");
    if (const auto error = FileUtils::writeJsonStore(path, snapshot))
        ErrorReporterUtils::tryReportNoSpace(*error);
}

QCoro::Task<> ServerManager::writeDiversionGroupConfig()
{
    // The diversion store takes its snapshot as it writes, which it does without suspending.
    if (beforeWriteForTest)
        co_await beforeWriteForTest(StoreFile::diversion);
    DiversionStore::save(state().diversionGroupConfig);
}

// ---- registries ----

EventRegistry<ServerConfigGroupItemPtr>& ServerManager::addConfigListeners()
{
    return state().addConfigs;
}
AwaitedEventRegistry<const ServerManager::GroupList&>& ServerManager::updateConfigListeners()
{
    return state().updateConfigs;
}
EventRegistry<const QString&, bool, bool>& ServerManager::removeConfigListeners()
{
    return state().removeConfigs;
}
AwaitedEventRegistry<const QString&, bool>& ServerManager::enableConfigListeners()
{
    return state().enableConfigs;
}
EventRegistry<const QString&>& ServerManager::remoteTrafficReloadStartListeners()
{
    return state().trafficReloadStart;
}
EventRegistry<const QString&>& ServerManager::remoteTrafficReloadEndListeners()
{
    return state().trafficReloadEnd;
}
AwaitedEventRegistry<>& ServerManager::reloadFromZipListeners()
{
    return state().reloadFromZip;
}
EventRegistry<const ServerManager::GroupList&>& ServerManager::latencyUpdateListeners()
{
    return state().latencyUpdate;
}
EventRegistry<const QString&, const QString&, bool, bool>& ServerManager::testOutboundLatencyListeners()
{
    return state().testOutboundLatency;
}
EventRegistry<>& ServerManager::latencyHistoryUpdatedListeners()
{
    return state().latencyHistoryUpdated;
}

void ServerManager::onEventAddConfig(int id, std::function<void(ServerConfigGroupItemPtr)> fn)
{
    state().addConfigs.set(id, std::move(fn));
}
void ServerManager::onEventUpdateConfig(int id, std::function<QCoro::Task<>(const GroupList&)> fn)
{
    state().updateConfigs.set(id, std::move(fn));
}
void ServerManager::onEventRemoveConfig(int id, std::function<void(const QString&, bool, bool)> fn)
{
    state().removeConfigs.set(id, std::move(fn));
}
void ServerManager::onEventEnableConfig(int id, std::function<QCoro::Task<>(const QString&, bool)> fn)
{
    state().enableConfigs.set(id, std::move(fn));
}
void ServerManager::onEventRemoteTrafficReload(int id, std::function<void(const QString&)> start,
                                               std::function<void(const QString&)> end)
{
    state().trafficReloadStart.set(id, std::move(start));
    state().trafficReloadEnd.set(id, std::move(end));
}
void ServerManager::onEventReloadFromZip(int id, std::function<QCoro::Task<>()> fn)
{
    state().reloadFromZip.set(id, std::move(fn));
}
void ServerManager::onEventLatencyUpdate(int id, std::function<void(const GroupList&)> fn)
{
    state().latencyUpdate.set(id, std::move(fn));
}
void ServerManager::onEventTestLatency(int id,
                                       std::function<void(const QString&, const QString&, bool, bool)> fn)
{
    state().testOutboundLatency.set(id, std::move(fn));
}
void ServerManager::onLatencyHistoryUpdated(int id, std::function<void()> fn)
{
    state().latencyHistoryUpdated.set(id, std::move(fn));
}

void ServerManager::removeListener(int id)
{
    State& s = state();
    s.addConfigs.remove(id);
    s.updateConfigs.remove(id);
    s.removeConfigs.remove(id);
    s.enableConfigs.remove(id);
    s.trafficReloadStart.remove(id);
    s.trafficReloadEnd.remove(id);
    s.reloadFromZip.remove(id);
    s.latencyUpdate.remove(id);
    s.testOutboundLatency.remove(id);
    s.latencyHistoryUpdated.remove(id);
}

void ServerManager::resetForTest()
{
    State& s = state();
    if (s.stateListenerAdded) {
        VPNService::onEventStateChanged().remove(s.stateListenerId);
        AppLifecycleStateNofity::onStateResumed(s.resumedListenerId);
    }
    // A fresh state drops the timers and, with their context, the pending delays.
    stateHolder() = std::make_unique<State>();
    DiversionStore::resetForTest();
    beforeWriteForTest = nullptr;
    subscriptionUpdateProbeForTest = nullptr;
}
