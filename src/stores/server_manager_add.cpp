// Adding profiles: the one road by which converted servers enter the profile store, as a new profile or
// as an update in place of a stored one.
#include "stores/async_turn.h"
#include "stores/profile_converter_hook.h"
#include "stores/server_manager.h"
#include "stores/server_manager_state.h"
#include "stores/store_file.h"
#include "stores/store_size_rule.h"

#include "foundation/clock.h"
#include "i18n/locale_settings.h"

#include <qcoro/qcorofuture.h>
#include <QFileInfo>
#include <QHash>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int kAddedEventDelayMs = 10;

QString newProfileId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

std::shared_ptr<const Translations> addTexts()
{
    return LocaleSettings::instance().translations();
}

ServerConfigGroupItemPtr newGroupFor(const ProfileAddOptions& options)
{
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->index = ServerManager::getNewMaxIndex();
    group->groupid = options.groupid.isEmpty() ? newProfileId() : options.groupid;
    group->remark = options.remark;
    group->type = options.type;
    group->updateTime = ServerConfigGroupItem::formatUpdateTime(Clock::now());
    group->proxyFilter = options.proxyFilter;
    group->proxyFilterRemove = options.proxyFilterRemove;
    group->userAgentAppend = options.userAgentAppend;
    group->xhwid = options.xhwid;
    group->userAgentCompatibles = options.userAgentCompatibles;
    group->site = options.website.value_or(QString());
    group->keepDiversionRules = options.keepDiversionRules;
    group->enableDiversionRules = options.enableDiversionRules;
    group->reloadAfterProfileUpdate = options.reloadAfterProfileUpdate;
    group->testLatencyAfterProfileUpdate = options.testLatencyAfterProfileUpdate;
    group->testLatencyAutoRemove = options.testLatencyAutoRemove;
    group->proxyStrategy = options.proxyStrategy;
    if (options.ispId && !options.ispId->isEmpty()) {
        group->isp = std::make_shared<SubscriptionISP>();
        group->isp->user = options.ispUser.value_or(QString());
        group->isp->id = *options.ispId;
    }
    group->decryptPassword = options.decryptPassword;
    if (options.updateDuration)
        group->updateDuration = options.updateDuration;
    return group;
}

// The stored profile takes the new content and the options the add road sets; the user's own choices
// (switch, order, filter, tests, password, url-test groups) stay.
void updateInPlace(ServerConfigGroupItem& stored, ServerConfigGroupItem& fresh, bool durationGiven)
{
    QHash<QString, QString> latencies;
    for (const auto& server : std::as_const(stored.servers))
        latencies.insert(server->tag(), server->latency());
    for (const auto& server : std::as_const(fresh.servers)) {
        const auto it = latencies.constFind(server->tag());
        if (it != latencies.cend())
            server->setLatency(*it);
    }
    stored.groupid = fresh.groupid;
    stored.type = fresh.type;
    stored.site = fresh.site;
    stored.remark = fresh.remark;
    stored.urlOrPath = fresh.urlOrPath;
    stored.xhwid = fresh.xhwid;
    stored.keepDiversionRules = fresh.keepDiversionRules;
    stored.enableDiversionRules = fresh.enableDiversionRules;
    stored.proxyStrategy = fresh.proxyStrategy;
    stored.updateTime = fresh.updateTime;
    stored.isp = fresh.isp;
    stored.traffic = fresh.traffic;
    stored.servers = fresh.servers;
    stored.userAgentCompatibles = fresh.userAgentCompatibles;
    if (durationGiven)
        stored.updateDuration = fresh.updateDuration;
    stored.updateTestLatencyList();
    fresh.enable = stored.enable;
}

// The outbound a profile's rule group starts with: its first listed proxy when that is a fixed one,
// else whatever the home screen selects.
DiversionGroupSettingPtr initialChoiceFor(const DiversionRulesGroup& rules)
{
    auto choice = std::make_shared<DiversionGroupSetting>();
    choice->diversion_groupid = rules.groupid;
    choice->diversion_name = rules.name;
    const QString first = rules.proxies.isEmpty() ? QString() : rules.proxies.first();
    if (first == QLatin1String("DIRECT")) {
        choice->server_groupid = QStringLiteral("direct");
        choice->server_name = QStringLiteral("direct_out");
    } else if (first == QLatin1String("BLOCK")) {
        choice->server_groupid = QStringLiteral("block");
        choice->server_name = QStringLiteral("block_out");
    } else {
        choice->server_groupid = ServerManager::getCurrentSelectedGroupId();
    }
    return choice;
}

void keepDiversionRulesOf(const ServerDiversionGroupItemPtr& diversion, const QString& source)
{
    ServerUse& use = ServerManager::getUse();
    for (const auto& rules : diversion->groups) {
        DiversionGroupSettingPtr choice = initialChoiceFor(*rules);
        bool known = false;
        for (const auto& existing : use.diversion_group) {
            if (existing->diversion_groupid == choice->diversion_groupid &&
                existing->diversion_name == choice->diversion_name) {
                known = true;
                break;
            }
        }
        if (!known)
            use.diversion_group.append(std::move(choice));
    }
    auto& items = ServerManager::getDiversionGroupConfig().items;
    for (const auto& item : items) {
        if (item->urlOrPath == source || item->groupid == diversion->groupid) {
            item->groups = diversion->groups;
            return;
        }
    }
    items.append(diversion);
}

void dropDiversionSetOf(const QString& groupId, const QString& source)
{
    auto& items = ServerManager::getDiversionGroupConfig().items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->urlOrPath == source || items[i]->groupid == groupId) {
            items.removeAt(i);
            return;
        }
    }
}

// Stores of more servers than this are measured on a worker: their text runs to megabytes.
constexpr qint64 kMeasureOnWorkerServers = 5000;

// The bytes a save writes for this store.
qint64 storedBytes(std::shared_ptr<const ServerConfig::StoreForm> form)
{
    return ServerConfig::storeTextBytes(*form);
}

// The store as it will be written once `incoming` is stored: in place of `replaced`, updated as
// `updateInPlace` will update it, or appended.
ServerConfig projectedStore(const ServerConfig& current, const ServerConfigGroupItemPtr& incoming,
                            const ServerConfigGroupItemPtr& replaced, bool durationGiven)
{
    ServerConfig projected;
    projected.items = current.items;
    if (!replaced) {
        projected.items.append(incoming);
        return projected;
    }
    auto updated = std::make_shared<ServerConfigGroupItem>(*replaced);
    ServerConfigGroupItem fresh(*incoming);
    updateInPlace(*updated, fresh, durationGiven);
    for (auto& item : projected.items)
        if (item == replaced)
            item = updated;
    return projected;
}

}  // namespace

QCoro::Task<std::optional<QString>> ServerManager::refuseOversizedStore(ServerConfigGroupItemPtr incoming,
                                                                        ServerConfigGroupItemPtr replaced,
                                                                        bool durationGiven)
{
    // The loader's cap is the one size rule: a store written above it would not load at the next start.
    // What counts is the store held in memory, which is what the next save writes, whatever the file
    // on disk holds now (a save still running, one that failed).
    const ServerConfig projected = projectedStore(state().serverConfig, incoming, replaced, durationGiven);
    const qint64 servers = projected.getServersCount(true);
    // The snapshot shares the servers' texts; the worker reads only it.
    auto form = std::make_shared<const ServerConfig::StoreForm>(projected.storeForm());
    qint64 bytes = 0;
    if (servers < kMeasureOnWorkerServers) {
        bytes = storedBytes(form);
    } else {
        QFuture<qint64> measured = QtConcurrent::run(&storedBytes, std::move(form));
        bytes = co_await measured;
    }
    if (bytes <= StoreFile::maxStoreBytes())
        co_return std::nullopt;
    co_return StoreSizeRule::refusal(servers, bytes);
}

QString StoreSizeRule::refusal(qint64 servers, qint64 bytes)
{
    const QLocale locale = AppLocaleUtils::toQLocale(LocaleSettings::instance().currentLocale());
    constexpr qint64 kMiB = 1024 * 1024;
    const qint64 capMiB = StoreFile::maxStoreBytes() / kMiB;
    // A store just past the cap would read as the cap's own size in whole megabytes ("128 MB, more than
    // 128 MB"): there its size is given to a tenth, rounded up.
    const QString size = bytes / kMiB > capMiB
                             ? locale.toString(bytes / kMiB)
                             : locale.toString(double((bytes * 10 + kMiB - 1) / kMiB) / 10, 'f', 1);
    return addTexts()->meta.profileStoreTooLarge(
        {.p = locale.toString(servers), .p1 = size, .p2 = locale.toString(capMiB)});
}

QCoro::Task<ReturnResult<ServerConfigGroupItemPtr>> ServerManager::loadFrom(ProfileAddOptions options,
                                                                            bool isLocal)
{
    using Result = ReturnResult<ServerConfigGroupItemPtr>;
    ServerConfigGroupItemPtr group = newGroupFor(options);
    auto diversion = std::make_shared<ServerDiversionGroupItem>();
    diversion->groupid = group->groupid;

    ServerDiversionGroupItem* rulesTarget = options.keepDiversionRules ? diversion.get() : nullptr;
    QList<ServerDiversionGroupRuleSetItem>& ruleSetItems = getDiversionGroupConfig().rule_set_items;
    const QString source = options.source;
    const std::optional<ReturnResultError> error = co_await ProfileConverterHook::tryConvert(
        source, isLocal, *group, ruleSetItems, rulesTarget, options.remoteContent, options.outcome);
    State& s = state();
    if (error) {
        // A failed re-download waits a full interval before the periodic update tries it again.
        if (!options.groupid.isEmpty()) {
            if (const auto stored = state().storedGroup(options.groupid))
                stored->updateTime = group->updateTime;
        }
        s.removedWhileReloading.remove(options.groupid);
        co_return Result{false, error, std::nullopt};
    }
    if (group->servers.isEmpty()) {
        s.removedWhileReloading.remove(options.groupid);
        co_return Result::failure(addTexts()->meta.profileAddNoServerAvaliable());
    }
    diversion->urlOrPath = group->urlOrPath;
    diversion->remark = group->remark;

    auto storedFor = [&]() -> ServerConfigGroupItemPtr {
        for (const auto& item : s.serverConfig.items)
            if (item->urlOrPath == options.source || item->groupid == group->groupid)
                return item;
        return nullptr;
    };
    // One add at a time from here to the store in memory: two measured side by side would each pass the
    // size rule against a store without the other.
    std::shared_ptr<AsyncTurn> turn = s.addTurn;
    QCoro::Task<AsyncTurn::Held> taking = turn->take();
    AsyncTurn::Held held = co_await std::move(taking);
    if (s.profilesFile.held()) {
        s.removedWhileReloading.remove(options.groupid);
        co_return Result::failure(addTexts()->meta.profileStoreKeptUnread({.p = s.profilesFile.path()}));
    }
    const std::optional<QString> tooLarge =
        co_await refuseOversizedStore(group, storedFor(), options.updateDuration.has_value());
    if (tooLarge) {
        s.removedWhileReloading.remove(options.groupid);
        co_return Result::failure(*tooLarge);
    }

    // Looked up again: the store may have changed while the size was measured.
    const ServerConfigGroupItemPtr stored = storedFor();
    const bool removedMeanwhile =
        !options.groupid.isEmpty() && s.removedWhileReloading.remove(options.groupid);
    if (!stored && removedMeanwhile) {
        // The user removed the profile while it was being downloaded again: keep it removed.
        co_return Result::failure(QStringLiteral("the profile was removed during its download"));
    }
    if (stored)
        updateInPlace(*stored, *group, options.updateDuration.has_value());
    else
        s.serverConfig.items.append(group);
    // The store in memory holds this add now: the next add measures against it.
    held.release();

    if (options.keepDiversionRules)
        keepDiversionRulesOf(diversion, options.source);
    else
        dropDiversionSetOf(group->groupid, options.source);

    co_await saveServerConfig();
    co_await saveDiversionGroupConfig();
    co_await saveUse();

    if (options.outcome)
        options.outcome->added = group->servers.size();
    if (options.groupid.isEmpty()) {
        QTimer::singleShot(kAddedEventDelayMs, state().delayContext.get(),
                           [group] { state().addConfigs.fire(group); });
    }
    co_return Result::success(group);
}

QCoro::Task<std::optional<ReturnResultError>> ServerManager::addRemoteConfig(ProfileAddOptions options)
{
    const ReturnResult<ServerConfigGroupItemPtr> result = co_await loadFrom(std::move(options), false);
    co_return result.error;
}

QCoro::Task<std::optional<ReturnResultError>> ServerManager::addLocalConfig(QString remark, QString path,
                                                                            ProxyFilter proxyFilter,
                                                                            bool keepDiversionRules,
                                                                            bool testLatencyAutoRemove,
                                                                            ImportOutcome* outcome)
{
    if (path.isEmpty())
        co_return makeError(addTexts()->meta.filePathCannotEmpty());
    if (!QFileInfo(path).isFile())
        co_return makeError(addTexts()->meta.fileNotExist({.p = path}));
    ProfileAddOptions options;
    options.type = SubscriptionLinkType::unknown;
    options.remark = std::move(remark);
    options.source = std::move(path);
    options.proxyFilter = std::move(proxyFilter);
    options.keepDiversionRules = keepDiversionRules;
    options.enableDiversionRules = false;
    options.reloadAfterProfileUpdate = false;
    options.testLatencyAfterProfileUpdate = false;
    options.testLatencyAutoRemove = testLatencyAutoRemove;
    options.proxyStrategy = ProxyStrategy::preferProxy;
    options.outcome = outcome;
    const ReturnResult<ServerConfigGroupItemPtr> result = co_await loadFrom(std::move(options), true);
    co_return result.error;
}

bool ServerManager::addLocalCustomConfig(const QString& remark)
{
    if (hasGroupByRemark(remark))
        return false;
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->index = getNewMaxIndex();
    group->groupid = newProfileId();
    group->remark = remark;
    group->type = SubscriptionLinkType::singbox;
    group->keepDiversionRules = false;
    group->enableDiversionRules = false;
    group->enable = true;
    group->editAble = true;
    state().serverConfig.items.append(std::move(group));
    return true;
}

qint64 ServerManager::getNewMaxIndex()
{
    const auto& items = state().serverConfig.items;
    if (items.isEmpty())
        return 0;
    qint64 highest = items.first()->index;
    for (const auto& group : items)
        highest = std::max(highest, group->index);
    return highest + 1;
}

bool ServerManager::hasGroupByRemark(const QString& remark)
{
    for (const auto& group : state().serverConfig.items)
        if (group->remark == remark)
            return true;
    return false;
}

bool ServerManager::hasGroupByUrlOrPath(const QString& urlOrPath)
{
    return getGroupByUrlOrPath(urlOrPath) != nullptr;
}

ServerConfigGroupItemPtr ServerManager::getGroupByUrlOrPath(const QString& urlOrPath)
{
    if (urlOrPath.isEmpty())
        return nullptr;
    for (const auto& group : state().serverConfig.items)
        if (group->urlOrPath == urlOrPath)
            return group;
    return nullptr;
}

bool OrderedIdSet::insert(const QString& id)
{
    if (ids_.contains(id))
        return false;
    ids_.append(id);
    return true;
}

bool OrderedIdSet::remove(const QString& id)
{
    return ids_.removeOne(id);
}
