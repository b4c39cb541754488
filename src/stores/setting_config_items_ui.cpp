#include "stores/setting_config_items_ui.h"

#include <nlohmann/json.hpp>

#include "stores/setting_config_reader.h"

// ---- ui

SettingConfigItemUI SettingConfigItemUI::fromJsonStatic(const Json& map, std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemUI>(map, error);
}

std::optional<QString> SettingConfigItemUI::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    QString stored;
    r.string("theme", stored, QString());
    if (stored == QLatin1String("black") || stored == QLatin1String("dark"))
        theme = QStringLiteral("dark");
    else if (stored == QLatin1String("system"))
        theme = stored;
    else
        theme = QStringLiteral("light");
    r.boolean("auto_orientation", auto_orientation);
    r.boolean("hide_dock_icon", hide_dock_icon);
    r.boolean("exclude_from_recent", exclude_from_recent);
    r.boolean("wake_lock", wake_lock);
    r.boolean("hide_vpn", hide_vpn);
    r.boolean("disable_font_scaler", disable_font_scaler);
    r.boolean("hide_after_launch", hide_after_launch);
    r.string("net_check_domain", net_check_domain);
    r.string("diversion_rule_detect_domain", diversion_rule_detect_domain);
    r.boolean("tv_mode", tv_mode);
    return r.error();
}

Json SettingConfigItemUI::toJson() const
{
    Json j = Json::object();
    j["theme"] = theme;
    j["auto_orientation"] = auto_orientation;
    j["hide_dock_icon"] = hide_dock_icon;
    j["exclude_from_recent"] = exclude_from_recent;
    j["wake_lock"] = wake_lock;
    j["hide_vpn"] = hide_vpn;
    j["disable_font_scaler"] = disable_font_scaler;
    j["hide_after_launch"] = hide_after_launch;
    j["net_check_domain"] = net_check_domain;
    j["diversion_rule_detect_domain"] = diversion_rule_detect_domain;
    j["tv_mode"] = tv_mode;
    return j;
}

// ---- ui_screen

const QList<int>& SettingConfigItemUIScreen::widgetsAlphaInt()
{
    static const QList<int> values{0, 20, 50, 100, 255};
    return values;
}

int SettingConfigItemUIScreen::getWidgetAlpha() const
{
    if (background_image_type.isEmpty() || (background_image.isEmpty() && background_image_local.isEmpty()))
        return 255;
    const QList<int>& steps = widgetsAlphaInt();
    if (steps.contains(widgets_alpha))
        return widgets_alpha;
    if (widgets_alpha < 0 || widgets_alpha > 255)
        return 255;
    int snapped = steps.front();
    for (int step : steps)
        if (step <= widgets_alpha)
            snapped = step;
    return snapped;
}

QString SettingConfigItemUIScreen::getMyLink() const
{
    if (my_link.size() <= 30)
        return my_link;
    return my_link.left(30) + QStringLiteral("...");
}

SettingConfigItemUIScreen SettingConfigItemUIScreen::fromJsonStatic(const Json& map,
                                                                    std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemUIScreen>(map, error);
}

std::optional<QString> SettingConfigItemUIScreen::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.stringList("widgets", widgets);
    // An opacity of another type is replaced, not a fault.
    const Json* alpha = r.value("widgets_alpha");
    const std::optional<qint64> alphaValue = alpha ? SettingConfigReader::wholeNumber(*alpha) : std::nullopt;
    if (!r.failed())
        widgets_alpha = alphaValue && *alphaValue >= 0 && *alphaValue <= 255 ? int(*alphaValue) : 255;
    r.boolean("hide_invalid_server_my_profiles", hide_invalid_server_my_profiles);
    r.boolean("hide_invalid_server_select_server", hide_invalid_server_select_server);
    r.boolean(r.has("hide_invalid_server_diversion_rules") ? "hide_invalid_server_diversion_rules"
                                                           : "hide_invalid_server_routing_group_strategy",
              hide_invalid_server_diversion_rules, false);
    r.boolean("sort_server_my_profiles", sort_server_my_profiles);
    r.boolean("sort_server_select_server", sort_server_select_server);
    r.boolean("sort_server_diversion_rules", sort_server_diversion_rules);
    r.boolean("select_server_hide_recommand", select_server_hide_recommand);
    r.boolean("select_server_hide_recent", select_server_hide_recent);
    r.boolean("select_server_hide_fav", select_server_hide_fav);
    r.boolean("hide_unused_diversion_group", hide_unused_diversion_group);
    r.string("my_link", my_link);
    r.string("background_image", background_image);
    if (const std::optional<QString> type = r.optString("background_image_type")) {
        if (*type == QLatin1String("local") || *type == QLatin1String("remote") || type->isEmpty())
            background_image_type = *type;
    } else if (!r.failed()) {
        // Before the type existed, a set image address meant a remote image.
        background_image_type = background_image.isEmpty() ? QString() : QStringLiteral("remote");
    }
    r.string("background_image_local", background_image_local);
    return r.error();
}

Json SettingConfigItemUIScreen::toJson() const
{
    Json j = Json::object();
    j["widgets"] = widgets;
    j["widgets_alpha"] = widgets_alpha;
    j["hide_invalid_server_my_profiles"] = hide_invalid_server_my_profiles;
    j["hide_invalid_server_select_server"] = hide_invalid_server_select_server;
    j["hide_invalid_server_diversion_rules"] = hide_invalid_server_diversion_rules;
    j["sort_server_my_profiles"] = sort_server_my_profiles;
    j["sort_server_select_server"] = sort_server_select_server;
    j["sort_server_diversion_rules"] = sort_server_diversion_rules;
    j["select_server_hide_recommand"] = select_server_hide_recommand;
    j["select_server_hide_recent"] = select_server_hide_recent;
    j["select_server_hide_fav"] = select_server_hide_fav;
    j["hide_unused_diversion_group"] = hide_unused_diversion_group;
    j["my_link"] = my_link;
    j["background_image_type"] = background_image_type;
    j["background_image"] = background_image;
    j["background_image_local"] = background_image_local;
    return j;
}

// ---- dev

SettingConfigItemDev SettingConfigItemDev::fromJsonStatic(const Json& map, std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemDev>(map, error);
}

std::optional<QString> SettingConfigItemDev::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.boolean("enable_debug_log", enable_debug_log);
    r.integer("pprof_port", pprof_port);
    r.boolean("allow_remote_access_pprof", allow_remote_access_pprof);
    r.boolean("allow_remote_access_htmlboard", allow_remote_access_htmlboard);
    return r.error();
}

Json SettingConfigItemDev::toJson() const
{
    Json j = Json::object();
    j["enable_debug_log"] = enable_debug_log;
    j["pprof_port"] = pprof_port;
    j["allow_remote_access_pprof"] = allow_remote_access_pprof;
    j["allow_remote_access_htmlboard"] = allow_remote_access_htmlboard;
    return j;
}

// ---- statistics

SettingConfigItemStatistics SettingConfigItemStatistics::fromJsonStatic(const Json& map,
                                                                        std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemStatistics>(map, error);
}

std::optional<QString> SettingConfigItemStatistics::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.boolean("enable", enable);
    r.boolean("data_desensitize", data_desensitize);
    r.integer("cache_days", cache_days);
    cache_days = qBound(1, cache_days, 30);
    return r.error();
}

Json SettingConfigItemStatistics::toJson() const
{
    Json j = Json::object();
    j["enable"] = enable;
    j["data_desensitize"] = data_desensitize;
    j["cache_days"] = cache_days;
    return j;
}

// ---- auto_backup

SettingConfigItemAutobackup SettingConfigItemAutobackup::fromJsonStatic(const Json& map,
                                                                        std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemAutobackup>(map, error);
}

std::optional<QString> SettingConfigItemAutobackup::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.boolean("add_profile", add_profile);
    r.boolean("remove_profile", remove_profile);
    return r.error();
}

Json SettingConfigItemAutobackup::toJson() const
{
    Json j = Json::object();
    j["add_profile"] = add_profile;
    j["remove_profile"] = remove_profile;
    return j;
}

// ---- webdav

SettingConfigItemWebDev SettingConfigItemWebDev::fromJsonStatic(const Json& map,
                                                                std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemWebDev>(map, error);
}

std::optional<QString> SettingConfigItemWebDev::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.string("url", url, QString());
    r.string("user", user, QString());
    r.string("password", password, QString());
    return r.error();
}

Json SettingConfigItemWebDev::toJson() const
{
    Json j = Json::object();
    j["url"] = url;
    j["user"] = user;
    j["password"] = password;
    return j;
}

// ---- warp

SettingConfigItemUICloudflareWarp SettingConfigItemUICloudflareWarp::fromJsonStatic(
    const Json& map, std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemUICloudflareWarp>(map, error);
}

std::optional<QString> SettingConfigItemUICloudflareWarp::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.string("license", license, QString());
    return r.error();
}

Json SettingConfigItemUICloudflareWarp::toJson() const
{
    Json j = Json::object();
    j["license"] = license;
    return j;
}
