#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/json_utils.h"

// The settings section "tls": tricks applied to the TLS of the servers.
class SettingConfigItemTLS {
public:
    bool enable_insecure = false;
    bool enable_fragment = false;
    QString fragment_size = QStringLiteral("100-200");
    QString fragment_sleep = QStringLiteral("10-20");
    bool enable_mixed_case_sni = false;
    bool enable_padding = false;
    QString padding_size = QStringLiteral("1-1500");

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "mux": multiplexing of the server connections.
class SettingConfigItemMux {
public:
    bool enable = false;
    bool padding = false;
    QString protocol = QStringLiteral("h2mux");
    int max_streams = 8;
    QStringList outbound_types;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "rule_sets": the geosite, geoip and ACL rule sets.
class SettingConfigItemRuleSets {
public:
    bool enable_geosite = true;
    bool enable_geoip = true;
    bool enable_acl = true;
    bool auto_append_region_geosite = true;
    bool auto_append_region_geoip = true;
    bool use_remote_geosite = false;
    bool use_remote_geoip = false;
    bool use_remote_acl = false;
    qint64 update_interval = 86400;
    bool disable_custom_diversion_group = false;
    bool disable_isp_diversion_group = true;

    // The regions that have geosite data of their own.
    static const QStringList& getGeoSiteDataRegionCodes();
    // Compares the region code in lower case.
    static bool hasGeoSiteData(const QString& regionCode);
    static bool getEnableGeositeDefault(const QString& regionCode);

    // The only section whose reading needs more than its map: the region code as the file held it
    // decides the geosite switch's missing value.
    void fromJson(const Json& map, const QString& regionCode);
    Json toJson() const;
};

// The settings section "auto_select": the automatic server selection.
class SettingConfigItemAutoSelect {
public:
    qint64 interval = 28800;
    // Milliseconds.
    qint64 tolerance = 0;
    bool prioritize_my_fav = false;
    bool filter = false;
    int limited_num = 2000;
    std::optional<qint64> selected_health_check_interval;
    bool retest_if_network_udpate = false;
    bool update_current_server_after_manual_urltest = true;
    bool ignore_perproxy_server = false;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "perapp": per-application lists, kept in the file only on this platform.
class SettingConfigItemPerapp {
public:
    static constexpr QLatin1String kOwnPackageName{"com.quorvane.zelvin"};

    bool enable = true;
    bool is_include = true;
    QStringList list_android;
    QStringList list_macos;
    bool hide_system_app = true;
    bool hide_app_icon = false;

    void fromJson(const Json& map);
    Json toJson() const;
};
