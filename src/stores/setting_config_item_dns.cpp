/*
 * Turns the DNS settings into JSON and back, and supplies the server lists for the four roles. One
 * field table drives both directions; fromJson runs it first and then repairs the result: it
 * limits the TTL, fills empty role lists from the single-server keys of earlier files and clears a
 * client subnet that is no IP address. The role getters change the object, since an empty list is
 * filled with defaults in place before it is copied out. A list that loads empty stays empty until
 * a getter or an edit touches it.
 */
#include "stores/setting_config_item_dns.h"

#include <QUrl>

#include "foundation/enum_table.h"
#include "foundation/json_record.h"
#include "foundation/network_utils.h"

using namespace JsonRecord;

namespace {

constexpr auto kDnsTypeTexts = enumTable<DNSType>({
    {DNSType::dnsTypeResolver, "DNSType.dnsTypeResolver"},
    {DNSType::dnsTypeOutbound, "DNSType.dnsTypeOutbound"},
    {DNSType::dnsTypeDirect, "DNSType.dnsTypeDirect"},
    {DNSType::dnsTypeProxy, "DNSType.dnsTypeProxy"},
});
using ResolveMode = SettingConfigItemDNSProxyResolveMode;
// These texts are what the settings file stores, and fromJsonText looks them up in reverse.
// Changing one would make files that hold the old text fall to the caller's fallback.
constexpr auto kResolveModeJsonTexts = enumTable<ResolveMode>({
    {ResolveMode::proxy, "proxy"},
    {ResolveMode::direct, "direct"},
    {ResolveMode::fakeip, "fakeip"},
});
constexpr auto kResolveModeTexts = enumTable<ResolveMode>({
    {ResolveMode::proxy, "SettingConfigItemDNSProxyResolveMode.proxy"},
    {ResolveMode::direct, "SettingConfigItemDNSProxyResolveMode.direct"},
    {ResolveMode::fakeip, "SettingConfigItemDNSProxyResolveMode.fakeip"},
});

constexpr qint64 kDaySeconds = 86400;

// Appends an earlier single-server value to a list that came out empty.
void appendEarlierServer(const Json& map, const char* key, QStringList& list)
{
    // The list's own key wins: with even one entry already read, the earlier key is not looked up.
    if (!list.isEmpty())
        return;
    const Json* v = find(map, key);
    const QString server = v ? text(*v, key) : QString();
    // An empty text is not appended, so the list stays empty and the getter can still fill in its
    // defaults.
    if (!server.isEmpty())
        list.append(server);
}

QStringList defaultLocalRoles(const QString& regionCode, const QStringList& upstream)
{
    QStringList out{QStringLiteral("local"), QStringLiteral("dhcp://auto")};
    out += upstream;
    if (regionCode.toLower() == QLatin1String("cn"))
        out.append(QStringLiteral("udp://223.6.6.6"));
    return out;
}

// The reference is the settings member itself, so the defaults stay in it. The region therefore
// counts only while the list is empty: a later call with another region returns the list filled
// the first time. Changing the returned copy does not change the settings.
QStringList fillAndCopy(QStringList& list, const QStringList& defaults)
{
    if (list.isEmpty())
        list = defaults;
    return list;
}

// Works on the list as stored, without filling in defaults first. Adding to an empty list leaves
// just that one address, and the defaults no longer apply; removing the last address empties the
// list, so the next getter call brings the defaults back.
void addOrRemove(QStringList& list, const QString& address, bool add)
{
    if (add)
        list.append(address);
    else
        list.removeOne(address);
}

}  // namespace

QString toText(DNSType type)
{
    return kDnsTypeTexts.toText(type);
}

QString toJsonText(SettingConfigItemDNSProxyResolveMode mode)
{
    return kResolveModeJsonTexts.toText(mode);
}

QString toText(SettingConfigItemDNSProxyResolveMode mode)
{
    return kResolveModeTexts.toText(mode);
}

SettingConfigItemDNSProxyResolveMode fromJsonText(const QString& text,
                                                  SettingConfigItemDNSProxyResolveMode fallback)
{
    return kResolveModeJsonTexts.fromText(text, fallback);
}

namespace {

using DNS = SettingConfigItemDNS;

// Files of earlier versions held two switches instead of the mode.
void readProxyResolveMode(const Json& map, const char* key, DNS& dns)
{
    // A present mode key settles the matter: an unknown text gives fakeip, and the two switches
    // are not consulted.
    if (const Json* v = find(map, key)) {
        dns.proxy_resolve_mode = fromJsonText(text(*v, key), SettingConfigItemDNSProxyResolveMode::fakeip);
        return;
    }
    const Json* fakeIp = find(map, "enable_fake_ip");
    const Json* byProxy = find(map, "enable_final_resolve_by_proxy");
    // The second switch has two possible names. The name is kept beside the value so that flag()
    // gets the key that was really found.
    const char* byProxyKey = byProxy ? "enable_final_resolve_by_proxy" : "enable_proxy_resolve_by_proxy";
    if (!byProxy)
        byProxy = find(map, byProxyKey);
    // A missing fake-IP switch counts as off, a missing proxy switch as on.
    const bool fake = fakeIp && flag(*fakeIp, "enable_fake_ip");
    const bool proxied = !byProxy || flag(*byProxy, byProxyKey);
    // With neither switch present this sets proxy, not the member's default of fakeip. With fake
    // IP on, the mode keeps what it held, which is fakeip in a fresh object.
    if (!fake && proxied)
        dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::proxy;
}

void writeProxyResolveMode(Json& out, const char* key, const DNS& dns)
{
    out[key] = fromText(toJsonText(dns.proxy_resolve_mode));
}

// Fixed answers: every domain with at least one address.
void readStaticIps(const Json* v, const char* key, DNS& dns)
{
    if (!v)
        return;
    // Fetched before the clear below, so if a value of the wrong kind throws here, the old entries
    // are still in place.
    const Json& ips = object(*v, key);
    dns.static_ips.clear();
    for (auto it = ips.begin(); it != ips.end(); ++it) {
        // A value that yields no list counts as an empty one, so its domain is skipped and the
        // rest are still read.
        const QStringList addresses = lenientTexts(it.value(), true).value_or(QStringList());
        if (!addresses.isEmpty())
            dns.static_ips.append({QString::fromStdString(it.key()), addresses});
    }
}

void writeStaticIps(Json& out, const char* key, const DNS& dns)
{
    Json ips = Json::object();
    // The list may hold a domain twice but a JSON object cannot, so the last entry for a domain is
    // the one written.
    for (const auto& [domain, addresses] : dns.static_ips)
        ips[domain.toStdString()] = fromTexts(addresses);
    out[key] = ips;
}

// The user's own servers; entries without a label or with an address the core cannot use are dropped,
// and a value that is not a list leaves the servers as they were.
void readDnsServers(const Json* v, const char*, DNS& dns)
{
    if (!v || !v->is_array())
        return;
    dns.list.clear();
    for (const Json& item : *v) {
        const Json* isp = find(item, "isp");
        const Json* url = find(item, "url");
        // The kinds are checked here so that one malformed entry is skipped instead of failing the
        // whole load.
        if (!isp || !url || !isp->is_string() || !url->is_string())
            continue;
        const QString urlText = text(*url, "url");
        const QUrl parsed(urlText, QUrl::StrictMode);
        if (!parsed.isValid() || !SettingConfigItemDNS::isDNSValidScheme(parsed.scheme()))
            continue;
        dns.list.append({text(*isp, "isp"), urlText});
    }
}

// Loading and saving both go through this table, so a member without an entry here is neither read
// nor written.
const auto kDNSFields =
    table<DNS>(wholeNumberField<&DNS::ttl>("ttl"), kept("enable_rule", &DNS::enable_rule),
               nonEmptyTextField<&DNS::test_domain, Absent::keep>("test_domain"),
               kept("enable_client_subnet", &DNS::enable_client_subnet),
               kept("enable_inbound_domain_resolve", &DNS::enable_inbound_domain_resolve),
               kept("enable_static_ip", &DNS::enable_static_ip),
               kept("enable_static_ip_for_resolver", &DNS::enable_static_ip_for_resolver),
               mapCustom<DNS>("proxy_resolve_mode", readProxyResolveMode, writeProxyResolveMode),
               uniqueTextsField<&DNS::resolver_addresses>("resolver_addresses"),
               uniqueTextsField<&DNS::outbound_addresses>("outbound_addresses"),
               uniqueTextsField<&DNS::direct_addresses>("direct_addresses"),
               earlierKeyWins("final_addresses", uniqueTextsField<&DNS::proxy_addresses>("proxy_addresses")),
               kept("client_subnet", &DNS::client_subnet),
               kept("client_subnet_latest_update", &DNS::client_subnet_latest_update),
               custom<DNS>("static_ips", readStaticIps, writeStaticIps),
               earlierKey("dns_list",
                          custom<DNS>("list", readDnsServers, [](Json& out, const char* key, const DNS& dns) {
                              out[key] = recordList(dns.list);
                          })));

}  // namespace

void SettingConfigItemDNS::fromJson(const Json& map)
{
    read(map, *this, kDNSFields);
    // The division drops the remainder, so the cap starts at 366 full days: 31622400 becomes
    // 31536000, while 31600000 (365 days and some hours) stays.
    if (ttl / kDaySeconds > 365)
        ttl = 365 * kDaySeconds;
    // Zero and negative values end up at five seconds as well.
    if (ttl < 5)
        ttl = 5;

    // These must follow read(), because they act only on lists the table left empty.
    appendEarlierServer(map, "resolver", resolver_addresses);
    appendEarlierServer(map, "outbound", outbound_addresses);
    appendEarlierServer(map, "direct", direct_addresses);
    if (proxy_addresses.isEmpty()) {
        // At the root "proxy" is the proxy section, so only a text counts there.
        const Json* proxy = find(map, "proxy");
        // Just one earlier key is used. A present "dns_proxy" shuts out the other two even when
        // its text is empty.
        if (find(map, "dns_proxy"))
            appendEarlierServer(map, "dns_proxy", proxy_addresses);
        else if (proxy && proxy->is_string())
            appendEarlierServer(map, "proxy", proxy_addresses);
        else
            appendEarlierServer(map, "dns_remote", proxy_addresses);
    }

    // The address and its update mark are cleared together, so no mark remains for an address that
    // is gone.
    if (!NetworkUtils::isIpv4(client_subnet) && !NetworkUtils::isIpv6(client_subnet)) {
        client_subnet.clear();
        client_subnet_latest_update.clear();
    }
}

// Supplies toJson from the table; fromJson is written by hand above because of its repairs.
JSON_RECORD_WRITE(SettingConfigItemDNS, kDNSFields)

QStringList SettingConfigItemDNS::getResolverDns(const QString& regionCode)
{
    // Both upstreams are given by IP address, so reaching them needs no earlier name lookup.
    return fillAndCopy(resolver_addresses,
                       defaultLocalRoles(regionCode, {QStringLiteral("https://1.1.1.1/dns-query"),
                                                      QStringLiteral("https://8.8.8.8/dns-query")}));
}

QStringList SettingConfigItemDNS::getOutboundDns(const QString& regionCode)
{
    return fillAndCopy(outbound_addresses, defaultLocalRoles(regionCode, {QStringLiteral("udp://8.8.8.8"),
                                                                          QStringLiteral("udp://8.8.4.4")}));
}

QStringList SettingConfigItemDNS::getDirectDns(const QString& regionCode)
{
    return fillAndCopy(direct_addresses, defaultLocalRoles(regionCode, {QStringLiteral("udp://8.8.8.8"),
                                                                        QStringLiteral("udp://8.8.4.4")}));
}

QStringList SettingConfigItemDNS::getProxyDns()
{
    // No region and no local entries here, unlike the other three roles. The last server is given
    // by host name, so that name has to be resolved before it can be used.
    return fillAndCopy(proxy_addresses, {QStringLiteral("https://1.1.1.1/dns-query"),
                                         QStringLiteral("https://8.8.8.8/dns-query"),
                                         QStringLiteral("https://dns.google/dns-query")});
}

void SettingConfigItemDNS::addOrRemoveResolverDns(const QString& address, bool add)
{
    addOrRemove(resolver_addresses, address, add);
}

void SettingConfigItemDNS::addOrRemoveOutboundDns(const QString& address, bool add)
{
    addOrRemove(outbound_addresses, address, add);
}

void SettingConfigItemDNS::addOrRemoveDirectDns(const QString& address, bool add)
{
    addOrRemove(direct_addresses, address, add);
}

void SettingConfigItemDNS::addOrRemoveProxyDns(const QString& address, bool add)
{
    addOrRemove(proxy_addresses, address, add);
}

bool SettingConfigItemDNS::containsDNSURL(const QString& url)
{
    return BuiltinDnsServers::contains(url);
}

bool SettingConfigItemDNS::isDNSValidScheme(const QString& scheme)
{
    static const QStringList schemes{QStringLiteral("udp"),   QStringLiteral("tcp"),  QStringLiteral("tls"),
                                     QStringLiteral("https"), QStringLiteral("quic"), QStringLiteral("h3")};
    return schemes.contains(scheme);
}
