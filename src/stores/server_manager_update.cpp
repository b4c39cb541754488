// Subscription updates: remote profiles downloaded again on their interval or on request, and the
// traffic refresh that asks only for the response headers.
#include "stores/profile_converter_hook.h"
#include "stores/server_manager.h"
#include "stores/server_manager_state.h"

#include "foundation/app_flags.h"
#include "foundation/clock.h"
#include "foundation/http_utils.h"
#include "foundation/log.h"
#include "i18n/locale_settings.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>

namespace {

// Traffic listeners are called from the event loop, never from inside `reloadTraffic`.
constexpr int kTrafficEventDelayMs = 10;
constexpr int kLatencyAfterUpdateDelayMs = 500;

// The stored "updateTime" as a moment, read as wall time in the zone `now` is in; none when it is no
// date-time.
std::optional<QDateTime> parseUpdateTime(const QString& text, int offsetSeconds)
{
    // Six fraction digits are written when the microseconds are not zero; milliseconds are enough here.
    const QString head = text.left(23);
    // The pattern is exactly 23 characters long, which is why the text is cut there: a time of
    // 08:30:00.123456 is read as 08:30:00.123. Text without a fraction fails here and is tried
    // again below.
    QDateTime parsed = QDateTime::fromString(head, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!parsed.isValid())
        return std::nullopt;
    // The date and time are kept and only labelled with the offset, not converted: a stored 10:00
    // with an offset of 7200 seconds is the moment 08:00 UTC.
    return QDateTime(parsed.date(), parsed.time(), Qt::OffsetFromUTC, offsetSeconds);
}

// Only remote groups with an interval can be due. A stored time that cannot be read counts as due,
// so such a group is downloaded instead of being skipped forever.
bool isDueForUpdate(const ServerConfigGroupItem& group, const LocalTime& now)
{
    if (!group.isRemote() || !group.updateDuration)
        return false;
    const std::optional<QDateTime> last = parseUpdateTime(group.updateTime, now.offsetSeconds);
    if (!last)
        return true;
    const qint64 elapsedMs = now.msecSinceEpoch() - last->toMSecsSinceEpoch();
    // Rounds down on both sides of zero: 1999 ms is 1 second, -1 ms is -1 and -1500 ms is -2.
    // Plain division would turn -1 ms into 0, and an interval of zero would then be due before its
    // stored time.
    const qint64 elapsedSeconds = elapsedMs >= 0 ? elapsedMs / 1000 : -((-elapsedMs + 999) / 1000);
    return elapsedSeconds >= group.updateDuration->count();
}

std::shared_ptr<const Translations> updateTexts()
{
    return LocaleSettings::instance().translations();
}

void startLatencyTests(const QStringList& groupIds)
{
    for (const QString& id : groupIds)
        ServerManager::testOutboundLatencyForGroup(id);
}

}  // namespace

// Builds the request that downloads a stored profile again under its own id. A setting not copied
// here would reach `addRemoteConfig` with its `ProfileAddOptions` default instead of the value the
// profile holds, so a new per-profile option needs a line here too.
ProfileAddOptions ServerManager::reloadOptionsOf(const ServerConfigGroupItem& group)
{
    ProfileAddOptions options;
    options.groupid = group.groupid;
    options.remark = group.remark;
    options.source = group.urlOrPath;
    options.type = group.type;
    options.userAgentAppend = group.userAgentAppend;
    options.userAgentCompatibles = group.userAgentCompatibles;
    options.xhwid = group.xhwid;
    options.proxyFilter = group.proxyFilter;
    options.proxyFilterRemove = group.proxyFilterRemove;
    options.keepDiversionRules = group.keepDiversionRules;
    options.enableDiversionRules = group.enableDiversionRules;
    options.reloadAfterProfileUpdate = group.reloadAfterProfileUpdate;
    options.testLatencyAfterProfileUpdate = group.testLatencyAfterProfileUpdate;
    options.testLatencyAutoRemove = group.testLatencyAutoRemove;
    options.proxyStrategy = group.proxyStrategy;
    options.website = group.site;
    if (group.isp) {
        options.ispId = group.isp->id;
        options.ispUser = group.isp->user;
    }
    options.decryptPassword = group.decryptPassword;
    return options;
}

const QList<ServerConfigGroupItemPtr>& ServerManager::updatedConfigs()
{
    return state().updatedConfigs;
}

bool ServerManager::isReloading(const QString& groupId)
{
    return state().remoteReloading.contains(groupId);
}

bool ServerManager::isReloadingTraffic(const QString& groupId)
{
    return state().remoteTrafficReloading.contains(groupId);
}

// Keeps one entry per id, the latest, at the end of the list. Entries are matched by id and not by
// pointer because `updateSubscription` records items of a cloned config.
void ServerManager::recordUpdated(const ServerConfigGroupItemPtr& group)
{
    auto& list = state().updatedConfigs;
    list.removeIf([&](const ServerConfigGroupItemPtr& item) { return item->groupid == group->groupid; });
    list.append(group);
}

// Announces the recorded groups in one event, and only when no download, traffic refresh or
// latency test is pending. Callers must take their own id out of the reloading set first, or their
// call sends nothing; groups held back stay listed for a later call.
QCoro::Task<> ServerManager::flushUpdatedConfigs()
{
    State& s = state();
    if (s.updatedConfigs.isEmpty() || !s.remoteReloading.isEmpty() || !s.remoteTrafficReloading.isEmpty() ||
        hasTestOutboundServer())
        co_return;
    // Taken out before the listeners run: a group recorded while they run waits for the next flush
    // instead of being cleared unannounced.
    const GroupList delivered = std::exchange(s.updatedConfigs, {});
    co_await s.updateConfigs.fire(delivered);
}

// A failed download is logged and leaves both the flags and the list untouched. On success an
// enabled group sets `profileUpdated`, and `serverDirty` as well if the profile asks for it; a
// disabled group is only recorded.
void ServerManager::afterReloaded(const ServerConfigGroupItemPtr& group,
                                  const std::optional<ReturnResultError>& error, const QString& operation)
{
    if (error) {
        Log::w(operation + QStringLiteral(" err ") + HttpUtils::urlForLog(group->urlOrPath) +
               QLatin1Char(' ') + error->message);
        return;
    }
    if (group->enable) {
        AppFlags::profileUpdated = true;
        if (group->reloadAfterProfileUpdate)
            AppFlags::serverDirty = true;
    }
    recordUpdated(group);
}

QCoro::Task<> ServerManager::updateSubscription()
{
    // The flag stays set until the flush at the end has finished, so a listener that calls this
    // method again returns at once.
    if (state().subscriptionUpdating)
        co_return;
    state().subscriptionUpdating = true;

    const LocalTime now = Clock::now();
    // The loop suspends during each download, and profiles may be added or removed meanwhile;
    // iterating over a copy keeps the iteration valid.
    const ServerConfig copy = state().serverConfig.clone();
    QStringList latencyGroups;
    for (const auto& group : copy.items) {
        // Ids already marked by `reload` or `reloadAll` are left to those calls.
        if (!isDueForUpdate(*group, now) || state().remoteReloading.contains(group->groupid))
            continue;
        const QString id = group->groupid;
        state().remoteReloading.insert(id);
        ProfileAddOptions options = reloadOptionsOf(*group);
        const std::optional<ReturnResultError> error = co_await addRemoteConfig(std::move(options));
        // Must come before the flush below, which sends nothing while an id is still marked.
        state().remoteReloading.remove(id);
        if (error) {
            Log::w(QStringLiteral("ServerManager.updateSubscription err ") +
                   HttpUtils::urlForLog(group->urlOrPath) + QLatin1Char(' ') + error->message);
            continue;
        }
        recordUpdated(group);
        if (group->reloadAfterProfileUpdate && group->testLatencyAfterProfileUpdate)
            latencyGroups.append(id);
    }
    co_await flushUpdatedConfigs();
    state().subscriptionUpdating = false;

    if (!latencyGroups.isEmpty()) {
        // Scheduled after the flush, because `flushUpdatedConfigs` holds the event back while
        // `hasTestOutboundServer` is true. Destroying `delayContext` cancels the pending call.
        QTimer::singleShot(kLatencyAfterUpdateDelayMs, state().delayContext.get(),
                           [latencyGroups] { startLatencyTests(latencyGroups); });
    }
}

// Takes the id by value, since a reference could dangle once the coroutine suspends. The error is
// both logged and handed back to the caller.
QCoro::Task<std::optional<ReturnResultError>> ServerManager::reload(QString groupId)
{
    if (state().remoteReloading.contains(groupId))
        co_return makeError(QStringLiteral("reloading"));
    const ServerConfigGroupItemPtr group = getByGroupId(groupId);
    if (!group || !group->isRemote())
        co_return makeError(updateTexts()->meta.urlInvalid());

    // Nothing suspends between the check above and this insert, so two calls for one id cannot
    // both start a download.
    state().remoteReloading.insert(groupId);
    ProfileAddOptions options = reloadOptionsOf(*group);
    const std::optional<ReturnResultError> error = co_await addRemoteConfig(std::move(options));
    state().remoteReloading.remove(groupId);
    afterReloaded(group, error, QStringLiteral("ServerManager.reload"));
    co_await flushUpdatedConfigs();
    co_return error;
}

QCoro::Task<> ServerManager::reloadAll()
{
    // Marks every remote profile before the first download, so `isReloading` is true for the
    // waiting ones as well and `updateSubscription` passes them over. The live list can be
    // iterated here because nothing suspends in this loop.
    for (const auto& group : state().serverConfig.items)
        if (group->isRemote())
            state().remoteReloading.insert(group->groupid);

    // The set doubles as the work queue and is read afresh on each pass, since it can change
    // during a download.
    while (!state().remoteReloading.isEmpty()) {
        const QString id = state().remoteReloading.first();
        const ServerConfigGroupItemPtr group = getByGroupId(id);
        if (!group || !group->isRemote()) {
            // A profile may be gone by its turn. Its id has to leave the set, or `first` would
            // return it again and the loop would not end.
            state().remoteReloading.remove(id);
            continue;
        }
        ProfileAddOptions options = reloadOptionsOf(*group);
        const std::optional<ReturnResultError> error = co_await addRemoteConfig(std::move(options));
        state().remoteReloading.remove(id);
        afterReloaded(group, error, QStringLiteral("ServerManager.reloadAll"));
    }
    co_await flushUpdatedConfigs();
}

// Asks for the response headers only and stores the traffic found in them. An unknown or local
// group fails before either event is scheduled; past that point each outcome schedules both the
// start and the end event.
QCoro::Task<ReturnResult<SubscriptionTraffic>> ServerManager::reloadTraffic(QString groupId)
{
    using Result = ReturnResult<SubscriptionTraffic>;
    const ServerConfigGroupItemPtr group = getByGroupId(groupId);
    if (!group || !group->isRemote())
        co_return Result::failure(updateTexts()->meta.urlInvalid());

    state().remoteTrafficReloading.insert(groupId);
    QTimer::singleShot(kTrafficEventDelayMs, state().delayContext.get(),
                       [groupId] { state().trafficReloadStart.fire(groupId); });

    const QList<std::optional<int>> ports =
        co_await ProfileConverterHook::portsBySetting(group->proxyStrategy);
    const QUrl url(group->urlOrPath);
    ReturnResult<HttpHeadResponse> reply;
    // Ports are tried in order until a reply comes without an error, even if its status is not
    // 200. If all fail, the error of the last one is returned.
    for (const std::optional<int>& port : ports) {
        reply = co_await HttpUtils::httpHeadRequest(url, port);
        if (!reply.error)
            break;
    }
    state().remoteTrafficReloading.remove(groupId);

    Result result;
    if (reply.error) {
        result.error = reply.error;
    } else if (reply.data && reply.data->statusCode == 200) {
        const std::optional<HttpHeaders> headers = reply.data->headers;
        const std::shared_ptr<SubscriptionTraffic> traffic = ProfileConverterHook::getTraffic(headers);
        if (!traffic) {
            result = Result::failure(updateTexts()->meta.profileAddParseFailed());
        } else {
            // Only a parsed result replaces the stored traffic; after a failure the earlier
            // figures stay. The group is not recorded as updated, so this causes no
            // profiles-updated event.
            group->traffic = traffic;
            saveServerConfig();
            result = Result::success(*traffic);
        }
    } else {
        // Status 0 in the message means the reply carried no data.
        const int status = reply.data ? reply.data->statusCode : 0;
        result = Result::failure(QStringLiteral("http statusCode:") + QString::number(status));
    }
    QTimer::singleShot(kTrafficEventDelayMs, state().delayContext.get(),
                       [groupId] { state().trafficReloadEnd.fire(groupId); });
    co_return result;
}
