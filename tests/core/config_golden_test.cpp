// Whole "service_core.json" files for typical setting combinations, compared
// key by key with the files under fixtures/config/. Each is also checked
// against the core's published schema and for what the schema cannot see: every
// tag a section refers to exists, and tags are unique.
//
// After a deliberate change of the build, ZELVIN_UPDATE_GOLDEN=1 rewrites the
// files; review the diff.

#include "core/cluster/proxy_cluster.h"
#include "core/config/builder_inbounds.h"
#include "core/config/singbox_config.h"
#include "core/controller/clash_api.h"
#include "core/geoip_subnet_utils.h"
#include "core/rule_set_cache.h"
#include "core/vpn_service.h"
#include "core/vpn_service_options.h"
#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "import/auto_conf.h"
#include "import/wireguard_conf_utils.h"
#include "platform/tun_interface.h"
#include "stores/diversion_custom_rules.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/config_references.h"
#include "support/core_schema.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <functional>
#include <nlohmann/json.hpp>
#include "support/test_paths.h"

namespace {

using test::referenceFaults;

// ---- the stores of one case ----

Json parsed(const char* text)
{
    auto json = JsonUtils::parse(QByteArray(text));
    EXPECT_TRUE(json.has_value()) << text;
    return json.value_or(Json::object());
}

// Two servers of one profile: a TLS server by domain and a plain one by
// address.
void addHomeProfile(const char* extraServers = "")
{
    const std::string text = std::string(
                                 R"({"items": [{"groupid": "home", "remark": "Home", "type": "singbox",
        "enableDiversionRules": true, "servers": [
        {"type": "vless", "tag": "hk-1", "server": "hk1.example.com", "server_port": 443,
         "uuid": "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11", "latency": "120",
         "tls": {"enabled": true, "server_name": "hk1.example.com"}},
        {"type": "shadowsocks", "tag": "us-1", "server": "203.0.113.7", "server_port": 8388,
         "method": "2022-blake3-aes-128-gcm", "password": "8JCsPssfgS8tiRwiMlhARg==", "latency": "80"})") +
                             extraServers + "]}]}";
    const Json store = parsed(text.c_str());
    ASSERT_FALSE(JsonRecord::guard([&] { ServerManager::getConfig().fromJson(store); }));
}

ProxyConfigPtr stored(const QString& tag)
{
    auto server = ServerManager::getConfig().getByTag(tag);
    EXPECT_TRUE(server) << tag.toStdString();
    return server;
}

ProxyConfigPtr stored(const char* tag)
{
    return stored(QString::fromUtf8(tag));
}

// Imports into the profile "home" through the import's entry, as pasted content (or, with `isFile`, a
// picked file) is read; every server of the content is taken but those named in `leftOut`.
void importIntoHome(const QString& content, bool isFile = false, const QStringList& leftOut = {})
{
    ServerConfigGroupItem& home = *ServerManager::getByGroupId(QStringLiteral("home"));
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    ImportOutcome outcome;
    const auto error =
        test::run(AutoConfUtils::tryConvert(content, isFile, home, ruleSets, nullptr, nullptr, &outcome));
    ASSERT_FALSE(error) << error->message.toStdString();
    QStringList named;
    for (const ImportLeftOut& entry : outcome.leftOut)
        named.append(entry.name);
    EXPECT_EQ(named, leftOut) << (outcome.leftOut.isEmpty() ? std::string()
                                                            : outcome.leftOut.first().reason.toStdString());
}

// Writes a file of the profile folder, as a file the user picks.
QString profileFile(const char* name, const QByteArray& content)
{
    const QString path = QDir(PathUtils::profileDir()).filePath(QString::fromUtf8(name));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
    return path;
}

// A remark that begins with U+FEFF, which a socks link keeps in the server's tag.
const QString kMarkedName = QChar(0xFEFF) + QStringLiteral("name");

void settings(const char* text)
{
    const Json json = parsed(text);
    ASSERT_FALSE(JsonRecord::guard([&] { SettingManager::getConfig().fromJson(json); }));
}

void use(const char* text)
{
    const Json json = parsed(text);
    ASSERT_FALSE(JsonRecord::guard([&] { ServerManager::getUse().fromJson(json); }));
}

void routing(const char* text)
{
    const Json json = parsed(text);
    ASSERT_FALSE(JsonRecord::guard([&] { ServerManager::getDiversionGroupConfig().fromJson(json); }));
}

// Every case starts from the defaults with DNS by proxy and a region that has
// no rule sets of its own; the case's settings text replaces what it names.
constexpr const char* kBase = R"("region_code": "us", "dns": {"proxy_resolve_mode": "proxy"})";

std::string withBase(const char* text)
{
    std::string body = text;
    return "{" + std::string(kBase) + (body.empty() ? "" : ", " + body) + "}";
}

struct GoldenCase {
    const char* name;  // fixtures/config/<name>.json
    std::function<ProxyConfigPtr()> setup;
};

const GoldenCase kCases[] = {
    {"no_profile_auto_select",
     [] {
         settings(withBase("").c_str());
         return ServerManager::getUrltest();
     }},
    {"rule_mode_diversion_groups",
     [] {
         settings(
             withBase(R"("rule_sets": {"enable_geosite": true, "enable_geoip": true, "enable_acl": true,)"
                      R"("disable_isp_diversion_group": false})")
                 .c_str());
         addHomeProfile();
         routing(R"({"items": [{"groupid": "home", "remark": "Home", "groups": [
             {"groupid": "home", "name": "Work", "or": true, "domain_suffix": ["corp.example"], "ip_cidr": ["10.8.0.0/16"],
              "process_name_windows": ["zelvin", "tool"]},
             {"groupid": "home", "name": "Ads", "or": true, "domain_keyword": ["adserver"]}]}]})");
         use(R"({"geosite": ["google"], "geoip": ["private"], "acl": ["games"], "diversion_group": [
             {"diversion_groupid": "final", "diversion_name": "final", "server_groupid": "urltest",
              "server_name": "urltest_out"},
             {"diversion_groupid": "geosite", "diversion_name": "google", "server_groupid": "home",
              "server_name": "hk-1"},
             {"diversion_groupid": "geoip", "diversion_name": "private", "server_groupid": "direct",
              "server_name": "direct_out"},
             {"diversion_groupid": "acl", "diversion_name": "games", "server_groupid": "home",
              "server_name": "us-1"},
             {"diversion_groupid": "home", "diversion_name": "Work", "server_groupid": "direct",
              "server_name": "direct_out", "dns_servers": ["223.5.5.5"]},
             {"diversion_groupid": "home", "diversion_name": "Ads", "server_groupid": "block",
              "server_name": "block_out"}]})");
         return ServerManager::getUrltest();
     }},
    {"global_proxy_server",
     [] {
         settings(withBase(R"("proxy_all": true)").c_str());
         addHomeProfile();
         return stored("hk-1");
     }},
    {"global_direct",
     [] {
         settings(withBase(R"("proxy_all": true)").c_str());
         addHomeProfile();
         return ServerManager::getDirect();
     }},
    {"tun_address_clamps",
     [] {
         settings(withBase(R"("ip_strategy": "prefer_ipv4", "tun": {"enable": true,
             "ipv4_address": "172.19.0.1/16", "ipv6_address": "fdfe:dcba:9876::1/127", "mtu": 0})")
                      .c_str());
         VPNService::runAsAdmin = true;
         addHomeProfile();
         return stored("us-1");
     }},
    {"fake_ip",
     [] {
         settings(R"({"region_code": "us", "dns": {"proxy_resolve_mode": "fakeip"}})");
         addHomeProfile();
         return stored("hk-1");
     }},
    {"chain_proxy_front",
     [] {
         settings(withBase(R"("chain_proxy": ["us-1"], "front": true)").c_str());
         addHomeProfile(
             R"(, {"type": "trojan", "tag": "jp-1", "server": "198.51.100.9", "server_port": 443,
             "password": "p", "tls": {"enabled": true, "server_name": "jp.example.com"}})");
         return ServerManager::getUrltest();
     }},
    {"chain_proxy_behind",
     [] {
         settings(withBase(R"("chain_proxy": ["us-1", "hk-1"], "front": false)").c_str());
         addHomeProfile(
             R"(, {"type": "trojan", "tag": "jp-1", "server": "198.51.100.9", "server_port": 443,
             "password": "p", "tls": {"enabled": true, "server_name": "jp.example.com"}})");
         return stored("jp-1");
     }},
    {"network_sharing",
     [] {
         settings(withBase(R"("proxy": {"host": "0.0.0.0"})").c_str());
         addHomeProfile();
         return stored("hk-1");
     }},
    {"cluster",
     [] {
         settings(withBase(R"("proxy": {"enable_cluster": true})").c_str());
         // Ports in a fixed order, so the file does not depend on what the system hands out.
         ProxyCluster::setPortPickerForTest(
             [next = std::make_shared<int>(40100)](const QList<int>& excluded) {
                 while (excluded.contains(*next))
                     ++*next;
                 return (*next)++;
             });
         addHomeProfile();
         return stored("hk-1");
     }},
    // A WireGuard server as the import makes it from a configuration file: named after the file, with
    // the peer's keep-alive and allowed addresses.
    {"wireguard_configuration_file",
     [] {
         settings(withBase("").c_str());
         addHomeProfile();
         TransExceptionAndUnsupport problems;
         WireguardConfUtils::tryConvert(
             QStringLiteral(
                 "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                 "Address = 10.8.0.2/32\nMTU = 1280\n[Peer]\n"
                 "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                 "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.1:51820\nPersistentKeepalive = 5\n"),
             *ServerManager::getByGroupId(QStringLiteral("home")), problems, QStringLiteral("office.conf"));
         return stored("office");
     }},
    // The server whose tag begins with U+FEFF is named by that tag wherever the build names it: as the
    // chosen server, and as a group member, a chain link and a rule's outbound in the next case.
    {"marked_remark_chosen",
     [] {
         settings(withBase("").c_str());
         addHomeProfile();
         importIntoHome(QStringLiteral("socks://user:pass@192.0.2.1:1080#") + kMarkedName);
         return stored(kMarkedName);
     }},
    {"marked_remark_chain_group_rule",
     [] {
         settings(withBase(R"("chain_proxy": ["\ufeffname"], "front": true,)"
                           R"("rule_sets": {"disable_isp_diversion_group": false})")
                      .c_str());
         addHomeProfile();
         importIntoHome(QStringLiteral("socks://user:pass@192.0.2.1:1080#") + kMarkedName);
         routing(R"({"items": [{"groupid": "home", "remark": "Home", "groups": [
             {"groupid": "home", "name": "Work", "or": true, "domain_suffix": ["corp.example"]}]}]})");
         use(R"({"diversion_group": [{"diversion_groupid": "home", "diversion_name": "Work",
             "server_groupid": "home", "server_name": "\ufeffname"}]})");
         ServerManager::getCustomGroup()->urltests = {[] {
             ProxyUrltest marked;
             marked.remark = QStringLiteral("Marked");
             marked.tags = {kMarkedName, QStringLiteral("us-1")};
             return marked;
         }()};
         return ServerManager::getUrltest(QStringLiteral("Marked"));
     }},
    // A configuration file as a tunnel tool writes it: the local port, and a keep-alive with a drawn
    // frame glued to its number.
    {"wireguard_listen_port",
     [] {
         settings(withBase("").c_str());
         addHomeProfile();
         importIntoHome(profileFile("office.conf",
                                    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                                    "Address = 10.8.0.2/32\nListenPort = 51821\n[Peer]\n"
                                    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                                    "AllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.1:51820\n"
                                    "PersistentKeepalive = 25\u2550\u2550\u2550\u2550\n"),
                        true);
         return stored("office");
     }},
    // What an import leaves out never reaches the build: a Clash proxy whose text field is a list (an
    // alias of one) or a map, and a tunnel of a configuration file that has no peer.
    {"imports_with_servers_left_out",
     [] {
         settings(withBase("").c_str());
         addHomeProfile();
         importIntoHome(
             QStringLiteral(
                 "nodes: &nodes\n  - alpha\n  - beta\nproxies:\n"
                 "  - {name: good, type: ss, server: 192.0.2.1, port: 8388, cipher: aes-128-gcm, "
                 "password: pw}\n"
                 "  - {name: aliased, type: ss, server: 192.0.2.2, port: 8388, cipher: aes-128-gcm, "
                 "password: *nodes}\n"
                 "  - {name: mapped, type: trojan, server: 192.0.2.3, port: 443, password: {a: 1}}\n"),
             false, {QStringLiteral("aliased"), QStringLiteral("mapped")});
         importIntoHome(profileFile("office.conf",
                                    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                                    "Address = 10.8.0.2/32\n[Peer]\n"
                                    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                                    "AllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.1:51820\n"
                                    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                                    "Address = 10.9.0.2/32\n"),
                        true, {QStringLiteral("10.9.0.2/32")});
         return ServerManager::getUrltest();
     }},
    // Custom rules as a rule file written on another system holds them: the Linux lists are matched on
    // here, beside the Windows-form ones the rule editor writes.
    {"process_rules_of_each_system",
     [] {
         settings(withBase("").c_str());
         addHomeProfile();
         ServerManager::getCustomGroup()->enableDiversionRules = true;  // the user's own rules are on
         const QString rules = profileFile("rules.json", R"({"rules": [
             {"name": "Tools", "switch": true, "outbound": "direct", "process_name_linux": ["curl"],
              "process_path_linux": ["/usr/bin/wget"], "process_name_windows": ["curl.exe"]},
             {"name": "Games", "switch": true, "outbound": "block", "process_name_windows": ["game.exe"]}]})");
         const ReturnResult<DiversionCustomRules> read = test::run(DiversionCustomRules::getFromFile(rules));
         EXPECT_FALSE(read.error) << read.error->message.toStdString();
         if (read.data)
             test::run(DiversionCustomRules::importRules(*read.data));
         return ServerManager::getUrltest();
     }},
    {"static_ips",
     [] {
         settings(withBase(
                      R"("dns": {"proxy_resolve_mode": "proxy", "enable_static_ip": true,
             "enable_static_ip_for_resolver": false,
             "static_ips": {"nas.home.arpa": ["192.168.1.10", "not-an-address"], "gone.example": ["x"],
                            "v6.example": ["2001:db8::1"]}})")
                      .c_str());
         addHomeProfile();
         return stored("hk-1");
     }},
    {"rule_sets_remote_and_local",
     [] {
         settings(R"({"region_code": "cn", "dns": {"proxy_resolve_mode": "proxy"},
             "rule_sets": {"enable_geosite": true, "enable_geoip": true, "use_remote_geoip": true,
                           "disable_isp_diversion_group": false,
                           "update_interval": 86400}})");
         addHomeProfile();
         routing(R"({"items": [{"groupid": "home", "remark": "Home", "groups": [
             {"groupid": "home", "name": "Lists", "or": true, "rule_set": ["https://rules.example.org/lists.srs"],
              "rule_set_build_in": ["geosite:google", "geoip:private"]}]}],
             "rule_set_items": [{"tag": "https://rules.example.org/lists.srs", "type": "remote",
                                 "format": "binary", "url": "https://rules.example.org/lists.srs"},
                                {"tag": "https://rules.example.org/unused.srs", "type": "remote",
                                 "format": "binary", "url": "https://rules.example.org/unused.srs"}]})");
         use(R"({"ruleset_direct_download": ["rules.example.org"], "diversion_group": [
             {"diversion_groupid": "home", "diversion_name": "Lists", "server_groupid": "home",
              "server_name": "us-1"}]})");
         return ServerManager::getUrltest();
     }},
    {"custom_urltest_group",
     [] {
         settings(withBase("").c_str());
         addHomeProfile();
         ServerManager::getCustomGroup()->urltests = {[] {
             ProxyUrltest fast;
             fast.remark = QStringLiteral("Fast");
             fast.tags = {QStringLiteral("us-1")};
             fast.regexs = {QStringLiteral("^hk-")};
             return fast;
         }()};
         return ServerManager::getUrltest(QStringLiteral("Fast"));
     }},
};

class ConfigGolden : public test::TempProfileDir, public ::testing::WithParamInterface<GoldenCase> {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        resetAll();
        // The TUN interface takes its first name whatever this machine runs beside the test.
        TunInterface::setInterfaceExistsForTest([](const QString&) { return false; });
        // Small code lists: the codes the cases pick, and the region "cn".
        PathUtils::setExeDirForTest(file(QStringLiteral("exe")));
        writeCodes(RulesetCodesUtils::siteCodesPath(), "cn\ngoogle\ncategory-ads-all\n");
        writeCodes(RulesetCodesUtils::ipCodesPath(), "cn\nprivate\n");
        writeCodes(RulesetCodesUtils::aclCodesPath(), "games\n");
        // The build ships GeoIP files for country codes and "private"; GeoSite and ACL codes have none.
        for (const char* code : {"cn", "private"})
            writeCodes(
                PathUtils::geoIpDir() + QLatin1Char('/') + QLatin1String(code) + QStringLiteral(".srs"),
                "srs");
    }
    void TearDown() override
    {
        resetAll();
        TempProfileDir::TearDown();
    }

    static void resetAll()
    {
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        RulesetCodesUtils::resetForTest();
        GeoipSubnetUtils::resetForTest();
        SingboxInboundTunOptions::resetAddressesForTest();
        VPNService::resetBuildForTest();
        VPNService::runAsAdmin = false;
        ProxyCluster::resetForTest();
    }

    static void writeCodes(const QString& path, const QByteArray& codes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(codes);
    }
};

TEST_P(ConfigGolden, MatchesItsFileAndTheCoreSchema)
{
    const GoldenCase& c = GetParam();
    const ProxyConfigPtr selection = c.setup();
    ASSERT_TRUE(selection);
    const std::string settingsBefore = SettingManager::getConfig().toJson().dump();

    VPNServiceSetServerOptions options;
    const QString target = file(QStringLiteral("service_core.json"));
    // The remote sets were downloaded on an earlier run (without them their rules are left out, which
    // the rule-set tests show): the configuration starts them from the kept files.
    ASSERT_FALSE(test::run(VPNService::setServer(selection, options, target)));
    for (const RuleSetNotInForce& set : RuleSetCache::leftOut())
        if (set.remote)
            writeCodes(set.cacheFile, "SRS\x03");
    options = {};
    const auto error = test::run(VPNService::setServer(selection, options, target));
    ASSERT_FALSE(error) << error->message.toStdString();
    ASSERT_TRUE(RuleSetCache::leftOut().isEmpty());
    EXPECT_EQ(SettingManager::getConfig().toJson().dump(), settingsBefore)
        << "the build changed the settings";

    EXPECT_THAT(test::validateCoreConfigFile(target), ::testing::IsEmpty());
    const QByteArray written = readFile(QStringLiteral("service_core.json"));
    Json actual = JsonUtils::parse(written).value_or(Json());
    // Byte for byte what the two-space writer prints of the document, servers printed from their
    // stored text included.
    EXPECT_EQ(written.toStdString(), JsonUtils::dump(actual, 2).toStdString());
    EXPECT_THAT(referenceFaults(actual), ::testing::IsEmpty());

    // Every configured outbound is counted for the start time-out.
    for (const Json& outbound : actual["outbounds"])
        EXPECT_TRUE(options.outboundTags.contains(JsonUtils::fromStd(outbound["tag"].get<std::string>())))
            << outbound["tag"];
    EXPECT_EQ(options.outboundTags.size(), qsizetype(actual["outbounds"].size()));

    // The secret is made fresh for every test's device.
    ASSERT_EQ(actual["experimental"]["clash_api"]["secret"], ClashApi::getSecret().toStdString());
    actual["experimental"]["clash_api"]["secret"] = "<secret>";
    // The kept files lie in this test's own profile folder.
    actual = JsonUtils::parse(JsonUtils::dump(actual).replace(path().toUtf8(), "<profile>")).value_or(Json());

    const QString golden = test::sourceDir() + QStringLiteral("/tests/core/fixtures/config/") +
                           QString::fromUtf8(c.name) + QStringLiteral(".json");
    if (qEnvironmentVariableIsSet("ZELVIN_UPDATE_GOLDEN")) {
        QFile out(golden);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(JsonUtils::dump(actual, 2) + '\n');
        return;
    }
    QFile in(golden);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << golden.toStdString();
    const auto expected = JsonUtils::parse(in.readAll());
    ASSERT_TRUE(expected) << golden.toStdString();
    EXPECT_EQ(JsonUtils::dump(actual, 2).toStdString(), JsonUtils::dump(*expected, 2).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Combinations, ConfigGolden, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigReferences, FindsMissingAndRepeatedTags)
{
    const Json config = parsed(R"({
      "outbounds": [{"type": "direct", "tag": "d"}, {"type": "direct", "tag": "d", "detour": "x"}],
      "inbounds": [], "dns": {"final": "nope", "servers": [], "rules": [{"rules": [{"rule_set": ["r"]}],
      "server": "s"}]}, "route": {"final": "d", "rules": [{"inbound": ["in"], "outbound": "d"}], "rule_set": []}})");
    EXPECT_THAT(
        referenceFaults(config),
        ::testing::ElementsAre("outbound tag twice: d", "outbound d.detour names unknown tag x",
                               "dns.final names unknown tag nope", "dns.rules[0].server names unknown tag s",
                               "dns.rules[0].rules[0].rule_set names unknown tag r",
                               "route.rules[0].inbound names unknown tag in"));
}

}  // namespace
