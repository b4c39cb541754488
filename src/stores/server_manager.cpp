/*
 * Owns the single shared State behind the server manager and carries it between memory and the
 * store files. At start init loads the profiles, then the diversion groups, then the user's
 * choices, because each step is checked against what the earlier ones loaded; it then sets up the
 * triggers of the subscription update. A save hands a write function to its store file, and that
 * function takes the data, passes the test hook and writes, reporting a failure instead of
 * throwing it. The event registries live in the same State, so replacing it drops their listeners
 * too.
 */
#include "stores/server_manager.h"

#include "foundation/app_flags.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "stores/core_connected_hook.h"
#include "stores/diversion_store.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager_state.h"
#include "stores/store_file.h"

#include <qcoro/qcorofuture.h>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

namespace {

// Told each time the subscription update runs; tests count the runs.
std::function<void()>& subscriptionUpdateProbe()
{
    // Kept outside State, so a new State does not clear it; resetForTest has to do that itself.
    static std::function<void()> probe;
    return probe;
}

// Called by a save after its snapshot and before it writes; tests hold saves open with it.
ServerManager::BeforeWrite& beforeWriteSeam()
{
    static ServerManager::BeforeWrite beforeWrite;
    return beforeWrite;
}

// With no hook set the save goes straight on. The store is passed along so that a hook can hold
// one kind of save and let the others through.
QCoro::Task<> holdBeforeWrite(ServerManager::Store store)
{
    const ServerManager::BeforeWrite& hold = beforeWriteSeam();
    if (!hold)
        co_return;
    QCoro::Task<> held = hold(store);
    co_await std::move(held);
}

}  // namespace

// Hands out the pointer by reference so that resetForTest can swap the whole State in one step.
std::unique_ptr<ServerManager::State>& ServerManager::stateHolder()
{
    static std::unique_ptr<State> holder;
    return holder;
}

// Created on first use. A reference taken from here dangles once resetForTest has replaced the
// State, so do not keep one beyond that.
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

// The flag lives in AppFlags rather than in State, which is why resetForTest clears it separately.
void ServerManager::setDirty(bool dirty)
{
    AppFlags::serverDirty = dirty;
}

bool ServerManager::getDirty()
{
    return AppFlags::serverDirty;
}

// ---- start and stop ----

QCoro::Task<> ServerManager::init()
{
    // Before the stores are read, and once this instance is the only one: what a killed run left
    // half-written beside them goes.
    StoreFile::removeLeftoverTemporaries();
    // The order matters. The diversion groups are loaded against the profiles, and loadUse drops
    // choices whose profile or diversion group it cannot find, so running it earlier would discard
    // valid choices.
    co_await loadServerConfig();
    co_await loadDiversionGroupConfig();
    co_await loadUse();

    State& s = state();
    // Guards against a second init registering both triggers again, which would run the update
    // twice for each event. The callbacks read the delay when they fire, so a delay changed later
    // still applies.
    if (!s.stateListenerAdded) {
        s.stateListenerAdded = true;
        s.stateListenerId =
            CoreConnectedHook::add([] { scheduleSubscriptionUpdate(state().delays.afterTriggerMs); });
        s.resumedListenerId = ListenerIds::next();
        AppLifecycleStateNofity::onStateResumed(
            s.resumedListenerId, [] { scheduleSubscriptionUpdate(state().delays.afterTriggerMs); });
    }
    // A single early run: the periodic timer below first fires only after a whole period.
    scheduleSubscriptionUpdate(state().delays.firstMs);
    // Assigning a new timer destroys the former one, so a repeated init still leaves one periodic
    // update.
    s.subscriptionUpdateTimer = std::make_unique<QTimer>();
    s.subscriptionUpdateTimer->setInterval(state().delays.periodMs);
    QObject::connect(s.subscriptionUpdateTimer.get(), &QTimer::timeout,
                     [] { scheduleSubscriptionUpdate(0); });
    s.subscriptionUpdateTimer->start();
}

// Ends the periodic updates only. The connection and resume listeners stay registered, and a run
// already posted with a delay still comes.
QCoro::Task<> ServerManager::uninit()
{
    state().subscriptionUpdateTimer.reset();
    co_return;
}

// A delay of zero or less runs the update inside the call, which is what the periodic timer asks
// for. A longer one is tied to the State's delay context, so it is dropped if that State goes away
// before it is due.
void ServerManager::scheduleSubscriptionUpdate(int delayMs)
{
    auto run = [] {
        if (const auto& probe = subscriptionUpdateProbe())
            probe();
        updateSubscription();
    };
    if (delayMs <= 0)
        run();
    else
        QTimer::singleShot(delayMs, state().delayContext.get(), run);
}

// ---- loading ----

namespace {

// A profile store as a worker read it.
struct LoadedServerConfig {
    // May hold some groups even when an error is set: those read before the fault.
    ServerConfig config;
    std::optional<QString> error;
    // Nothing of the file was read (too large, unreadable).
    bool unread = false;
};

}  // namespace

// Ends in one of three ways: no file, which leaves a new custom group; a good file, whose groups
// are numbered afresh; or a faulty one, whose readable groups are still taken into memory while
// the files are marked so that the remaining steps know.
QCoro::Task<> ServerManager::loadServerConfig()
{
    State& s = state();
    const QString path = s.profilesFile.path();
    // Set before the file is looked for: a missing store counts as read, since there is nothing in
    // it that could have been lost.
    s.profileStoreRead = true;
    if (!QFile::exists(path)) {
        auto custom = ServerConfig::newCustomGroup();
        custom->index = 0;
        custom->keepDiversionRules = false;
        custom->enableDiversionRules = true;
        s.serverConfig.items.insert(0, custom);
        co_return;
    }
    // Reading, parsing and building the records of a large store take most of a second: a worker does it
    // while the window keeps running, and only the finished groups are handed over here.
    auto read = [path] {
        // Works on its own copy of the path and on a local result, and does not touch State,
        // because it may run on a worker thread while the main thread changes the State.
        LoadedServerConfig loaded;
        QByteArray content;
        loaded.error = StoreFile::readBytes(path, content);
        loaded.unread = loaded.error.has_value();
        // Returns at once in two cases: the bytes could not be read, so there is nothing to parse,
        // or the direct reader took the whole text. Only a text it rejects goes through the slower
        // parse below.
        if (loaded.error || loaded.config.readStoreText(content))
            return loaded;
        // Not a well-formed store: the plain reading names the fault and keeps what came before it.
        std::optional<Json> json;
        loaded.error = StoreFile::parseJson(content, json);
        if (!loaded.error && json)
            loaded.error = JsonRecord::guard([&] { loaded.config.fromJson(*json); });
        return loaded;
    };
    LoadedServerConfig loaded;
    // Below the threshold the file is read right here, sparing small stores the trip to a worker.
    if (QFileInfo(path).size() < StoreFile::kWorkerThreshold) {
        loaded = read();
    } else {
        QFuture<LoadedServerConfig> reading = QtConcurrent::run(std::move(read));
        loaded = co_await reading;
    }
    s.serverConfig.items.append(loaded.config.items);
    const std::optional<QString>& error = loaded.error;
    if (error) {
        // The text names a position and a kind only: the store holds passwords and addresses.
        Log::w(QStringLiteral("ServerManager.loadServerConfig exception ") + path + QLatin1Char(' ') +
               *error);
        // Two different faults: a file of which nothing was read is held with its reason, while
        // one that was read but is malformed is marked as damaged.
        if (loaded.unread)
            s.profilesFile.hold(*error);
        else
            s.profilesFile.markDamaged();
        // Passed to DiversionStore::load, so that it knows the profile list is incomplete.
        s.profileStoreRead = false;
        // Choices naming the profiles that were not read would be dropped by the selection store's
        // normalisation: keep its file too.
        s.useFile.markDamaged();
        co_return;
    }
    // The stored numbers are replaced by the list positions: groups saved with 0, 2 and 5 become
    // 0, 1 and 2.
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

// Reads the user's choices and then brings them in line with what exists now: recent entries are
// completed, unknown rule codes dropped, and the diversion choices rebuilt into a new list in
// their old order. Needs the profiles and diversion groups to be loaded already.
QCoro::Task<> ServerManager::loadUse()
{
    State& s = state();
    const QString path = s.useFile.path();
    if (!QFile::exists(path))
        co_return;
    ServerUse& use = s.use;
    const QStringList siteCodes = RulesetCodesUtils::siteCodes();
    const QStringList ipCodes = RulesetCodesUtils::ipCodes();
    getCustomGroup();
    const ServerDiversionGroupItemPtr customDiversion = getDiversionCustomGroup();

    std::optional<Json> json;
    std::optional<QString> error = s.useFile.readStoreJson(json);
    if (!error && json)
        error = JsonRecord::guard([&] { use.fromJson(*json); });
    if (error) {
        Log::w(QStringLiteral("ServerManager.loadUse exception ") + path + QLatin1Char(' ') + *error);
        // A file that is already held stays so; only otherwise is it marked as damaged.
        if (!s.useFile.held())
            s.useFile.markDamaged();
        co_return;
    }

    // An entry without a group id is turned into the urltest pseudo-server, so that a lookup by
    // its group id finds a group.
    for (const auto& server : use.recent) {
        if (server->groupid().isEmpty()) {
            server->setGroupid(QStringLiteral("urltest"));
            server->setTag(QStringLiteral("urltest_out"));
        }
    }
    // An empty code list means there is nothing to compare with. Without this test every pick of
    // the user would count as unknown and be removed.
    if (!siteCodes.isEmpty()) {
        const QSet<QString> known(siteCodes.cbegin(), siteCodes.cend());
        use.geosite.removeIf([&](const QString& code) { return !known.contains(code); });
    }
    if (!ipCodes.isEmpty()) {
        const QSet<QString> known(ipCodes.cbegin(), ipCodes.cend());
        use.geoip.removeIf([&](const QString& code) { return !known.contains(code); });
    }

    // Looks at stored profiles only. Unlike getByGroupId it does not know the pseudo ids, hence
    // the separate test for those further down.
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
        // A choice that repeats all four texts is dropped, so the first one wins.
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
            // The geosite and geoip picks were already reduced to known codes above, so a choice
            // for a code that has vanished is dropped here as well. The acl picks are compared as
            // they were stored.
            const QStringList& picks = id == QLatin1String("geosite")
                                           ? use.geosite
                                           : (id == QLatin1String("geoip") ? use.geoip : use.acl);
            if (!picks.contains(choice->diversion_name))
                continue;
        } else {
            // The name of a custom choice must still be one of the custom diversion groups. Any
            // other id is a profile's own, so that profile must exist and the chosen server must
            // still be found by its tag.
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
                // This lookup includes the pseudo-groups, so a choice of "direct" with the server
                // "direct_out" passes without any stored profile.
                const auto outboundGroup = getByGroupId(choice->server_groupid);
                if (!outboundGroup || !outboundGroup->getByTag(choice->server_name))
                    continue;
            }
            // Reached by custom and profile choices only: their diversion group itself must exist
            // too.
            if (!hasDiversionItem(id))
                continue;
        }
        const QString& serverGroup = choice->server_groupid;
        // These four are not among the stored profiles, so hasProfile would reject them.
        const bool pseudo = serverGroup == QLatin1String("direct") || serverGroup == QLatin1String("block") ||
                            serverGroup == QLatin1String("urltest") ||
                            serverGroup == QLatin1String("currentSelected");
        if (!pseudo && !hasProfile(serverGroup))
            continue;
        kept.append(choice);
    }
    // A store with no "final" entry gets one at the end of the list, pointing to the currently
    // selected server.
    if (!finalSeen) {
        auto final = std::make_shared<DiversionGroupSetting>();
        final->diversion_groupid = QStringLiteral("final");
        final->server_groupid = QStringLiteral("currentSelected");
        kept.append(std::move(final));
    }
    // Replaced only after the loop, which is still walking the old list until then.
    use.diversion_group = std::move(kept);
}

// ---- saving ----

QCoro::Task<> ServerManager::saveServerConfig()
{
    // Passes the function, not the data: the snapshot is taken when writeServerConfig runs and so
    // holds the state of that moment.
    co_await state().profilesFile.save(&ServerManager::writeServerConfig);
}

QCoro::Task<> ServerManager::saveUse()
{
    co_await state().useFile.save(&ServerManager::writeUse);
}

QCoro::Task<> ServerManager::saveDiversionGroupConfig()
{
    co_await DiversionStore::storeFile().save(&ServerManager::writeDiversionGroupConfig);
}

namespace {

// About what one server takes in the written store.
constexpr qint64 kStoredServerBytes = 500;

}  // namespace

QCoro::Task<> ServerManager::writeServerConfig()
{
    // The snapshot shares the servers' texts, so taking it costs little on this thread; the text is made
    // on the worker while the store goes on changing.
    auto snapshot = std::make_shared<const ServerConfig::StoreForm>(state().serverConfig.storeForm());
    // Only an estimate made from the server count: 2000 servers give 1,000,000 bytes.
    const qint64 expectedBytes = state().serverConfig.getServersCount(true) * kStoredServerBytes;
    // The hold comes after the snapshot, so a change made while it lasts is not part of this
    // write.
    QCoro::Task<> held = holdBeforeWrite(Store::profiles);
    co_await std::move(held);
    // The lambda holds its own share of the snapshot, which keeps it alive for as long as the
    // worker needs it. state() is asked again after the hold instead of keeping a reference across
    // the wait.
    const std::optional<QString> error = co_await state().profilesFile.writeInBackground(
        [snapshot](QIODevice& file, qint64& offered) {
            return ServerConfig::writeStoreText(*snapshot, file, offered);
        },
        QStringLiteral("ServerManager.saveServerConfig"), expectedBytes);
    // The task carries no result, so a caller of saveServerConfig learns of a failure only through
    // this report.
    if (error)
        state().profilesFile.reportFailure(*error);
}

QCoro::Task<> ServerManager::writeUse()
{
    // The JSON is built before the hold, so the file gets the choices as they were when the write
    // began. The write itself is not awaited and happens on this thread.
    const Json snapshot = state().use.toJson();
    QCoro::Task<> held = holdBeforeWrite(Store::use);
    co_await std::move(held);
    if (const auto error = state().useFile.write(snapshot, QStringLiteral("ServerManager.saveUse")))
        state().useFile.reportFailure(*error);
}

QCoro::Task<> ServerManager::writeDiversionGroupConfig()
{
    // The diversion store takes its snapshot as it writes, which it does without suspending.
    QCoro::Task<> held = holdBeforeWrite(Store::diversion);
    // Here the data is read after the hold, so unlike in the other two writes a change made during
    // the hold is written too.
    co_await std::move(held);
    DiversionStore::save(state().diversionGroupConfig);
}

// ---- registries ----

EventRegistry<ServerConfigGroupItemPtr>& ServerManager::onEventAddConfig()
{
    // Returned by reference, so listeners are added to the State's own registry and stay until
    // removeListener or a reset.
    return state().addConfigs;
}
EventRegistry<QCoro::Task<>(const ServerManager::GroupList&)>& ServerManager::onEventUpdateConfig()
{
    return state().updateConfigs;
}
EventRegistry<const QString&, bool, bool>& ServerManager::onEventRemoveConfig()
{
    return state().removeConfigs;
}
EventRegistry<QCoro::Task<>(const QString&, bool)>& ServerManager::onEventEnableConfig()
{
    return state().enableConfigs;
}
EventRegistry<const QString&>& ServerManager::onEventRemoteTrafficReloadStart()
{
    return state().trafficReloadStart;
}
EventRegistry<const QString&>& ServerManager::onEventRemoteTrafficReloadEnd()
{
    return state().trafficReloadEnd;
}
EventRegistry<QCoro::Task<>()>& ServerManager::onEventReloadFromZip()
{
    return state().reloadFromZip;
}
EventRegistry<const ServerManager::GroupList&>& ServerManager::onEventLatencyUpdate()
{
    return state().latencyUpdate;
}
// The arguments are group id, tag, started and finished. The latency tests fire it with null texts
// and true, false when tests are queued, with a group id and tag and false, false when one server
// is done, and with null texts and false, true when the batch ends.
EventRegistry<const QString&, const QString&, bool, bool>& ServerManager::onEventTestLatency()
{
    return state().testOutboundLatency;
}
// updateLatencyByHistory fires this with just the servers whose latency text changed, and not at
// all when none did.
EventRegistry<const QList<ProxyConfigPtr>&>& ServerManager::onLatencyHistoryUpdated()
{
    return state().latencyHistoryUpdated;
}

// The id is tried on every registry, so one call ends all subscriptions made under it. This needs
// ids that are unique across the registries, and a new registry in State must be added here as
// well.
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

// An empty function takes the hold away again.
void ServerManager::setBeforeWriteForTest(BeforeWrite beforeWrite)
{
    beforeWriteSeam() = std::move(beforeWrite);
}

void ServerManager::setSubscriptionUpdateProbeForTest(std::function<void()> probe)
{
    subscriptionUpdateProbe() = std::move(probe);
}

// Set these before init: the first delay and the period are read there once, while the delay after
// a trigger is read each time one fires. A reset brings the defaults back.
void ServerManager::setSubscriptionUpdateDelaysForTest(SubscriptionUpdateDelays delays)
{
    state().delays = delays;
}

void ServerManager::resetForTest()
{
    State& s = state();
    // Must come before the State is replaced, because the ids needed to remove these two listeners
    // are stored in it.
    if (s.stateListenerAdded) {
        CoreConnectedHook::remove(s.stateListenerId);
        AppLifecycleStateNofity::removeStateResumed(s.resumedListenerId);
    }
    // A fresh state drops the timers and, with their context, the pending delays.
    stateHolder() = std::make_unique<State>();
    // The steps from here on clear what lives outside State and would otherwise leak from one test
    // into the next.
    DiversionStore::resetForTest();
    AppFlags::serverDirty = false;
    beforeWriteSeam() = nullptr;
    subscriptionUpdateProbe() = nullptr;
}
