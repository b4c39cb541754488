#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

#include "foundation/json_utils.h"

// An integer or a real, written back as it was read (as in foundation/json_record.h).
using JsonNumber = std::variant<qint64, double>;

// The settings section "ui": the look of the program.
class SettingConfigItemUI {
public:
    static constexpr QLatin1String kDefaultCheckDomain{"www.example.com"};

    QString theme = QStringLiteral("light");
    bool auto_orientation = false;
    bool hide_dock_icon = false;
    bool exclude_from_recent = false;
    bool wake_lock = false;
    bool hide_vpn = false;
    bool disable_font_scaler = false;
    bool hide_after_launch = false;
    QString net_check_domain = kDefaultCheckDomain;
    QString diversion_rule_detect_domain = kDefaultCheckDomain;
    bool tv_mode = false;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "ui_screen": the home screen and the list screens.
class SettingConfigItemUIScreen {
public:
    // The opacities the home cards snap to.
    static const QList<int>& widgetsAlphaInt();

    QStringList widgets;
    int widgets_alpha = 255;
    bool hide_invalid_server_my_profiles = false;
    bool hide_invalid_server_select_server = false;
    bool hide_invalid_server_diversion_rules = false;
    bool sort_server_my_profiles = false;
    bool sort_server_select_server = false;
    bool sort_server_diversion_rules = false;
    bool select_server_hide_recommand = false;
    bool select_server_hide_recent = false;
    bool select_server_hide_fav = false;
    bool hide_unused_diversion_group = false;
    QString my_link;
    QString background_image_type;
    QString background_image;
    QString background_image_local;

    // Memory only: whether the network image cache is usable in this run.
    bool imageCacheReady = false;

    int getWidgetAlpha() const;
    QString getMyLink() const;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "dev": developer options.
class SettingConfigItemDev {
public:
    bool enable_debug_log = false;
    int pprof_port = 0;
    bool allow_remote_access_pprof = false;
    bool allow_remote_access_htmlboard = false;

    // Memory only: the developer mode that the about page toggles.
    bool devMode = false;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "statistics": the core's connection statistics.
class SettingConfigItemStatistics {
public:
    bool enable = false;
    bool data_desensitize = true;
    int cache_days = 7;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "auto_backup": when a backup is made by itself.
class SettingConfigItemAutobackup {
public:
    bool add_profile = true;
    bool remove_profile = false;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The settings section "webdav": the user's WebDAV server for backups.
class SettingConfigItemWebDev {
public:
    QString url;
    QString user;
    QString password;

    void fromJson(const Json& map);
    Json toJson() const;
};

// The account of a registered WARP device, as the registration service describes it. The settings keep
// one in memory only; it is never written to the settings file (it holds the device's token and keys).
struct WarpAccount {
    QString account_type;
    QString role;
    qint64 referral_renewal_countdown = 0;
    JsonNumber usage = qint64(0);
    bool warp_plus = false;
    qint64 referral_count = 0;
    QString license;
    qint64 quota = 0;
    // Bytes of premium traffic; 0 when the account has none.
    JsonNumber premium_data = qint64(0);
    QString id;
    QString updated;
    QString install_id;
    QString device_id;
    QString token;
    QString private_key;
    QString public_key;

    // Missing keys read as their defaults; a present value of another kind throws `TypeError`.
    void fromJson(const Json& map);
    // All sixteen keys, in field order.
    Json toJson() const;
};

// The settings section "warp": the user's WARP licence.
class SettingConfigItemUICloudflareWarp {
public:
    QString license;

    // Memory only.
    WarpAccount account;

    void fromJson(const Json& map);
    Json toJson() const;
};
