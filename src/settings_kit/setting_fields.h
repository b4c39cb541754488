#pragma once

#include <QString>
#include <algorithm>
#include <optional>

#include "settings_kit/setting_rows.h"
#include "stores/setting_config.h"

// The settings the option pages change, each with what a change of it asks of the running program,
// named once here so no page decides the flags by hand.
// The ranges of the settings, applied by every row and change of the setting that carries one.
namespace SettingLimits {

// The ports the program listens on, which the user may move only above the system's own.
inline constexpr SettingRange<int> ports{2048, 65535};

template <typename T, T Lo>
std::optional<T> atLeast(T value)
{
    return std::max(value, Lo);
}

// Seconds of a duration: whole days beyond 365 give 365 days, fewer than `Lo` seconds give `Lo`.
template <qint64 Lo>
std::optional<qint64> upToAYear(qint64 seconds)
{
    constexpr qint64 day = 86400;
    if (seconds / day > 365)
        return 365 * day;
    return std::max(seconds, Lo);
}

// The adapter's MTU: none (0) and sizes no adapter takes give the default the core uses.
std::optional<int> mtu(int value);
// Adapter addresses, each with or without its prefix; the loopback address may be empty.
std::optional<QString> ipv4WithMask(QString text);
std::optional<QString> ipv6WithMask(QString text);
std::optional<QString> loopbackAddress(QString text);
// A TLS range: one whole number, or two joined by "-"; a half-typed one ("100-") is refused.
std::optional<QString> rangeText(QString text);
// Credentials and addresses typed by hand, kept without the spaces around them.
std::optional<QString> trimmed(QString text);
// Milliseconds of the automatic selection's tolerance: more than 5 whole seconds give 5000.
std::optional<qint64> tolerance(qint64 ms);
// Seconds of the selected server's health check, 3 to just under the hour (the core's group checks
// within its hourly cycle); none stays none.
std::optional<std::optional<qint64>> healthCheck(std::optional<qint64> seconds);

}  // namespace SettingLimits

namespace SettingFields {

using E = SettingEffect;
using C = SettingConfig;
namespace L = SettingLimits;

// ---- top level
inline const auto front = settingOf<&C::front>(E::rebuildCore);
inline const auto chainProxy = settingOf<&C::chain_proxy>(E::rebuildCore);
inline const auto privateDirect = settingOf<&C::private_direct>(E::rebuildCore);
inline const auto novice = settingOf<&C::novice>(E::rebuildCore);
inline const auto regionCode = settingOf<&C::region_code>(E::rebuildCore);
// The first run picks these before any core was built: there is nothing to rebuild yet.
inline const auto firstRunNovice = settingOf<&C::novice>(E::nothing);
inline const auto firstRunRegionCode = settingOf<&C::region_code>(E::nothing);
inline const auto languageTag = settingOf<&C::language_tag>(E::uiOnly);
inline const auto ipStrategy = settingOf<&C::ip_strategy>(E::rebuildCore);
// Read by the home screen's mode card while the core is at rest; the next start builds with it.
inline const auto proxyAll = settingOf<&C::proxy_all>(E::nothing);
inline const auto autoConnectAfterLaunch = settingOf<&C::auto_connect_after_launch>(E::nothing);
inline const auto quitWhenSwitchSystemUser = settingOf<&C::quit_when_switch_systemUser>(E::nothing);
inline const auto htmlBoardPort = settingOf<&C::html_board_port>(E::rebuildCore, L::ports);

// ---- the about page: read by the update and report code
inline const auto updateWhenConnected = settingOf<&C::update_when_connected>(E::nothing);
inline const auto autoUpdateChannel = settingOf<&C::auto_update_channel>(E::nothing);
inline const auto autoDownloadPackage = settingOf<&C::auto_download_udpate_pkg>(E::nothing);
inline const auto disableAppImproveData = settingOf<&C::disable_app_improve_data>(E::nothing);
inline const auto originProfile = settingOf<&C::origin_sb_profile>(E::rebuildCore);

// ---- the latency checks: the time-out, concurrency and outlet-IP rows only steer the program's own
// checks; the chosen addresses go into the core's configuration.
inline const auto urlTest = settingOf<&C::url_test>(E::rebuildCore);
inline const auto speedTest = settingOf<&C::speed_test>(E::rebuildCore);
inline const auto urlTestList = settingOf<&C::url_test_list>(E::nothing);
inline const auto speedTestList = settingOf<&C::speed_test_list>(E::nothing);
inline const auto userAgents = settingOf<&C::user_agents>(E::nothing);
inline const auto urlTestTimeout = settingOf<&C::url_test_timeout>(E::nothing, SettingRange<int>{1, 15});
inline const auto latencyConcurrency = settingOf<&C::latency_check_concurrency>(E::nothing);
inline const auto latencyResolveIp = settingOf<&C::latency_check_resolve_ip>(E::nothing);

// ---- "ui": what the tool pages remember between visits
using Ui = SettingConfigItemUI;
inline const auto ruleDetectDomain = settingIn<&C::ui, &Ui::diversion_rule_detect_domain>(E::nothing);
inline const auto netCheckDomain = settingIn<&C::ui, &Ui::net_check_domain>(E::nothing);
inline const auto theme = settingIn<&C::ui, &Ui::theme>(E::uiOnly);
inline const auto hideAfterLaunch = settingIn<&C::ui, &Ui::hide_after_launch>(E::nothing);
// Both take effect with the next start of the program.
inline const auto disableFontScaler = settingIn<&C::ui, &Ui::disable_font_scaler>(E::nothing);
inline const auto autoOrientation = settingIn<&C::ui, &Ui::auto_orientation>(E::nothing);

// ---- "ui_screen": the home screen's look
using Screen = SettingConfigItemUIScreen;
inline const auto homeWidgets = settingIn<&C::ui_screen, &Screen::widgets>(E::uiOnly);
inline const auto homeWidgetsAlpha = settingIn<&C::ui_screen, &Screen::widgets_alpha>(E::uiOnly);
inline const auto homeMyLink = settingIn<&C::ui_screen, &Screen::my_link>(E::uiOnly);
inline const auto hideUnusedDiversionGroup =
    settingIn<&C::ui_screen, &Screen::hide_unused_diversion_group>(E::uiOnly);
inline const auto homeBackgroundType = settingIn<&C::ui_screen, &Screen::background_image_type>(E::uiOnly);
inline const auto homeBackgroundRemote = settingIn<&C::ui_screen, &Screen::background_image>(E::uiOnly);
inline const auto homeBackgroundLocal = settingIn<&C::ui_screen, &Screen::background_image_local>(E::uiOnly);

// ---- "dev": what the core is built with for debugging
using Dev = SettingConfigItemDev;
inline const auto devDebugLog = settingIn<&C::dev, &Dev::enable_debug_log>(E::rebuildCore);
inline const auto devPprofPort = settingIn<&C::dev, &Dev::pprof_port>(E::rebuildCore);
inline const auto devRemotePprof = settingIn<&C::dev, &Dev::allow_remote_access_pprof>(E::rebuildCore);
inline const auto devRemoteHtmlBoard =
    settingIn<&C::dev, &Dev::allow_remote_access_htmlboard>(E::rebuildCore);
// Kept for the run only: the file never holds it.
inline const auto devMode = settingIn<&C::dev, &Dev::devMode>(E::nothing);

// ---- "auto_backup", "webdav", "warp": read by the backup and the WARP registration only
using AutoBackup = SettingConfigItemAutobackup;
inline const auto autoBackupAddProfile = settingIn<&C::auto_backup, &AutoBackup::add_profile>(E::nothing);
inline const auto autoBackupRemoveProfile =
    settingIn<&C::auto_backup, &AutoBackup::remove_profile>(E::nothing);
using WebDav = SettingConfigItemWebDev;
inline const auto webdavUrl = settingIn<&C::webdav, &WebDav::url>(E::nothing, L::trimmed);
inline const auto webdavUser = settingIn<&C::webdav, &WebDav::user>(E::nothing, L::trimmed);
inline const auto webdavPassword = settingIn<&C::webdav, &WebDav::password>(E::nothing, L::trimmed);
inline const auto warpLicense = settingIn<&C::warp, &SettingConfigItemUICloudflareWarp::license>(E::nothing);

// ---- "tun"
using Tun = SettingConfigItemTUN;
inline const auto tunEnable = settingIn<&C::tun, &Tun::enable>(E::rebuildCore);
inline const auto tunStack = settingIn<&C::tun, &Tun::stack>(E::rebuildCore);
inline const auto tunUdpTimeout = settingIn<&C::tun, &Tun::udp_timeout>(E::rebuildCore, L::upToAYear<5>);
inline const auto tunIpv4 = settingIn<&C::tun, &Tun::ipv4_address>(E::rebuildCore, L::ipv4WithMask);
inline const auto tunIpv6 = settingIn<&C::tun, &Tun::ipv6_address>(E::rebuildCore, L::ipv6WithMask);
inline const auto tunLoopback =
    settingIn<&C::tun, &Tun::loopback_address>(E::rebuildCore, L::loopbackAddress);
inline const auto tunMtu = settingIn<&C::tun, &Tun::mtu>(E::rebuildCore, L::mtu);
inline const auto tunAutoRoute = settingIn<&C::tun, &Tun::auto_route>(E::rebuildCore);
inline const auto tunStrictRoute = settingIn<&C::tun, &Tun::strict_route>(E::rebuildCore);
inline const auto tunRouteExclude = settingIn<&C::tun, &Tun::route_exclude_address>(E::rebuildCore);
inline const auto tunHijackDns = settingIn<&C::tun, &Tun::hijack_dns>(E::rebuildCore);

// ---- "dns"
using Dns = SettingConfigItemDNS;
inline const auto dnsTestDomain = settingIn<&C::dns, &Dns::test_domain>(E::rebuildCore);
inline const auto dnsTtl = settingIn<&C::dns, &Dns::ttl>(E::rebuildCore, L::upToAYear<5>);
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
inline const auto dnsClientSubnetUpdated = settingIn<&C::dns, &Dns::client_subnet_latest_update>(E::nothing);

// ---- "proxy"
using Proxy = SettingConfigItemProxy;
inline const auto proxyHost = settingIn<&C::proxy, &Proxy::host>(E::rebuildCore);
inline const auto proxyCluster = settingIn<&C::proxy, &Proxy::enable_cluster>(E::rebuildCore);
inline const auto proxyClusterHost = settingIn<&C::proxy, &Proxy::cluster_host>(E::rebuildCore);
inline const auto socksUsername = settingIn<&C::proxy, &Proxy::socks_username>(E::rebuildCore, L::trimmed);
inline const auto socksPassword = settingIn<&C::proxy, &Proxy::socks_password>(E::rebuildCore, L::trimmed);
inline const auto socksLocalUsername =
    settingIn<&C::proxy, &Proxy::socks_local_username>(E::rebuildCore, L::trimmed);
inline const auto socksLocalPassword =
    settingIn<&C::proxy, &Proxy::socks_local_password>(E::rebuildCore, L::trimmed);
inline const auto mixedPort = settingIn<&C::proxy, &Proxy::mixed_port>(E::rebuildCore, L::ports);
inline const auto mixedDirectPort = settingIn<&C::proxy, &Proxy::mixed_direct_port>(E::rebuildCore, L::ports);
inline const auto mixedForwardPort =
    settingIn<&C::proxy, &Proxy::mixed_forword_port>(E::rebuildCore, L::ports);
inline const auto mixedNetSharePort =
    settingIn<&C::proxy, &Proxy::mixed_net_share_port>(E::rebuildCore, L::ports);
inline const auto mixedForwardNetSharePort =
    settingIn<&C::proxy, &Proxy::mixed_forword_net_share_port>(E::rebuildCore, L::ports);
inline const auto controlPort = settingIn<&C::proxy, &Proxy::control_port>(E::rebuildCore, L::ports);
inline const auto clusterPort = settingIn<&C::proxy, &Proxy::cluster_port>(E::rebuildCore, L::ports);
// Read when the program sets or clears the system proxy, and when it ends.
inline const auto autoSetSystemProxy = settingIn<&C::proxy, &Proxy::auto_set_system_proxy>(E::nothing);
inline const auto systemProxyBypass = settingIn<&C::proxy, &Proxy::system_proxy_bypass_domain>(E::nothing);
inline const auto disconnectWhenQuit = settingIn<&C::proxy, &Proxy::disconnect_when_quit>(E::nothing);
inline const auto autoAddToFirewall = settingIn<&C::proxy, &Proxy::auto_add_to_firewall>(E::nothing);

// ---- "ntp", "tls", "mux"
using Ntp = SettingConfigItemNTP;
inline const auto ntpEnable = settingIn<&C::ntp, &Ntp::enable>(E::rebuildCore);
inline const auto ntpServer = settingIn<&C::ntp, &Ntp::server>(E::rebuildCore);
using Tls = SettingConfigItemTLS;
inline const auto tlsInsecure = settingIn<&C::tls, &Tls::enable_insecure>(E::rebuildCore);
inline const auto tlsFragment = settingIn<&C::tls, &Tls::enable_fragment>(E::rebuildCore);
inline const auto tlsFragmentSize = settingIn<&C::tls, &Tls::fragment_size>(E::rebuildCore, L::rangeText);
inline const auto tlsFragmentSleep = settingIn<&C::tls, &Tls::fragment_sleep>(E::rebuildCore, L::rangeText);
inline const auto tlsMixedCaseSni = settingIn<&C::tls, &Tls::enable_mixed_case_sni>(E::rebuildCore);
inline const auto tlsPadding = settingIn<&C::tls, &Tls::enable_padding>(E::rebuildCore);
inline const auto tlsPaddingSize = settingIn<&C::tls, &Tls::padding_size>(E::rebuildCore, L::rangeText);
using Mux = SettingConfigItemMux;
inline const auto muxEnable = settingIn<&C::mux, &Mux::enable>(E::rebuildCore);
inline const auto muxProtocol = settingIn<&C::mux, &Mux::protocol>(E::rebuildCore);
inline const auto muxPadding = settingIn<&C::mux, &Mux::padding>(E::rebuildCore);
inline const auto muxMaxStreams =
    settingIn<&C::mux, &Mux::max_streams>(E::rebuildCore, SettingRange<int>{1, 256});
inline const auto muxOutboundTypes = settingIn<&C::mux, &Mux::outbound_types>(E::rebuildCore);

// ---- "auto_select"
using AutoSelect = SettingConfigItemAutoSelect;
inline const auto autoSelectInterval =
    settingIn<&C::auto_select, &AutoSelect::interval>(E::rebuildCore, L::upToAYear<180>);
inline const auto autoSelectTolerance =
    settingIn<&C::auto_select, &AutoSelect::tolerance>(E::rebuildCore, L::tolerance);
inline const auto autoSelectHealthCheck =
    settingIn<&C::auto_select, &AutoSelect::selected_health_check_interval>(E::rebuildCore, L::healthCheck);
inline const auto autoSelectRetestOnNetworkChange =
    settingIn<&C::auto_select, &AutoSelect::retest_if_network_udpate>(E::rebuildCore);
// Only the home screen's handling of a finished manual check reads it, never the core.
inline const auto autoSelectAfterManualCheck =
    settingIn<&C::auto_select, &AutoSelect::update_current_server_after_manual_urltest>(E::nothing);
inline const auto autoSelectFavouritesFirst =
    settingIn<&C::auto_select, &AutoSelect::prioritize_my_fav>(E::rebuildCore);
inline const auto autoSelectFilter = settingIn<&C::auto_select, &AutoSelect::filter>(E::rebuildCore);
inline const auto autoSelectLimitedNum =
    settingIn<&C::auto_select, &AutoSelect::limited_num>(E::rebuildCore, SettingRange<int>{0, 100000});

// ---- "statistics"
using Statistics = SettingConfigItemStatistics;
inline const auto statisticsEnable = settingIn<&C::statistics, &Statistics::enable>(E::rebuildCore);
inline const auto statisticsDesensitize =
    settingIn<&C::statistics, &Statistics::data_desensitize>(E::rebuildCore);
inline const auto statisticsCacheDays =
    settingIn<&C::statistics, &Statistics::cache_days>(E::rebuildCore, SettingRange<int>{1, 30});

// ---- "rule_sets"
using RuleSets = SettingConfigItemRuleSets;
inline const auto ruleSetInterval =
    settingIn<&C::rule_sets, &RuleSets::update_interval>(E::rebuildCore, L::atLeast<qint64, 3600>);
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
