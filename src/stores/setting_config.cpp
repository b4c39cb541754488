/*
 * Maps the application's settings to and from JSON through one field table, including the layouts
 * of earlier files. Reading walks `kSettingConfigFields`, whose custom readers accept older keys
 * and shapes and bring numbers into range, while writing uses the current layout only. Sections
 * are read into fresh objects that replace the old ones, so `KeepRunState` carries the memory-only
 * values across a read. `reset` is itself a read of a nearly empty map, which makes the handling
 * of missing keys part of its behaviour too.
 */
#include "stores/setting_config.h"

#include <nlohmann/json.hpp>

#include "foundation/enum_table.h"
#include "foundation/json_record.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "platform/country_data.h"

namespace {

// Used for both writing and reading. Changing a text here makes a strategy stored under the old
// text unknown, and it is then read as `ipv4Only`.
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

}  // namespace

using namespace JsonRecord;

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

namespace {

// Reads a section into a fresh copy, assigned only when it was read whole.
template <auto Member>
void readSection(const Json& source, const char* key, SettingConfig& config)
{
    // Starts from the type's defaults, so nothing the section held before carries over. If
    // `fromJson` throws, the assignment is never reached and the old section stays.
    MemberOf<Member> fresh;
    nested(key, [&] { fresh.fromJson(source); });
    config.*Member = std::move(fresh);
}

// Files of earlier versions kept these sections' keys at the root: they are read from there while the
// key is absent. A present value must be a map.
const Json& rootFallback(const Json& map, const char* key)
{
    // Returns a reference into `map`, either to the section or to the whole root, so `map` must
    // outlive its use.
    const Json* v = find(map, key);
    return v ? object(*v, key) : map;
}

template <auto Member>
void readRootFallback(const Json& map, const char* key, SettingConfig& config)
{
    readSection<Member>(rootFallback(map, key), key, config);
}

// Earlier versions kept these sections at the root while the key held a switch or a list.
template <auto Member>
void readObjectTest(const Json& map, const char* key, SettingConfig& config)
{
    // A value that is not a map is passed over, not rejected as in `rootFallback`: with "tun" set
    // to true, the section's keys are looked for at the root.
    const Json* v = find(map, key);
    readSection<Member>(v && v->is_object() ? *v : map, key, config);
}

// The earlier form was a single switch.
void readNtp(const Json& map, const char* key, SettingConfig& config)
{
    // A bare switch changes only `enable` and leaves the other ntp values as they are; a missing
    // key turns it off. A map replaces the whole section.
    const Json* v = find(map, key);
    if (v && v->is_object())
        readSection<&SettingConfig::ntp>(*v, key, config);
    else
        config.ntp.enable = v ? flag(*v, key) : false;
}

void readSettingRuleSets(const Json& map, const char* key, SettingConfig& config)
{
    const Json& source = rootFallback(map, key);
    SettingConfigItemRuleSets fresh;
    // Reading the rule sets depends on the region held at this moment, so `region_code` has to
    // stay ahead of "rule_sets" in the field table.
    nested(key, [&] { fresh.fromJson(source, config.region_code); });
    config.rule_sets = std::move(fresh);
}

// A strategy of another kind or an unknown text is the first one; earlier files had an IPv6 switch.
void readIpStrategy(const Json& map, const char* key, SettingConfig& config)
{
    if (const Json* strategy = find(map, key)) {
        config.ip_strategy = strategy->is_string() ? fromJsonText(text(*strategy, key), IPStrategy::ipv4Only)
                                                   : IPStrategy::ipv4Only;
        return;
    }
    // Looked at only when "ip_strategy" is absent. True gives `preferIPv4`; false, a missing key
    // or a value of another type gives `ipv4Only`.
    const Json* ipv6 = find(map, "enable_ipv6");
    config.ip_strategy =
        ipv6 && ipv6->is_boolean() && ipv6->get<bool>() ? IPStrategy::preferIPv4 : IPStrategy::ipv4Only;
}

// The earlier form named a single server, which is added to the servers held.
void readChain(const Json* v, const char* key, SettingConfig& config)
{
    if (v && v->is_string()) {
        const QString tag = text(*v, key);
        // An empty name adds nothing and leaves the servers held as they are.
        if (!tag.isEmpty())
            config.chain_proxy.append(tag);
        return;
    }
    readUniqueTexts<&SettingConfig::chain_proxy>(v, key, config);
}

// At least 30 seconds; whole hours decide, so values up to 46799 still count as twelve hours.
void readSleep(const Json* v, const char* key, SettingConfig& config)
{
    if (!v)
        return;
    // 10 becomes 30. 46799 / 3600 is 12 in whole hours, so 46799 is kept, while 46800 / 3600 is 13
    // and becomes 43200. A missing key returned earlier and keeps the present value.
    qint64 seconds = std::max<qint64>(wholeNumber(*v, key), 30);
    if (seconds / 3600 > 12)
        seconds = 43200;
    config.disconnect_after_sleep_seconds = seconds;
}

void readUrlTestTimeout(const Json* v, const char* key, SettingConfig& config)
{
    // Bounded after the read, so whatever value the read leaves ends up between 1 and 15: 0
    // becomes 1 and 60 becomes 15.
    readWholeNumber<&SettingConfig::url_test_timeout, Absent::defaults>(v, key, config);
    config.url_test_timeout = qBound(1, config.url_test_timeout, 15);
}

void readConcurrency(const Json* v, const char* key, SettingConfig& config)
{
    // Not a clamp: a value outside the range on either side becomes 20, so -1 gives 20 and not 0.
    // Zero itself is accepted.
    readWholeNumber<&SettingConfig::latency_check_concurrency, Absent::defaults>(v, key, config);
    if (config.latency_check_concurrency < 0 || config.latency_check_concurrency > 20)
        config.latency_check_concurrency = 20;
}

// For fields that go back to their default when the key is missing, instead of keeping the present
// value. `reset` relies on this.
template <typename R, typename M>
constexpr Field<R, M> defaulted(const char* key, M R::*member)
{
    return field(key, member, Write::set, Absent::defaults);
}

// Pairs a section's own reader with the common writer, so an older layout is read but the section
// form is written back. Nothing checks that `read` fills the same `Member` that is written; each
// table entry must name it twice alike.
template <auto Member>
constexpr MapCustom<SettingConfig> section(const char* key,
                                           void (*read)(const Json&, const char*, SettingConfig&))
{
    return mapCustom<SettingConfig>(key, read, writeValue<Member>);
}

// The one description of the file for both directions. Key texts must stay as spelled, odd ones
// such as "alway_on" and "auto_download_udpate_pkg" included, because existing files hold them; a
// corrected spelling needs the old one beside it through `earlierKey`, as
// "latency_check_resolve_ip" has.
const auto kSettingConfigFields = table<SettingConfig>(
    defaulted("language_tag", &SettingConfig::language_tag),
    defaulted("region_code", &SettingConfig::region_code), defaulted("novice", &SettingConfig::novice),
    defaulted("ui", &SettingConfig::ui), defaulted("dev", &SettingConfig::dev),
    section<&SettingConfig::ui_screen>("ui_screen", readRootFallback<&SettingConfig::ui_screen>),
    section<&SettingConfig::ntp>("ntp", readNtp), defaulted("proxy", &SettingConfig::proxy),
    section<&SettingConfig::tun>("tun", readObjectTest<&SettingConfig::tun>),
    section<&SettingConfig::dns>("dns", readRootFallback<&SettingConfig::dns>),
    defaulted("tls", &SettingConfig::tls), defaulted("mux", &SettingConfig::mux),
    mapCustom<SettingConfig>(
        "rule_sets", readSettingRuleSets,
        [](Json& out, const char* key, const SettingConfig& c) { out[key] = c.rule_sets.toJson(); }),
    section<&SettingConfig::perapp>("perapp", readObjectTest<&SettingConfig::perapp>),
    section<&SettingConfig::auto_select>("auto_select", readRootFallback<&SettingConfig::auto_select>),
    section<&SettingConfig::warp>("warp", readRootFallback<&SettingConfig::warp>),
    defaulted("webdav", &SettingConfig::webdav), defaulted("auto_backup", &SettingConfig::auto_backup),
    defaulted("statistics", &SettingConfig::statistics),
    defaulted("auto_connect_after_launch", &SettingConfig::auto_connect_after_launch),
    // A missing boot switch means on.
    custom<SettingConfig>(
        "auto_connect_at_boot",
        [](const Json* v, const char* key, SettingConfig& c) {
            c.auto_connect_at_boot = v ? flag(*v, key) : true;
        },
        writeValue<&SettingConfig::auto_connect_at_boot>),
    mapCustom<SettingConfig>("ip_strategy", readIpStrategy,
                             [](Json& out, const char* key, const SettingConfig& c) {
                                 out[key] = fromText(toJsonText(c.ip_strategy));
                             }),
    defaulted("proxy_all", &SettingConfig::proxy_all),
    earlierKey("front_proxy",
               custom<SettingConfig>("chain_proxy", readChain, writeValue<&SettingConfig::chain_proxy>)),
    defaulted("front", &SettingConfig::front), defaulted("private_direct", &SettingConfig::private_direct),
    defaulted("quit_when_switch_systemUser", &SettingConfig::quit_when_switch_systemUser),
    defaulted("alway_on", &SettingConfig::alway_on),
    custom<SettingConfig>("disconnect_after_sleep_seconds", readSleep,
                          writeOrNull<&SettingConfig::disconnect_after_sleep_seconds>),
    earlierKey("disable_ua_report",
               defaulted("disable_app_improve_data", &SettingConfig::disable_app_improve_data)),
    uniqueTextsField<&SettingConfig::user_agents>("user_agents"),
    uniqueTextsField<&SettingConfig::speed_test_list>("speed_test_list"),
    nonEmptyTextField<&SettingConfig::speed_test>("speed_test"),
    uniqueTextsField<&SettingConfig::url_test_list>("url_test_list"),
    custom<SettingConfig>("url_test_timeout", readUrlTestTimeout,
                          writeValue<&SettingConfig::url_test_timeout>),
    nonEmptyTextField<&SettingConfig::url_test>("url_test"),
    custom<SettingConfig>("latency_check_concurrency", readConcurrency,
                          writeValue<&SettingConfig::latency_check_concurrency>),
    earlierKey("latency_check_resove_ip",
               defaulted("latency_check_resolve_ip", &SettingConfig::latency_check_resolve_ip)),
    nonEmptyTextField<&SettingConfig::auto_update_channel>("auto_update_channel"),
    defaulted("update_when_connected", &SettingConfig::update_when_connected),
    defaulted("auto_download_udpate_pkg", &SettingConfig::auto_download_udpate_pkg),
    defaulted("origin_sb_profile", &SettingConfig::origin_sb_profile),
    wholeNumberField<&SettingConfig::html_board_port, Absent::defaults>("html_board_port"));

// Memory-only state of this run survives a reload of the file, also one that ends in a fault.
class KeepRunState {
public:
    // Copies the three values before the read replaces the sections that contain them.
    explicit KeepRunState(SettingConfig& config)
        : config_(config),
          imageCacheReady_(config.ui_screen.imageCacheReady),
          devMode_(config.dev.devMode),
          warpAccount_(config.warp.account)
    {
    }
    // Runs on normal return and during exception unwinding alike. It overwrites whatever the read
    // put into these three members, so a value for them in the file has no effect.
    ~KeepRunState()
    {
        config_.ui_screen.imageCacheReady = imageCacheReady_;
        config_.dev.devMode = devMode_;
        config_.warp.account = warpAccount_;
    }
    // A copy would write the saved values back a second time, at the end of its own life.
    KeepRunState(const KeepRunState&) = delete;
    KeepRunState& operator=(const KeepRunState&) = delete;

private:
    // A reference, so the guard must not outlive the config; `fromJson` keeps it as a local.
    SettingConfig& config_;
    bool imageCacheReady_;
    bool devMode_;
    WarpAccount warpAccount_;
};

}  // namespace

void SettingConfig::fromJson(const Json& map)
{
    // Null changes nothing, whereas an empty map is read in full and applies the rules for missing
    // keys.
    if (map.is_null())
        return;
    object(map, "root");
    // Must be created before `read` and needs its name: an unnamed temporary would be destroyed at
    // once and restore the values too early.
    const KeepRunState keep(*this);
    read(map, *this, kSettingConfigFields);
}

JSON_RECORD_WRITE(SettingConfig, kSettingConfigFields)

void SettingConfig::reset()
{
    // Both sections are copied first because the read below replaces them, and put back after it.
    // Language and region travel through the map instead, so that the rule sets are read for the
    // region in use.
    const SettingConfigItemWebDev keptWebdav = webdav;
    const SettingConfigItemUICloudflareWarp keptWarp = warp;
    Json kept = Json::object();
    kept["language_tag"] = language_tag;
    kept["region_code"] = region_code;
    fromJson(kept);
    webdav = keptWebdav;
    warp = keptWarp;
}

// An unknown region code yields the first record, so the table must not be empty. The result
// refers to an entry of that table and is not a copy.
const CountryRecord& SettingConfig::currentCountry() const
{
    const QList<CountryRecord>& table = CountryData::all();
    for (const CountryRecord& c : table)
        if (c.alpha2 == region_code)
            return c;
    return table.front();
}

// Follows the locale the application currently uses, not `region_code`. Each hyphen becomes an
// underscore: "en-US" gives "en_US".
QString SettingConfig::languageTagForCountry()
{
    return languageTag(LocaleSettings::instance().currentLocale())
        .replace(QLatin1Char('-'), QLatin1Char('_'));
}
