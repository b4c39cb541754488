// Server and DNS latency tests: queues per profile group, a scheduler that keeps a bounded number of
// measurements in flight, and the storing of results as latency texts.
#include "stores/latency_controller_hook.h"
#include "stores/server_manager.h"
#include "stores/server_manager_state.h"
#include "stores/setting_manager.h"

#include "foundation/json_whole_number.h"
#include "foundation/log.h"
#include "i18n/locale_settings.h"

#include <nlohmann/json.hpp>

#include <QHashFunctions>
#include <QSet>
#include <QTimer>
#include <exception>

namespace {

// The first pass runs on the next turn of the event loop: tests asked for together still start
// together, and none waits for a pause of its own.
constexpr int kSchedulerDelayMs = 0;
constexpr int kLatencyUpdateDelayMs = 10;
constexpr int kDefaultConcurrency = 20;

// A hand-edited 0 (or less) would queue tests that never run; the default keeps them moving.
int concurrencyLimit()
{
    const int limit = SettingManager::getConfig().latency_check_concurrency;
    return limit > 0 ? limit : kDefaultConcurrency;
}

QString serverAddress(const ProxyConfigPtr& server)
{
    return server ? server->server() : QString();
}

void removeAll(QString& text, const QString& part)
{
    if (!part.isEmpty())
        text.remove(part);
}

// What a history answer was taken over for: the groups and the server records they hold. A record that
// was replaced (a profile updated, a server edited and saved) is another, so the same answer is read
// again for it.
size_t historyStoresShape(const QList<ServerConfigGroupItemPtr>& groups)
{
    size_t seed = 0;
    for (const ServerConfigGroupItemPtr& group : groups) {
        seed = qHashMulti(seed, group.get(), group->enable);
        for (const ProxyConfigPtr& server : std::as_const(group->servers))
            seed = qHashMulti(seed, server.get());
    }
    return seed;
}

}  // namespace

OrderedIdSet& ServerManager::remoteReloading()
{
    return state().remoteReloading;
}

QSet<QString>& ServerManager::remoteTrafficReloading()
{
    return state().remoteTrafficReloading;
}

namespace {

// The checks both requests begin with; `disabledText` is what each answers for a disabled group.
QCoro::Task<std::pair<ServerConfigGroupItemPtr, std::optional<QString>>> acceptingGroup(QString groupId,
                                                                                        QString disabledText)
{
    using Answer = std::pair<ServerConfigGroupItemPtr, std::optional<QString>>;
    if (!co_await LatencyControllerHook::started())
        co_return Answer{nullptr, QString(LatencyControllerHook::kNotRunning)};
    const ServerConfigGroupItemPtr group = ServerManager::getByGroupId(groupId);
    if (!group)
        co_return Answer{nullptr, QStringLiteral("invalid group")};
    if (!group->enable)
        co_return Answer{nullptr, disabledText};
    if (group->servers.isEmpty())
        co_return Answer{nullptr, QStringLiteral("no server to test")};
    co_return Answer{group, std::nullopt};
}

}  // namespace

QCoro::Task<std::optional<QString>> ServerManager::testOutboundLatencyForGroup(QString groupId)
{
    const auto [group, refused] = co_await acceptingGroup(groupId, QStringLiteral("disable"));
    if (refused)
        co_return refused;
    if (!group->groupTestQueue.isEmpty())
        co_return QStringLiteral("already testing");
    // Each tag once, in the profile's order: a server is queued when it is the first of its tag. The
    // profile's tag index answers that (the results look their servers up through it next), and most
    // profiles repeat no tag at all.
    group->groupTestQueue.reserve(group->servers.size());
    const bool repeats = group->repeatsTags();
    for (const ProxyConfigPtr& server : std::as_const(group->servers)) {
        if (!repeats || group->getByTag(server->tag()) == server)
            group->groupTestQueue.append(server->tag());
    }
    state().testOutboundLatency.fire(QString(), QString(), true, false);
    QTimer::singleShot(kSchedulerDelayMs, state().delayContext.get(), [] { schedulerTestLatency(); });
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ServerManager::testOutboundLatencyForServer(QString tag, QString groupId)
{
    const auto [group, refused] = co_await acceptingGroup(groupId, QStringLiteral("group disabled"));
    if (refused)
        co_return refused;
    if (group->serverTestQueue.contains(tag))
        co_return QStringLiteral("already testing");
    if (state().remoteReloading.contains(group->groupid))
        co_return QStringLiteral("subscription update in progress");
    for (const ProxyConfigPtr& server : std::as_const(group->servers))
        if (server->tag() == tag)
            group->serverTestQueue.append(tag);
    state().testOutboundLatency.fire(QString(), QString(), true, false);
    QTimer::singleShot(kSchedulerDelayMs, state().delayContext.get(), [] { schedulerTestLatency(); });
    co_return std::nullopt;
}

QCoro::Task<> ServerManager::schedulerTestLatency()
{
    const bool started = co_await LatencyControllerHook::started();
    State& s = state();
    if (!started) {
        // Every server that was asked for still gets an outcome: the ones that never started are
        // marked now; those already running end with their own reply.
        const QString notRunning = LatencyControllerHook::kNotRunning;
        const Json failed = Json{{"err", notRunning}};
        QList<QPair<QString, QString>> dropped;  // group id, tag
        for (auto it = s.testingOutboundServerLatency.cbegin(); it != s.testingOutboundServerLatency.cend();
             ++it)
            if (!it.value().running)
                dropped.append({it.value().groupid, it.key()});
        s.testingOutboundServerLatency.clear();
        for (const ServerConfigGroupItemPtr& group : s.serverConfig.items) {
            for (const QString& tag : group->groupTestQueue + group->serverTestQueue)
                dropped.append({group->groupid, tag});
            group->groupTestQueue.clear();
            group->serverTestQueue.clear();
        }
        for (const auto& [groupId, tag] : dropped) {
            const ServerConfigGroupItemPtr group = getByGroupId(groupId);
            if (const ProxyConfigPtr server = group ? group->getByTag(tag) : nullptr)
                updateByDelayResult(failed, *server);
            s.testOutboundLatency.fire(groupId, tag, false, false);
        }
        co_return;
    }

    const int limit = concurrencyLimit();
    auto& table = s.testingOutboundServerLatency;
    // A queue stops at a server the core takes later: the queue is in the order the core is sent
    // its servers, so those behind it wait too.
    s.latencyWaitsForCore = false;
    const auto takeQueued = [&](const ServerConfigGroupItemPtr& group, QStringList& queue) {
        while (table.size() < limit && !queue.isEmpty()) {
            if (LatencyControllerHook::coreAwaits(queue.first())) {
                s.latencyWaitsForCore = true;
                return;
            }
            table.insert(queue.takeFirst(), {group->groupid, false});
        }
    };
    if (table.size() < limit) {
        for (const ServerConfigGroupItemPtr& group : s.serverConfig.items) {
            if (table.size() >= limit)
                break;
            if (!group->enable) {
                group->groupTestQueue.clear();
                group->serverTestQueue.clear();
                continue;
            }
            if (s.remoteReloading.contains(group->groupid))
                continue;
            takeQueued(group, group->groupTestQueue);
            takeQueued(group, group->serverTestQueue);
        }
    }

    // Nothing runs, but tests wait for their servers: the batch goes on once the core has them.
    if (table.isEmpty() && s.latencyWaitsForCore)
        co_return;
    if (table.isEmpty()) {
        for (const ServerConfigGroupItemPtr& group : s.serverConfig.items) {
            if (!group->testLatencyAutoRemove || !group->removeLatencyError())
                continue;
            s.latencyUpdatedConfigs.removeIf(
                [&](const ServerConfigGroupItemPtr& g) { return g->groupid == group->groupid; });
            s.latencyUpdatedConfigs.append(group);
        }
        if (!s.latencyUpdatedConfigs.isEmpty() && s.remoteReloading.isEmpty() &&
            s.remoteTrafficReloading.isEmpty()) {
            QTimer::singleShot(kLatencyUpdateDelayMs, s.delayContext.get(), [] {
                State& now = state();
                const GroupList groups = now.latencyUpdatedConfigs;
                now.latencyUpdate.fire(groups);
                now.latencyUpdatedConfigs.clear();
            });
        }
        s.testOutboundLatency.fire(QString(), QString(), false, true);
        saveServerConfig();
    }

    const auto snapshot = table;
    ++s.latencyPassesStarting;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (it.value().running)
            continue;
        table[it.key()].running = true;
        _testOutboundLatencyForServer(it.key(), it.value().groupid);
    }
    --s.latencyPassesStarting;
}

void ServerManager::prepareLatencyTests()
{
    for (const ServerConfigGroupItemPtr& group : state().serverConfig.items)
        if (group->enable && !group->servers.isEmpty())
            group->getByTag(group->servers.first()->tag());
}

bool ServerManager::latencyTestsWaitForCore()
{
    return state().latencyWaitsForCore;
}

void ServerManager::resumeLatencyTests()
{
    if (state().latencyWaitsForCore)
        schedulerTestLatency();
}

QCoro::Task<std::optional<QString>> ServerManager::_testOutboundLatencyForServer(QString tag, QString groupId)
{
    auto finish = [&](std::optional<QString> result) {
        State& s = state();
        s.testingOutboundServerLatency.remove(tag);
        s.testOutboundLatency.fire(groupId, tag, false, false);
        // A refusal ends here at once, inside the pass that started it: its next pass waits for the
        // loop's next turn, as a long run of refusals would otherwise nest one pass inside the other
        // until the stack gave out. The posted pass serves every measurement that ends before it (it
        // fills the table up to the limit); two passes would both find the table empty and end the
        // batch twice.
        if (s.latencyPassPosted)
            return result;
        if (s.latencyPassesStarting == 0) {
            schedulerTestLatency();
            return result;
        }
        s.latencyPassPosted = true;
        QTimer::singleShot(kSchedulerDelayMs, s.delayContext.get(), [] {
            state().latencyPassPosted = false;
            schedulerTestLatency();
        });
        return result;
    };
    const ServerConfigGroupItemPtr group = getByGroupId(groupId);
    if (!group)
        co_return finish(QStringLiteral("invalid group"));
    const ProxyConfigPtr server = group->getByTag(tag);
    if (!server)
        co_return finish(QStringLiteral("invalid tag"));
    if (getUse().isDisabled(*server))
        co_return finish(QStringLiteral("disabled"));

    const SettingConfig& settings = SettingManager::getConfig();
    const int timeout = settings.url_test_timeout;
    const QString url = settings.url_test;
    const bool resolveIp = settings.latency_check_resolve_ip;
    const int attempts = group->testLatencyAutoRemove ? 3 : 1;
    ReturnResult<QString> delay;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        delay = co_await LatencyControllerHook::getDelay(tag, timeout, url);
        if (!delay.error)
            break;
    }
    if (!delay.error) {
        if (resolveIp) {
            const auto echo = co_await LatencyControllerHook::getExitIp(tag);
            if (!echo.error && echo.data)
                server->setOutletIp(echo.data->trimmed());
        }
        try {
            updateByDelay(delay.data.value_or(QString()), *server);
        } catch (const std::exception& e) {
            Log::w(QStringLiteral("_testOutboundLatencyForServer exception ") + groupId + QLatin1Char(' ') +
                   tag + QLatin1Char(' ') + serverAddress(server) + QLatin1Char(' ') +
                   QString::fromUtf8(e.what()) + QLatin1Char(' '));
        }
        co_return finish(std::nullopt);
    }
    const QString error = delay.error->message;
    updateByDelayResult(Json{{"err", error}}, *server);
    const auto result = finish(error);
    Log::w(QStringLiteral("_testOutboundLatencyForServer error ") + groupId + QLatin1Char(' ') + tag +
           QLatin1Char(' ') + serverAddress(server) + QLatin1Char(' ') + error);
    co_return result;
}

void ServerManager::updateByDelay(const QString& delay, ProxyConfig& server)
{
    server.setLatency(delay);
    // The raw map is what the store writes back: it must carry the current values of all five.
    server.setGroupid(server.groupid());
    server.setAttach(server.attach());
    server.setOutletIp(server.outlet_ip());
    server.setOutletRegion(server.outlet_region());
}

void ServerManager::updateByDelayResult(const Json& result, ProxyConfig& server)
{
    updateByDelay(latencyTextOf(result), server);
}

QString ServerManager::latencyTextOf(const Json& result)
{
    qint64 delay = 0;
    if (result.is_object()) {
        const auto found = result.find("delay");
        if (found != result.end())
            delay = JsonRecord::truncatedInteger(*found).value_or(0);
    }
    if (delay != 0)
        return QString::number(delay);
    QString text;
    if (result.is_object()) {
        const auto err = result.find("err");
        if (err != result.end() && err->is_string())
            text = JsonUtils::fromStd(err->get<std::string>());
    }
    if (text.contains(QLatin1String("exceeded")) || text.contains(QLatin1String("timeout")))
        text = LocaleSettings::instance().translations()->meta.connectTimeout();
    removeAll(text, LatencyControllerHook::exitIpUrl());
    removeAll(text, SettingManager::getConfig().url_test);
    return text.trimmed();
}

QCoro::Task<> ServerManager::updateLatencyByHistory()
{
    if (state().latencyHistoryBusy || !co_await LatencyControllerHook::started())
        co_return;
    // Checked again: another pass may have begun while this one asked.
    if (state().latencyHistoryBusy)
        co_return;
    state().latencyHistoryBusy = true;
    const auto reply = co_await LatencyControllerHook::getGroupDelayHistory();
    State& s = state();
    s.latencyHistoryBusy = false;
    if (reply.error || !reply.data)
        co_return;
    const std::pair<size_t, size_t> taken{qHash(*reply.data, 0), historyStoresShape(s.serverConfig.items)};
    if (s.latencyHistoryTaken == taken)
        co_return;
    // Read into a sorted map, not the order-keeping one: that one searches its keys one by one, so a
    // history of one entry per server would take quadratic time to read and to ask.
    const nlohmann::json body = nlohmann::json::parse(reply.data->toUtf8(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        co_return;
    const auto history = body.find("history");
    if (history == body.end() || !history->is_object() || history->empty())
        co_return;
    s.latencyHistoryTaken = taken;
    QList<ProxyConfigPtr> changed;
    std::string tag;
    for (const ServerConfigGroupItemPtr& group : s.serverConfig.items) {
        if (!group->enable)
            continue;
        for (const ProxyConfigPtr& server : std::as_const(group->servers)) {
            tag = JsonUtils::toStd(server->tag());
            const auto entry = history->find(tag);
            if (entry == history->end())
                continue;
            // Only a latency that changed is written: each write sets five values of the saved record.
            QString text = latencyTextOf(Json(*entry));
            if (text == server->latency())
                continue;
            updateByDelay(text, *server);
            changed.append(server);
        }
    }
    if (!changed.isEmpty())
        s.latencyHistoryUpdated.fire(changed);
}

bool ServerManager::isTestOutboundServerLatencying(const QString& groupId, const QString& tag)
{
    const auto& table = state().testingOutboundServerLatency;
    const auto it = table.constFind(tag);
    return it != table.cend() && it.value().groupid == groupId && it.value().running;
}

int ServerManager::getTestOutboundServerLatencyTestingCount(const QString& groupId)
{
    int count = 0;
    for (const auto& pair : state().testingOutboundServerLatency)
        count += pair.groupid == groupId ? 1 : 0;
    return count;
}

bool ServerManager::isTestLatency(const QString& groupId)
{
    const ServerConfigGroupItemPtr group = getByGroupId(groupId);
    if (!group)
        return false;
    return !group->groupTestQueue.isEmpty() || !group->serverTestQueue.isEmpty() ||
           getTestOutboundServerLatencyTestingCount(groupId) > 0;
}

bool ServerManager::hasTestOutboundServer()
{
    return !state().testingOutboundServerLatency.isEmpty();
}

QCoro::Task<ReturnResult<qint64>> ServerManager::testDNSConnectLatency(QStringList servers,
                                                                       QString outboundTag)
{
    if (!co_await LatencyControllerHook::started())
        co_return ReturnResult<qint64>::failure(LatencyControllerHook::kNotRunning);
    SettingConfig& settings = SettingManager::getConfig();
    DnsLatencyQuery query;
    query.resolverServers = settings.dns.getResolverDns(settings.region_code.toLower());
    query.servers = servers;
    query.outboundTag = outboundTag;
    query.domain = settings.dns.test_domain;
    query.strategy = toJsonText(settings.ip_strategy);
    const DnsLatencyReply reply = co_await LatencyControllerHook::dnsQuery(std::move(query));
    if (reply.sent && !co_await LatencyControllerHook::started())
        co_return ReturnResult<qint64>::failure(QStringLiteral("service stoped"));
    co_return reply.result;
}
