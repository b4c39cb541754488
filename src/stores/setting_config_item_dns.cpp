#include "stores/setting_config_item_dns.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include "foundation/enum_table.h"
#include "foundation/network_utils.h"
#include "stores/setting_config_reader.h"

namespace {

constexpr auto kDnsTypeTexts = enumTable<DNSType>({
    {DNSType::dnsTypeResolver, "DNSType.dnsTypeResolver"},
    {DNSType::dnsTypeOutbound, "DNSType.dnsTypeOutbound"},
    {DNSType::dnsTypeDirect, "DNSType.dnsTypeDirect"},
    {DNSType::dnsTypeProxy, "DNSType.dnsTypeProxy"},
});
using ResolveMode = SettingConfigItemDNSProxyResolveMode;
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
void appendEarlierServer(SettingConfigReader& r, const char* key, QStringList& list)
{
    if (!list.isEmpty())
        return;
    const std::optional<QString> text = r.optString(key);
    if (text && !text->isEmpty())
        list.append(*text);
}

QStringList defaultLocalRoles(const QString& regionCode, const QStringList& upstream)
{
    QStringList out{QStringLiteral("local"), QStringLiteral("dhcp://auto")};
    out += upstream;
    if (regionCode.toLower() == QLatin1String("cn"))
        out.append(QStringLiteral("udp://223.6.6.6"));
    return out;
}

QStringList fillAndCopy(QStringList& list, const QStringList& defaults)
{
    if (list.isEmpty())
        list = defaults;
    return list;
}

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

SettingConfigItemDNS SettingConfigItemDNS::fromJsonStatic(const Json& map, std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemDNS>(map, error);
}

std::optional<QString> SettingConfigItemDNS::fromJson(const Json& map)
{
    SettingConfigReader r(map);

    r.duration("ttl", ttl);
    if (ttl / kDaySeconds > 365)
        ttl = 365 * kDaySeconds;
    if (ttl < 5)
        ttl = 5;
    r.boolean("enable_rule", enable_rule);
    r.string("test_domain", test_domain);
    if (test_domain.isEmpty())
        test_domain = kDefaultTestDomain;
    r.boolean("enable_client_subnet", enable_client_subnet);
    r.boolean("enable_inbound_domain_resolve", enable_inbound_domain_resolve);
    r.boolean("enable_static_ip", enable_static_ip);
    r.boolean("enable_static_ip_for_resolver", enable_static_ip_for_resolver);

    if (const std::optional<QString> mode = r.optString("proxy_resolve_mode")) {
        proxy_resolve_mode = fromJsonText(*mode, SettingConfigItemDNSProxyResolveMode::fakeip);
    } else if (!r.failed()) {
        // Files of earlier versions held two switches instead of the mode.
        bool fakeIp = false;
        r.boolean("enable_fake_ip", fakeIp, false);
        bool byProxy = true;
        r.boolean(r.has("enable_final_resolve_by_proxy") ? "enable_final_resolve_by_proxy"
                                                         : "enable_proxy_resolve_by_proxy",
                  byProxy, true);
        if (!fakeIp && byProxy)
            proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::proxy;
    }

    r.stringList("resolver_addresses", resolver_addresses);
    r.stringList("outbound_addresses", outbound_addresses);
    r.stringList("direct_addresses", direct_addresses);
    r.stringList(r.has("final_addresses") ? "final_addresses" : "proxy_addresses", proxy_addresses);
    appendEarlierServer(r, "resolver", resolver_addresses);
    appendEarlierServer(r, "outbound", outbound_addresses);
    appendEarlierServer(r, "direct", direct_addresses);
    if (proxy_addresses.isEmpty()) {
        // At the root "proxy" is the proxy section, so only a text counts there.
        const Json* proxy = r.value("proxy");
        if (r.has("dns_proxy"))
            appendEarlierServer(r, "dns_proxy", proxy_addresses);
        else if (proxy && proxy->is_string())
            appendEarlierServer(r, "proxy", proxy_addresses);
        else
            appendEarlierServer(r, "dns_remote", proxy_addresses);
    }

    r.string("client_subnet", client_subnet);
    r.string("client_subnet_latest_update", client_subnet_latest_update);
    if (!NetworkUtils::isIpv4(client_subnet) && !NetworkUtils::isIpv6(client_subnet)) {
        client_subnet.clear();
        client_subnet_latest_update.clear();
    }

    if (const Json* ips = r.value("static_ips"); ips && !r.failed()) {
        if (!ips->is_object()) {
            r.failType("static_ips", "object");
        } else {
            static_ips.clear();
            for (auto it = ips->begin(); it != ips->end(); ++it) {
                const QStringList addresses = SettingConfigReader::listOf(&it.value());
                if (!addresses.isEmpty())
                    static_ips.append({QString::fromStdString(it.key()), addresses});
            }
        }
    }

    const Json* items = r.has("list") ? r.value("list") : r.value("dns_list");
    if (items && items->is_array() && !r.failed()) {
        list.clear();
        for (const Json& item : *items) {
            if (!item.is_object())
                continue;
            const auto isp = item.find("isp");
            const auto url = item.find("url");
            if (isp == item.end() || url == item.end() || !isp->is_string() || !url->is_string())
                continue;
            const QString urlText = QString::fromStdString(url->get_ref<const std::string&>());
            const QUrl parsed(urlText, QUrl::StrictMode);
            if (!parsed.isValid() || !isDNSValidScheme(parsed.scheme()))
                continue;
            list.append({QString::fromStdString(isp->get_ref<const std::string&>()), urlText});
        }
    }
    return r.error();
}

Json SettingConfigItemDNS::toJson() const
{
    Json j = Json::object();
    j["ttl"] = ttl;
    j["enable_rule"] = enable_rule;
    j["test_domain"] = test_domain;
    j["enable_client_subnet"] = enable_client_subnet;
    j["enable_inbound_domain_resolve"] = enable_inbound_domain_resolve;
    j["enable_static_ip"] = enable_static_ip;
    j["enable_static_ip_for_resolver"] = enable_static_ip_for_resolver;
    j["proxy_resolve_mode"] = toJsonText(proxy_resolve_mode);
    j["resolver_addresses"] = resolver_addresses;
    j["outbound_addresses"] = outbound_addresses;
    j["direct_addresses"] = direct_addresses;
    j["proxy_addresses"] = proxy_addresses;
    j["client_subnet"] = client_subnet;
    j["client_subnet_latest_update"] = client_subnet_latest_update;
    Json ips = Json::object();
    for (const auto& [domain, addresses] : static_ips)
        ips[domain.toStdString()] = addresses;
    j["static_ips"] = ips;
    Json entries = Json::array();
    for (const DnsServerEntry& e : list)
        entries.push_back(e.toJson());
    j["list"] = entries;
    return j;
}

QStringList SettingConfigItemDNS::getResolverDns(const QString& regionCode)
{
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
