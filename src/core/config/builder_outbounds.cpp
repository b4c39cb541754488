/*
 * Finishes the core's outbound list: it takes the servers' JSON maps, edits them in place
 * according to the settings, and adds the auto-select group, the direct and the block outbound.
 * The order of the edits matters: groups are tuned and broken detours removed first, then servers
 * are chained, then TLS and multiplex options are written, and last each server gets its DNS
 * resolver. The tag set passed in must already hold the servers' tags and receives the three fixed
 * ones on success. Two lookups then pick the outbound and DNS server for unmatched traffic, and a
 * final pass adjusts the test groups once the route rules are known.
 */
#include "core/config/builder_outbounds.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>

#include "foundation/conversions.h"
#include "foundation/log.h"
#include "foundation/pool_spread.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

namespace {

using namespace SingboxOutboundTags;

// Novice mode never uses the user's own test address.
constexpr QLatin1String kNoviceUrlTest{"https://www.gstatic.com/generate_204"};
constexpr QLatin1String kDefaultPaddingSize{"1-1500"};
// An outbound with this tag is never given a detour by applyChain().
const QString kLoopbackTag = QStringLiteral("127.0.0.1");

// The values the settings give every outbound of one build.
struct CommonValues {
    // Unset in novice mode and for a TTL below 1.
    std::optional<qint64> rewriteTtl;
    std::optional<QString> clientSubnet;
    QString strategy;
    // Unset when the user's test address is empty; custom groups then keep the address they came
    // with.
    std::optional<QString> url;
    QString interval;
    std::optional<QString> selectedHealthCheckInterval;
    qint64 tolerance = 0;
};

// Empty for a zero duration, which the core would refuse: callers leave such a key out.
QString durationText(qint64 seconds)
{
    return DurationExtension::formatLikeDHMS(std::chrono::seconds(seconds));
}

CommonValues commonValues(const SettingConfig& settings, const std::optional<QString>& regionSubnet)
{
    CommonValues v;
    if (!settings.novice && settings.dns.ttl >= 1)
        v.rewriteTtl = settings.dns.ttl;
    if (!settings.novice && settings.dns.enable_client_subnet) {
        // The user's own subnet wins over the region's. With both empty the value stays unset, so
        // no empty subnet reaches the resolver.
        const QString subnet = settings.dns.client_subnet.isEmpty() ? regionSubnet.value_or(QString())
                                                                    : settings.dns.client_subnet;
        if (!subnet.isEmpty())
            v.clientSubnet = subnet;
    }
    v.strategy = toJsonText(settings.ip_strategy);
    const QString url = settings.novice ? QString(kNoviceUrlTest) : settings.url_test;
    if (!url.isEmpty())
        v.url = url;
    v.interval = durationText(settings.auto_select.interval);
    if (settings.auto_select.selected_health_check_interval) {
        const QString text = durationText(*settings.auto_select.selected_health_check_interval);
        if (!text.isEmpty())
            v.selectedHealthCheckInterval = text;
    }
    v.tolerance = settings.auto_select.tolerance;
    return v;
}

QString textOf(const Json& map, const char* key)
{
    return JsonUtils::str(map, key);
}

// The text under `key` as it stands in the map, empty for anything else: the loops over every server
// map compare it without making a QString of it.
std::string_view textView(const Json& map, std::string_view key)
{
    // Looked up by view: a lookup by a C string makes a string of the key for every server map.
    if (!map.is_object())
        return {};
    // The returned view points into the map's own string, so it must be used before that value
    // changes or the map goes away.
    for (const auto& [name, value] : map.get_ref<const Json::object_t&>()) {
        if (name == key)
            return value.is_string() ? std::string_view(value.get_ref<const std::string&>())
                                     : std::string_view();
    }
    return {};
}

bool isUrltestMap(const Json& map)
{
    return map.is_object() && textView(map, "type") == "urltest";
}

bool hasOwnDetour(const Json& map)
{
    // A missing, empty or null detour counts as none, so a detour that dropInvalidDetour() set to
    // null leaves the server free to be chained.
    return !textView(map, "detour").empty();
}

// Leaves out the given tags from a map's "outbounds" list; an emptied list falls back to "direct_out"
// because the core refuses a group without members.
void removeMembers(Json& map, const TagSet& tags)
{
    auto it = map.find("outbounds");
    if (it == map.end() || !it->is_array())
        return;
    Json kept = Json::array();
    for (const Json& member : *it) {
        if (!(member.is_string() && tags.contains(member.get<QString>())))
            kept.push_back(member);
    }
    // Removing "a" and "b" from ["a","b"] gives ["direct_out"], while a list that was empty from
    // the start stays empty. Members that are not text are kept.
    if (kept.empty() && !it->empty())
        kept.push_back(QString(kDirect));
    *it = std::move(kept);
}

QStringList removeMembers(const QStringList& list, const TagSet& tags)
{
    QStringList kept;
    for (const QString& tag : list) {
        if (!tags.contains(tag))
            kept.append(tag);
    }
    if (kept.isEmpty() && !list.isEmpty())
        kept.append(kDirect);
    return kept;
}

SingboxOutboundUrltest autoSelectGroup(const CommonValues& v, const SettingConfig& settings,
                                       const TagSet& autoSelect)
{
    SingboxOutboundUrltest group;
    group.tag = kUrltest;
    group.url = v.url;
    // The idle timeout follows the interval because sing-box refuses a group whose interval is
    // longer than its idle timeout. With a zero interval both are left to the core.
    if (!v.interval.isEmpty()) {
        group.interval = v.interval;
        group.idle_timeout = v.interval;
    }
    group.outbounds = autoSelect.size() > 0 ? autoSelect.list() : QStringList{kDirect};
    const QString& selectDefault = ServerManager::getUse().select_default;
    // The preferred server is set only if it is a member, since the setting may name a server that
    // is no longer part of auto-select.
    if (!selectDefault.isEmpty() && autoSelect.contains(selectDefault))
        group.default_ = selectDefault;
    group.selected_health_check_interval = v.selectedHealthCheckInterval;
    if (settings.auto_select.retest_if_network_udpate)
        group.retest_if_network_udpate = true;
    group.tolerance = v.tolerance;
    return group;
}

void tuneCustomGroup(Json& map, const CommonValues& v)
{
    // The settings override what the group's map already had, but an empty value leaves the
    // group's own key alone.
    if (v.url)
        map["url"] = *v.url;
    if (!v.interval.isEmpty())
        map["interval"] = v.interval;
    // optimizationOutboundsByRoute() may set this back to false once it knows which groups the
    // rules use.
    map["skip_test"] = true;
    map["tolerance"] = v.tolerance;
    if (!v.interval.isEmpty())
        map["idle_timeout"] = v.interval;
    if (v.selectedHealthCheckInterval)
        map["selected_health_check_interval"] = *v.selectedHealthCheckInterval;
}

void dropInvalidDetour(Json& map, const TagSet& outboundTags)
{
    if (textView(map, "detour").empty())
        return;
    const QString detour = textOf(map, "detour");
    // The three fixed tags are compared by name because fixedOutbounds() adds them to the tag set
    // only after this check has run.
    if (outboundTags.contains(detour) || detour == kUrltest || detour == kDirect || detour == kBlock)
        return;
    Log::w(QStringLiteral("[") + textOf(map, "tag") + QStringLiteral("] detour[") + detour +
           QStringLiteral("] invalid , removed"));
    map["detour"] = nullptr;
}

// Chains the servers of `chain_proxy` one behind the other and puts the chain in front of, or behind,
// the other servers.
void applyChain(const SettingConfig& settings, Json& outbounds, const std::optional<Json>& selected,
                SingboxOutboundUrltest& autoGroup)
{
    // These pointers lead into the outbounds array, so nothing may be added to or removed from
    // that array while they are in use.
    QList<Json*> members;
    TagSet chain;
    for (const QString& tag : settings.chain_proxy) {
        for (Json& map : outbounds) {
            if (map.is_object() && textOf(map, "tag") == tag) {
                // A tag listed twice in the settings joins the chain once, at its first position;
                // a second link would make the server its own detour. Tags without an outbound are
                // passed over.
                if (chain.insert(tag))
                    members.append(&map);
                break;
            }
        }
    }
    if (members.isEmpty())
        return;
    // For the chain A, B, C this sets C's detour to B and B's to A, replacing any they had. A is
    // thus the first hop reached and C the exit. A keeps its own detour at this point.
    for (qsizetype i = members.size() - 1; i >= 1; --i)
        (*members[i])["detour"] = textOf(*members[i - 1], "tag");

    // Collected after the chain is linked and before other detours are added. If A already dials
    // through X, X must not be sent through the chain: X would dial through C, B and A, and A
    // through X again.
    TagSet detourTargets;
    for (const Json& map : outbounds) {
        if (map.is_object() && hasOwnDetour(map))
            detourTargets.insert(textOf(map, "detour"));
    }
    const auto eligible = [&](const Json& map) {
        const QString tag = textOf(map, "tag");
        return !tag.isEmpty() && tag != kLoopbackTag && !chain.contains(tag) &&
               !detourTargets.contains(tag) && !hasOwnDetour(map);
    };

    // The chain comes before the other servers: each eligible one dials through the exit. Test
    // groups are skipped, as their members get the detour themselves.
    if (settings.front) {
        const QString exit = textOf(*members.back(), "tag");
        for (Json& map : outbounds) {
            if (map.is_object() && !isUrltestMap(map) && eligible(map))
                map["detour"] = exit;
        }
        return;
    }

    // The chain comes behind the selected outbound here. A group that still held a chain member
    // could pick it as the way to reach the chain, which would loop.
    for (Json& map : outbounds) {
        if (isUrltestMap(map))
            removeMembers(map, chain);
    }
    if (selected && selected->is_object()) {
        const QString type = textOf(*selected, "type");
        // The first member dials through the selection. A selection that is itself in the chain
        // fails eligible(), so the chain never points back at itself.
        if (type != QLatin1String("block") && type != QLatin1String("direct") && eligible(*selected))
            (*members.front())["detour"] = textOf(*selected, "tag");
    }
    // The auto group must not prefer a server that the next step takes out of its list.
    if (autoGroup.default_ && chain.contains(*autoGroup.default_))
        autoGroup.default_ = QString();
    autoGroup.outbounds = removeMembers(autoGroup.outbounds, chain);
}

bool tlsEnabled(const Json& map)
{
    const auto tls = map.find("tls");
    if (tls == map.end() || !tls->is_object())
        return false;
    const auto enabled = tls->find("enabled");
    return enabled != tls->end() && enabled->is_boolean() && enabled->get<bool>();
}

bool realityEnabled(const Json& tls)
{
    const auto reality = tls.find("reality");
    if (reality == tls.end() || !reality->is_object())
        return false;
    const auto enabled = reality->find("enabled");
    if (enabled == reality->end())
        return false;
    // Accepts the number 1 as well as true, unlike tlsEnabled(), which takes only a boolean.
    return (enabled->is_boolean() && enabled->get<bool>()) || (enabled->is_number_integer() && *enabled == 1);
}

void setFragment(Json& map, const SettingConfigItemTLS& tls)
{
    // Fragmenting switches TCP fast open off, replacing the server's own choice. Both keys belong
    // to the outbound map and not to its "tls" object, so writing them can invalidate references
    // into the map.
    map["tcp_fast_open"] = false;
    Json fragment = Json::object();
    fragment["enabled"] = true;
    fragment["size"] = tls.fragment_size;
    fragment["sleep"] = tls.fragment_sleep;
    map["tls_fragment"] = std::move(fragment);
}

void applyTlsTricks(Json& map, const SettingConfigItemTLS& settings)
{
    // Set before the type checks, so it reaches each outbound type that applyTls() lets through.
    // The checks below limit only the fragment and the tricks: a trojan server with an "http"
    // transport gets this key and nothing else.
    if (settings.enable_insecure)
        map["tls"]["insecure"] = true;
    const QString type = textOf(map, "type");
    if (type == QLatin1String("direct")) {
        if (settings.enable_fragment)
            setFragment(map, settings);
        return;
    }
    if (type != QLatin1String("vless") && type != QLatin1String("vmess") && type != QLatin1String("trojan"))
        return;
    if (type == QLatin1String("vless") && realityEnabled(map["tls"]))
        return;
    // A server without a transport object passes; one with a transport must use one of the three
    // named types.
    const auto transport = map.find("transport");
    if (transport != map.end() && transport->is_object()) {
        const QString transportType = textOf(*transport, "type");
        if (transportType != QLatin1String("ws") && transportType != QLatin1String("grpc") &&
            transportType != QLatin1String("httpupgrade"))
            return;
    }
    if (settings.enable_fragment)
        setFragment(map, settings);

    // Taken only now: new keys of the outbound map move its values in memory.
    Json& tls = map["tls"];
    // Starts from the server's own tricks, so keys the settings do not touch survive.
    Json tricks = Json::object();
    if (const auto it = tls.find("tls_tricks"); it != tls.end() && it->is_object())
        tricks = *it;
    if (settings.enable_mixed_case_sni)
        tricks["mixedcase_sni"] = true;
    if (settings.enable_padding) {
        tricks["padding_mode"] = "random";
        tricks["padding_size"] =
            settings.padding_size.isEmpty() ? QString(kDefaultPaddingSize) : settings.padding_size;
        Json utls = Json::object();
        utls["enabled"] = true;
        utls["fingerprint"] = "custom";
        // Replaces the whole "utls" object, so a fingerprint the server had is lost while padding
        // is on.
        tls["utls"] = std::move(utls);
    }
    if (!tricks.empty())
        tls["tls_tricks"] = std::move(tricks);
}

std::optional<ReturnResultError> applyTls(const SettingConfig& settings, Json& outbounds)
{
    const SettingConfigItemTLS& tls = settings.tls;
    if (settings.novice ||
        !(tls.enable_insecure || tls.enable_fragment || tls.enable_mixed_case_sni || tls.enable_padding))
        return std::nullopt;
    // These types are passed over even if their map has an enabled "tls" object.
    static const QStringList skipped{QStringLiteral("selector"), QStringLiteral("urltest"),
                                     QStringLiteral("block"), QStringLiteral("dns")};
    for (Json& map : outbounds) {
        if (!map.is_object() || !map.contains("type") || skipped.contains(textOf(map, "type")) ||
            !tlsEnabled(map))
            continue;
        try {
            applyTlsTricks(map, tls);
        } catch (const std::exception& e) {
            // The first failure ends the build with the server's tag on one line and the reason on
            // the next. Maps handled before it keep their changes.
            return ReturnResultError{textOf(map, "tag") + QLatin1Char('\n') + QString::fromUtf8(e.what())};
        }
    }
    return std::nullopt;
}

void applyMux(const SettingConfig& settings, Json& outbounds)
{
    const SettingConfigItemMux& mux = settings.mux;
    if (settings.novice || !mux.enable)
        return;
    for (Json& map : outbounds) {
        if (!map.is_object())
            continue;
        const QString type = textOf(map, "type");
        if (type.isEmpty() || !mux.outbound_types.contains(type))
            continue;
        // A VLESS flow such as XTLS Vision does not work inside sing-box multiplexing, so a server
        // with a flow keeps its map as it is.
        if (type == QLatin1String("vless") && !textOf(map, "flow").isEmpty())
            continue;
        Json multiplex = Json::object();
        multiplex["enabled"] = true;
        multiplex["protocol"] = mux.protocol;
        multiplex["padding"] = mux.padding;
        multiplex["max_streams"] = mux.max_streams;
        map["multiplex"] = std::move(multiplex);
    }
}

}  // namespace

// ---- option classes ---------------------------------------------------------------------------------

SingboxOutboundDirect::SingboxOutboundDirect()
{
    type = QStringLiteral("direct");
    tag = kDirect;
}

Json SingboxOutboundDirect::toJson() const
{
    Json json = SingboxOutboundBuilderOptions::toJson();
    json["domain_resolver"] = domain_resolver.toJson();
    return json;
}

SingboxOutboundBlock::SingboxOutboundBlock()
{
    type = QStringLiteral("block");
    tag = kBlock;
}

// ---- the section --------------------------------------------------------------------------------------

ReturnResult<Json> SingboxConfigBuilder::outbounds(const std::optional<QString>& regionSubnet,
                                                   const TagSet& autoSelect, Json& outbounds,
                                                   const std::optional<Json>& selected, TagSet& outboundTags)
{
    auto fixed = fixedOutbounds(regionSubnet, autoSelect, outbounds, selected, outboundTags);
    if (fixed.error)
        return fixed;
    // Copied only after fixedOutbounds() has edited the maps; an earlier copy would miss the
    // detours, TLS options and resolvers. The caller's array gets the edits but not the three
    // fixed outbounds, which follow the servers in the result.
    Json result = outbounds;
    for (Json& map : *fixed.data)
        result.push_back(std::move(map));
    return ReturnResult<Json>::success(std::move(result));
}

ReturnResult<Json> SingboxConfigBuilder::fixedOutbounds(const std::optional<QString>& regionSubnet,
                                                        const TagSet& autoSelect, Json& outbounds,
                                                        const std::optional<Json>& selected,
                                                        TagSet& outboundTags)
{
    const SettingConfig& settings = SettingManager::getConfig();
    const CommonValues v = commonValues(settings, regionSubnet);
    // Anything that is not an array becomes an empty one, because get_ref() further down throws on
    // another type.
    if (!outbounds.is_array())
        outbounds = Json::array();

    // Built before the chain step, which may still take members out of it, and turned into JSON
    // only at the end.
    SingboxOutboundUrltest autoGroup = autoSelectGroup(v, settings, autoSelect);

    for (Json& map : outbounds) {
        if (!map.is_object())
            continue;
        if (isUrltestMap(map))
            tuneCustomGroup(map, v);
        dropInvalidDetour(map, outboundTags);
    }

    if (!settings.novice && !settings.chain_proxy.isEmpty())
        applyChain(settings, outbounds, selected, autoGroup);

    if (auto error = applyTls(settings, outbounds))
        return ReturnResult<Json>::failure(error->message);

    applyMux(settings, outbounds);

    // Servers' host names are resolved through the DNS server kept for outbounds, without a client
    // subnet. Only the direct outbound's resolver below carries one.
    SingboxDNSDomainResolver serverResolver;
    serverResolver.server = SingboxDNSTags::kOutbound;
    serverResolver.rewrite_ttl = v.rewriteTtl;
    serverResolver.strategy = v.strategy;
    const Json serverResolverJson = serverResolver.toJson();
    // Each server's map is its own, so a store of many servers is spread over the pool.
    Json::array_t& maps = outbounds.get_ref<Json::array_t&>();
    PoolSpread::spread(qsizetype(maps.size()), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            Json& map = maps[size_t(i)];
            // Test groups get no resolver: they only choose among members and dial nothing
            // themselves.
            if (!map.is_object() || !map.contains("type") || isUrltestMap(map))
                continue;
            map["domain_resolver"] = serverResolverJson;
        }
    });

    // Added after the last step that can fail, so a failed build leaves the caller's tag set
    // unchanged.
    outboundTags.insert(kUrltest);
    outboundTags.insert(kDirect);
    outboundTags.insert(kBlock);

    SingboxOutboundDirect direct;
    direct.domain_resolver.server = SingboxDNSTags::kDirect;
    direct.domain_resolver.client_subnet = v.clientSubnet;
    direct.domain_resolver.rewrite_ttl = v.rewriteTtl;
    direct.domain_resolver.strategy = v.strategy;

    Json result = Json::array();
    result.push_back(autoGroup.toJson());
    result.push_back(direct.toJson());
    result.push_back(SingboxOutboundBlock().toJson());
    return ReturnResult<Json>::success(std::move(result));
}

QString SingboxConfigBuilder::getOutboundFromCurrentSelector(bool proxyAll,
                                                             const std::optional<Json>& selected,
                                                             const Json& outbounds,
                                                             const QString& chainExitTag)
{
    // An explicit selection wins, then proxyAll, then auto-select if there are servers. With no
    // selection, proxyAll false and an empty list the result is the direct outbound.
    QString tag;
    if (selected && selected->is_object())
        tag = textOf(*selected, "tag");
    else if (proxyAll)
        tag = kUrltest;
    else
        tag = outbounds.empty() ? QString(kDirect) : QString(kUrltest);
    // Traffic that would be proxied leaves by the chain's exit if there is one: selected "hk" with
    // exit "c" gives "c", but a selected direct or block outbound stays as it is.
    if (tag != kDirect && tag != kBlock && !chainExitTag.isEmpty())
        return chainExitTag;
    return tag;
}

QString SingboxConfigBuilder::getDnsOutboundFinalFromOutbound(const QString& outboundTag, bool outboundsEmpty)
{
    if (outboundTag == kBlock)
        return SingboxDNSTags::kBlock;
    // Without servers the auto group has only the direct outbound to fall back on, so its DNS goes
    // the direct way too.
    if (outboundTag == kDirect || (outboundTag == kUrltest && outboundsEmpty))
        return SingboxDNSTags::kDirect;
    return SingboxDNSTags::kProxy;
}

void SingboxConfigBuilder::optimizationOutboundsByRoute(Json& outbounds, const SingboxRoute& route)
{
    // Expects the full list with the auto-select group in it, and finished route rules; with an
    // earlier list autoSelectIdle below would stay false.
    const SettingConfig& settings = SettingManager::getConfig();
    bool chained = false;
    if (!settings.novice && !settings.front && !settings.chain_proxy.isEmpty()) {
        TagSet allTags;
        for (const Json& map : outbounds) {
            if (map.is_object())
                allTags.insert(textOf(map, "tag"));
        }
        // One chain tag present among the outbounds is enough. A chain behind the selection may
        // use a group that no rule names, so the intervals are then left alone.
        for (const QString& tag : settings.chain_proxy)
            chained = chained || allTags.contains(tag);
    }

    TagSet used;
    if (route.rules.is_array()) {
        for (const Json& rule : route.rules) {
            if (rule.is_object() && rule.contains("outbound") && rule["outbound"].is_string())
                used.insert(rule["outbound"].get<QString>());
        }
    }

    bool autoSelectIdle = false;
    // True only if the auto-select group is in the list and no rule names it.
    for (const Json& map : outbounds) {
        if (isUrltestMap(map) && textOf(map, "tag") == kUrltest && !used.contains(kUrltest))
            autoSelectIdle = true;
    }

    for (Json& map : outbounds) {
        if (!isUrltestMap(map))
            continue;
        const QString tag = textOf(map, "tag");
        // If the rules name only the custom group "games", the auto group gets "-1s" here, while
        // "games" keeps its interval and has skip_test lifted below.
        if (!used.contains(tag) && !chained)
            map["interval"] = "-1s";
        if (tag != kUrltest && autoSelectIdle)
            map["skip_test"] = false;
    }
}
