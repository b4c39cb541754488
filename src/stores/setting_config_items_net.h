#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/json_utils.h"

// The system proxy's bypass patterns; the default of the TUN and the proxy section's bypass lists.
const QStringList& settingBypassDomainsDefault();

// The settings section "tun": the virtual adapter of TUN mode.
class SettingConfigItemTUN {
public:
    static constexpr QLatin1String kDefaultIpv4Address{"10.20.0.1"};
    static constexpr QLatin1String kDefaultIpv6Address{"fdfe:dcba:9876::1"};

    bool enable = false;
    QString stack = QStringLiteral("gvisor");
    qint64 udp_timeout = 300;
    QString ipv4_address = kDefaultIpv4Address;
    QString ipv6_address = kDefaultIpv6Address;
    int mtu = 4064;
    bool auto_route = true;
    bool auto_redirect = false;
    bool strict_route = false;
    bool include_all_networks = false;
    bool exclude_local_networks = false;
    bool exclude_cellular_services = false;
    bool exclude_apns = false;
    bool exclude_device_communication = false;
    bool enforce_routes = false;
    bool auto_route_use_sub_ranges_by_default = false;
    bool override_android_vpn = false;
    bool allow_bypass = false;
    bool append_http_proxy = true;
    QStringList allow_bypass_httpproxy_domains = settingBypassDomainsDefault();
    bool hijack_dns = true;
    QString loopback_address;
    QStringList route_exclude_address;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "proxy": the core's local ports, the system proxy, sharing and the cluster.
class SettingConfigItemProxy {
public:
    QString host = QStringLiteral("127.0.0.1");
    bool enable_cluster = false;
    QString cluster_host = QStringLiteral("127.0.0.1");
    int mixed_port = 3067;
    int mixed_direct_port = 3065;
    int mixed_forword_port = 3066;
    int mixed_net_share_port = 4067;
    int mixed_forword_net_share_port = 4066;
    int control_port = 3057;
    int cluster_port = 3050;
    bool auto_set_system_proxy = true;
    QStringList system_proxy_bypass_domain = settingBypassDomainsDefault();
    bool disconnect_when_quit = true;
    bool auto_add_to_firewall = true;
    QString socks_local_username;
    QString socks_local_password;
    QString socks_username;
    QString socks_password;

    // Every loopback port the settings give to the program's own inbounds and the core's control.
    QList<int> configuredPorts() const;

    // Sharing on the local network is on exactly while `host` is "0.0.0.0".
    static bool isOpenToAll(const QString& host);
    // The address an inbound listens on: every device's, or this computer's alone.
    static QString hostOpenTo(bool all);
    bool getAllowAllInbounds() const;
    void setAllowAllInbounds(bool allow);
    bool getClusterAllowAllInbounds() const;
    void setClusterAllowAllInbounds(bool allow);

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "ntp": the core's time synchronisation.
class SettingConfigItemNTP {
public:
    static constexpr QLatin1String kDefaultServer{"time.cloudflare.com"};

    bool enable = false;
    QString server = kDefaultServer;

    void fromJson(const Json& map);
    Json toJson() const;
};
