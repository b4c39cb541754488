// The user's diversion groups as route and DNS rules, with the region rule sets placed among them.

#include "core/config/builder_route.h"
#include "core/config/builder_route_internal.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"

#include <QHash>
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

using namespace SingboxConfigBuilder::RouteBuild;

namespace {

// Marker values of a target's groupid rather than ids of ordinary profiles: the first makes
// targetUsable translate the tag, the second makes the current outbound take the tag's place in
// the rules.
const QString kUrltestGroup = QStringLiteral("urltest");
const QString kCurrentSelectedGroup = QStringLiteral("currentSelected");

// A group's match keys in the order the rule carries them.
using KeyMap = std::vector<std::pair<QString, Json>>;

// Picks the DNS server that fits the way the traffic leaves, so names are resolved on the same
// side as they are connected. A tag other than block or direct counts as proxied.
QString dnsServerFor(const Context& ctx, const QString& outbound)
{
    if (outbound == kBlockOut)
        return kDnsBlock;
    if (outbound == kDirectOut)
        return kDnsDirect;
    return ctx.fakeip ? kDnsFakeip : kDnsProxy;
}

// "…][dns]", or "…][dns-fakeip]" for rules answered with fake addresses.
QString dnsNameTail(const QString& server)
{
    return server == kDnsFakeip ? QStringLiteral("][dns-fakeip]") : QStringLiteral("][dns]");
}

// Only the direct server gets the client subnet; for the proxied, fake and block servers the value
// is null.
Json clientSubnetFor(const Context& ctx, const QString& server)
{
    return server == kDnsDirect ? orNull(ctx.clientSubnet) : Json(nullptr);
}

// Fake addresses get a TTL of 1 so that clients ask again soon; other servers use the configured
// TTL or null.
Json rewriteTtlFor(const Context& ctx, const QString& server)
{
    return server == kDnsFakeip ? Json(1) : orNull(ctx.rewriteTtl);
}

// DNS rule of a built-in rule-set group; `label` is "geosite:" + code or "acl:" + code.
void appendBuiltInDnsRule(Context& ctx, const QString& tag, const QString& label, const QString& server,
                          bool blockOnlyCarriesCacheFlag)
{
    const SettingConfig& s = ctx.settings;
    // With DNS rules off or in novice mode, only blocking is still carried into DNS; other sets
    // add nothing and their names fall to the later DNS rules or the final server. The flag
    // decides whether the key "disable_cache" appears at all: geosite callers ask for it, acl
    // callers do not.
    if (s.novice || !s.dns.enable_rule) {
        if (server != kDnsBlock)
            return;
        Json rule{{"rule_set", QStringList{tag}}, {"server", kDnsBlock}};
        if (blockOnlyCarriesCacheFlag)
            rule["disable_cache"] = true;
        rule["name"] = kDnsBlock + "[" + label + "][dns]";
        ctx.dns.rules.push_back(std::move(rule));
        return;
    }
    // Only block answers bypass the cache. For label "geosite:cn" and a server that is not fakeip,
    // the name is the server tag followed by "[geosite:cn][dns]".
    ctx.dns.rules.push_back(Json{{"rule_set", QStringList{tag}},
                                 {"server", server},
                                 {"client_subnet", clientSubnetFor(ctx, server)},
                                 {"disable_cache", server == kDnsBlock},
                                 {"name", server + "[" + label + dnsNameTail(server)},
                                 {"rewrite_ttl", rewriteTtlFor(ctx, server)}});
}

// Drops the first entry equal to `text`, when there is one.
void removeFirst(QStringList& list, const QString& text)
{
    const qsizetype at = list.indexOf(text);
    if (at >= 0)
        list.removeAt(at);
}

// With "example.org" as the maker domain, "example.org" and "api.example.org" match but
// "myexample.org" does not, because of the leading dot. The emptiness check on the report host is
// needed: each string contains the empty string, so without it the domain lists would be wiped.
bool isMakerService(const Context& ctx, const QString& entry)
{
    return entry == ctx.makerDomain || entry.contains(QLatin1Char('.') + ctx.makerDomain) ||
           (!ctx.errorReportHost.isEmpty() && entry.contains(ctx.errorReportHost));
}

// The program's own processes and the maker's services must never be diverted by a profile's rules.
void protectOwnTraffic(const Context& ctx, DiversionRulesGroup& group)
{
    // Edits the caller's group in place, and both platforms' lists whatever the running system.
    // This can leave a group without a condition, so the caller tests for that afterwards.
    for (QStringList* names : {&group.process_name_windows, &group.process_name_linux}) {
        removeFirst(*names, PathUtils::appExeName());
        removeFirst(*names, PathUtils::serviceExeName());
    }
    removeFirst(group.process_path_windows, PathUtils::appExeName());
    removeFirst(group.process_path_linux, PathUtils::appExeName());
    for (QStringList* list : {&group.domain_suffix, &group.domain_keyword, &group.domain})
        list->removeIf([&](const QString& entry) { return isMakerService(ctx, entry); });
}

// Must cover each field that matchKeys reads. If a new match field is added there but not here, a
// group that uses only this field is dropped without a rule.
bool hasNoMatch(const DiversionRulesGroup& g)
{
    for (const QStringList* list :
         {&g.domain_suffix, &g.domain_keyword, &g.domain, &g.domain_regex, &g.ip_cidr, &g.network_type,
          &g.network, &g.wifi_ssid, &g.wifi_bssid, &g.port_range, &g.protocol, &g.rule_set,
          &g.rule_set_build_in, &g.package})
        if (!list->isEmpty())
            return false;
    return g.port.isEmpty() && g.processNamesHere().isEmpty() && g.processPathsHere().isEmpty() &&
           g.processDirsHere().isEmpty();
}

// One built-in entry ("geosite:cn") as the tag its rule names, or none when the code has no rule set.
std::optional<QString> builtInTag(Context& ctx, const QString& kind, const QString& code,
                                  const QString& groupName)
{
    const SettingConfigItemRuleSets& rs = ctx.settings.rule_sets;
    if (kind == QLatin1String("geosite")) {
        if (!rs.enable_geosite)
            return std::nullopt;
        // A found code is also recorded in the context's set, so the tag in the rule and the set
        // of codes in use stay in step. Each branch that returns a tag must do both.
        if (ctx.geositeCodes.contains(code)) {
            ctx.geositeSet.insert(code);
            return SingboxConfigBuilder::getGeoSiteTag(code);
        }
        // Example: "google-ads" loses its last 4 characters and becomes "google@ads", which is
        // used only when that code has a rule set.
        if (code.endsWith(QLatin1String("-ads"))) {
            const QString renamed = code.left(code.size() - 4) + QStringLiteral("@ads");
            if (ctx.geositeCodes.contains(renamed)) {
                ctx.geositeSet.insert(renamed);
                Log::w("build-in ruleset [geosite:" + code + "] not found for [" + groupName +
                       "], use [geosite:" + renamed + "] instead");
                return SingboxConfigBuilder::getGeoSiteTag(renamed);
            }
        }
        Log::w("build-in ruleset [geosite:" + code + "] not found for [" + groupName + "]");
        return std::nullopt;
    }
    // From here the kind is geoip or acl. Another kind, or a kind that is switched off, gives no
    // tag and no log line; only a missing code is logged.
    const bool geoip = kind == QLatin1String("geoip");
    if (!geoip && kind != QLatin1String("acl"))
        return std::nullopt;
    if (!(geoip ? rs.enable_geoip : rs.enable_acl))
        return std::nullopt;
    if ((geoip ? ctx.geoipCodes : ctx.aclCodes).contains(code)) {
        (geoip ? ctx.geoipSet : ctx.aclSet).insert(code);
        // Has the same form as getGeoIpTag, for example "geoip:cn", so that this rule and those
        // built elsewhere name the same set.
        return kind + ":" + code;
    }
    Log::w("build-in ruleset [" + kind + ":" + code + "] not found for [" + groupName + "]");
    return std::nullopt;
}

QStringList ruleSetTags(Context& ctx, const DiversionRulesGroup& group, const QSet<QString>& remoteTags)
{
    // usedRuleSets lives in the context and spans the groups: the first group to name a set keeps
    // it and later groups lose it. A later group with no other condition then ends up without a
    // rule.
    QStringList tags;
    for (const QString& tag : group.rule_set) {
        // A tag without a configured remote set is left out, as the core refuses a rule that names
        // an undefined rule set.
        if (!remoteTags.contains(tag) || ctx.usedRuleSets.contains(tag))
            continue;
        ctx.usedRuleSets.insert(tag);
        tags.append(tag);
    }
    for (const QString& entry : group.rule_set_build_in) {
        if (ctx.usedRuleSets.contains(entry))
            continue;
        // Marked before it is parsed, so a malformed or missing entry is not tried and logged
        // again for the next group.
        ctx.usedRuleSets.insert(entry);
        const QStringList parts = entry.split(QLatin1Char(':'));
        // Exactly one colon is expected: "geosite:cn" gives two parts, while "cn" or "a:b:c" is
        // ignored.
        if (parts.size() != 2)
            continue;
        if (auto tag = builtInTag(ctx, parts[0].trimmed(), parts[1].trimmed(), group.name))
            tags.append(*tag);
    }
    return tags;
}

KeyMap matchKeys(Context& ctx, const DiversionRulesGroup& g, const QSet<QString>& remoteTags)
{
    KeyMap keys;
    // Empty lists are left out, so a key in the result carries at least one value and
    // `keys.empty()` means the group has no condition left.
    auto add = [&keys](const char* key, const QStringList& list) {
        if (!list.isEmpty())
            keys.emplace_back(QString::fromLatin1(key), Json(list));
    };
    add("domain_suffix", g.domain_suffix);
    add("domain", g.domain);
    add("domain_keyword", g.domain_keyword);
    add("domain_regex", g.domain_regex);
    add("ip_cidr", g.ip_cidr);
    add("network_type", g.network_type);
    add("network", g.network);
    add("wifi_ssid", g.wifi_ssid);
    add("wifi_bssid", g.wifi_bssid);
    if (!g.port.isEmpty()) {
        // Ports go out as JSON numbers, unlike the other lists, which hold strings.
        Json ports = Json::array();
        for (qint64 port : g.port)
            ports.push_back(port);
        keys.emplace_back(QStringLiteral("port"), std::move(ports));
    }
    add("port_range", g.port_range);
    add("protocol", g.protocol);
    add("process_name", g.processNamesHere());
    add("process_path", g.processPathsHere());
    add("process_path_regex", DiversionRulesGroup::appendProcessPathRegex(g.processDirsHere()));
    // Call this once per group: it marks the sets as used, and a second call would return none of
    // them.
    const QStringList ruleSets = ruleSetTags(ctx, g, remoteTags);
    if (!ruleSets.isEmpty()) {
        add("rule_set", ruleSets);
        ctx.groupUsesRuleSets = true;
    }
    return keys;
}

// Each key becomes its own sub-rule so that the group's mode can join them. Domain suffixes and a
// port give two objects: with "or" either one is enough, with "and" both must match. Within one
// list a single hit suffices in both modes.
Json subRules(const KeyMap& keys)
{
    Json rules = Json::array();
    for (const auto& [key, list] : keys)
        rules.push_back(Json{{JsonUtils::toStd(key), list}});
    return rules;
}

// DNS cannot match destination addresses: address keys and geoip rule sets stay out of the DNS rule.
KeyMap dnsKeys(const KeyMap& keys)
{
    // In "and" mode the result can match more than the route rule: a group with a domain and an
    // "ip_cidr" is reduced to the domain alone.
    KeyMap result;
    for (const auto& [key, list] : keys) {
        if (key == QLatin1String("ip_cidr"))
            continue;
        if (key != QLatin1String("rule_set")) {
            result.emplace_back(key, list);
            continue;
        }
        // From "geosite:cn" and "geoip:cn" only the first is kept. When no tag is left the key is
        // dropped, since an empty list is no condition.
        Json kept = Json::array();
        for (const Json& tag : list)
            if (!QString::fromStdString(tag.get<std::string>()).startsWith(QLatin1String("geoip")))
                kept.push_back(tag);
        if (!kept.empty())
            result.emplace_back(key, std::move(kept));
    }
    return result;
}

void appendProfileGroupRules(Context& ctx, DiversionRulesGroup& group, const QString& outbound,
                             const QString& dnsServer, const QStringList& dnsList,
                             const QSet<QString>& remoteTags)
{
    const SettingConfig& s = ctx.settings;
    const ServerConfigGroupItemPtr profile = ServerManager::getByGroupId(group.groupid);
    // A group whose profile is gone or disabled adds nothing.
    if (!profile || !profile->enable)
        return;
    // The custom profile takes its remark from the current translation, and it has to be set
    // before the rule name is built from it. The switch that disables provider groups does not
    // touch this profile.
    if (profile->groupid == QLatin1String(ServerConfig::kCustomGroupId)) {
        profile->remark = LocaleSettings::instance().translations()->meta.custom();
        if (!profile->enableDiversionRules)
            return;
    } else if (s.rule_sets.disable_isp_diversion_group || !profile->enableDiversionRules) {
        return;
    }
    // The order matters: a group that listed only the program's own process or domains is empty
    // after this call, and hasNoMatch then stops it.
    protectOwnTraffic(ctx, group);
    if (hasNoMatch(group))
        return;

    const QString name = group.name + "[" + profile->remark + "]";
    const KeyMap keys = matchKeys(ctx, group, remoteTags);
    // Can be empty although hasNoMatch passed, for example when the group's only rule sets are
    // unknown or were already taken by an earlier group.
    if (keys.empty())
        return;
    const QString mode = group.or_ ? QStringLiteral("or") : QStringLiteral("and");
    const bool block = outbound == kBlockOut;
    // Blocking is written as a "reject" action without an outbound, other targets as an outbound
    // without an action; the unused one is null.
    ctx.route.rules.push_back(Json{{"rules", subRules(keys)},
                                   {"outbound", block ? Json(nullptr) : Json(outbound)},
                                   {"action", block ? Json("reject") : Json(nullptr)},
                                   {"name", name},
                                   {"type", "logical"},
                                   {"mode", mode}});

    const KeyMap dnsMatch = dnsKeys(keys);
    // A group that matches by address alone ends here with its route rule only.
    if (dnsMatch.empty())
        return;
    // Stands before the novice and enable_rule checks, so a blocked group is blocked in DNS
    // whatever these settings say.
    if (dnsServer == kDnsBlock) {
        ctx.dns.rules.push_back(Json{{"rules", subRules(dnsMatch)},
                                     {"server", kDnsBlock},
                                     {"disable_cache", true},
                                     {"name", kDnsBlock + "[" + name + "][dns]"},
                                     {"type", "logical"},
                                     {"mode", mode}});
        return;
    }
    if (s.novice)
        return;
    // A DNS server chosen for the group applies even when enable_rule is off, and the first of the
    // list is used. The client subnet still depends on `dnsServer`, that is on whether the group's
    // traffic goes direct.
    if (!dnsList.isEmpty()) {
        ctx.dns.rules.push_back(Json{{"rules", subRules(dnsMatch)},
                                     {"server", dnsList.first()},
                                     {"client_subnet", clientSubnetFor(ctx, dnsServer)},
                                     {"disable_cache", false},
                                     {"name", name},
                                     {"type", "logical"},
                                     {"mode", mode},
                                     {"rewrite_ttl", orNull(ctx.rewriteTtl)}});
    } else if (s.dns.enable_rule) {
        ctx.dns.rules.push_back(Json{{"rules", subRules(dnsMatch)},
                                     {"server", dnsServer},
                                     {"client_subnet", clientSubnetFor(ctx, dnsServer)},
                                     {"disable_cache", false},
                                     {"name", dnsServer + "[" + name + dnsNameTail(dnsServer)},
                                     {"type", "logical"},
                                     {"mode", mode},
                                     {"rewrite_ttl", rewriteTtlFor(ctx, dnsServer)}});
    }
}

// A server target must be one of this configuration's outbounds and belong to an enabled profile.
bool targetUsable(const Context& ctx, ProxyConfig& target)
{
    const QString& groupId = target.groupid();
    if (groupId == kUrltestGroup) {
        // Writes the translated tag back into the target, because the caller reads target.tag() as
        // the outbound after this check.
        target.setTag(ServerManager::getUrltestTagForCustom(target.tag()));
        return ctx.outboundTags.contains(target.tag());
    }
    // A "currentSelected" target is excused from the tag check only; its groupid must still lead
    // to an enabled profile like that of other targets.
    if (groupId != kCurrentSelectedGroup && !ctx.outboundTags.contains(target.tag()))
        return false;
    const ServerConfigGroupItemPtr profile = ServerManager::getByGroupId(groupId);
    return profile && profile->enable;
}

}  // namespace

namespace SingboxConfigBuilder {

void _rulesetAddGeosite(const QString& regionCode, const SettingConfig& settings, TagSet& geositeSet,
                        SingboxRoute& route, SingboxDNSOptions& dns,
                        const std::optional<QString>& clientSubnet, std::optional<qint64> rewriteTtl)
{
    // The region code was checked against the geoip codes only, so its geosite data needs a test
    // of its own. Nothing is recorded or appended when one of the conditions fails.
    if (regionCode.isEmpty() || !settings.rule_sets.enable_geosite ||
        !SettingConfigItemRuleSets::hasGeoSiteData(regionCode))
        return;
    geositeSet.insert(regionCode);
    const QString tag = getGeoSiteTag(regionCode);
    route.rules.push_back(
        Json{{"rule_set", QStringList{tag}}, {"outbound", kDirectOut}, {"name", regionCode + "[geosite]"}});
    // Paired with the route rule above, so the region's domains are also resolved by the direct
    // server and can carry the client subnet.
    dns.rules.push_back(Json{{"rule_set", QStringList{tag}},
                             {"server", kDnsDirect},
                             {"client_subnet", orNull(clientSubnet)},
                             {"name", kDnsDirect + "[geosite:" + regionCode + "][dns]"},
                             {"rewrite_ttl", orNull(rewriteTtl)}});
}

// Adds no DNS rule, as a DNS query has no destination address for a geoip set to match.
void _rulesetAddGeoip(const QString& regionCode, const SettingConfig& settings, TagSet& geoipSet,
                      SingboxRoute& route)
{
    if (regionCode.isEmpty() || !settings.rule_sets.enable_geoip)
        return;
    geoipSet.insert(regionCode);
    route.rules.push_back(Json{{"rule_set", QStringList{getGeoIpTag(regionCode)}},
                               {"outbound", kDirectOut},
                               {"name", regionCode + "[geoip]"}});
}

}  // namespace SingboxConfigBuilder

namespace SingboxConfigBuilder::RouteBuild {

void appendDiversionRules(Context& ctx, QList<DiversionGroupRule>& diversionGroups,
                          const QString& groupFilter)
{
    const SettingConfigItemRuleSets& rs = ctx.settings.rule_sets;
    // Collected once, as the profile groups below check their rule set tags against it.
    QSet<QString> remoteTags;
    for (const auto& item : ServerManager::getDiversionGroupConfig().rule_set_items)
        remoteTags.insert(item.tag);

    bool regionGeositeTaken = false;
    bool regionGeoipTaken = false;
    // Places the region's set at most once. The flag is set before the call, so a region without
    // geosite data is not tried again.
    auto takeRegionGeosite = [&] {
        if (regionGeositeTaken)
            return;
        regionGeositeTaken = true;
        _rulesetAddGeosite(ctx.regionCode, ctx.settings, ctx.geositeSet, ctx.route, ctx.dns, ctx.clientSubnet,
                           ctx.rewriteTtl);
    };
    auto takeRegionGeoip = [&] {
        if (regionGeoipTaken)
            return;
        regionGeoipTaken = true;
        _rulesetAddGeoip(ctx.regionCode, ctx.settings, ctx.geoipSet, ctx.route);
    };

    // The list order is the rule priority. For region "cn" with its data present and the sets
    // enabled, the groups geosite x, geoip y, acl z give geosite:x, geosite:cn, geoip:y, geoip:cn,
    // acl:z: the region's sets slip in ahead of the next broader kind.
    for (DiversionGroupRule& triple : diversionGroups) {
        if (!triple.group || !triple.outbound)
            continue;
        DiversionRulesGroup& group = *triple.group;
        ProxyConfig& target = *triple.outbound;
        // A filter also skips the "final", "geosite", "geoip" and "acl" groups, whose groupid
        // differs from a profile's; route.final then stays at the current outbound.
        if (!groupFilter.isEmpty() && group.groupid != groupFilter)
            continue;
        // Must run before the tag is read below, since it may rewrite it.
        if (!targetUsable(ctx, target))
            continue;
        const QString outbound =
            target.groupid() == kCurrentSelectedGroup ? ctx.currentOutbound : target.tag();
        const QString dnsServer = dnsServerFor(ctx, outbound);
        const QString& code = group.name;

        if (group.groupid == QLatin1String("final")) {
            // Adds no rule, only the fallback outbound. If several usable "final" groups exist,
            // the last one wins; an empty tag means the current outbound.
            ctx.route.final = target.tag().isEmpty() ? ctx.currentOutbound : target.tag();
        } else if (group.groupid == QLatin1String("geosite")) {
            if (!rs.enable_geosite)
                continue;
            ctx.geositeSet.insert(code);
            const QString tag = getGeoSiteTag(code);
            ctx.route.rules.push_back(
                Json{{"rule_set", QStringList{tag}}, {"outbound", outbound}, {"name", code + "[geosite]"}});
            appendBuiltInDnsRule(ctx, tag, "geosite:" + code, dnsServer, true);
        } else if (group.groupid == QLatin1String("geoip")) {
            if (!rs.enable_geoip)
                continue;
            // Keeps the region's domain rule ahead of the address rules, so a domain match is
            // tried first. This happens regardless of the auto-append switches, which matter only
            // after the loop.
            takeRegionGeosite();
            ctx.geoipSet.insert(code);
            ctx.route.rules.push_back(Json{{"rule_set", QStringList{getGeoIpTag(code)}},
                                           {"outbound", outbound},
                                           {"name", code + "[geoip]"}});
        } else if (group.groupid == QLatin1String("acl")) {
            if (!rs.enable_acl)
                continue;
            // Geosite first, then geoip, for the same reason; both calls do nothing if an earlier
            // group already placed them.
            takeRegionGeosite();
            takeRegionGeoip();
            ctx.aclSet.insert(code);
            const QString tag = "acl:" + code;
            ctx.route.rules.push_back(
                Json{{"rule_set", QStringList{tag}}, {"outbound", outbound}, {"name", "[acl:" + code + "]"}});
            appendBuiltInDnsRule(ctx, tag, "acl:" + code, dnsServer, false);
        } else {
            // A groupid that is none of the four fixed words is taken as a profile id.
            appendProfileGroupRules(ctx, group, outbound, dnsServer, triple.dnsServers, remoteTags);
        }
    }

    if (ctx.regionCode.isEmpty())
        return;
    // Covers the case where no geoip or acl group forced the region's sets in. They then follow
    // the user's groups, so an explicit choice for the same traffic wins, and the order geosite
    // before geoip is kept.
    if (!regionGeositeTaken && rs.auto_append_region_geosite)
        takeRegionGeosite();
    if (!regionGeoipTaken && rs.auto_append_region_geoip)
        takeRegionGeoip();
}

}  // namespace SingboxConfigBuilder::RouteBuild
