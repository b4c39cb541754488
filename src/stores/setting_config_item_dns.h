#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/json_utils.h"
#include "stores/builtin_dns_servers.h"

// The four roles a DNS server list serves.
enum class DNSType { dnsTypeResolver, dnsTypeOutbound, dnsTypeDirect, dnsTypeProxy };
// "DNSType.dnsTypeResolver".
QString toText(DNSType type);

// How the domains of proxied traffic are resolved.
enum class SettingConfigItemDNSProxyResolveMode { proxy, direct, fakeip };
// "SettingConfigItemDNSProxyResolveMode.fakeip".
QString toText(SettingConfigItemDNSProxyResolveMode mode);
// The JSON text of a mode ("proxy", "direct", "fakeip").
QString toJsonText(SettingConfigItemDNSProxyResolveMode mode);
SettingConfigItemDNSProxyResolveMode fromJsonText(const QString& text,
                                                  SettingConfigItemDNSProxyResolveMode fallback);

// The settings section "dns".
class SettingConfigItemDNS {
public:
    // Fixed answers: domain to addresses, in the order of the file.
    using StaticIps = QList<QPair<QString, QStringList>>;

    static constexpr QLatin1String kDefaultTestDomain{"www.example.com"};

    qint64 ttl = 43200;
    bool enable_rule = false;
    QString test_domain = kDefaultTestDomain;
    bool enable_client_subnet = true;
    bool enable_inbound_domain_resolve = false;
    bool enable_static_ip = false;
    bool enable_static_ip_for_resolver = true;
    SettingConfigItemDNSProxyResolveMode proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::fakeip;
    QStringList resolver_addresses;
    QStringList outbound_addresses;
    QStringList direct_addresses;
    QStringList proxy_addresses;
    QString client_subnet;
    QString client_subnet_latest_update;
    StaticIps static_ips;
    QList<DnsServerEntry> list;

    void fromJson(const Json& map);
    Json toJson() const;

    // Copies of the role lists. An empty list is first filled in place with the built-in defaults,
    // which the next save then writes.
    QStringList getResolverDns(const QString& regionCode);
    QStringList getOutboundDns(const QString& regionCode);
    QStringList getDirectDns(const QString& regionCode);
    QStringList getProxyDns();

    // `add` appends (repeats allowed until the next load); otherwise removes the first occurrence.
    void addOrRemoveResolverDns(const QString& address, bool add);
    void addOrRemoveOutboundDns(const QString& address, bool add);
    void addOrRemoveDirectDns(const QString& address, bool add);
    void addOrRemoveProxyDns(const QString& address, bool add);

    // True when `url` is the address of a built-in server.
    static bool containsDNSURL(const QString& url);
    static bool isDNSValidScheme(const QString& scheme);
};
