#include "stores/setting_config_items_route.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "stores/setting_config_reader.h"

// ---- tls

SettingConfigItemTLS SettingConfigItemTLS::fromJsonStatic(const Json& map, std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemTLS>(map, error);
}

std::optional<QString> SettingConfigItemTLS::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.boolean("enable_insecure", enable_insecure);
    r.boolean("enable_fragment", enable_fragment);
    r.string("fragment_size", fragment_size);
    r.string("fragment_sleep", fragment_sleep);
    r.boolean("enable_mixed_case_sni", enable_mixed_case_sni);
    r.boolean("enable_padding", enable_padding);
    r.string("padding_size", padding_size);
    return r.error();
}

Json SettingConfigItemTLS::toJson() const
{
    Json j = Json::object();
    j["enable_insecure"] = enable_insecure;
    j["enable_fragment"] = enable_fragment;
    j["fragment_size"] = fragment_size;
    j["fragment_sleep"] = fragment_sleep;
    j["enable_mixed_case_sni"] = enable_mixed_case_sni;
    j["enable_padding"] = enable_padding;
    j["padding_size"] = padding_size;
    return j;
}

// ---- mux

SettingConfigItemMux SettingConfigItemMux::fromJsonStatic(const Json& map, std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemMux>(map, error);
}

std::optional<QString> SettingConfigItemMux::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.boolean("enable", enable);
    r.boolean("padding", padding);
    r.string("protocol", protocol);
    if (protocol.isEmpty())
        protocol = QStringLiteral("h2mux");
    r.integer("max_streams", max_streams);
    r.stringList("outbound_types", outbound_types);
    return r.error();
}

Json SettingConfigItemMux::toJson() const
{
    Json j = Json::object();
    j["enable"] = enable;
    j["padding"] = padding;
    j["protocol"] = protocol;
    j["max_streams"] = max_streams;
    j["outbound_types"] = outbound_types;
    return j;
}

// ---- rule_sets

const QStringList& SettingConfigItemRuleSets::getGeoSiteDataRegionCodes()
{
    static const QStringList codes{QStringLiteral("af"), QStringLiteral("br"), QStringLiteral("cn"),
                                   QStringLiteral("id"), QStringLiteral("ru"), QStringLiteral("ir"),
                                   QStringLiteral("tr")};
    return codes;
}

bool SettingConfigItemRuleSets::hasGeoSiteData(const QString& regionCode)
{
    return getGeoSiteDataRegionCodes().contains(regionCode.toLower());
}

bool SettingConfigItemRuleSets::getEnableGeositeDefault(const QString& regionCode)
{
    return regionCode.isEmpty() || hasGeoSiteData(regionCode);
}

SettingConfigItemRuleSets SettingConfigItemRuleSets::fromJsonStatic(const Json& map,
                                                                    const QString& regionCode,
                                                                    std::optional<QString>* error)
{
    SettingConfigItemRuleSets section;
    std::optional<QString> fault = section.fromJson(map, regionCode);
    if (error)
        *error = std::move(fault);
    return section;
}

std::optional<QString> SettingConfigItemRuleSets::fromJson(const Json& map, const QString& regionCode)
{
    SettingConfigReader r(map);
    r.boolean("enable_geosite", enable_geosite, getEnableGeositeDefault(regionCode));
    r.boolean("enable_geoip", enable_geoip);
    r.boolean("enable_acl", enable_acl);
    r.boolean("auto_append_region_geosite", auto_append_region_geosite);
    r.boolean("auto_append_region_geoip", auto_append_region_geoip);
    r.boolean("use_remote_geosite", use_remote_geosite);
    r.boolean("use_remote_geoip", use_remote_geoip);
    r.boolean("use_remote_acl", use_remote_acl);
    std::optional<qint64> interval;
    r.duration("update_interval", interval);
    if (interval)
        update_interval = *interval / 3600 < 1 ? 3600 : *interval;
    r.boolean("disable_custom_diversion_group", disable_custom_diversion_group);
    r.boolean("disable_isp_diversion_group", disable_isp_diversion_group);
    return r.error();
}

Json SettingConfigItemRuleSets::toJson() const
{
    Json j = Json::object();
    j["enable_geosite"] = enable_geosite;
    j["enable_geoip"] = enable_geoip;
    j["enable_acl"] = enable_acl;
    j["auto_append_region_geosite"] = auto_append_region_geosite;
    j["auto_append_region_geoip"] = auto_append_region_geoip;
    j["use_remote_geosite"] = use_remote_geosite;
    j["use_remote_geoip"] = use_remote_geoip;
    j["use_remote_acl"] = use_remote_acl;
    j["update_interval"] = update_interval;
    j["disable_custom_diversion_group"] = disable_custom_diversion_group;
    j["disable_isp_diversion_group"] = disable_isp_diversion_group;
    return j;
}

// ---- auto_select

SettingConfigItemAutoSelect SettingConfigItemAutoSelect::fromJsonStatic(const Json& map,
                                                                        std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemAutoSelect>(map, error);
}

std::optional<QString> SettingConfigItemAutoSelect::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    std::optional<qint64> read;
    r.duration("interval", read);
    if (read) {
        interval = *read / 86400 > 365 ? 365 * 86400 : *read;
        if (interval < 5)
            interval = 5;
    }
    read.reset();
    r.duration("tolerance", read);
    if (read) {
        // Whole seconds decide the upper clamp, so 5999 ms still counts as five seconds.
        tolerance = *read / 1000 > 5 ? 5000 : *read;
        if (tolerance < 0)
            tolerance = 0;
    }
    r.boolean("prioritize_my_fav", prioritize_my_fav);
    r.boolean("filter", filter);
    // A count of another type is replaced, not a fault.
    if (const Json* limit = r.value("limited_num"); limit && !r.failed()) {
        if (const std::optional<qint64> n = SettingConfigReader::wholeNumber(*limit))
            limited_num = int(std::clamp<qint64>(*n, std::numeric_limits<int>::min(), 100000));
    }
    read.reset();
    r.duration("selected_health_check_interval", read);
    if (read) {
        qint64 seconds = *read >= 3600 ? 3540 : *read;
        if (seconds < 3)
            seconds = 3;
        selected_health_check_interval = seconds;
    }
    r.boolean("retest_if_network_udpate", retest_if_network_udpate);
    r.boolean("update_current_server_after_manual_urltest", update_current_server_after_manual_urltest);
    r.boolean("ignore_perproxy_server", ignore_perproxy_server);
    return r.error();
}

Json SettingConfigItemAutoSelect::toJson() const
{
    Json j = Json::object();
    j["interval"] = interval;
    j["tolerance"] = tolerance;
    j["prioritize_my_fav"] = prioritize_my_fav;
    j["filter"] = filter;
    j["limited_num"] = limited_num;
    j["selected_health_check_interval"] =
        selected_health_check_interval ? Json(*selected_health_check_interval) : Json(nullptr);
    j["retest_if_network_udpate"] = retest_if_network_udpate;
    j["update_current_server_after_manual_urltest"] = update_current_server_after_manual_urltest;
    j["ignore_perproxy_server"] = ignore_perproxy_server;
    return j;
}

// ---- perapp

SettingConfigItemPerapp SettingConfigItemPerapp::fromJsonStatic(const Json& map,
                                                                std::optional<QString>* error)
{
    return sectionFromJson<SettingConfigItemPerapp>(map, error);
}

std::optional<QString> SettingConfigItemPerapp::fromJson(const Json& map)
{
    SettingConfigReader r(map);
    r.boolean(r.has("enable") ? "enable" : "perapp_enable", enable, true);
    r.boolean(r.has("is_include") ? "is_include" : "perapp_is_include", is_include, true);
    r.stringList("list_android", list_android);
    if (list_android.isEmpty() && !r.failed()) {
        list_android = SettingConfigReader::listOf(r.value(r.has("list") ? "list" : "perapp"));
        list_android.removeAll(kOwnPackageName);
    }
    r.stringList("list_macos", list_macos);
    r.boolean("hide_system_app", hide_system_app);
    r.boolean("hide_app_icon", hide_app_icon);
    return r.error();
}

Json SettingConfigItemPerapp::toJson() const
{
    Json j = Json::object();
    j["enable"] = enable;
    j["is_include"] = is_include;
    j["list_android"] = list_android;
    j["list_macos"] = list_macos;
    j["hide_system_app"] = hide_system_app;
    j["hide_app_icon"] = hide_app_icon;
    return j;
}
