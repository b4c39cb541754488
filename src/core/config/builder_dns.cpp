/*
 * Turns the DNS settings into the core's DNS section. Each distinct address is parsed once as a
 * plain server, and the proxy addresses a second time as copies that go through an outbound; group
 * servers then name these members by tag, and the final server is the proxy group. Parsing comes
 * first, so an address that cannot be read ends the build with its message before anything is
 * assembled. The fixed address table at the end can feed the hosts server.
 */
#include "core/config/builder_dns.h"

#include <QSet>

#include "stores/setting_config.h"
#include "stores/setting_manager.h"

namespace {

const QString kProxyDetour = QStringLiteral("urltest_out");
const QString kFakeipInet6Range = QStringLiteral("fc00::/18");
constexpr qint64 kCacheCapacity = 1024;

// Keeps the first occurrence of every text.
QStringList withoutRepeats(const QStringList& texts)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& text : texts)
        if (!seen.contains(text)) {
            seen.insert(text);
            result.append(text);
        }
    return result;
}

// Holds tags, not servers: each member has to match the tag of a server in the same section.
SingboxDNSServerPtr batch(QLatin1String tag, const QStringList& members)
{
    auto server = std::make_shared<SingboxDNSServerBatchOptions>();
    server->tag = tag;
    server->servers = members;
    return server;
}

// A host already in the table keeps its place and takes the new addresses.
void putAll(SettingConfigItemDNS::StaticIps& table, const SettingConfigItemDNS::StaticIps& entries)
{
    for (const auto& [host, addresses] : entries) {
        auto it =
            std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == host; });
        if (it != table.end())
            it->second = addresses;
        else
            table.append({host, addresses});
    }
}

}  // namespace

namespace SingboxConfigBuilder {

ReturnResult<SingboxDNSOptions> dns(const std::optional<QList<DiversionGroupRule>>& diversionGroups)
{
    const SettingConfig& settings = SettingManager::getConfig();
    // The getters fill empty lists with the defaults in place; a copy keeps the settings untouched.
    SettingConfigItemDNS dnsSettings = settings.dns;
    const QString region = settings.region_code.toLower();
    const QStringList resolverList = withoutRepeats(dnsSettings.getResolverDns(region));
    const QStringList outboundList = withoutRepeats(dnsSettings.getOutboundDns(region));
    const QStringList directList = withoutRepeats(dnsSettings.getDirectDns(region));
    const QStringList proxyList = withoutRepeats(dnsSettings.getProxyDns());

    // An address shared by several groups becomes one server that each of them names. A diversion
    // rule adds just its first address.
    QStringList texts = outboundList + directList + proxyList + resolverList;
    if (diversionGroups)
        for (const DiversionGroupRule& rule : *diversionGroups)
            if (!rule.dnsServers.isEmpty())
                texts.append(rule.dnsServers.first());
    texts = withoutRepeats(texts);

    // Tells servers given by host name where to look that name up: in the resolver group added
    // below. The lifetime is rewritten only outside novice mode and from 1 up; 0 leaves it unset.
    SingboxDNSDomainResolver resolver;
    resolver.server = SingboxDNSTags::kResolver;
    if (!settings.novice && dnsSettings.ttl >= 1)
        resolver.rewrite_ttl = dnsSettings.ttl;
    resolver.strategy = toJsonText(settings.ip_strategy);

    auto direct = SingboxDNSTryParseList(texts, std::nullopt, resolver);
    if (direct.error)
        return ReturnResult<SingboxDNSOptions>::failure(direct.error->message);
    // The proxy addresses again, now with a detour. Their plain servers above are still needed for
    // direct mode and for groups that share an address.
    auto proxied = SingboxDNSTryParseList(proxyList, kProxyDetour, resolver);
    if (proxied.error)
        return ReturnResult<SingboxDNSOptions>::failure(proxied.error->message);

    SingboxDNSOptions options;
    options.final = SingboxDNSTags::kProxy;
    options.strategy = toJsonText(settings.ip_strategy);
    options.cache_capacity = kCacheCapacity;
    options.servers = *direct.data;

    QStringList proxyMembers;
    for (qsizetype i = 0; i < proxied.data->size(); ++i) {
        // Every copy carries the prefix, also the local and DHCP servers the parser tags by their
        // text alone: two servers with one tag would make the core refuse the whole configuration.
        const SingboxDNSServerPtr& copy = (*proxied.data)[i];
        copy->tag = SingboxDNSTags::kDetourPrefix + proxyList[i];
        proxyMembers.append(copy->tag);
        options.servers.append(copy);
    }
    // In direct mode the group names the plain servers, whose tags are the address texts; the
    // copies stay in the section but outside the group.
    if (dnsSettings.proxy_resolve_mode == SettingConfigItemDNSProxyResolveMode::direct)
        proxyMembers = proxyList;

    // Later entries win: where the user's table and the built-in one share a host, the built-in
    // addresses replace the user's. Novice mode leaves out the user's table but not the built-in
    // one.
    SettingConfigItemDNS::StaticIps hosts;
    if (!settings.novice && dnsSettings.enable_static_ip) {
        SettingConfigItemDNS::StaticIps own = dnsSettings.static_ips;
        SingboxDNSStaticIps::clean(own);
        putAll(hosts, own);
    }
    if (dnsSettings.enable_static_ip_for_resolver)
        putAll(hosts, getStaticIPForDNSResolver());
    // With no entries there is no hosts server, so a rule may name its tag only under the same
    // conditions.
    if (!hosts.isEmpty()) {
        auto server = std::make_shared<SingboxDNSServerHostsOptions>();
        server->tag = SingboxDNSTags::kHosts;
        server->predefined = std::move(hosts);
        options.servers.append(server);
    }

    // Added whatever the settings are, so rules can count on this tag.
    auto block = std::make_shared<SingboxDNSServerPredefinedOptions>();
    block->tag = SingboxDNSTags::kBlock;
    options.servers.append(block);

    options.servers.append(batch(SingboxDNSTags::kOutbound, outboundList));
    options.servers.append(batch(SingboxDNSTags::kDirect, directList));
    options.servers.append(batch(SingboxDNSTags::kProxy, proxyMembers));
    options.servers.append(batch(SingboxDNSTags::kResolver, resolverList));

    if (dnsSettings.proxy_resolve_mode == SettingConfigItemDNSProxyResolveMode::fakeip) {
        auto fakeip = std::make_shared<SingboxDNSServerFakeipOptions>();
        fakeip->tag = SingboxDNSTags::kFakeip;
        // Under ipv4Only the IPv6 range stays unset, so fake IPv6 addresses have no range to come
        // from.
        if (settings.ip_strategy != IPStrategy::ipv4Only)
            fakeip->inet6_range = kFakeipInet6Range;
        options.servers.append(fakeip);
    }
    return ReturnResult<SingboxDNSOptions>::success(std::move(options));
}

// Fixed addresses for host names, most of them public DNS services, so that a server given by such
// a name needs no lookup first. List a host once: putAll() lets the last entry win, and a second
// one would replace the first one's addresses.
SettingConfigItemDNS::StaticIps getStaticIPForDNSResolver()
{
    const QStringList cloudflare = {QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1"),
                                    QStringLiteral("2606:4700:4700::1111"),
                                    QStringLiteral("2606:4700:4700::1001")};
    const QStringList dnspod = {QStringLiteral("1.12.12.12"), QStringLiteral("120.53.53.53")};
    return {
        {QStringLiteral("dns.google"),
         {QStringLiteral("8.8.8.8"), QStringLiteral("8.8.4.4"), QStringLiteral("2001:4860:4860::8888"),
          QStringLiteral("2001:4860:4860::8844")}},
        {QStringLiteral("one.one.one.one"), cloudflare},
        {QStringLiteral("1dot1dot1dot1.cloudflare-dns.com"), cloudflare},
        {QStringLiteral("cloudflare-dns.com"),
         {QStringLiteral("104.16.249.249"), QStringLiteral("104.16.248.249"),
          QStringLiteral("2606:4700::6810:f8f9"), QStringLiteral("2606:4700::6810:f9f9")}},
        {QStringLiteral("dns.cloudflare.com"),
         {QStringLiteral("104.16.132.229"), QStringLiteral("104.16.133.229"),
          QStringLiteral("2606:4700::6810:84e5"), QStringLiteral("2606:4700::6810:85e5")}},
        {QStringLiteral("dns.alidns.com"),
         {QStringLiteral("223.5.5.5"), QStringLiteral("223.6.6.6"), QStringLiteral("2400:3200::1"),
          QStringLiteral("2400:3200:baba::1")}},
        {QStringLiteral("dot.pub"), dnspod},
        {QStringLiteral("doh.pub"), dnspod},
        {QStringLiteral("dns.quad9.net"),
         {QStringLiteral("9.9.9.9"), QStringLiteral("149.112.112.112"), QStringLiteral("2620:fe::fe"),
          QStringLiteral("2620:fe::9")}},
        {QStringLiteral("common.dot.dns.yandex.net"),
         {QStringLiteral("77.88.8.8"), QStringLiteral("77.88.8.1"), QStringLiteral("2a02:6b8::feed:0ff"),
          QStringLiteral("2a02:6b8:0:1::feed:0ff")}},
        {QStringLiteral("dns.sb"), {QStringLiteral("185.222.222.222"), QStringLiteral("2a09::")}},
        {QStringLiteral("engage.cloudflareclient.com"),
         {QStringLiteral("162.159.192.1"), QStringLiteral("2606:4700:d0::a29f:c001")}},
        {QStringLiteral("dns.adguard-dns.com"),
         {QStringLiteral("94.140.14.14"), QStringLiteral("94.140.15.15"), QStringLiteral("2a10:50c0::ad1:ff"),
          QStringLiteral("2a10:50c0::ad2:ff")}},
    };
}

}  // namespace SingboxConfigBuilder
