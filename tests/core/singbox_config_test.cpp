/*
 * Checks the configuration document given to the proxy core, from the plain section types up to
 * the builder that fills them from settings and stored servers. Section tests fill a struct, call
 * toJson() and compare the dumped text with canonical(), so key order, nulls and left-out keys
 * count as much as values. Builder tests read their input from the process-wide SettingManager,
 * which their fixture resets before and after. Outbound tests load a server with storedServer(),
 * build from it and then look at its raw map again, because the result has to be a separate copy
 * while a wrong tag is corrected in the store itself.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/singbox_config.h"
#include "core/config/singbox_config_builder.h"
#include "foundation/json_record.h"
#include "stores/setting_manager.h"

namespace {

// Key order is part of what the core and the export files see, so compare the texts.
std::string canonical(const char* text)
{
    // Parsing and dumping again removes the layout of the raw string but keeps the order of its
    // keys, so expected texts can be spread over several lines.
    return Json::parse(text).dump();
}

TEST(SingboxConfigTest, NewDocumentWritesEverySectionInOrderWithNullNtp)
{
    const SingboxConfig config;
    // A new document already has all its sections. The missing ntp section is written as null, not
    // left out, and the empty lists are written as [].
    EXPECT_EQ(config.toJson().dump(), canonical(R"({
        "experimental": {
            "clash_api": {"external_controller": "", "secret": ""},
            "debug": {"max_threads": null, "panic_on_fault": false, "listen": null},
            "statistics": {"enabled": false, "data_desensitize": true, "cache_days": 7, "path": ""},
            "cache_file": {"enabled": false, "path": "", "store_fakeip": false}
        },
        "log": {"disabled": false, "level": "info", "output": "", "timestamp": true},
        "ntp": null,
        "dns": {"final": "", "servers": [], "rules": [], "strategy": "prefer_ipv4"},
        "inbounds": [],
        "outbounds": [],
        "route": {"final": "", "rules": [], "rule_set": []}
    })"));
}

TEST(SingboxConfigTest, NtpSectionAlwaysCarriesPortAndInterval)
{
    SingboxConfig config;
    // Only the server is filled in, so the port 123 and the interval "12h" come from the defaults
    // of the struct. The section is written even though it is disabled.
    config.ntp = SingboxNTPOptions{};
    config.ntp->server = QStringLiteral("time.example.org");
    EXPECT_EQ(config.toJson()["ntp"].dump(),
              canonical(R"({"enabled": false, "server": "time.example.org", "server_port": 123,
                            "interval": "12h"})"));
}

TEST(SingboxConfigTest, RouteWritesOptionalKeysOnlyWhenSetAndInTheirPlace)
{
    SingboxRoute route;
    route.final = QStringLiteral("proxy_out");
    route.rules.push_back(Json{{"action", "sniff"}});
    route.rule_set.push_back(Json{{"tag", "geosite-cn"}});
    // Set in another order than the expected text shows them, so the order has to come from
    // toJson(). The resolver's unset strategy is still written, as null.
    route.auto_detect_interface = true;
    route.find_process = true;
    SingboxDNSDomainResolver resolver;
    resolver.server = QStringLiteral("dns_resolver_out");
    route.default_domain_resolver = resolver;
    EXPECT_EQ(route.toJson().dump(), canonical(R"({
        "final": "proxy_out", "find_process": true, "auto_detect_interface": true,
        "default_domain_resolver": {"server": "dns_resolver_out", "strategy": null},
        "rules": [{"action": "sniff"}], "rule_set": [{"tag": "geosite-cn"}]
    })"));

    // An optional holding false is not the same as an empty one: the key was absent from the text
    // above and must appear now.
    route.override_android_vpn = false;
    const Json json = route.toJson();
    // Reading a missing key from a const document is undefined in nlohmann::json, so its presence
    // is asserted first.
    ASSERT_TRUE(json.contains("override_android_vpn"));
    EXPECT_FALSE(json["override_android_vpn"].get<bool>());
}

TEST(SingboxConfigTest, UrltestWithoutOptionalValuesKeepsOnlyTheFixedKeys)
{
    SingboxOutboundUrltest group;
    group.tag = QStringLiteral("my group");
    group.outbounds = {QStringLiteral("a"), QStringLiteral("b")};
    // The URL, the intervals, the default, the tolerance and the retest flag are left out while
    // unset. interrupt_exist_connections has a plain false value and is written regardless.
    EXPECT_EQ(group.toJson().dump(),
              canonical(R"({"type": "urltest", "tag": "my group", "interrupt_exist_connections": false,
                            "outbounds": ["a", "b"]})"));
}

TEST(SingboxConfigTest, UrltestWritesEverySetValueInKeyOrder)
{
    SingboxOutboundUrltest group;
    group.tag = QStringLiteral("urltest_out");
    group.idle_timeout = QStringLiteral("30m");
    group.tolerance = 100;
    group.retest_if_network_udpate = true;
    group.selected_health_check_interval = QStringLiteral("1m");
    // Written as "default", which is a C++ keyword and cannot be the field's name.
    group.default_ = QStringLiteral("b");
    group.interval = QStringLiteral("3m");
    group.url = QStringLiteral("https://check.example.org/generate_204");
    group.outbounds = {QStringLiteral("b")};
    // Key names are compared letter for letter, so changing how one is written in toJson() changes
    // what the core reads and fails here.
    EXPECT_EQ(group.toJson().dump(), canonical(R"({
        "type": "urltest", "tag": "urltest_out", "url": "https://check.example.org/generate_204",
        "interval": "3m", "interrupt_exist_connections": false, "default": "b",
        "selected_health_check_interval": "1m", "retest_if_network_udpate": true, "tolerance": 100,
        "idle_timeout": "30m", "outbounds": ["b"]
    })"));
}

// Unlike the optional values, an empty member list is not left out: the key stays, with an empty
// array.
TEST(SingboxConfigTest, UrltestEmptyMemberListIsStillWritten)
{
    SingboxOutboundUrltest group;
    group.tag = QStringLiteral("empty");
    const Json json = group.toJson();
    ASSERT_TRUE(json.contains("outbounds"));
    EXPECT_TRUE(json["outbounds"].is_array());
    EXPECT_TRUE(json["outbounds"].empty());
}

TEST(TagSetTest, KeepsFirstInsertionOrderAndRefusesRepeats)
{
    TagSet set;
    EXPECT_TRUE(set.isEmpty());
    EXPECT_TRUE(set.insert(QStringLiteral("b")));
    EXPECT_TRUE(set.insert(QStringLiteral("a")));
    // The repeat is refused and does not move the tag: inserting b, a, b, A leaves b, a, A, which
    // makes three.
    EXPECT_FALSE(set.insert(QStringLiteral("b")));
    // Tags are compared exactly; case makes a different tag.
    EXPECT_TRUE(set.insert(QStringLiteral("A")));
    EXPECT_EQ(set.list(), (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("A")}));
    EXPECT_EQ(set.size(), 3);
    EXPECT_TRUE(set.contains(QStringLiteral("a")));
    EXPECT_FALSE(set.contains(QStringLiteral("c")));
}

TEST(DeepCopyTest, CopyKeepsKeyOrderAndSharesNothingWithTheSource)
{
    const Json source = Json::parse(R"({"type": "vless", "tag": "t", "tls": {"enabled": true,
                                        "alpn": ["h2"]}, "server": "example.org"})");
    Json copy = DeepCopyUtils::mapCopy(source);
    EXPECT_EQ(copy.dump(), source.dump());

    // Both edits are below the top level, where a copy that shared its nested values would change
    // the source too.
    copy["tls"]["enabled"] = false;
    copy["tls"]["alpn"].push_back("http/1.1");
    EXPECT_TRUE(source["tls"]["enabled"].get<bool>());
    EXPECT_EQ(source["tls"]["alpn"].size(), 1u);
}

// ---- fixed sections from the settings ----------------------------------------------------------------

class ConfigBuilderTest : public ::testing::Test {
protected:
    // The settings are shared by the whole process. Resetting on both sides keeps earlier tests
    // from shaping this one and this one from shaping later ones.
    void SetUp() override { SettingManager::resetForTest(); }
    void TearDown() override { SettingManager::resetForTest(); }
    SettingConfig& settings() { return SettingManager::getConfig(); }
};

TEST_F(ConfigBuilderTest, ExperimentalSectionWithDefaultSettings)
{
    // The control port 3057 is not an argument but comes from the settings. The last three
    // arguments end up as enabled, data_desensitize and cache_days. debug.listen stays null
    // although a host is passed.
    const SingboxExperimental section = SingboxConfigBuilder::experimental(
        QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("s3cret"), true, false, 30);
    EXPECT_EQ(section.toJson().dump(), canonical(R"({
        "clash_api": {"external_controller": "127.0.0.1:3057", "secret": "s3cret"},
        "debug": {"max_threads": null, "panic_on_fault": false, "listen": null},
        "statistics": {"enabled": true, "data_desensitize": false, "cache_days": 30, "path": "db.db"},
        "cache_file": {"enabled": true, "path": "cache.db", "store_fakeip": false}
    })"));
}

// The settings that shape the fixed sections, and what each combination writes.
struct FixedSectionCase {
    // Also used as the last part of the test's name, so it has to be a valid GoogleTest name
    // without spaces or dashes.
    const char* name;
    bool novice;
    bool debugLog;
    int pprofPort;
    int controlPort;
    bool ntpEnable;
    // The two hosts are passed to experimental() directly; the values above them go through the
    // settings. From externalController on, the fields hold what is expected.
    const char* controllerHost;
    const char* pprofHost;
    const char* externalController;
    const char* listen;  // nullptr: null
    const char* level;
    // What the section says, as opposed to ntpEnable, the setting: the two differ in the novice
    // case.
    bool ntpEnabled;
};

// The first base brings the settings reset, the second one GetParam().
class FixedSectionTest : public ConfigBuilderTest, public ::testing::WithParamInterface<FixedSectionCase> {};

TEST_P(FixedSectionTest, FollowsTheSettings)
{
    const FixedSectionCase& c = GetParam();
    settings().novice = c.novice;
    settings().dev.enable_debug_log = c.debugLog;
    settings().dev.pprof_port = c.pprofPort;
    settings().proxy.control_port = c.controlPort;
    settings().ntp.enable = c.ntpEnable;
    settings().ntp.server = QStringLiteral("ntp.example.org");

    const Json experimental = SingboxConfigBuilder::experimental(QString::fromUtf8(c.controllerHost),
                                                                 QString::fromUtf8(c.pprofHost),
                                                                 QStringLiteral("x"), false, true, 7)
                                  .toJson();
    EXPECT_EQ(experimental["clash_api"]["external_controller"], c.externalController);
    // A null pointer cannot be compared as text, so it is turned into a JSON null, which is what
    // the section writes when the pprof port is 0.
    EXPECT_EQ(experimental["debug"]["listen"], c.listen ? Json(c.listen) : Json(nullptr));

    EXPECT_EQ(SingboxConfigBuilder::logLevel(), QString::fromUtf8(c.level));
    // The braces make an object because each inner pair starts with a string; nlohmann::json would
    // otherwise build an array.
    EXPECT_EQ(
        SingboxConfigBuilder::log().toJson().dump(),
        Json({{"disabled", false}, {"level", c.level}, {"output", "service_core.log"}, {"timestamp", true}})
            .dump());

    const SingboxNTPOptions ntp = SingboxConfigBuilder::ntp();
    EXPECT_EQ(ntp.enabled, c.ntpEnabled);
    // The server is written whether or not the section is enabled.
    EXPECT_EQ(ntp.toJson()["server"], "ntp.example.org");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FixedSectionTest,
    ::testing::Values(FixedSectionCase{"defaults", false, false, 0, 3057, false, "127.0.0.1", "127.0.0.1",
                                       "127.0.0.1:3057", nullptr, "error", false},
                      FixedSectionCase{"debugLogAndPprof", false, true, 6060, 3057, true, "127.0.0.1",
                                       "127.0.0.1", "127.0.0.1:3057", "127.0.0.1:6060", "trace", true},
                      FixedSectionCase{"noviceOverridesDebugAndNtp", true, true, 6060, 3057, true,
                                       "127.0.0.1", "127.0.0.1", "127.0.0.1:3057", "127.0.0.1:6060", "error",
                                       false},
                      FixedSectionCase{"remoteAccess", false, false, 6061, 4000, false, "0.0.0.0", "0.0.0.0",
                                       "0.0.0.0:4000", "0.0.0.0:6061", "error", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- one stored server as an outbound ----------------------------------------------------------------

ProxyConfigPtr storedServer(const char* rawText)
{
    auto server = std::make_shared<ProxyConfig>();
    // Both parsing and loading run inside the guard, so bad input is reported as a message instead
    // of an exception that ends the test.
    const std::optional<QString> error = JsonRecord::guard([&] { server->fromJson(Json::parse(rawText)); });
    // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. The
    // message is read only if there is an error.
    EXPECT_FALSE(error) << error->toStdString();
    return server;
}

TEST(BuildOutboundTest, DropsBookkeepingKeysAndKeepsTheRestInOrder)
{
    // Besides the app's own notes such as latency and attach, "ip" and "domain_resolver" are
    // dropped. A key the app does not know is passed on, so server options it has no field for
    // still reach the core.
    const ProxyConfigPtr server = storedServer(R"({
        "groupid": "g1", "attach": "a", "latency": "120", "outlet_ip": "203.0.113.9", "outlet_region": "de",
        "type": "vless", "tag": "de-1", "server": "example.org", "server_port": 443, "ip": "198.51.100.1",
        "domain_resolver": {"server": "x"}, "tls": {"enabled": true, "alpn": ["h2"]}, "unknown_key": 1
    })");
    std::optional<Json> outbound = SingboxConfigBuilder::buildOutbound(*server);
    ASSERT_TRUE(outbound);
    EXPECT_EQ(outbound->dump(), canonical(R"({"type": "vless", "tag": "de-1", "server": "example.org",
        "server_port": 443, "tls": {"enabled": true, "alpn": ["h2"]}, "unknown_key": 1})"));

    // The document's copy is its own: editing it leaves the stored server alone.
    (*outbound)["tls"]["alpn"].push_back("http/1.1");
    (*outbound)["tls"]["enabled"] = false;
    EXPECT_EQ(server->raw()->at("tls").dump(), canonical(R"({"enabled": true, "alpn": ["h2"]})"));
    EXPECT_TRUE(server->raw()->contains("latency"));
}

TEST(BuildOutboundTest, WholeNumbersWithAZeroFractionReachTheCoreAsIntegers)
{
    // Covers whole numbers at the top level and inside an array. x_ratio has a real fraction and
    // must stay 0.5.
    const ProxyConfigPtr server = storedServer(R"({"type": "wireguard", "tag": "w", "server": "h",
        "server_port": 443.0, "mtu": 1280.0, "reserved": [1, 2.0, 3], "x_ratio": 0.5})");
    const std::optional<Json> outbound = SingboxConfigBuilder::buildOutbound(*server);
    ASSERT_TRUE(outbound);
    EXPECT_EQ(outbound->dump(), canonical(R"({"type": "wireguard", "tag": "w", "server": "h",
        "server_port": 443, "mtu": 1280, "reserved": [1, 2, 3], "x_ratio": 0.5})"));
    EXPECT_EQ(server->raw()->at("server_port").dump(), "443.0");  // the store keeps its own form
}

TEST(BuildOutboundTest, DriftedRawTagIsCorrectedInTheStore)
{
    const ProxyConfigPtr server = storedServer(R"({"type": "socks", "tag": "old", "server": "h",
                                                   "server_port": 1080})");
    // A clone shares the raw map, so renaming the clone moves the original's raw tag away from its record.
    server->clone()->setTag(QStringLiteral("renamed"));
    // Makes sure the two tags really differ before the build; otherwise the checks below would
    // pass without any correction.
    ASSERT_EQ(server->raw()->at("tag"), "renamed");

    const std::optional<Json> outbound = SingboxConfigBuilder::buildOutbound(*server);
    ASSERT_TRUE(outbound);
    // The tag in the server's record wins over the raw one. It goes into the outbound and is also
    // written back to the raw map, so building is not a read-only step for the store.
    EXPECT_EQ(outbound->at("tag"), "old");
    EXPECT_EQ(server->raw()->at("tag"), "old");
    EXPECT_EQ(server->tag(), QStringLiteral("old"));
}

TEST(BuildOutboundTest, ServerWithoutRawMapGivesNone)
{
    // Setting a tag on a server that was never loaded does not create a raw map, so there is
    // nothing to build from.
    ProxyConfig built;
    built.setTag(QStringLiteral("t"));
    EXPECT_FALSE(SingboxConfigBuilder::buildOutbound(built));

    ProxyConfig fromNull;
    // Loading a JSON null is accepted without an error, but it leaves the server without a raw map
    // as well.
    ASSERT_FALSE(JsonRecord::guard([&] { fromNull.fromJson(Json(nullptr)); }));
    EXPECT_FALSE(SingboxConfigBuilder::buildOutbound(fromNull));
}

}  // namespace
