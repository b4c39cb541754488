#include "stores/setting_config_items_net.h"

#include <nlohmann/json.hpp>

#include "foundation/network_utils.h"
#include "stores/setting_config_reader.h"

namespace {

const QString kAllInterfaces = QStringLiteral("0.0.0.0");
const QString kLoopback = QStringLiteral("127.0.0.1");

// Zero stands for "not set" in every port and size of these sections.
void zeroGives(int& field, int fallback)
{
    if (field == 0)
        field = fallback;
}

}  // namespace

const QStringList& settingBypassDomainsDefault()
{
    static const QStringList list{
        QStringLiteral("<-loopback>"), QStringLiteral("<local>"),   QStringLiteral("localhost"),
        QStringLiteral("*.local"),     QStringLiteral("127.*"),     QStringLiteral("10.*"),
        QStringLiteral("172.16.*"),    QStringLiteral("172.17.*"),  QStringLiteral("172.18.*"),
        QStringLiteral("172.19.*"),    QStringLiteral("172.2*"),    QStringLiteral("172.30.*"),
        QStringLiteral("172.31.*"),    QStringLiteral("192.168.*"),
    };
    return list;
}

// ---- TUN

SettingConfigItemTUN SettingConfigItemTUN::fromJsonStatic(const Json& map, std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemTUN>(map, error);
}

std::optional<QString> SettingConfigItemTUN::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    // Keys of the earlier flat form stand in for missing ones.
    r.boolean(r.has("enable") ? "enable" : "tun", enable, false);
    r.string(r.has("stack") ? "stack" : "tun_stack", stack, QStringLiteral("gvisor"));
    if (stack.isEmpty())
        stack = QStringLiteral("gvisor");
    r.duration("udp_timeout", udp_timeout);
    if (udp_timeout / 86400 > 365)
        udp_timeout = 365 * 86400;
    if (udp_timeout < 5)
        udp_timeout = 15;
    r.string(r.has("ipv4_address") ? "ipv4_address" : "i4_address", ipv4_address, kDefaultIpv4Address);
    if (!NetworkUtils::isIpv4WithMask(ipv4_address))
        ipv4_address = kDefaultIpv4Address;
    r.string("ipv6_address", ipv6_address);
    if (!NetworkUtils::isIpv6WithMask(ipv6_address))
        ipv6_address = kDefaultIpv6Address;
    r.integer("mtu", mtu);
    zeroGives(mtu, 4064);
    r.boolean("auto_route", auto_route);
    r.boolean("auto_redirect", auto_redirect);
    r.boolean("strict_route", strict_route);
    r.boolean("include_all_networks", include_all_networks);
    r.boolean("exclude_local_networks", exclude_local_networks);
    r.boolean("exclude_cellular_services", exclude_cellular_services);
    r.boolean("exclude_apns", exclude_apns);
    r.boolean("exclude_device_communication", exclude_device_communication);
    r.boolean("enforce_routes", enforce_routes);
    r.boolean("auto_route_use_sub_ranges_by_default", auto_route_use_sub_ranges_by_default);
    r.boolean("override_android_vpn", override_android_vpn);
    r.boolean("allow_bypass", allow_bypass);
    r.boolean("append_http_proxy", append_http_proxy);
    r.stringList("allow_bypass_httpproxy_domains", allow_bypass_httpproxy_domains,
                 settingBypassDomainsDefault());
    r.boolean("hijack_dns", hijack_dns);
    r.string("loopback_address", loopback_address);
    if (!NetworkUtils::isIpv4(loopback_address) && !NetworkUtils::isIpv6(loopback_address))
        loopback_address.clear();
    r.stringList("route_exclude_address", route_exclude_address);
    return r.error();
}

Json SettingConfigItemTUN::toJson() const
{
    Json j = Json::object();
    j["enable"] = enable;
    j["stack"] = stack;
    j["udp_timeout"] = udp_timeout;
    j["ipv4_address"] = ipv4_address;
    j["ipv6_address"] = ipv6_address;
    j["mtu"] = mtu;
    j["auto_route"] = auto_route;
    j["auto_redirect"] = auto_redirect;
    j["strict_route"] = strict_route;
    j["include_all_networks"] = include_all_networks;
    j["exclude_local_networks"] = exclude_local_networks;
    j["exclude_cellular_services"] = exclude_cellular_services;
    j["exclude_apns"] = exclude_apns;
    j["exclude_device_communication"] = exclude_device_communication;
    j["enforce_routes"] = enforce_routes;
    j["auto_route_use_sub_ranges_by_default"] = auto_route_use_sub_ranges_by_default;
    j["override_android_vpn"] = override_android_vpn;
    j["allow_bypass"] = allow_bypass;
    j["append_http_proxy"] = append_http_proxy;
    j["allow_bypass_httpproxy_domains"] = allow_bypass_httpproxy_domains;
    j["hijack_dns"] = hijack_dns;
    j["loopback_address"] = loopback_address;
    j["route_exclude_address"] = route_exclude_address;
    return j;
}

// ---- proxy

bool SettingConfigItemProxy::getAllowAllInbounds() const
{
    return host == kAllInterfaces;
}

void SettingConfigItemProxy::setAllowAllInbounds(bool allow)
{
    host = allow ? kAllInterfaces : kLoopback;
}

bool SettingConfigItemProxy::getClusterAllowAllInbounds() const
{
    return cluster_host == kAllInterfaces;
}

void SettingConfigItemProxy::setClusterAllowAllInbounds(bool allow)
{
    cluster_host = allow ? kAllInterfaces : kLoopback;
}

SettingConfigItemProxy SettingConfigItemProxy::fromJsonStatic(const Json& map, std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemProxy>(map, error);
}

std::optional<QString> SettingConfigItemProxy::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.string("host", host);
    r.boolean("enable_cluster", enable_cluster);
    r.string("cluster_host", cluster_host);
    r.integer("mixed_port", mixed_port);
    zeroGives(mixed_port, 3067);
    r.integer("mixed_direct_port", mixed_direct_port);
    zeroGives(mixed_direct_port, 3065);
    r.integer("mixed_forword_port", mixed_forword_port);
    zeroGives(mixed_forword_port, 3066);
    r.integer("mixed_net_share_port", mixed_net_share_port);
    zeroGives(mixed_net_share_port, 4067);
    r.integer("mixed_forword_net_share_port", mixed_forword_net_share_port);
    // Both proxied inbounds listen on all interfaces while sharing, so they must not share a port.
    if (mixed_forword_net_share_port == 0 || mixed_forword_net_share_port == mixed_forword_port)
        mixed_forword_net_share_port = 4066;
    r.integer("control_port", control_port);
    zeroGives(control_port, 3057);
    r.integer("cluster_port", cluster_port);
    zeroGives(cluster_port, 3050);
    r.boolean("auto_set_system_proxy", auto_set_system_proxy);
    r.stringList("system_proxy_bypass_domain", system_proxy_bypass_domain, settingBypassDomainsDefault());
    r.boolean("disconnect_when_quit", disconnect_when_quit);
    r.boolean("auto_add_to_firewall", auto_add_to_firewall);
    r.string("socks_local_username", socks_local_username);
    r.string("socks_local_password", socks_local_password);
    r.string("socks_username", socks_username);
    r.string("socks_password", socks_password);
    return r.error();
}

Json SettingConfigItemProxy::toJson() const
{
    Json j = Json::object();
    j["host"] = host;
    j["enable_cluster"] = enable_cluster;
    j["cluster_host"] = cluster_host;
    j["mixed_port"] = mixed_port;
    j["mixed_direct_port"] = mixed_direct_port;
    j["mixed_forword_port"] = mixed_forword_port;
    j["mixed_net_share_port"] = mixed_net_share_port;
    j["mixed_forword_net_share_port"] = mixed_forword_net_share_port;
    j["control_port"] = control_port;
    j["cluster_port"] = cluster_port;
    j["auto_set_system_proxy"] = auto_set_system_proxy;
    j["system_proxy_bypass_domain"] = system_proxy_bypass_domain;
    j["disconnect_when_quit"] = disconnect_when_quit;
    j["auto_add_to_firewall"] = auto_add_to_firewall;
    j["socks_local_username"] = socks_local_username;
    j["socks_local_password"] = socks_local_password;
    j["socks_username"] = socks_username;
    j["socks_password"] = socks_password;
    return j;
}

// ---- NTP

SettingConfigItemNTP SettingConfigItemNTP::fromJsonStatic(const Json& map, std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemNTP>(map, error);
}

std::optional<QString> SettingConfigItemNTP::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.boolean("enable", enable);
    r.string("server", server);
    return r.error();
}

Json SettingConfigItemNTP::toJson() const
{
    Json j = Json::object();
    j["enable"] = enable;
    j["server"] = server;
    return j;
}
