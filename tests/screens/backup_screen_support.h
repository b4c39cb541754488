#pragma once

// What the backup screens' tests share: the profiles the store holds and a way to add one.
#include <QStringList>
#include <memory>

#include "stores/server_manager.h"
#include "support/wait.h"

namespace backup_test {

// The profile ids, without the store's own group that is always there.
inline QStringList groupIds()
{
    QStringList ids;
    for (const auto& group : ServerManager::getConfig().items)
        if (group->groupid != QLatin1String("custom"))
            ids << group->groupid;
    return ids;
}

// An empty profile named `id`, saved.
inline void addProfile(const QString& id)
{
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->groupid = id;
    group->remark = id;
    group->index = ServerManager::getNewMaxIndex();
    ServerManager::getConfig().items.append(group);
    test::run(ServerManager::saveServerConfig());
}

}  // namespace backup_test
