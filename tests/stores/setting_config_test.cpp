/*
 * Pins how a settings object is filled from JSON, written back, reset and matched to a country.
 * Table cases send JSON text through a fresh object and compare the JSON it writes, so reading and
 * writing are checked together; the other tests set up an object by hand and look at its fields.
 * An empty result from a read means success, while a filled one holds a text naming the key at
 * fault. Much of the checking concerns what an object already holds when a read stops early,
 * leaves a key out or is followed by a reset.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/country_data.h"
#include "store_test_helpers.h"
#include "stores/setting_config.h"
#include "stores/setting_test_support.h"
#include "support/temp_profile_dir.h"

using settingtest::ReadCase;

namespace {

// Each case gets its own object, so nothing read by one case can leak into the next. The output is
// checked even after an expected fault: "ntp":"on" must report ntp and still write /ntp/enable as
// false.
void runRootCases(const std::vector<ReadCase>& cases)
{
    for (const ReadCase& c : cases) {
        SettingConfig config;
        settingtest::checkFault(test::readInto(config, Json::parse(c.input)), c.fault, c.name);
        settingtest::checkOutput(config.toJson(), c.expect, c.name);
    }
}

}  // namespace

TEST(SettingConfig, DefaultFileHasEveryKeyInOrder)
{
    const Json written = SettingConfig().toJson();
    // Counts root keys only; a section such as tun or dns adds one, however many keys it has
    // inside.
    EXPECT_EQ(written.size(), 43u);
    // The snapshot pins key order, nesting and every default value of a new settings file.
    const QByteArray expected = test::fixture("stores/fixtures/settings/default.json");
    // Compares text rather than parsed values, since a parsed comparison could miss changes in
    // layout. The newline is added because the dump ends without one and the fixture has it.
    EXPECT_EQ(JsonUtils::dump(written) + "\n", expected);
}

TEST(SettingConfig, ReadsRootKeysByTheirRules)
{
    // Out-of-range numbers follow different rules. The time-out goes to the nearest end of 1 to
    // 15, so 0 gives 1 and 60 gives 15, but a concurrency outside 0 to 20 becomes 20, even for -1.
    // The sleep limit counts whole hours: 46000 / 3600 is 12 and stays, while 46800 / 3600 is 13
    // and drops to 43200. A present ip_strategy hides enable_ipv6 even when its type is wrong, so
    // 3 with the flag on gives ipv4_only, not prefer_ipv4.
    runRootCases({
        {"only a language: defaults, but a missing boot switch means true", R"({"language_tag":"de"})",
         R"({"/language_tag":"de","/region_code":"","/auto_connect_at_boot":true,"/auto_connect_after_launch":true,
             "/ip_strategy":"ipv4_only","/chain_proxy":[],"/disconnect_after_sleep_seconds":null,
             "/url_test_timeout":15,"/latency_check_concurrency":20,"/auto_update_channel":"stable",
             "/html_board_port":3072,"/tun/enable":false,"/ntp/enable":false})"},
        {"the earlier flat form",
         R"({"tun":true,"tun_stack":"system","enable_ipv6":true,"i4_address":"10.22.0.1/24"})",
         R"({"/tun/enable":true,"/tun/stack":"system","/tun/ipv4_address":"10.22.0.1/24","/ip_strategy":"prefer_ipv4"})"},
        {"flat form with tun off", R"({"tun":false,"i4_address":"10.21.0.1/28"})",
         R"({"/tun/enable":false,"/tun/ipv4_address":"10.21.0.1/28"})"},
        {"ntp as a switch", R"({"ntp":true})", R"({"/ntp/enable":true,"/ntp/server":"time.cloudflare.com"})"},
        {"ntp as a section", R"({"ntp":{"enable":true,"server":"ntp.example"}})",
         R"({"/ntp/enable":true,"/ntp/server":"ntp.example"})"},
        {"ntp of another type", R"({"ntp":"on"})", R"({"/ntp/enable":false})", "ntp"},
        {"ip strategy texts", R"({"ip_strategy":"ipv6_only","enable_ipv6":false})",
         R"({"/ip_strategy":"ipv6_only"})"},
        {"ip strategy of another type is replaced", R"({"ip_strategy":3,"enable_ipv6":true})",
         R"({"/ip_strategy":"ipv4_only"})"},
        {"ip strategy unknown text", R"({"ip_strategy":"IPV6_ONLY"})", R"({"/ip_strategy":"ipv4_only"})"},
        {"chain as a list", R"({"chain_proxy":["a","a",3,"b"]})", R"({"/chain_proxy":["a","b"]})"},
        {"chain in the earlier single form", R"({"front_proxy":"srv"})", R"({"/chain_proxy":["srv"]})"},
        {"time-out below 1", R"({"url_test_timeout":0})", R"({"/url_test_timeout":1})"},
        {"time-out above 15", R"({"url_test_timeout":60})", R"({"/url_test_timeout":15})"},
        {"concurrency 0 stays", R"({"latency_check_concurrency":0})", R"({"/latency_check_concurrency":0})"},
        {"concurrency -1", R"({"latency_check_concurrency":-1})", R"({"/latency_check_concurrency":20})"},
        {"concurrency 21", R"({"latency_check_concurrency":21})", R"({"/latency_check_concurrency":20})"},
        {"sleep 10", R"({"disconnect_after_sleep_seconds":10})", R"({"/disconnect_after_sleep_seconds":30})"},
        {"sleep 46000 is twelve whole hours", R"({"disconnect_after_sleep_seconds":46000})",
         R"({"/disconnect_after_sleep_seconds":46000})"},
        {"sleep 46800", R"({"disconnect_after_sleep_seconds":46800})",
         R"({"/disconnect_after_sleep_seconds":43200})"},
        {"earlier report switch", R"({"disable_ua_report":true})", R"({"/disable_app_improve_data":true})"},
        {"current report switch wins", R"({"disable_ua_report":true,"disable_app_improve_data":false})",
         R"({"/disable_app_improve_data":false})"},
        {"earlier resolve-ip key", R"({"latency_check_resove_ip":true})",
         R"({"/latency_check_resolve_ip":true})"},
        {"empty texts take their defaults", R"({"speed_test":"","url_test":"","auto_update_channel":""})",
         R"({"/speed_test":"https://speed.cloudflare.com","/url_test":"https://www.gstatic.com/generate_204",
             "/auto_update_channel":"stable"})"},
        {"lists", R"({"user_agents":["ua","ua"],"url_test_list":{"a":1}})",
         R"({"/user_agents":["ua"],"/url_test_list":[]})"},
        {"earlier root keys of the fallback sections",
         R"({"resolver":"udp://1.1.1.1","license":"L","widgets":["w"],"interval":60,"enable_acl":false,"proxy":{}})",
         R"({"/dns/resolver_addresses":["udp://1.1.1.1"],"/dns/proxy_addresses":[],"/warp/license":"L",
             "/ui_screen/widgets":["w"],"/auto_select/interval":60,"/rule_sets/enable_acl":false})"},
        {"region decides the geosite default", R"({"region_code":"RU","rule_sets":{}})",
         R"({"/rule_sets/enable_geosite":true})"},
        {"region without geosite data", R"({"region_code":"US","rule_sets":{}})",
         R"({"/rule_sets/enable_geosite":false})"},
        {"no region", R"({"rule_sets":{}})", R"({"/rule_sets/enable_geosite":true})"},
        {"plain section of another type", R"({"proxy":true})", "{}", "proxy"},
        {"fallback section of another type", R"({"dns":[1]})", "{}", "dns"},
        {"object test reads a list perapp from the root", R"({"perapp":["p.q"]})",
         R"({"/perapp/list_android":["p.q"]})"},
        {"root that is not an object", R"([1,2])", "{}", "root"},
    });
}

TEST(SettingConfig, FaultKeepsWhatWasReadAndLeavesTheRest)
{
    SettingConfig config;
    // The held values differ from both the defaults and the input. For the time-out these are 7,
    // 15 and 3, so the final check can tell an untouched field from one that was overwritten or
    // filled with its default.
    config.auto_connect_after_launch = false;
    config.url_test_timeout = 7;
    config.proxy.mixed_port = 1234;
    config.dns.ttl = 99;

    const auto error = test::readInto(
        config, Json::parse(
                    R"({"language_tag":"fr","region_code":"DE","novice":"yes","ui":{"theme":"dark"},
            "proxy":{"mixed_port":5555},"auto_connect_after_launch":true,"url_test_timeout":3})"));
    // Stops the test here if no fault came back, because the next line reads through the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("novice"));
    EXPECT_EQ(config.language_tag, "fr");
    EXPECT_EQ(config.region_code, "DE");
    // Nothing after the faulty key changed.
    EXPECT_EQ(config.ui.theme, "light");
    EXPECT_EQ(config.proxy.mixed_port, 1234);
    // The input has no dns section, so 99 shows that a stopped read does not fill absent sections
    // with defaults either.
    EXPECT_EQ(config.dns.ttl, 99);
    EXPECT_FALSE(config.auto_connect_after_launch);
    EXPECT_EQ(config.url_test_timeout, 7);

    // A fault inside a section leaves that whole section as it was.
    SettingConfig second;
    second.proxy.mixed_port = 1234;
    // mixed_port is valid and only control_port is faulty, yet 1234 must survive: a section is
    // taken over whole or not at all. The tls section must stay unread because the fault ends the
    // whole read.
    const auto sectionError = test::readInto(
        second,
        Json::parse(R"({"proxy":{"mixed_port":5555,"control_port":"x"},"tls":{"enable_insecure":true}})"));
    ASSERT_TRUE(sectionError.has_value());
    // A fault inside a section is named by its path from the root, not by the inner key alone.
    EXPECT_TRUE(sectionError->contains("proxy.control_port")) << sectionError->toStdString();
    EXPECT_EQ(second.proxy.mixed_port, 1234);
    EXPECT_FALSE(second.tls.enable_insecure);

    // The state of this run outlives sections replaced before a fault.
    SettingConfig third;
    third.ui_screen.imageCacheReady = true;
    third.dev.devMode = true;
    third.warp.account.private_key = "key";
    // The empty list given for proxy supplies the fault. The widgets check proves that ui_screen
    // was really replaced before it, so the surviving imageCacheReady was carried over and not
    // merely left alone.
    ASSERT_TRUE(test::readInto(third, Json::parse(R"({"dev":{},"ui_screen":{"widgets":["w"]},"proxy":[]})")));
    EXPECT_EQ(third.ui_screen.widgets, QStringList{"w"});
    EXPECT_TRUE(third.ui_screen.imageCacheReady);
    EXPECT_TRUE(third.dev.devMode);
    EXPECT_EQ(third.warp.account.private_key, "key");
}

// Reads the same object several times, because these values depend on what it held before and a
// fresh object would not show that.
TEST(SettingConfig, OptionalAndTextFormValuesFollowTheObjectHeld)
{
    SettingConfig config;
    ASSERT_FALSE(
        test::readInto(config, Json::parse(R"({"disconnect_after_sleep_seconds":600,"chain_proxy":["a"]})")));
    EXPECT_EQ(config.disconnect_after_sleep_seconds, 600);

    // Absent or null: the earlier value stays. The single-server text is appended to the held list.
    ASSERT_FALSE(
        test::readInto(config, Json::parse(R"({"disconnect_after_sleep_seconds":null,"chain_proxy":"b"})")));
    EXPECT_EQ(config.disconnect_after_sleep_seconds, 600);
    // A plain text adds to the chain instead of replacing it: ["a"] followed by "b" gives
    // ["a","b"].
    EXPECT_EQ(config.chain_proxy, (QStringList{"a", "b"}));

    // A null map changes nothing at all.
    config.novice = true;
    // A null root is accepted without a fault, unlike the list root in the table above. novice is
    // set to true first because its default is false, so a silent reset would show.
    EXPECT_FALSE(test::readInto(config, Json()).has_value());
    EXPECT_TRUE(config.novice);
}

TEST(SettingConfig, ResetKeepsAccountsLanguageAndRegion)
{
    SettingConfig config;
    // Moves the fields away from their defaults first, so that each later check separates a kept
    // value from a restored one. enable_geosite is stored as true although the default for US is
    // false; the reset must work it out again from the region it keeps.
    ASSERT_FALSE(test::readInto(
        config, Json::parse(R"({"language_tag":"de","region_code":"US","auto_connect_at_boot":false,
        "disconnect_after_sleep_seconds":900,"webdav":{"url":"https://dav.example","user":"u","password":"p"},
        "warp":{"license":"01234567890123456789012345"},"proxy":{"mixed_port":4000},"rule_sets":{"enable_geosite":true},
        "novice":true})")));
    config.ui_screen.imageCacheReady = true;

    config.reset();
    EXPECT_EQ(config.language_tag, "de");
    EXPECT_EQ(config.region_code, "US");
    EXPECT_EQ(config.webdav.url, "https://dav.example");
    EXPECT_EQ(config.webdav.password, "p");
    EXPECT_EQ(config.warp.license, "01234567890123456789012345");
    EXPECT_TRUE(config.auto_connect_at_boot);
    // The sleep limit outlives the reset too, although a file without that key leaves it null on a
    // new object.
    EXPECT_EQ(config.disconnect_after_sleep_seconds, 900);
    EXPECT_EQ(config.proxy.mixed_port, 3067);
    EXPECT_FALSE(config.novice);
    // The region has no geosite data of its own.
    EXPECT_FALSE(config.rule_sets.enable_geosite);
    // State of this run is not a setting.
    EXPECT_TRUE(config.ui_screen.imageCacheReady);
}

TEST(SettingConfig, CurrentCountryMatchesExactly)
{
    SettingConfig config;
    config.region_code = "DE";
    EXPECT_EQ(config.currentCountry().alpha2, "DE");
    EXPECT_EQ(config.currentCountry().nameFor("de"), "Deutschland");
    // A language without a name of its own falls back to the English name.
    EXPECT_EQ(config.currentCountry().nameFor("xx"), "Germany");
    config.region_code = "cn";
    // Matching is case-sensitive. "cn" finds no record, so the first one in the list, AD, is
    // returned instead of an error.
    EXPECT_EQ(config.currentCountry().alpha2, "AD");

    const QList<CountryRecord>& all = CountryData::all();
    EXPECT_GE(all.size(), 249);
    // Strictly rising codes prove both the sorting and the absence of duplicates. The loop starts
    // at 1 because each record is compared with the one before it.
    for (qsizetype i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].alpha2, all[i].alpha2);
}
