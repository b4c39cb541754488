// Profile edits: removal with everything that points to the profile, the enable switch, merging local
// profiles, reordering, and a new link or remark.
#include "stores/server_manager.h"
#include "stores/server_manager_state.h"

#include <QHash>
#include <QTimer>
#include <algorithm>

namespace {

constexpr int kRemovedEventDelayMs = 10;

bool choiceNamesGroup(const DiversionGroupSettingPtr& choice, const QString& groupId)
{
    return choice->diversion_groupid == groupId || choice->server_groupid == groupId;
}

// `tag` itself when no server of the target has it, else the first free "tag-1", "tag-2", ...
QString freeMergeTag(QSet<QString>& used, const QString& tag)
{
    QString candidate = tag;
    for (qint64 n = 1; used.contains(candidate); ++n)
        candidate = tag + QLatin1Char('-') + QString::number(n);
    used.insert(candidate);
    return candidate;
}

}  // namespace

QCoro::Task<bool> ServerManager::removeGroup(QString groupId, bool save)
{
    // An unknown id changes nothing: choices and a diversion set left behind under it are not this
    // call's to clear.
    if (groupId.isEmpty() || groupId == QLatin1String(ServerConfig::kCustomGroupId) ||
        !state().storedGroup(groupId))
        co_return false;
    State& s = state();
    s.use.diversion_group.removeIf(
        [&](const DiversionGroupSettingPtr& c) { return choiceNamesGroup(c, groupId); });

    const bool diversionRemoved = s.diversionGroupConfig.removeGroup(groupId);
    if (diversionRemoved && save)
        co_await saveDiversionGroupConfig();

    State& now = state();
    const bool wasEnabled = now.serverConfig.isEnable(groupId);
    QSet<QString> removedTags;
    if (!now.serverConfig.removeGroup(groupId, removedTags))
        co_return false;

    now.updatedConfigs.removeIf([&](const ServerConfigGroupItemPtr& g) { return g->groupid == groupId; });
    if (now.remoteReloading.remove(groupId))
        now.removedWhileReloading.insert(groupId);
    now.remoteTrafficReloading.remove(groupId);
    // The table is keyed by tag alone: an entry of another profile under the same tag is not this one's.
    now.testingOutboundServerLatency.removeIf(
        [&](const auto& it) { return removedTags.contains(it.key()) && it.value().groupid == groupId; });

    ServerUse& use = now.use;
    use.fav.removeIf([&](const ProxyConfigPtr& server) { return server->groupid() == groupId; });
    use.recent.removeIf([&](const ProxyConfigPtr& server) { return server->groupid() == groupId; });
    use.diversion_group.removeIf(
        [&](const DiversionGroupSettingPtr& c) { return choiceNamesGroup(c, groupId); });
    if (now.serverConfig.items.isEmpty()) {
        use.fav.clear();
        use.recent.clear();
        use.diversion_group.clear();
    }

    if (save) {
        co_await saveServerConfig();
        co_await saveUse();
    }
    QTimer::singleShot(kRemovedEventDelayMs, state().delayContext.get(),
                       [groupId, wasEnabled, diversionRemoved] {
                           state().removeConfigs.fire(groupId, wasEnabled, diversionRemoved);
                       });
    co_return true;
}

QCoro::Task<bool> ServerManager::enableGroup(QString groupId, bool enable)
{
    const ServerConfigGroupItemPtr group = getByGroupId(groupId);
    if (!group)
        co_return false;
    group->enable = enable;
    if (!enable) {
        group->groupTestQueue.clear();
        group->serverTestQueue.clear();
    }
    co_await state().enableConfigs.fire(groupId, enable);
    co_return true;
}

QCoro::Task<bool> ServerManager::mergeGroup(QStringList groupIds, QString targetGroupId)
{
    // Only a stored local profile takes servers: a pseudo-group is rebuilt on every lookup and a remote
    // profile replaces its servers at its next download, so merged servers would be lost either way.
    const ServerConfigGroupItemPtr target = state().storedGroup(targetGroupId);
    if (!target || target->isRemote())
        co_return false;
    bool anyEnabled = target->enable;

    QList<ServerConfigGroupItemPtr> sources;
    for (const QString& id : groupIds) {
        const ServerConfigGroupItemPtr source = state().storedGroup(id);
        // A repeated id would move the same records twice.
        if (!source || source->isRemote() || source == target || sources.contains(source))
            continue;
        sources.append(source);
    }

    QSet<QString> used;
    for (const auto& server : std::as_const(target->servers))
        used.insert(server->tag());
    // (source id, old tag) -> new tag, for the favourites.
    QHash<QString, QString> retagged;
    for (const auto& source : sources) {
        if (source->enable)
            anyEnabled = true;
        for (const auto& server : std::as_const(source->servers)) {
            const QString oldTag = server->tag();
            const QString newTag = freeMergeTag(used, oldTag);
            if (newTag != oldTag)
                retagged.insert(source->groupid + QChar(0) + oldTag, newTag);
            server->setTag(newTag);
            server->setGroupid(target->groupid);
            server->setIndex(target->servers.size());
            target->servers.append(server);
        }
    }

    for (const auto& fav : state().use.fav) {
        for (const auto& source : sources) {
            if (fav->groupid() != source->groupid)
                continue;
            const auto it = retagged.constFind(source->groupid + QChar(0) + fav->tag());
            if (it != retagged.cend())
                fav->setTag(*it);
            fav->setGroupid(target->groupid);
            break;
        }
    }

    for (const auto& source : sources)
        co_await removeGroup(source->groupid, false);
    co_await saveServerConfig();
    co_await saveUse();
    co_await saveDiversionGroupConfig();
    co_return anyEnabled;
}

QCoro::Task<> ServerManager::reorderGroup(QStringList groupIds)
{
    auto& items = state().serverConfig.items;
    qint64 number = 1;
    for (const QString& id : groupIds) {
        if (const ServerConfigGroupItemPtr group = state().storedGroup(id))
            group->index = number++;
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const ServerConfigGroupItemPtr& a, const ServerConfigGroupItemPtr& b) {
                         return a->index < b->index;
                     });
    co_await saveServerConfig();
    co_await reorderDiversionGroup(std::move(groupIds));
}

QCoro::Task<> ServerManager::reorderDiversionGroup(QStringList groupIds)
{
    auto& items = state().diversionGroupConfig.items;
    QList<ServerDiversionGroupItemPtr> ordered;
    for (const QString& id : groupIds) {
        for (const auto& item : items) {
            // A repeated id must not take a set twice and so push another one out.
            if (item->groupid == id) {
                if (!ordered.contains(item))
                    ordered.append(item);
                break;
            }
        }
    }
    if (ordered.size() != items.size())
        co_return;
    items = std::move(ordered);
    co_await saveDiversionGroupConfig();
}

void ServerManager::modifyUrl(const QString& groupId, const QString& urlOrPath)
{
    if (const ServerConfigGroupItemPtr group = getByGroupId(groupId))
        group->urlOrPath = urlOrPath;
}

void ServerManager::modifyRemark(const QString& groupId, const QString& remark)
{
    if (const ServerConfigGroupItemPtr group = getByGroupId(groupId))
        group->remark = remark;
    if (const ServerDiversionGroupItemPtr diversion = getDiversionGroupByGroupId(groupId))
        diversion->remark = remark;
}
