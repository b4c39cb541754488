#pragma once

#include "settings_kit/setting_rows.h"
#include "stores/setting_config.h"

// The settings the option pages change, each with what a change of it asks of the running program,
// named once here so no page decides the flags by hand.
namespace SettingFields {

using E = SettingEffect;
using C = SettingConfig;

// ---- top level
inline const auto front = settingOf<&C::front>(E::rebuildCore);
inline const auto chainProxy = settingOf<&C::chain_proxy>(E::rebuildCore);
inline const auto privateDirect = settingOf<&C::private_direct>(E::rebuildCore);

// ---- "ui": what the tool pages remember between visits
using Ui = SettingConfigItemUI;
inline const auto ruleDetectDomain = settingIn<&C::ui, &Ui::diversion_rule_detect_domain>(E::nothing);
inline const auto netCheckDomain = settingIn<&C::ui, &Ui::net_check_domain>(E::nothing);

// ---- "tun"
using Tun = SettingConfigItemTUN;
inline const auto tunEnable = settingIn<&C::tun, &Tun::enable>(E::rebuildCore);
inline const auto tunStack = settingIn<&C::tun, &Tun::stack>(E::rebuildCore);
inline const auto tunUdpTimeout = settingIn<&C::tun, &Tun::udp_timeout>(E::rebuildCore);
inline const auto tunIpv4 = settingIn<&C::tun, &Tun::ipv4_address>(E::rebuildCore);
inline const auto tunIpv6 = settingIn<&C::tun, &Tun::ipv6_address>(E::rebuildCore);
inline const auto tunLoopback = settingIn<&C::tun, &Tun::loopback_address>(E::rebuildCore);
inline const auto tunMtu = settingIn<&C::tun, &Tun::mtu>(E::rebuildCore);
inline const auto tunAutoRoute = settingIn<&C::tun, &Tun::auto_route>(E::rebuildCore);
inline const auto tunStrictRoute = settingIn<&C::tun, &Tun::strict_route>(E::rebuildCore);
inline const auto tunRouteExclude = settingIn<&C::tun, &Tun::route_exclude_address>(E::rebuildCore);
inline const auto tunHijackDns = settingIn<&C::tun, &Tun::hijack_dns>(E::rebuildCore);

// ---- "dns"
using Dns = SettingConfigItemDNS;
inline const auto dnsTestDomain = settingIn<&C::dns, &Dns::test_domain>(E::rebuildCore);
inline const auto dnsTtl = settingIn<&C::dns, &Dns::ttl>(E::rebuildCore);
inline const auto dnsResolveMode = settingIn<&C::dns, &Dns::proxy_resolve_mode>(E::rebuildCore);
inline const auto dnsInboundResolve = settingIn<&C::dns, &Dns::enable_inbound_domain_resolve>(E::rebuildCore);
inline const auto dnsRule = settingIn<&C::dns, &Dns::enable_rule>(E::rebuildCore);
inline const auto dnsClientSubnet = settingIn<&C::dns, &Dns::enable_client_subnet>(E::rebuildCore);
inline const auto dnsStaticIp = settingIn<&C::dns, &Dns::enable_static_ip>(E::rebuildCore);
inline const auto dnsStaticIpForResolver =
    settingIn<&C::dns, &Dns::enable_static_ip_for_resolver>(E::rebuildCore);
inline const auto dnsStaticIps = settingIn<&C::dns, &Dns::static_ips>(E::rebuildCore);
inline const auto dnsResolverServers = settingIn<&C::dns, &Dns::resolver_addresses>(E::rebuildCore);
inline const auto dnsOutboundServers = settingIn<&C::dns, &Dns::outbound_addresses>(E::rebuildCore);
inline const auto dnsDirectServers = settingIn<&C::dns, &Dns::direct_addresses>(E::rebuildCore);
inline const auto dnsProxyServers = settingIn<&C::dns, &Dns::proxy_addresses>(E::rebuildCore);
// The address the home page learns from the network; the next build of the core takes it up, a change
// alone does not rebuild a running core.
inline const auto dnsClientSubnetAddress = settingIn<&C::dns, &Dns::client_subnet>(E::nothing);
// The user's own servers: the core sees one only once it is chosen for a list above.
inline const auto dnsOwnServers = settingIn<&C::dns, &Dns::list>(E::nothing);

// ---- "proxy"
using Proxy = SettingConfigItemProxy;
inline const auto proxyHost = settingIn<&C::proxy, &Proxy::host>(E::rebuildCore);
inline const auto proxyCluster = settingIn<&C::proxy, &Proxy::enable_cluster>(E::rebuildCore);
inline const auto proxyClusterHost = settingIn<&C::proxy, &Proxy::cluster_host>(E::rebuildCore);
inline const auto socksUsername = settingIn<&C::proxy, &Proxy::socks_username>(E::rebuildCore);
inline const auto socksPassword = settingIn<&C::proxy, &Proxy::socks_password>(E::rebuildCore);
inline const auto socksLocalUsername = settingIn<&C::proxy, &Proxy::socks_local_username>(E::rebuildCore);
inline const auto socksLocalPassword = settingIn<&C::proxy, &Proxy::socks_local_password>(E::rebuildCore);

// ---- "statistics"
using Statistics = SettingConfigItemStatistics;
inline const auto statisticsEnable = settingIn<&C::statistics, &Statistics::enable>(E::rebuildCore);
inline const auto statisticsDesensitize =
    settingIn<&C::statistics, &Statistics::data_desensitize>(E::rebuildCore);
inline const auto statisticsCacheDays = settingIn<&C::statistics, &Statistics::cache_days>(E::rebuildCore);

// ---- "rule_sets"
using RuleSets = SettingConfigItemRuleSets;
inline const auto ruleSetInterval = settingIn<&C::rule_sets, &RuleSets::update_interval>(E::rebuildCore);
inline const auto geositeEnable = settingIn<&C::rule_sets, &RuleSets::enable_geosite>(E::rebuildCore);
inline const auto geositeRegion =
    settingIn<&C::rule_sets, &RuleSets::auto_append_region_geosite>(E::rebuildCore);
inline const auto geositeRemote = settingIn<&C::rule_sets, &RuleSets::use_remote_geosite>(E::rebuildCore);
inline const auto geoipEnable = settingIn<&C::rule_sets, &RuleSets::enable_geoip>(E::rebuildCore);
inline const auto geoipRegion = settingIn<&C::rule_sets, &RuleSets::auto_append_region_geoip>(E::rebuildCore);
inline const auto geoipRemote = settingIn<&C::rule_sets, &RuleSets::use_remote_geoip>(E::rebuildCore);
inline const auto aclEnable = settingIn<&C::rule_sets, &RuleSets::enable_acl>(E::rebuildCore);
inline const auto disableIspDiversionGroup =
    settingIn<&C::rule_sets, &RuleSets::disable_isp_diversion_group>(E::rebuildCore);
inline const auto aclRemote = settingIn<&C::rule_sets, &RuleSets::use_remote_acl>(E::rebuildCore);

}  // namespace SettingFields
