#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/json_utils.h"
#include "stores/setting_config_item_dns.h"
#include "stores/setting_config_items_net.h"
#include "stores/setting_config_items_route.h"
#include "stores/setting_config_items_ui.h"

struct CountryRecord;

// The address family strategy of the configuration builder.
enum class IPStrategy { ipv4Only, preferIPv4, preferIPv6, ipv6Only };
// "IPStrategy.ipv4Only".
QString toText(IPStrategy strategy);
// The JSON text ("ipv4_only", "prefer_ipv4", "prefer_ipv6", "ipv6_only").
QString toJsonText(IPStrategy strategy);
IPStrategy fromJsonText(const QString& text, IPStrategy fallback);

// The one settings object and the content of the settings file. Every key is written, always, in
// the order below. Reading is strict: a present value of another JSON kind throws a `TypeError`.
class SettingConfig {
public:
    static constexpr QLatin1String kDefaultSpeedTest{"https://speed.cloudflare.com"};
    static constexpr QLatin1String kDefaultUrlTest{"https://www.gstatic.com/generate_204"};
    static constexpr QLatin1String kDefaultUpdateChannel{"stable"};

    QString language_tag;
    QString region_code;
    bool novice = false;
    SettingConfigItemUI ui;
    SettingConfigItemDev dev;
    SettingConfigItemUIScreen ui_screen;
    SettingConfigItemNTP ntp;
    SettingConfigItemProxy proxy;
    SettingConfigItemTUN tun;
    SettingConfigItemDNS dns;
    SettingConfigItemTLS tls;
    SettingConfigItemMux mux;
    SettingConfigItemRuleSets rule_sets;
    SettingConfigItemPerapp perapp;
    SettingConfigItemAutoSelect auto_select;
    SettingConfigItemUICloudflareWarp warp;
    SettingConfigItemWebDev webdav;
    SettingConfigItemAutobackup auto_backup;
    SettingConfigItemStatistics statistics;
    bool auto_connect_after_launch = true;
    bool auto_connect_at_boot = false;
    IPStrategy ip_strategy = IPStrategy::ipv4Only;
    bool proxy_all = false;
    QStringList chain_proxy;
    bool front = true;
    bool private_direct = true;
    bool quit_when_switch_systemUser = false;
    bool alway_on = false;
    // Whole seconds; unset unless a file or an editor gave one.
    std::optional<qint64> disconnect_after_sleep_seconds;
    bool disable_app_improve_data = false;
    QStringList user_agents;
    QStringList speed_test_list;
    QString speed_test = kDefaultSpeedTest;
    QStringList url_test_list;
    int url_test_timeout = 15;
    QString url_test = kDefaultUrlTest;
    int latency_check_concurrency = 20;
    bool latency_check_resolve_ip = false;
    QString auto_update_channel = kDefaultUpdateChannel;
    bool update_when_connected = false;
    bool auto_download_udpate_pkg = true;
    QString origin_sb_profile;
    int html_board_port = 3072;

    // Reads a decoded file into this object; a null map changes nothing. Sections are replaced, plain
    // values overwritten (a missing key takes its missing-key value). On a fault the keys before it
    // keep what was read, the rest (the faulty section whole) what they held before.
    void fromJson(const Json& map);
    // The 43 root keys in their order.
    Json toJson() const;

    // Back to the defaults, keeping the WebDAV and WARP sections, the language and the region.
    void reset();

    // The record of the country table for `region_code` (exact comparison), else the table's first.
    const CountryRecord& currentCountry() const;
    // The tag of the interface language in use with "_" for "-" ("zh_CN"): the key into a
    // country's localized names.
    static QString languageTagForCountry();
};
