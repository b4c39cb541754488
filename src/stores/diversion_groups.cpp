// The built-in diversion groups, their lookup and the order in which the user's choices become rules.

#include "stores/server_manager.h"
#include "stores/server_manager_state.h"

#include <algorithm>

namespace {

const QString kFinal = QStringLiteral("final");
const QString kGeosite = QStringLiteral("geosite");
const QString kGeoip = QStringLiteral("geoip");
const QString kAcl = QStringLiteral("acl");
const QString kCustom = QStringLiteral("custom");
const QString kUrltest = QStringLiteral("urltest");
const QString kUrltestOut = QStringLiteral("urltest_out");

// The item carries nothing but its id, is made anew on each call and is not added to the store, so
// a change to it does not last. getDiversionGroups fills in the rule group of a built-in id from
// the choice itself.
ServerDiversionGroupItemPtr newBuiltInItem(const QString& id)
{
    auto item = std::make_shared<ServerDiversionGroupItem>();
    item->groupid = id;
    return item;
}

// The result points into `group.urltests`, so it holds only while that list is left unchanged.
// Null when no remark matches.
const ProxyUrltest* findUrltest(const ServerConfigGroupItem& group, const QString& remark)
{
    for (const auto& urltest : group.urltests)
        if (urltest.remark == remark)
            return &urltest;
    return nullptr;
}

DiversionRulesGroupPtr findRuleGroup(const ServerDiversionGroupItem& item, const QString& name)
{
    for (const auto& group : item.groups)
        if (group->name == name)
            return group;
    return nullptr;
}

ServerDiversionGroupItemPtr findStoredItem(const QString& id)
{
    for (const auto& item : ServerManager::getDiversionGroupConfig().items)
        if (item->groupid == id)
            return item;
    return nullptr;
}

// The sort is stable: choices at the same position keep the order they were stored in.
void sortChoices(QList<DiversionGroupSettingPtr>& choices)
{
    std::stable_sort(choices.begin(), choices.end(),
                     [](const DiversionGroupSettingPtr& a, const DiversionGroupSettingPtr& b) {
                         return ServerManager::sortCompare(*a, *b) < 0;
                     });
}

}  // namespace

QString ServerManager::getCustomGroupId()
{
    return kCustom;
}

// The lookup also adds: when the list has no custom profile, one is created at its front, so the
// next call finds the same object and callers need no null check.
ServerConfigGroupItemPtr ServerManager::getCustomGroup()
{
    auto& items = state().serverConfig.items;
    for (const auto& group : items)
        if (group->groupid == kCustom)
            return group;
    auto custom = ServerConfig::newCustomGroup();
    custom->index = 0;
    custom->keepDiversionRules = false;
    custom->enableDiversionRules = true;
    items.insert(0, custom);
    return custom;
}

// Sorting and renumbering happen in the stored item itself. Groups with the indices 2, 5, 5 come
// out as 0, 1, 2, the two fives in their former order, so afterwards an index equals the group's
// place in the list. A newly made item is returned before that step.
ServerDiversionGroupItemPtr ServerManager::getDiversionCustomGroup()
{
    auto& items = state().diversionGroupConfig.items;
    ServerDiversionGroupItemPtr custom;
    for (const auto& item : items) {
        if (item->groupid == kCustom) {
            custom = item;
            break;
        }
    }
    if (!custom) {
        custom = DiversionGroupConfig::newCustomItem();
        items.insert(0, custom);
        return custom;
    }
    std::stable_sort(
        custom->groups.begin(), custom->groups.end(),
        [](const DiversionRulesGroupPtr& a, const DiversionRulesGroupPtr& b) { return a->index < b->index; });
    for (qsizetype i = 0; i < custom->groups.size(); ++i)
        custom->groups[i]->index = i;
    return custom;
}

ServerDiversionGroupItemPtr ServerManager::getAclGroup()
{
    return newBuiltInItem(kAcl);
}

ServerDiversionGroupItemPtr ServerManager::getGeoIpGroup()
{
    return newBuiltInItem(kGeoip);
}

ServerDiversionGroupItemPtr ServerManager::getGeoSiteGroup()
{
    return newBuiltInItem(kGeosite);
}

ServerDiversionGroupItemPtr ServerManager::getFinalGroup()
{
    return newBuiltInItem(kFinal);
}

// The four built-in ids are answered before the store is searched. Other ids, "custom" included,
// must have a stored item; without one the result is null.
ServerDiversionGroupItemPtr ServerManager::getDiversionGroupByGroupId(const QString& id)
{
    if (id == kFinal)
        return getFinalGroup();
    if (id == kGeosite)
        return getGeoSiteGroup();
    if (id == kGeoip)
        return getGeoIpGroup();
    if (id == kAcl)
        return getAclGroup();
    return findStoredItem(id);
}

// A negative result puts `a` first. The rule position only breaks ties between equal group
// positions: (1, 9) against (2, 0) gives 1 - 2 = -1, and (2, 4) against (2, 1) gives 4 - 1 = 3.
qint64 ServerManager::sortCompare(const DiversionGroupSetting& a, const DiversionGroupSetting& b)
{
    if (a.groupIndex != b.groupIndex)
        return a.groupIndex - b.groupIndex;
    return a.ruleIndex - b.ruleIndex;
}

// Splits the choices by diversion group id and joins the parts again as custom, profiles, geosite,
// geoip, acl, final. The positions used for sorting are written into the choice objects shared
// with the selection store, so the call changes those as well.
QList<DiversionGroupSettingPtr> ServerManager::diversionGroupSorted()
{
    const ServerConfigGroupItemPtr customProfile = getCustomGroup();
    QList<DiversionGroupSettingPtr> finals, geosites, geoips, acls, customs, profiles;
    for (const auto& choice : state().use.diversion_group) {
        if (choice->server_groupid == kUrltest) {
            // A url test with neither tags nor patterns drops out here. A name findUrltest does
            // not know is let through, and getDiversionGroups decides about it.
            const ProxyUrltest* urltest = findUrltest(*customProfile, choice->server_name);
            if (urltest && urltest->tags.isEmpty() && urltest->regexs.isEmpty())
                continue;
        }
        const QString& id = choice->diversion_groupid;
        if (id == kFinal)
            finals.append(choice);
        else if (id == kGeosite)
            geosites.append(choice);
        else if (id == kGeoip)
            geoips.append(choice);
        else if (id == kAcl)
            acls.append(choice);
        else if (id == kCustom)
            customs.append(choice);
        else
            profiles.append(choice);
    }

    // This call renumbers the groups, so it has to come before their indices are copied. A choice
    // whose group is gone stays in the list and is skipped later, when getDiversionGroups finds no
    // rules for it.
    const ServerDiversionGroupItemPtr customItem = getDiversionCustomGroup();
    for (const auto& group : customItem->groups) {
        for (const auto& choice : customs) {
            if (choice->diversion_name == group->name) {
                choice->groupIndex = group->index;
                choice->ruleIndex = group->index;
                break;
            }
        }
    }
    sortChoices(customs);

    QList<DiversionGroupSettingPtr> keptProfiles;
    for (const auto& choice : profiles) {
        // The profile owning the rules and the group of the outbound must both resolve, and the
        // rule group must still exist. Otherwise the choice is left out of the result but stays in
        // the selection store.
        const auto profile = getByGroupId(choice->diversion_groupid);
        if (!profile || !getByGroupId(choice->server_groupid))
            continue;
        const auto item = findStoredItem(choice->diversion_groupid);
        const auto rules = item ? findRuleGroup(*item, choice->diversion_name) : nullptr;
        if (!rules)
            continue;
        // Profile order outranks rule order: rule 7 of the profile at 1 comes before rule 0 of the
        // profile at 2.
        choice->groupIndex = profile->index;
        choice->ruleIndex = rules->index;
        keptProfiles.append(choice);
    }
    sortChoices(keptProfiles);

    QList<DiversionGroupSettingPtr> result = customs + keptProfiles;
    const ServerUse& use = state().use;
    // The picked codes set the order, not the stored choices: picks b, a with choices stored as a,
    // b append b and then a. A code without a choice adds nothing.
    auto takePicked = [&](const QStringList& codes, const QList<DiversionGroupSettingPtr>& bucket) {
        for (const QString& code : codes) {
            for (const auto& choice : bucket) {
                if (choice->diversion_name == code) {
                    result.append(choice);
                    break;
                }
            }
        }
    };
    takePicked(use.geosite, geosites);
    takePicked(use.geoip, geoips);
    takePicked(use.acl, acls);
    result += finals;
    return result;
}

// Resolves each sorted choice to its rules, its outbound and its DNS servers. A choice that cannot
// be resolved is skipped silently, so the result may be shorter than the selection or empty.
QList<DiversionGroupRule> ServerManager::getDiversionGroups()
{
    QSet<QString> seen;
    QList<DiversionGroupRule> result;
    const ServerConfigGroupItemPtr customProfile = getCustomGroup();
    const QList<DiversionGroupSettingPtr> choices = diversionGroupSorted();
    const ServerUse& use = state().use;
    for (const auto& choice : choices) {
        const QString& id = choice->diversion_groupid;
        // "custom" is not among these ids, so its choices go through the profile check too and
        // vanish while that profile is disabled.
        const bool builtIn = id == kFinal || id == kUrltest || id == kGeosite || id == kGeoip || id == kAcl;
        if (!builtIn) {
            const auto profile = getByGroupId(id);
            if (!profile || !profile->enable)
                continue;
        }
        // The first choice for a group wins. The key is recorded before rules and outbound are
        // resolved, so a choice that fails there still shuts out later ones with the same key.
        const QString key = id + choice->diversion_name;
        if (seen.contains(key))
            continue;
        seen.insert(key);

        const auto item = getDiversionGroupByGroupId(id);
        if (!item)
            continue;

        DiversionRulesGroupPtr rules;
        if (id == kFinal || id == kGeosite || id == kGeoip || id == kAcl) {
            if (id != kFinal) {
                const QStringList& picks =
                    id == kGeosite ? use.geosite : (id == kGeoip ? use.geoip : use.acl);
                if (!picks.contains(choice->diversion_name))
                    continue;
            }
            // Built-in groups have no stored rules to look up; the id and the choice's name are
            // all that is filled in.
            rules = std::make_shared<DiversionRulesGroup>();
            rules->groupid = id;
            rules->name = choice->diversion_name;
        } else {
            rules = findRuleGroup(*item, choice->diversion_name);
            if (!rules)
                continue;
        }

        ProxyConfigPtr outbound;
        if (choice->server_groupid == kUrltest) {
            if (choice->server_name == kUrltestOut) {
                outbound = getUrltest();
            } else {
                // Named url tests may have been deleted since they were chosen; the rule then goes
                // too. "urltest_out" needs no such lookup.
                if (!findUrltest(*customProfile, choice->server_name))
                    continue;
                outbound = getUrltest(choice->server_name);
            }
        } else {
            const auto group = getByGroupId(choice->server_groupid);
            outbound = group ? group->getByTag(choice->server_name) : nullptr;
            if (!outbound)
                continue;
        }
        result.append(DiversionGroupRule{rules, outbound, choice->dns_servers});
    }
    return result;
}
