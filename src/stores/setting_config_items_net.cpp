/*
 * Loads and saves the TUN, proxy and NTP settings and translates the sharing switches into listen
 * addresses. Each section has a field table used for both directions. TUN and proxy then repair
 * what was read, replacing zero sizes and ports and addresses that fail their check, so that code
 * using the sections need not handle "not set" for these. Sharing has no flag of its own: it is
 * derived from the host text each time it is asked for.
 */
#include "stores/setting_config_items_net.h"

#include "foundation/json_record.h"
#include "foundation/network_utils.h"

using namespace JsonRecord;

namespace {

const QString kAllInterfaces = QStringLiteral("0.0.0.0");
const QString kLoopback = QStringLiteral("127.0.0.1");

// Zero stands for "not set" in every port and size of these sections.
void zeroGives(int& field, int fallback)
{
    // Only an exact zero is replaced; other numbers stay as they were read.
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

namespace {

using TUN = SettingConfigItemTUN;

// Keys of the earlier flat form stand in for missing ones.
const auto kTUNFields = table<TUN>(
    earlierKey("tun", field("enable", &TUN::enable)),
    earlierKey("tun_stack", nonEmptyTextField<&TUN::stack>("stack")),
    wholeNumberField<&TUN::udp_timeout>("udp_timeout"),
    earlierKey("i4_address", field("ipv4_address", &TUN::ipv4_address, Write::set, Absent::defaults)),
    kept("ipv6_address", &TUN::ipv6_address), wholeNumberField<&TUN::mtu>("mtu"),
    kept("auto_route", &TUN::auto_route), kept("auto_redirect", &TUN::auto_redirect),
    kept("strict_route", &TUN::strict_route), kept("include_all_networks", &TUN::include_all_networks),
    kept("exclude_local_networks", &TUN::exclude_local_networks),
    kept("exclude_cellular_services", &TUN::exclude_cellular_services),
    kept("exclude_apns", &TUN::exclude_apns),
    kept("exclude_device_communication", &TUN::exclude_device_communication),
    kept("enforce_routes", &TUN::enforce_routes),
    kept("auto_route_use_sub_ranges_by_default", &TUN::auto_route_use_sub_ranges_by_default),
    kept("override_android_vpn", &TUN::override_android_vpn), kept("allow_bypass", &TUN::allow_bypass),
    kept("append_http_proxy", &TUN::append_http_proxy),
    uniqueTextsField<&TUN::allow_bypass_httpproxy_domains, Absent::defaults>(
        "allow_bypass_httpproxy_domains"),
    kept("hijack_dns", &TUN::hijack_dns), kept("loopback_address", &TUN::loopback_address),
    uniqueTextsField<&TUN::route_exclude_address>("route_exclude_address"));

}  // namespace

void SettingConfigItemTUN::fromJson(const Json& map)
{
    read(map, *this, kTUNFields);
    // Whole days decide, so the cap to 365 days starts at 366 full days.
    if (udp_timeout / 86400 > 365)
        udp_timeout = 365 * 86400;
    // Too small a value goes to 15, not to the limit itself: 4 becomes 15, while 5 stays 5.
    if (udp_timeout < 5)
        udp_timeout = 15;
    // A text that fails the check gives way to the default, so both address families hold a value
    // after loading.
    if (!NetworkUtils::isIpv4WithMask(ipv4_address))
        ipv4_address = kDefaultIpv4Address;
    if (!NetworkUtils::isIpv6WithMask(ipv6_address))
        ipv6_address = kDefaultIpv6Address;
    zeroGives(mtu, 4064);
    // This address is optional, so a bad one is cleared instead of replaced; empty is also its
    // default.
    if (!NetworkUtils::isIpv4(loopback_address) && !NetworkUtils::isIpv6(loopback_address))
        loopback_address.clear();
}

JSON_RECORD_WRITE(SettingConfigItemTUN, kTUNFields)

// ---- proxy

QList<int> SettingConfigItemProxy::configuredPorts() const
{
    // The list ignores the switches: cluster_port is in it with the cluster off, and the two
    // sharing ports while the host is loopback. A new port member has to be added here by hand.
    return {mixed_port,
            mixed_direct_port,
            mixed_forword_port,
            mixed_net_share_port,
            mixed_forword_net_share_port,
            control_port,
            cluster_port};
}

bool SettingConfigItemProxy::isOpenToAll(const QString& host)
{
    return host == kAllInterfaces;
}

QString SettingConfigItemProxy::hostOpenTo(bool all)
{
    return all ? kAllInterfaces : kLoopback;
}

bool SettingConfigItemProxy::getAllowAllInbounds() const
{
    return isOpenToAll(host);
}

void SettingConfigItemProxy::setAllowAllInbounds(bool allow)
{
    host = hostOpenTo(allow);
}

bool SettingConfigItemProxy::getClusterAllowAllInbounds() const
{
    return isOpenToAll(cluster_host);
}

void SettingConfigItemProxy::setClusterAllowAllInbounds(bool allow)
{
    // Separate from the proxy host, so sharing the proxy does not open the cluster port, nor the
    // reverse.
    cluster_host = hostOpenTo(allow);
}

namespace {

using Proxy = SettingConfigItemProxy;

// The spelling "forword" is part of the stored keys. Changing it here would leave the ports in
// existing files unread.
const auto kProxyFields = table<Proxy>(
    kept("host", &Proxy::host), kept("enable_cluster", &Proxy::enable_cluster),
    kept("cluster_host", &Proxy::cluster_host), wholeNumberField<&Proxy::mixed_port>("mixed_port"),
    wholeNumberField<&Proxy::mixed_direct_port>("mixed_direct_port"),
    wholeNumberField<&Proxy::mixed_forword_port>("mixed_forword_port"),
    wholeNumberField<&Proxy::mixed_net_share_port>("mixed_net_share_port"),
    wholeNumberField<&Proxy::mixed_forword_net_share_port>("mixed_forword_net_share_port"),
    wholeNumberField<&Proxy::control_port>("control_port"),
    wholeNumberField<&Proxy::cluster_port>("cluster_port"),
    kept("auto_set_system_proxy", &Proxy::auto_set_system_proxy),
    uniqueTextsField<&Proxy::system_proxy_bypass_domain, Absent::defaults>("system_proxy_bypass_domain"),
    kept("disconnect_when_quit", &Proxy::disconnect_when_quit),
    kept("auto_add_to_firewall", &Proxy::auto_add_to_firewall),
    kept("socks_local_username", &Proxy::socks_local_username),
    kept("socks_local_password", &Proxy::socks_local_password),
    kept("socks_username", &Proxy::socks_username), kept("socks_password", &Proxy::socks_password));

}  // namespace

void SettingConfigItemProxy::fromJson(const Json& map)
{
    read(map, *this, kProxyFields);
    // The fallbacks here repeat the member defaults in the header, so change both together.
    zeroGives(mixed_port, 3067);
    zeroGives(mixed_direct_port, 3065);
    // Must come before the sharing port is checked. With 0 stored for this port and 3066 for the
    // sharing one, this port becomes 3066 first, the clash is then seen and the sharing port moves
    // to 4066.
    zeroGives(mixed_forword_port, 3066);
    zeroGives(mixed_net_share_port, 4067);
    // Both proxied inbounds listen on all interfaces while sharing, so they must not share a port.
    if (mixed_forword_net_share_port == 0 || mixed_forword_net_share_port == mixed_forword_port)
        mixed_forword_net_share_port = 4066;
    zeroGives(control_port, 3057);
    zeroGives(cluster_port, 3050);
}

JSON_RECORD_WRITE(SettingConfigItemProxy, kProxyFields)

// ---- NTP

namespace {

using NTP = SettingConfigItemNTP;

const auto kNTPFields = table<NTP>(kept("enable", &NTP::enable), kept("server", &NTP::server));

}  // namespace

// Nothing needs repair after reading, so the macro supplies both fromJson and toJson.
JSON_RECORD_MEMBERS(SettingConfigItemNTP, kNTPFields)
