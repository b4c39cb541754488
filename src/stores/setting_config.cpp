#include "stores/setting_config.h"

#include <nlohmann/json.hpp>

#include "foundation/enum_table.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "platform/country_data.h"
#include "stores/setting_config_reader.h"

namespace {

constexpr auto kIPStrategyJsonTexts = enumTable<IPStrategy>({
    {IPStrategy::ipv4Only, "ipv4_only"},
    {IPStrategy::preferIPv4, "prefer_ipv4"},
    {IPStrategy::preferIPv6, "prefer_ipv6"},
    {IPStrategy::ipv6Only, "ipv6_only"},
});
constexpr auto kIPStrategyTexts = enumTable<IPStrategy>({
    {IPStrategy::ipv4Only, "IPStrategy.ipv4Only"},
    {IPStrategy::preferIPv4, "IPStrategy.preferIPv4"},
    {IPStrategy::preferIPv6, "IPStrategy.preferIPv6"},
    {IPStrategy::ipv6Only, "IPStrategy.ipv6Only"},
});

// A section whose key must hold an object; absent gives the defaults.
template <typename Section>
void readPlain(SettingConfigReader& r, const char* key, Section& field)
{
    const Json* v = r.value(key);
    if (v && !v->is_object()) {
        r.failType(key, "object");
        return;
    }
    readSection(r, key, v ? *v : Json(), field);
}

// Files of earlier versions kept these sections' keys at the root: read them from there when the key
// is absent. A present value must be an object.
const Json* rootFallbackMap(SettingConfigReader& r, const char* key)
{
    const Json* v = r.value(key);
    if (!v)
        return &r.map();
    if (!v->is_object()) {
        r.failType(key, "object");
        return nullptr;
    }
    return v;
}

template <typename Section>
void readRootFallback(SettingConfigReader& r, const char* key, Section& field)
{
    if (const Json* map = rootFallbackMap(r, key))
        readSection(r, key, *map, field);
}

// Earlier versions kept these sections at the root while the key held a switch or a list.
template <typename Section>
void readObjectTest(SettingConfigReader& r, const char* key, Section& field)
{
    const Json* v = r.value(key);
    readSection(r, key, v && v->is_object() ? *v : r.map(), field);
}

}  // namespace

QString toJsonText(IPStrategy strategy)
{
    return kIPStrategyJsonTexts.toText(strategy);
}

QString toText(IPStrategy strategy)
{
    return kIPStrategyTexts.toText(strategy);
}

IPStrategy fromJsonText(const QString& text, IPStrategy fallback)
{
    return kIPStrategyJsonTexts.fromText(text, fallback);
}

std::optional<QString> SettingConfig::fromJson(const Json& map)
{
    if (map.is_null())
        return std::nullopt;
    if (!map.is_object())
        return QStringLiteral("root: expected object, found %1").arg(QLatin1String(map.type_name()));

    const SettingConfig d;
    // Memory-only state of this run survives a reload of the file.
    const bool imageCacheReady = ui_screen.imageCacheReady;
    const bool devMode = dev.devMode;
    const WarpAccount warpAccount = warp.account;

    SettingConfigReader r(map);
    r.string("language_tag", language_tag, d.language_tag);
    r.string("region_code", region_code, d.region_code);
    r.boolean("novice", novice, d.novice);
    readPlain(r, "ui", ui);
    readPlain(r, "dev", dev);
    readRootFallback(r, "ui_screen", ui_screen);

    if (const Json* v = r.value("ntp"); v && v->is_object()) {
        readSection(r, "ntp", *v, ntp);
    } else {
        // The earlier form was a single switch.
        r.boolean("ntp", ntp.enable, false);
    }

    readPlain(r, "proxy", proxy);
    readObjectTest(r, "tun", tun);
    readRootFallback(r, "dns", dns);
    readPlain(r, "tls", tls);
    readPlain(r, "mux", mux);
    if (const Json* ruleSets = rootFallbackMap(r, "rule_sets"); ruleSets && !r.failed()) {
        std::optional<QString> error;
        SettingConfigItemRuleSets section =
            SettingConfigItemRuleSets::fromJsonStatic(*ruleSets, region_code, &error);
        if (error)
            r.fail(QStringLiteral("rule_sets.") + *error);
        else
            rule_sets = std::move(section);
    }
    readObjectTest(r, "perapp", perapp);
    readRootFallback(r, "auto_select", auto_select);
    readRootFallback(r, "warp", warp);
    readPlain(r, "webdav", webdav);
    readPlain(r, "auto_backup", auto_backup);
    readPlain(r, "statistics", statistics);

    r.boolean("auto_connect_after_launch", auto_connect_after_launch, d.auto_connect_after_launch);
    r.boolean("auto_connect_at_boot", auto_connect_at_boot, true);

    if (!r.failed()) {
        const Json* strategy = r.value("ip_strategy");
        if (!strategy) {
            const Json* ipv6 = r.value("enable_ipv6");
            ip_strategy = ipv6 && ipv6->is_boolean() && ipv6->get<bool>() ? IPStrategy::preferIPv4
                                                                          : IPStrategy::ipv4Only;
        } else {
            ip_strategy = strategy->is_string()
                              ? fromJsonText(QString::fromStdString(strategy->get_ref<const std::string&>()),
                                             IPStrategy::ipv4Only)
                              : IPStrategy::ipv4Only;
        }
    }

    r.boolean("proxy_all", proxy_all, d.proxy_all);

    if (!r.failed()) {
        const Json* chain = r.has("chain_proxy") ? r.value("chain_proxy") : r.value("front_proxy");
        if (chain && chain->is_string()) {
            // The earlier form named a single server.
            const QString tag = QString::fromStdString(chain->get_ref<const std::string&>());
            if (!tag.isEmpty())
                chain_proxy.append(tag);
        } else {
            chain_proxy = SettingConfigReader::listOf(chain);
        }
    }

    r.boolean("front", front, d.front);
    r.boolean("private_direct", private_direct, d.private_direct);
    r.boolean("quit_when_switch_systemUser", quit_when_switch_systemUser, d.quit_when_switch_systemUser);
    r.boolean("alway_on", alway_on, d.alway_on);

    std::optional<qint64> sleep;
    r.duration("disconnect_after_sleep_seconds", sleep);
    if (sleep) {
        qint64 seconds = *sleep < 30 ? 30 : *sleep;
        // Whole hours decide, so values up to 46799 still count as twelve hours.
        if (seconds / 3600 > 12)
            seconds = 43200;
        disconnect_after_sleep_seconds = seconds;
    }

    r.boolean(r.has("disable_app_improve_data") ? "disable_app_improve_data" : "disable_ua_report",
              disable_app_improve_data, false);
    r.stringList("user_agents", user_agents);
    r.stringList("speed_test_list", speed_test_list);
    r.string("speed_test", speed_test, d.speed_test);
    if (speed_test.isEmpty())
        speed_test = d.speed_test;
    r.stringList("url_test_list", url_test_list);
    r.integer("url_test_timeout", url_test_timeout, d.url_test_timeout);
    url_test_timeout = qBound(1, url_test_timeout, 15);
    r.string("url_test", url_test, d.url_test);
    if (url_test.isEmpty())
        url_test = d.url_test;
    r.integer("latency_check_concurrency", latency_check_concurrency, d.latency_check_concurrency);
    if (latency_check_concurrency < 0 || latency_check_concurrency > 20)
        latency_check_concurrency = 20;
    r.boolean(r.has("latency_check_resolve_ip") ? "latency_check_resolve_ip" : "latency_check_resove_ip",
              latency_check_resolve_ip, false);
    r.string("auto_update_channel", auto_update_channel, d.auto_update_channel);
    if (auto_update_channel.isEmpty())
        auto_update_channel = d.auto_update_channel;
    r.boolean("update_when_connected", update_when_connected, d.update_when_connected);
    r.boolean("auto_download_udpate_pkg", auto_download_udpate_pkg, d.auto_download_udpate_pkg);
    r.string("origin_sb_profile", origin_sb_profile, d.origin_sb_profile);
    r.integer("html_board_port", html_board_port, d.html_board_port);

    ui_screen.imageCacheReady = imageCacheReady;
    dev.devMode = devMode;
    warp.account = warpAccount;
    return r.error();
}

Json SettingConfig::toJson() const
{
    Json j = Json::object();
    j["language_tag"] = language_tag;
    j["region_code"] = region_code;
    j["novice"] = novice;
    j["ui"] = ui.toJson();
    j["dev"] = dev.toJson();
    j["ui_screen"] = ui_screen.toJson();
    j["ntp"] = ntp.toJson();
    j["proxy"] = proxy.toJson();
    j["tun"] = tun.toJson();
    j["dns"] = dns.toJson();
    j["tls"] = tls.toJson();
    j["mux"] = mux.toJson();
    j["rule_sets"] = rule_sets.toJson();
    j["perapp"] = perapp.toJson();
    j["auto_select"] = auto_select.toJson();
    j["warp"] = warp.toJson();
    j["webdav"] = webdav.toJson();
    j["auto_backup"] = auto_backup.toJson();
    j["statistics"] = statistics.toJson();
    j["auto_connect_after_launch"] = auto_connect_after_launch;
    j["auto_connect_at_boot"] = auto_connect_at_boot;
    j["ip_strategy"] = toJsonText(ip_strategy);
    j["proxy_all"] = proxy_all;
    j["chain_proxy"] = chain_proxy;
    j["front"] = front;
    j["private_direct"] = private_direct;
    j["quit_when_switch_systemUser"] = quit_when_switch_systemUser;
    j["alway_on"] = alway_on;
    j["disconnect_after_sleep_seconds"] =
        disconnect_after_sleep_seconds ? Json(*disconnect_after_sleep_seconds) : Json(nullptr);
    j["disable_app_improve_data"] = disable_app_improve_data;
    j["user_agents"] = user_agents;
    j["speed_test_list"] = speed_test_list;
    j["speed_test"] = speed_test;
    j["url_test_list"] = url_test_list;
    j["url_test_timeout"] = url_test_timeout;
    j["url_test"] = url_test;
    j["latency_check_concurrency"] = latency_check_concurrency;
    j["latency_check_resolve_ip"] = latency_check_resolve_ip;
    j["auto_update_channel"] = auto_update_channel;
    j["update_when_connected"] = update_when_connected;
    j["auto_download_udpate_pkg"] = auto_download_udpate_pkg;
    j["origin_sb_profile"] = origin_sb_profile;
    j["html_board_port"] = html_board_port;
    return j;
}

void SettingConfig::reset()
{
    const SettingConfigItemWebDev keptWebdav = webdav;
    const SettingConfigItemUICloudflareWarp keptWarp = warp;
    Json kept = Json::object();
    kept["language_tag"] = language_tag;
    kept["region_code"] = region_code;
    fromJson(kept);
    webdav = keptWebdav;
    warp = keptWarp;
}

const CountryRecord& SettingConfig::currentCountry() const
{
    const QList<CountryRecord>& table = CountryData::all();
    for (const CountryRecord& c : table)
        if (c.alpha2 == region_code)
            return c;
    return table.front();
}

QString SettingConfig::languageTagForCountry()
{
    return languageTag(LocaleSettings::instance().currentLocale())
        .replace(QLatin1Char('-'), QLatin1Char('_'));
}
