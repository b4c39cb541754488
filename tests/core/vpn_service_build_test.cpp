#include "core/vpn_service.h"

#include "core/config/singbox_config.h"
#include "core/controller/clash_api.h"
#include "core/vpn_service_options.h"
#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "platform/tun_interface.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace {

ProxyConfigPtr buildServer(const char* tag, const char* address, const char* groupid = "g1")
{
    auto s = std::make_shared<ProxyConfig>();
    EXPECT_FALSE(JsonRecord::guard([&] {
        s->fromJson(Json{{"type", "vless"},
                         {"tag", tag},
                         {"server", address},
                         {"server_port", 443},
                         {"uuid", "0b8f5c8e-6f49-4b6c-9d0e-3b9a1f0a2c11"}});
    }));
    s->setGroupid(QString::fromUtf8(groupid));
    return s;
}

class BuildTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        VPNService::resetBuildForTest();
        auto profile = std::make_shared<ServerConfigGroupItem>();
        profile->groupid = QStringLiteral("g1");
        profile->remark = QStringLiteral("One");
        profile->servers = {buildServer("a", "1.1.1.1"), buildServer("b", "2.2.2.2")};
        ServerManager::getConfig().items = {ServerConfig::newCustomGroup(), profile};
        options.disabledServer = QStringLiteral("is disabled, please select again");
        options.invalidServer = QStringLiteral("is invalid, please select again");
        target = file(QStringLiteral("service_core.json"));
    }
    void TearDown() override
    {
        VPNService::resetBuildForTest();
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        TempProfileDir::TearDown();
    }

    std::optional<ReturnResultError> build(const ProxyConfigPtr& selection)
    {
        return test::run(VPNService::setServer(selection, options, target));
    }

    Json written() const
    {
        const auto json = JsonUtils::parse(readFile(QStringLiteral("service_core.json")));
        EXPECT_TRUE(json.has_value());
        return json.value_or(Json());
    }

    VPNServiceSetServerOptions options;
    QString target;
};

TEST_F(BuildTest, RefusesUnusableSelectionsAndWritesNothing)
{
    ServerManager::getUse().disable = {QStringLiteral("vless;2.2.2.2;443")};
    auto custom = ServerManager::getCustomGroup();
    ProxyUrltest stale;
    stale.remark = QStringLiteral("Stale");
    stale.tags = {QStringLiteral("gone")};
    custom->urltests = {stale};

    struct Case {
        const char* name;
        ProxyConfigPtr selection;
        const char* error;
    };
    const Case cases[] = {
        {"switched off", buildServer("b", "2.2.2.2"), "[b] is disabled, please select again"},
        {"not stored", buildServer("x", "9.9.9.9"), "[x] is invalid, please select again"},
        {"group without members", ServerManager::getUrltest(QStringLiteral("Stale")),
         "[Stale] is invalid, please select again"},
        {"group unknown", ServerManager::getUrltest(QStringLiteral("Nope")),
         "[Nope] is invalid, please select again"},
    };
    for (const Case& c : cases) {
        const auto error = build(c.selection);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->message, QString::fromUtf8(c.error)) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(VPNService::_current(), nullptr);
}

TEST_F(BuildTest, EmptyServerSetBuildsADirectConfiguration)
{
    ServerManager::getConfig().items = {ServerConfig::newCustomGroup()};
    options.expiredServer = QStringLiteral("No servers available, profiles may be expired or disabled");
    const auto selection = ServerManager::getUrltest();
    ASSERT_FALSE(build(selection));

    EXPECT_EQ(options.outboundTags.list(), (QStringList{"direct_out", "urltest_out", "block_out"}));
    const Json config = written();
    EXPECT_EQ(config["route"]["final"], "urltest_out");
    EXPECT_EQ(config["dns"]["final"], "dns_direct_out");
    const Json& urltest = config["outbounds"][0];
    EXPECT_EQ(urltest["tag"], "urltest_out");
    EXPECT_EQ(urltest["outbounds"], Json::array({"direct_out"}));
    EXPECT_EQ(VPNService::_current(), selection);
}

TEST_F(BuildTest, SelectionDecidesTheFinalOutbound)
{
    auto custom = ServerManager::getCustomGroup();
    ProxyUrltest fast;
    fast.remark = QStringLiteral("Fast");
    fast.tags = {QStringLiteral("b")};
    custom->urltests = {fast};

    struct Case {
        const char* name;
        ProxyConfigPtr selection;
        const char* final;
    };
    const Case cases[] = {
        {"automatic", ServerManager::getUrltest(), "urltest_out"},
        {"custom group", ServerManager::getUrltest(QStringLiteral("Fast")), "urltest_out-Fast"},
        {"direct", ServerManager::getDirect(), "direct_out"},
        {"block", ServerManager::getBlock(), "block_out"},
        {"server", ServerManager::getConfig().items[1]->servers[1], "b"},
    };
    SettingManager::getConfig().proxy_all = true;
    for (const Case& c : cases) {
        ASSERT_FALSE(build(c.selection)) << c.name;
        EXPECT_EQ(written()["route"]["final"], c.final) << c.name;
        EXPECT_EQ(VPNService::_current(), c.selection) << c.name;
    }
    EXPECT_EQ(options.outboundTags.list(),
              (QStringList{"a", "b", "urltest_out-Fast", "urltest_out", "direct_out", "block_out"}));
}

TEST_F(BuildTest, SelectionCopyWithoutOutboundMapUsesTheStoredServer)
{
    auto copy = std::make_shared<ProxyConfig>();
    copy->setType(QStringLiteral("vless"));
    copy->setTag(QStringLiteral("a"));
    copy->setServer(QStringLiteral("1.1.1.1"));
    copy->setServerPort(443);
    copy->setGroupid(QStringLiteral("g1"));
    SettingManager::getConfig().proxy_all = true;
    ASSERT_FALSE(build(copy));
    EXPECT_EQ(written()["route"]["final"], "a");
}

TEST_F(BuildTest, FailedWriteKeepsTheLastSelection)
{
    const auto first = ServerManager::getUrltest();
    ASSERT_FALSE(build(first));
    target = file(QStringLiteral("missing/folder/service_core.json"));
    const auto error = build(ServerManager::getDirect());
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.isEmpty());
    EXPECT_EQ(VPNService::_current(), first);
}

TEST_F(BuildTest, BuildingLeavesTheSettingsAsTheyWere)
{
    auto& settings = SettingManager::getConfig();
    settings.dns.enable_static_ip = true;
    settings.dns.static_ips = {
        {QStringLiteral("a.example"), {QStringLiteral("10.0.0.1"), QStringLiteral("bad")}},
        {QStringLiteral("b.example"), {QStringLiteral("nope")}},
        {QStringLiteral("api.zelvin.app"), {QStringLiteral("10.0.0.2")}}};
    const std::string before = settings.toJson().dump();
    ASSERT_FALSE(build(ServerManager::getUrltest()));
    EXPECT_EQ(settings.toJson().dump(), before);
}

TEST_F(BuildTest, CoreLogIsEmptiedOnlyPastItsLimit)
{
    for (const qint64 size : {512000, 512001}) {
        writeFile(QStringLiteral("service_core.log"), QByteArray(size, 'x'));
        ASSERT_FALSE(build(ServerManager::getUrltest()));
        EXPECT_EQ(QFileInfo(PathUtils::serviceLogFilePath()).size(), size == 512000 ? size : 0) << size;
    }
}

TEST_F(BuildTest, CacheFileStaysOnlyForRemoteRuleSetsOrFakeIp)
{
    auto& settings = SettingManager::getConfig();
    settings.dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::fakeip;
    ASSERT_FALSE(build(ServerManager::getUrltest()));
    EXPECT_EQ(written()["experimental"]["cache_file"]["enabled"], true);

    settings.dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::proxy;
    ASSERT_FALSE(build(ServerManager::getUrltest()));
    EXPECT_EQ(written()["experimental"]["cache_file"]["enabled"], false);
}

// ---- the program's own processes ----

TEST_F(BuildTest, OwnExecutablesLeaveEveryProcessRule)
{
    const QString app = PathUtils::appExeName() + PathUtils::exeSuffix();
    const QString service = PathUtils::serviceExeName() + PathUtils::exeSuffix();
    auto& profile = *ServerManager::getConfig().items[1];
    profile.enableDiversionRules = true;
    SettingManager::getConfig().rule_sets.disable_isp_diversion_group = false;

    auto either = std::make_shared<DiversionRulesGroup>();
    either->name = QStringLiteral("Either");
    either->groupid = QStringLiteral("g1");
    either->or_ = true;
    either->process_name_windows = {app.toUpper(), QStringLiteral("other"), service, app};
    either->process_path_windows = {QStringLiteral("/opt/x/") + app, QStringLiteral("/opt/y/tool")};
    either->domain = {QStringLiteral("either.example")};
    auto both = std::make_shared<DiversionRulesGroup>();
    both->name = QStringLiteral("Both");
    both->groupid = QStringLiteral("g1");
    both->or_ = false;
    both->process_name_windows = {app.toUpper()};
    both->domain = {QStringLiteral("both.example")};

    QList<DiversionGroupRule> triples{{either, ServerManager::getDirect(), {}},
                                      {both, ServerManager::getDirect(), {}}};
    TagSet tags;
    QList<ProxyConfigPtr> servers;
    Json outbounds = Json::array();
    const VPNService::OutboundLists lists{servers, outbounds};
    VPNService::getOutboundsWithoutUrltest(tags, &lists);
    ASSERT_FALSE(test::run(
        VPNService::setOutbound(std::nullopt, TagSet(), servers, outbounds, tags, triples, target)));

    const Json rules = written()["route"]["rules"];
    Json eitherRule, bothRule;
    for (const Json& rule : rules) {
        if (rule.value("name", "") == "Either[One]")
            eitherRule = rule;
        if (rule.value("name", "") == "Both[One]")
            bothRule = rule;
    }
    ASSERT_TRUE(eitherRule.is_object()) << rules.dump(1);
    EXPECT_EQ(eitherRule["rules"].dump(), R"([{"domain":["either.example"]},{"process_name":["other"]},)"
                                          R"({"process_path":["/opt/y/tool"]}])");
    // Matched only this program together with a domain: no rule at all, not a
    // rule for every program.
    EXPECT_TRUE(bothRule.is_null()) << bothRule.dump();
    // The stored groups keep what the user wrote.
    EXPECT_EQ(either->process_name_windows.size(), 4);
    EXPECT_EQ(both->process_name_windows.size(), 1);
}

// ---- the user's own configuration ----

class UserConfigTest : public BuildTest {
protected:
    void SetUp() override
    {
        BuildTest::SetUp();
        TunInterface::setInterfaceExistsForTest([](const QString&) { return false; });
        source = file(QStringLiteral("mine.json"));
        SettingManager::getConfig().origin_sb_profile = source;
    }
    QString source;
};

TEST_F(UserConfigTest, PatchesOnlyWhatTiesItToThisProgram)
{
    auto& settings = SettingManager::getConfig();
    settings.proxy.mixed_port = 4001;
    settings.proxy.mixed_direct_port = 4002;
    settings.proxy.mixed_forword_port = 4003;
    settings.proxy.control_port = 4004;
    writeFile(QStringLiteral("mine.json"), R"({
  "log": {"level": "info", "disabled": false},
  "inbounds": [
    {"type": "tun", "tag": "t", "platform": {"http_proxy": {"enabled": true, "server_port": 1}}},
    {"type": "mixed", "tag": "mixed_in_rule", "listen_port": 1},
    {"type": "mixed", "tag": "mixed_in_direct", "listen_port": 1},
    {"type": "mixed", "tag": "mixed_in_proxy", "listen_port": "1"},
    {"type": "mixed", "tag": "mine", "listen_port": 1}
  ],
  "experimental": {"clash_api": {"external_ui": "ui"}},
  "outbounds": [{"type": "direct", "tag": "d"}]
})");
    ASSERT_FALSE(build(ServerManager::getUrltest()));

    const std::string expected =
        R"({"log":{"level":"error","disabled":false,"output":"service_core.log"},)"
        R"("inbounds":[{"type":"tun","tag":"t","platform":{"http_proxy":{"enabled":true,"server_port":4001}},)"
        R"("interface_name":"zelvin-tun0"},)"
        R"({"type":"mixed","tag":"mixed_in_rule","listen_port":4001},)"
        R"({"type":"mixed","tag":"mixed_in_direct","listen_port":4002},)"
        R"({"type":"mixed","tag":"mixed_in_proxy","listen_port":"1"},)"
        R"({"type":"mixed","tag":"mine","listen_port":1}],)"
        R"("experimental":{"clash_api":{"external_ui":"ui","external_controller":"127.0.0.1:4004",)"
        R"("secret":")" +
        ClashApi::getSecret().toStdString() +
        R"("},"cache_file":{"path":"cache.db"}},)"
        R"("outbounds":[{"type":"direct","tag":"d"}]})";
    EXPECT_EQ(written().dump(), expected);
}

TEST_F(UserConfigTest, FailuresNameTheirCause)
{
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* errorPart;
    };
    const Case cases[] = {
        {"missing", nullptr, " not exists"},
        {"not json", "{\"log\": ", "parse error"},
        {"not a map", "[]", "configuration"},
        {"log of the wrong kind", R"({"log": "x"})", "log"},
        {"inbound of the wrong kind", R"({"inbounds": [1]})", "inbounds"},
    };
    for (const Case& c : cases) {
        QFile::remove(source);
        if (c.content)
            writeFile(QStringLiteral("mine.json"), c.content);
        const auto error = build(ServerManager::getUrltest());
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(error->message.contains(QString::fromUtf8(c.errorPart)))
            << c.name << ": " << error->message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
    }
    QFile::remove(source);
    EXPECT_EQ(build(ServerManager::getUrltest())->message, source + QStringLiteral(" not exists"));
}

TEST_F(UserConfigTest, NoviceModeIgnoresTheUserFile)
{
    SettingManager::getConfig().novice = true;
    ASSERT_FALSE(build(ServerManager::getUrltest()));
    EXPECT_TRUE(written().contains("route"));
}

}  // namespace
