/*
 * Translates between a diversion group and its entry in the selection list of ServerManager.
 * Reading resolves the stored ids to a live server and a label at each call, so an entry may
 * outlive the profile or server it names. Writing edits the list in place and marks the servers
 * changed; groups without an id are ignored there. DNS servers live inside the same entry, so an
 * outbound has to be chosen before they can be.
 */
#include "stores/diversion_rules_selection.h"

#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "stores/server_manager.h"

namespace {

bool isFinalGroup(const DiversionRulesGroup& group)
{
    return group.groupid == QLatin1String("final");
}

}  // namespace

// Returns the stored object, not a copy, so what setRuleSelected writes through it lands in the
// selection list. Null when the group has no choice.
DiversionGroupSettingPtr DiversionRulesSelection::settingOf(const DiversionRulesGroup& group)
{
    for (const DiversionGroupSettingPtr& s : ServerManager::getUse().diversion_group)
        if (s->diversion_groupid == group.groupid && (isFinalGroup(group) || s->diversion_name == group.name))
            return s;
    return nullptr;
}

DiversionRuleSelection DiversionRulesSelection::getSelected(const DiversionRulesGroup& group)
{
    const auto texts = LocaleSettings::instance().translations();
    // The shared fallback for a missing entry and for one that no longer resolves. It carries no
    // DNS servers, even if the entry has some.
    const auto nothing = [&]() -> DiversionRuleSelection {
        if (isFinalGroup(group))
            return {ServerManager::getByCurrentSelected(), texts->outboundRuleMode.currentSelected(), {}};
        return {ServerManager::getNone(), QString(), {}};
    };
    const DiversionGroupSettingPtr s = settingOf(group);
    if (!s)
        return nothing();
    const QString& id = s->server_groupid;
    if (id == QLatin1String("currentSelected"))
        return {ServerManager::getByCurrentSelected(), texts->outboundRuleMode.currentSelected(),
                s->dns_servers};
    if (id == QLatin1String("urltest"))
        return {ServerManager::getUrltest(s->server_name),
                s->server_name == QLatin1String("urltest_out") ? texts->outboundRuleMode.urltest()
                                                               : s->server_name,
                s->dns_servers};
    if (id == QLatin1String("direct"))
        return {ServerManager::getDirect(), texts->outboundRuleMode.direct(), s->dns_servers};
    // The stored DNS servers are left out of the answer for a blocked group, though the entry
    // keeps them.
    if (id == QLatin1String("block"))
        return {ServerManager::getBlock(), texts->outboundRuleMode.block(), {}};
    // Ids that name no pseudo-server are looked up among the enabled profiles. The first one with
    // the id settles it: if it lacks the server, the search ends and the fallback applies.
    for (const ServerConfigGroupItemPtr& profile : ServerManager::getConfig().items) {
        if (!profile->enable || profile->groupid != id)
            continue;
        for (const ProxyConfigPtr& server : std::as_const(profile->servers))
            if (server->tag() == s->server_name)
                return {server, QString(), s->dns_servers};
        break;
    }
    return nothing();
}

void DiversionRulesSelection::setRuleSelected(const DiversionRulesGroup& group, const ProxyConfig& picked,
                                              bool deleteIfSelectNone)
{
    if (group.groupid.isEmpty())
        return;
    auto& settings = ServerManager::getUse().diversion_group;
    const DiversionGroupSettingPtr s = settingOf(group);
    if (!s) {
        auto added = std::make_shared<DiversionGroupSetting>();
        added->diversion_groupid = group.groupid;
        added->diversion_name = group.name;
        added->server_groupid = picked.groupid();
        added->server_name = picked.tag();
        settings.append(added);
    } else if ((s->server_groupid == picked.groupid() && s->server_name == picked.tag()) ||
               (picked.groupid().isEmpty() && deleteIfSelectNone)) {
        // The whole entry goes, DNS servers included, so choosing an outbound again later starts
        // without them. `s` is a shared pointer of its own and stays valid through the removal.
        settings.removeOne(s);
    } else {
        s->server_groupid = picked.groupid();
        s->server_name = picked.tag();
    }
    ServerManager::setDirty(true);
}

// Needs an existing choice: without one the servers are dropped and nothing is marked changed. The
// given list replaces the old one, so an empty list clears it.
void DiversionRulesSelection::setDnsSelected(const DiversionRulesGroup& group, const QStringList& dnsServers)
{
    if (group.groupid.isEmpty())
        return;
    for (const DiversionGroupSettingPtr& s : ServerManager::getUse().diversion_group) {
        if (s->diversion_groupid == group.groupid && s->diversion_name == group.name) {
            s->dns_servers = dnsServers;
            ServerManager::setDirty(true);
            return;
        }
    }
}
