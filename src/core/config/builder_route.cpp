/*
 * Turns the settings into the route section and, in the same pass, the DNS rules that go with it.
 * A Context created in route() holds references to the result, the DNS options and the outbounds,
 * plus values worked out once, such as the current outbound tag, and the append helpers write
 * through it. The core tries rules from the top, so the order of the calls is the order of
 * priority: TUN, inbounds, fixed DNS rules, the program's own hosts, diversion groups, then the
 * catch-alls. DNS detours, the DNS final server and the TTL override come last because a diversion
 * group may replace route.final and the rule list must be complete.
 */
#include "core/config/builder_route.h"

#include "core/config/builder_dns.h"
#include "core/config/builder_outbounds.h"
#include "core/config/builder_route_internal.h"
#include "foundation/network_utils.h"
#include "foundation/pool_spread.h"
#include "foundation/uri.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"

#include <nlohmann/json.hpp>

using namespace SingboxConfigBuilder::RouteBuild;

namespace {

// Sniffing does not end the matching: it reads protocol and domain from the first bytes and goes
// on to the next rule. It must therefore stand before the rules that match this inbound by
// protocol or domain.
Json sniff(const QString& inbound)
{
    return Json{{"inbound", QStringList{inbound}}, {"action", "sniff"}};
}

// The last chain member that is a configured outbound; only a chain behind the servers has an exit.
QString chainExit(const SettingConfig& settings, const Json& outbounds)
{
    // An empty result means no exit, and the selector then keeps its own choice.
    if (settings.novice || settings.front)
        return {};
    QSet<QString> tags;
    for (const Json& outbound : outbounds)
        if (outbound.is_object())
            tags.insert(JsonUtils::str(outbound, "tag"));
    // Walks from the back, so with chain a, b, c and no outbound tagged c the result is b.
    for (auto it = settings.chain_proxy.crbegin(); it != settings.chain_proxy.crend(); ++it)
        if (tags.contains(*it))
            return *it;
    return {};
}

QString regionCode(const SettingConfig& settings, const QSet<QString>& geoipCodes)
{
    // Codes are compared in lower case, so "CN" finds "cn". An unknown region gives an empty
    // string, which switches off the region rules and leaves "*" as the only forward that can
    // apply.
    const QString code = settings.region_code.toLower();
    return geoipCodes.contains(code) ? code : QString();
}

// Address of the TUN peer for its DNS-over-TLS queries: the adapter's own address (mask dropped) with a
// final component of 1 turned into 2.
std::optional<QString> tunPeer(const QString& address, bool ipv6)
{
    QString host;
    if (ipv6 ? NetworkUtils::isIpv6(address) : NetworkUtils::isIpv4(address))
        host = address;
    else if (ipv6 ? NetworkUtils::isIpv6WithMask(address) : NetworkUtils::isIpv4WithMask(address))
        host = address.section(QLatin1Char('/'), 0, 0);
    else
        return std::nullopt;
    const qsizetype cut = host.lastIndexOf(QLatin1Char(ipv6 ? ':' : '.'));
    // The whole last component is compared, so an address ending in ".11" or ".5" stays as it is.
    if (host.mid(cut + 1) == QLatin1String("1"))
        host = host.left(cut + 1) + QLatin1Char('2');
    return host + (ipv6 ? QStringLiteral("/128") : QStringLiteral("/32"));
}

void appendTunRules(Context& ctx)
{
    const SettingConfig& s = ctx.settings;
    Json& rules = ctx.route.rules;
    // Has to be first: the "dns" protocol match below only works on traffic that was already
    // sniffed.
    rules.push_back(sniff(QStringLiteral("tun_in")));
    if (s.novice || s.tun.hijack_dns)
        rules.push_back(Json{{"protocol", "dns"}, {"action", "hijack-dns"}});
    else
        rules.push_back(Json{{"protocol", "dns"}, {"outbound", kDirectOut}});

    // The IPv6 peer is left out only under the IPv4-only strategy. An address that cannot be read
    // adds nothing, and with no peer at all the rule below is dropped, so port 853 is not matched
    // without an address.
    QStringList peers;
    if (auto v4 = tunPeer(s.tun.ipv4_address, false))
        peers.append(*v4);
    if (s.ip_strategy != IPStrategy::ipv4Only)
        if (auto v6 = tunPeer(s.tun.ipv6_address, true))
            peers.append(*v6);
    // Both sub-rules must match, so only port 853 on the peer addresses is hijacked; DNS-over-TLS
    // to other hosts goes on to the later rules.
    if (!peers.isEmpty())
        rules.push_back(
            Json{{"rules", Json::array({Json{{"ip_cidr", peers}}, Json{{"port", Json::array({853})}}})},
                 {"type", "logical"},
                 {"mode", "and"},
                 {"action", "hijack-dns"}});
}

void appendInboundRules(Context& ctx, bool netShare)
{
    const SettingConfig& s = ctx.settings;
    Json& rules = ctx.route.rules;
    for (const char* inbound : {"mixed_in_rule", "mixed_in_direct", "mixed_in_proxy"})
        rules.push_back(sniff(QString::fromLatin1(inbound)));
    if (netShare) {
        rules.push_back(sniff(QStringLiteral("mixed_in_rule:netshare")));
        rules.push_back(sniff(QStringLiteral("mixed_in_proxy:netshare")));
    }
    // Resolving gives the later address rules something to match when a client sends only a host
    // name. The direct and proxy inbounds do without it, as their outbound is fixed below whatever
    // the address is.
    if (!s.proxy_all && !s.novice && s.dns.enable_inbound_domain_resolve) {
        rules.push_back(Json{
            {"inbound", QStringList{"mixed_in_rule"}}, {"action", "resolve"}, {"strategy", ctx.strategy}});
        if (netShare)
            rules.push_back(Json{{"inbound", QStringList{"mixed_in_rule:netshare"}},
                                 {"action", "resolve"},
                                 {"strategy", ctx.strategy}});
    }
    // These rules decide the direct and proxy inbounds for good. Whatever is appended later
    // therefore sees only traffic of the rule inbounds and TUN, so diversion rules must not move
    // above them.
    rules.push_back(
        Json{{"inbound", QStringList{"mixed_in_direct"}}, {"outbound", kDirectOut}, {"name", "direct[all]"}});
    rules.push_back(Json{{"inbound", QStringList{"mixed_in_proxy"}},
                         {"outbound", ctx.currentOutbound},
                         {"name", "proxy[all]"}});
    if (netShare)
        rules.push_back(Json{{"inbound", QStringList{"mixed_in_proxy:netshare"}},
                             {"outbound", ctx.currentOutbound},
                             {"name", "proxy:netshare[all]"}});
}

void appendFixedDnsRules(Context& ctx)
{
    // The inverted match rejects the query types that are not in the list: an "A" query passes on
    // to the next rules, an unlisted type ends here.
    ctx.dns.rules.push_back(
        Json{{"query_type", Json::array({0, "A", "AAAA", "NS", "CNAME", "SOA", "PTR", "MX", "TXT", "SRV",
                                         "NAPTR", "CAA", "SVCB", "HTTPS", "ANY"})},
             {"invert", true},
             {"action", "reject"},
             {"method", "default"},
             {"name", "reject[dns]"}});
    // This action only sets options and lets matching go on, so it must precede the rules that
    // pick a server.
    ctx.dns.rules.push_back(Json{{"action", "route-options"},
                                 {"rewrite_ttl", orNull(ctx.rewriteTtl)},
                                 {"strategy", ctx.strategy},
                                 {"name", "route-options[dns]"}});
}

// Domains sent through the current outbound, with the DNS rule that resolves them the same way.
void appendCurrentOutboundDomains(Context& ctx, const QStringList& domains, const QString& label)
{
    // The route rule and the DNS rule share one domain list, so a name is not looked up over one
    // path and connected over another.
    ctx.route.rules.push_back(Json{
        {"domain_suffix", domains}, {"outbound", ctx.currentOutbound}, {"name", "current[" + label + "]"}});
    // A fake address only has meaning while the core remembers it, hence a TTL of 1 instead of the
    // configured one.
    const bool fakeipServer = ctx.currentDnsServer == kDnsFakeip;
    ctx.dns.rules.push_back(Json{{"domain_suffix", domains},
                                 {"server", ctx.currentDnsServer},
                                 {"name", ctx.currentDnsServer + "[" + label + "][dns]"},
                                 {"rewrite_ttl", fakeipServer ? Json(1) : orNull(ctx.rewriteTtl)}});
}

// Host names of the server outbounds, so their addresses are resolved by the outbound DNS servers.
QStringList serverDomains(const Json& outbounds)
{
    // Each server's host is read on its own, so a large store spreads the reading over the pool.
    std::vector<QString> hosts(outbounds.size());
    // The vector has its full size beforehand and each index is written by one range only, so the
    // workers need no lock. The list is read right after, which relies on spread() returning when
    // the ranges are done.
    PoolSpread::spread(qsizetype(outbounds.size()), [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const Json& outbound = outbounds[size_t(i)];
            if (!outbound.is_object())
                continue;
            // A URL-test group has members but no server address of its own. The type is compared
            // by reference to avoid a string copy per outbound.
            if (const auto type = outbound.find("type"); type != outbound.end() && type->is_string() &&
                                                         type->get_ref<const std::string&>() == "urltest")
                continue;
            // Servers given by IP address need no lookup and leave their slot empty. Lower case
            // makes "A.example" and "a.example" count as one host below.
            const auto server = JsonUtils::optStr(outbound, "server");
            if (server && NetworkUtils::isDomain(*server))
                hosts[size_t(i)] = server->toLower();
        }
    });
    // A store of many servers on their own host names must not pay a search of the list per server.
    QStringList domains;
    QSet<QString> seen;
    for (QString& domain : hosts) {
        if (!domain.isEmpty() && !seen.contains(domain)) {
            // Insert before the move, which leaves `domain` without its text. The first occurrence
            // keeps its place: b, a, b gives b, a.
            seen.insert(domain);
            domains.append(std::move(domain));
        }
    }
    return domains;
}

void appendRuleModeFixedRules(Context& ctx)
{
    const SettingConfig& s = ctx.settings;
    const RemoteConfig& remote = RemoteConfigManager::getConfig();
    Json& rules = ctx.route.rules;
    Json& dnsRules = ctx.dns.rules;

    const QString& reportHost = ctx.errorReportHost;
    // Forwarded means the report host uses the current outbound instead of going direct, either
    // for all regions ("*") or for the one in use.
    const bool forwarded = remote.forwards.contains(QStringLiteral("*")) ||
                           (!ctx.regionCode.isEmpty() && remote.forwards.contains(ctx.regionCode));
    if (!forwarded && !reportHost.isEmpty()) {
        rules.push_back(Json{{"domain_suffix", QStringList{reportHost}},
                             {"outbound", kDirectOut},
                             {"name", "direct[zelvin]"}});
        dnsRules.push_back(Json{{"domain_suffix", QStringList{reportHost}},
                                {"server", kDnsDirect},
                                {"client_subnet", orNull(ctx.clientSubnet)},
                                {"name", "dns_direct_out[zelvin][dns]"},
                                {"rewrite_ttl", orNull(ctx.rewriteTtl)}});
    }

    QStringList currentDomains;
    // A speed test address that does not parse or has no host is left out, so no empty suffix gets
    // into the rule.
    if (const auto speedTest = Uri::parse(s.speed_test); speedTest && !speedTest->host().isEmpty())
        currentDomains.append(speedTest->host());
    if (forwarded && !reportHost.isEmpty())
        currentDomains.append(reportHost);
    if (!currentDomains.isEmpty())
        appendCurrentOutboundDomains(ctx, currentDomains, QStringLiteral("zelvin"));

    const RemoteISPConfig& isp = RemoteISPConfigManager::getConfig();
    if (!isp.pid.isEmpty() && !isp.proxy_domains.isEmpty())
        appendCurrentOutboundDomains(ctx, isp.proxy_domains, QStringLiteral("isp"));

    appendCurrentOutboundDomains(ctx, QStringList{ctx.makerDomain}, QStringLiteral("zelvin"));

    // Server names must be resolved without a proxied DNS server, which would need the very
    // connection being set up. The rule therefore precedes the diversion groups, and it matches
    // the exact "domain", so subdomains of a server's host still follow the later rules.
    const QStringList servers = serverDomains(ctx.outbounds);
    if (!servers.isEmpty())
        dnsRules.push_back(Json{{"domain", servers},
                                {"server", kDnsOutbound},
                                {"name", "dns_outbound_out[zelvin][dns]"},
                                {"rewrite_ttl", orNull(ctx.rewriteTtl)}});

    // The user's static entries do not count in novice mode, while those for the DNS resolvers
    // depend on their own switch alone. Only the names are needed here, to send the queries to the
    // hosts server.
    QStringList hosts;
    if (!s.novice && s.dns.enable_static_ip)
        for (const auto& entry : s.dns.static_ips)
            hosts.append(entry.first);
    if (s.dns.enable_static_ip_for_resolver)
        for (const auto& entry : SingboxConfigBuilder::getStaticIPForDNSResolver())
            hosts.append(entry.first);
    if (!hosts.isEmpty())
        dnsRules.push_back(Json{{"domain", hosts},
                                {"server", kDnsHosts},
                                {"name", "hosts[zelvin][dns]"},
                                {"rewrite_ttl", orNull(ctx.rewriteTtl)}});
}

// Proxied DNS servers leave through the route's final outbound; with a direct final they keep the
// automatic selection they were built with.
void setProxyDnsDetours(SingboxDNSOptions& dns, const QString& finalTag)
{
    if (finalTag == kDirectOut)
        return;
    // Server types without connection options fail the cast and are skipped. An empty detour marks
    // a server that uses no outbound, and it must stay empty.
    for (const auto& server : dns.servers) {
        auto* connecting = dynamic_cast<SingboxDNSServerConnectOptions*>(server.get());
        if (connecting && !connecting->detour.isEmpty())
            connecting->detour = finalTag;
    }
}

void overrideRewriteTtl(Json& dnsRules, qint64 ttl)
{
    for (Json& rule : dnsRules) {
        if (!rule.is_object())
            continue;
        // Fake answers keep their TTL of 1, and a rejected query has no answer to rewrite. Other
        // rules are overwritten even if they had no TTL, such as the block rules.
        if (JsonUtils::str(rule, "server") == kDnsFakeip ||
            JsonUtils::str(rule, "action") == QLatin1String("reject"))
            continue;
        rule["rewrite_ttl"] = ttl;
    }
}

}  // namespace

namespace SingboxConfigBuilder {

namespace RouteBuild {

// Lets an optional value stand directly in a JSON initializer: absent becomes null, which stays
// distinct from an empty string or, in the overload below, from 0.
Json orNull(const std::optional<QString>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json orNull(const std::optional<qint64>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace RouteBuild

QString getGeoSiteTag(const QString& code)
{
    return QStringLiteral("geosite:") + code;
}

QString getGeoIpTag(const QString& code)
{
    return QStringLiteral("geoip:") + code;
}

SingboxRoute route(const QString& geositeDir, const QString& geoipDir, const QString& aclDir,
                   const QSet<QString>& geositeCodes, const QSet<QString>& geoipCodes,
                   const QSet<QString>& aclCodes, bool tunMode, Json& outbounds, TagSet& outboundTags,
                   const std::optional<Json>& selectedOutbound, QList<DiversionGroupRule>& diversionGroups,
                   SingboxDNSOptions& dns, const std::optional<QString>& regionSubnet,
                   const QString& groupFilter, SingboxExportType /*exportType*/)
{
    const SettingConfig& s = SettingManager::getConfig();
    SingboxRoute route;
    // The context refers to the local `route`, so what the helpers append is already in the
    // returned value.
    Context ctx{s, route, dns, outbounds, outboundTags, geositeCodes, geoipCodes, aclCodes};

    ctx.regionCode = regionCode(s, geoipCodes);
    ctx.currentOutbound =
        getOutboundFromCurrentSelector(s.proxy_all, selectedOutbound, outbounds, chainExit(s, outbounds));
    // A TTL of 0 or less means the answers keep their own TTL, as does novice mode.
    if (!s.novice && s.dns.ttl >= 1)
        ctx.rewriteTtl = s.dns.ttl;
    // The user's own subnet wins; an empty one falls back to the region's, which may be absent
    // too.
    if (!s.novice && s.dns.enable_client_subnet)
        ctx.clientSubnet =
            s.dns.client_subnet.isEmpty() ? regionSubnet : std::optional<QString>(s.dns.client_subnet);
    ctx.strategy = toJsonText(s.ip_strategy);
    ctx.fakeip = s.dns.proxy_resolve_mode == SettingConfigItemDNSProxyResolveMode::fakeip;
    const bool noOutbounds = outbounds.empty();
    // An automatic selection without servers cannot carry DNS traffic, so names are then resolved
    // directly.
    if (ctx.currentOutbound == kDirectOut || (ctx.currentOutbound == kUrltestOut && noOutbounds))
        ctx.currentDnsServer = kDnsDirect;
    else
        ctx.currentDnsServer = ctx.fakeip ? kDnsFakeip : kDnsProxy;
    ctx.makerDomain = RemoteConfig::domain();
    ctx.errorReportHost = RemoteConfigManager::getConfig().sentry;

    // Only a starting value: a "final" diversion group may replace it, while rules already built
    // keep ctx.currentOutbound.
    route.final = ctx.currentOutbound;
    route.find_process = true;
    route.auto_detect_interface = true;
    SingboxDNSDomainResolver resolver;
    resolver.server = s.novice ? kDnsDirect : kDnsOutbound;
    resolver.rewrite_ttl = ctx.rewriteTtl;
    resolver.strategy = ctx.strategy;
    route.default_domain_resolver = resolver;

    if (tunMode)
        appendTunRules(ctx);
    appendInboundRules(ctx, s.proxy.getAllowAllInbounds());
    appendFixedDnsRules(ctx);
    // With everything proxied, no domain or group rule is needed and unmatched traffic simply
    // reaches route.final.
    if (!s.proxy_all) {
        appendRuleModeFixedRules(ctx);
        appendDiversionRules(ctx, diversionGroups, groupFilter);
        appendRuleSetEntries(ctx, geositeDir, geoipDir, aclDir);
    }
    // Must follow the other DNS rules, since it takes each remaining A and AAAA query. Other query
    // types fall through to dns.final.
    if (ctx.fakeip)
        dns.rules.push_back(Json{{"query_type", QStringList{"A", "AAAA"}},
                                 {"action", "route"},
                                 {"server", kDnsFakeip},
                                 {"rewrite_ttl", 1},
                                 {"disable_cache", true},
                                 {"name", "dns_fakeip_out[dns-fakeip]"}});
    // Placed last, so a diversion group that names a private range still wins over it.
    if (s.private_direct)
        route.rules.push_back(
            Json{{"ip_is_private", true}, {"outbound", kDirectOut}, {"name", "ip_is_private"}});

    // Uses route.final and not ctx.currentOutbound, because the diversion groups may have changed
    // it by now.
    setProxyDnsDetours(dns, route.final);
    dns.final = getDnsOutboundFinalFromOutbound(route.final, noOutbounds);
    if (ctx.rewriteTtl)
        overrideRewriteTtl(dns.rules, *ctx.rewriteTtl);
    return route;
}

}  // namespace SingboxConfigBuilder
