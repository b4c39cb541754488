#include "ui/group_expansion.h"

#include <map>

namespace {

// A map keeps each list's record in place while others are added: pages hold on to theirs.
std::map<QString, GroupExpansion>& expansions()
{
    static std::map<QString, GroupExpansion> lists;
    return lists;
}

}  // namespace

GroupExpansion& GroupExpansion::of(const QString& list)
{
    return expansions()[list];
}

void GroupExpansion::resetForTest()
{
    for (auto& [list, expansion] : expansions())
        expansion.open_.clear();
}

void GroupExpansion::toggle(const QString& groupId)
{
    if (!open_.remove(groupId))
        open_.insert(groupId);
}

void GroupExpansion::toggleAll(const QStringList& groupIds)
{
    if (!open_.isEmpty()) {
        open_.clear();
        return;
    }
    for (const QString& id : groupIds)
        open_.insert(id);
}
