/*
 * Loads and saves the TLS, mux, rule set, auto-select and per-app settings, each through one field
 * table that serves both directions. Limits on numbers sit in small reader functions named in the
 * tables, so they apply while a value is read, not when code sets a member directly. Two sections
 * need steps around the table: rule sets take a default from the region before reading, and
 * per-app settings look for an earlier list after it.
 */
#include "stores/setting_config_items_route.h"

#include <algorithm>
#include <limits>

#include "foundation/json_record.h"

using namespace JsonRecord;

// ---- tls

namespace {

using TLS = SettingConfigItemTLS;

const auto kTLSFields =
    table<TLS>(kept("enable_insecure", &TLS::enable_insecure), kept("enable_fragment", &TLS::enable_fragment),
               kept("fragment_size", &TLS::fragment_size), kept("fragment_sleep", &TLS::fragment_sleep),
               kept("enable_mixed_case_sni", &TLS::enable_mixed_case_sni),
               kept("enable_padding", &TLS::enable_padding), kept("padding_size", &TLS::padding_size));

}  // namespace

JSON_RECORD_MEMBERS(SettingConfigItemTLS, kTLSFields)

// ---- mux

namespace {

using Mux = SettingConfigItemMux;

const auto kMuxFields = table<Mux>(kept("enable", &Mux::enable), kept("padding", &Mux::padding),
                                   nonEmptyTextField<&Mux::protocol, Absent::keep>("protocol"),
                                   wholeNumberField<&Mux::max_streams>("max_streams"),
                                   uniqueTextsField<&Mux::outbound_types>("outbound_types"));

}  // namespace

JSON_RECORD_MEMBERS(SettingConfigItemMux, kMuxFields)

// ---- rule_sets

const QStringList& SettingConfigItemRuleSets::getGeoSiteDataRegionCodes()
{
    // Kept in lower case, which hasGeoSiteData relies on when it lowers the region before the
    // lookup.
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
    // A region that is not set counts as on. So "" and "RU" give true, while "us" gives false.
    return regionCode.isEmpty() || hasGeoSiteData(regionCode);
}

namespace {

using RuleSets = SettingConfigItemRuleSets;

// At least an hour; read only when present.
void readUpdateInterval(const Json* v, const char* key, RuleSets& r)
{
    if (v) {
        const qint64 seconds = wholeNumber(*v, key);
        // Anything under one full hour is raised, zero and negatives included: 3599 becomes 3600
        // and 7200 stays. There is no upper limit.
        r.update_interval = seconds / 3600 < 1 ? 3600 : seconds;
    }
}

const auto kRuleSetsFields = table<RuleSets>(
    kept("enable_geosite", &RuleSets::enable_geosite), kept("enable_geoip", &RuleSets::enable_geoip),
    kept("enable_acl", &RuleSets::enable_acl),
    kept("auto_append_region_geosite", &RuleSets::auto_append_region_geosite),
    kept("auto_append_region_geoip", &RuleSets::auto_append_region_geoip),
    kept("use_remote_geosite", &RuleSets::use_remote_geosite),
    kept("use_remote_geoip", &RuleSets::use_remote_geoip), kept("use_remote_acl", &RuleSets::use_remote_acl),
    custom<RuleSets>("update_interval", readUpdateInterval, writeValue<&RuleSets::update_interval>),
    kept("disable_custom_diversion_group", &RuleSets::disable_custom_diversion_group),
    kept("disable_isp_diversion_group", &RuleSets::disable_isp_diversion_group));

}  // namespace

void SettingConfigItemRuleSets::fromJson(const Json& map, const QString& regionCode)
{
    // What a missing geosite switch means.
    enable_geosite = getEnableGeositeDefault(regionCode);
    // Must follow the assignment above: a switch in the file then overrides the regional default,
    // and a missing one leaves it. The other way round, the default would overwrite the user's
    // choice.
    read(map, *this, kRuleSetsFields);
}

JSON_RECORD_WRITE(SettingConfigItemRuleSets, kRuleSetsFields)

// ---- auto_select

namespace {

using AutoSelect = SettingConfigItemAutoSelect;

// Each time is clamped only when the file holds it.
void readInterval(const Json* v, const char* key, AutoSelect& a)
{
    if (v) {
        const qint64 seconds = wholeNumber(*v, key);
        // The result is at least five seconds. The upper cap compares whole days, so 366 days
        // become 365, but 365 days and some hours stay as they are.
        a.interval = std::max<qint64>(seconds / 86400 > 365 ? 365 * 86400 : seconds, 5);
    }
}

// Whole seconds decide the upper clamp, so 5999 ms still counts as five seconds.
void readTolerance(const Json* v, const char* key, AutoSelect& a)
{
    if (v) {
        const qint64 ms = wholeNumber(*v, key);
        // 5999 is stored unchanged, 6000 becomes 5000, and a negative value becomes 0.
        a.tolerance = std::max<qint64>(ms / 1000 > 5 ? 5000 : ms, 0);
    }
}

// A count of another type is replaced, not a fault.
void readLimit(const Json* v, const char*, AutoSelect& a)
{
    // With any other kind of value the member keeps what it held. The kind is already checked, so
    // no key name is passed on. Clamping happens in 64 bits before the cast to int, so a huge
    // number cannot wrap: 250000 becomes 100000, while -1 stays -1.
    if (v && v->is_number_integer())
        a.limited_num =
            int(std::clamp<qint64>(wholeNumber(*v, nullptr), std::numeric_limits<int>::min(), 100000));
}

void readHealthCheck(const Json* v, const char* key, AutoSelect& a)
{
    if (v) {
        const qint64 seconds = wholeNumber(*v, key);
        // From an hour upwards the value drops to 59 minutes: 3600 becomes 3540, while 3599 stays.
        // The lower limit is three seconds.
        a.selected_health_check_interval = std::max<qint64>(seconds >= 3600 ? 3540 : seconds, 3);
    }
}

// The spelling "udpate" is part of a stored key and has to stay for existing files to be read.
const auto kAutoSelectFields = table<AutoSelect>(
    custom<AutoSelect>("interval", readInterval, writeValue<&AutoSelect::interval>),
    custom<AutoSelect>("tolerance", readTolerance, writeValue<&AutoSelect::tolerance>),
    kept("prioritize_my_fav", &AutoSelect::prioritize_my_fav), kept("filter", &AutoSelect::filter),
    custom<AutoSelect>("limited_num", readLimit, writeValue<&AutoSelect::limited_num>),
    custom<AutoSelect>("selected_health_check_interval", readHealthCheck,
                       writeOrNull<&AutoSelect::selected_health_check_interval>),
    kept("retest_if_network_udpate", &AutoSelect::retest_if_network_udpate),
    kept("update_current_server_after_manual_urltest",
         &AutoSelect::update_current_server_after_manual_urltest),
    kept("ignore_perproxy_server", &AutoSelect::ignore_perproxy_server));

}  // namespace

// The macro can supply fromJson too, because the readers do all the limiting and nothing is left
// to repair afterwards.
JSON_RECORD_MEMBERS(SettingConfigItemAutoSelect, kAutoSelectFields)

// ---- perapp

namespace {

using Perapp = SettingConfigItemPerapp;

// Android and macOS have separate lists, while the two switches are shared. Both switches can also
// come from the longer key names of earlier files.
const auto kPerappFields = table<Perapp>(
    earlierKey("perapp_enable", field("enable", &Perapp::enable, Write::set, Absent::defaults)),
    earlierKey("perapp_is_include", field("is_include", &Perapp::is_include, Write::set, Absent::defaults)),
    uniqueTextsField<&Perapp::list_android>("list_android"),
    uniqueTextsField<&Perapp::list_macos>("list_macos"), kept("hide_system_app", &Perapp::hide_system_app),
    kept("hide_app_icon", &Perapp::hide_app_icon));

}  // namespace

void SettingConfigItemPerapp::fromJson(const Json& map)
{
    read(map, *this, kPerappFields);
    // Earlier versions kept one list, under "list" or, at the root, under "perapp".
    if (list_android.isEmpty()) {
        const Json* earlier = find(map, "list");
        // Tried only when "list" is missing altogether; a "list" that is present but empty ends
        // the search.
        if (!earlier)
            earlier = find(map, "perapp");
        // A value that yields no texts gives an empty list, not a fault. Only the Android list is
        // filled this way.
        list_android = earlier ? lenientTexts(*earlier, true).value_or(QStringList()) : QStringList();
        // Removes every occurrence of the program's own package name from the list taken over,
        // which may leave it empty.
        list_android.removeAll(kOwnPackageName);
    }
}

// The table has no entry for the earlier list, so the next save writes its apps under
// "list_android".
JSON_RECORD_WRITE(SettingConfigItemPerapp, kPerappFields)
