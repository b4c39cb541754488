/*
 * Builds core configurations from servers and settings held in the global stores and inspects the
 * JSON file that comes out. A fixture fills the stores with two servers in one profile, runs
 * VPNService::setServer to its end and reads the file back. Some tests compare the file with a
 * slower reference path, others check which selection ends up as the final outbound, what a
 * failure leaves behind, and how a configuration supplied by the user is patched. Stores and the
 * last selection are process-wide, so they are reset around each test.
 */
#include "core/vpn_service.h"

#include "core/config/builder_outbounds.h"
#include "core/config/singbox_config.h"
#include "core/config/singbox_config_builder.h"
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
#include <QThreadPool>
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

// Stored outbounds that the settings of `settleEveryOutboundSetting` each change in another way.
const char* const kStoredOutbounds[] = {
    // Bookkeeping keys to leave out, a port written as 443.0, keys the TLS tricks replace in place,
    // escapes and text beyond ASCII.
    R"({"groupid":"g1","type":"vmess","tag":"v","server":"v.example","server_port":443.0,"latency":"12",
        "tcp_fast_open":true,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","domain_resolver":"old",
        "tls":{"enabled":true,"server_name":"v.example","tls_tricks":{"padding_size":"9"}},
        "transport":{"type":"ws","path":"/a\"b\\c","headers":{"Host":"ü.example"}},"outlet_ip":"1.2.3.4"})",
    // A detour to nothing, nested whole numbers and fractions, an old multiplex the settings replace.
    R"({"type":"trojan","tag":"t","server":"198.51.100.9","server_port":8443,"password":"p",
        "detour":"gone","multiplex":{"enabled":false},"reserved":[1.0,2.5,3e2],
        "tls":{"enabled":true,"server_name":"t.example"}})",
    // Reality keeps its TLS; a flow keeps multiplexing off.
    R"({"type":"vless","tag":"r","server":"203.0.113.7","server_port":443,"flow":"xtls-rprx-vision",
        "uuid":"d1c4e7a0-5b1e-4c8f-9a77-3f0e2b6c1d2e","tls":{"enabled":true,"server_name":"r.example",
        "reality":{"enabled":true,"public_key":"k","short_id":"0123abcd"}}})",
    // Empty maps and lists stay on their line.
    R"({"type":"hysteria2","tag":"h","server":"h.example","server_port":443,"password":"x","obfs":{},
        "server_ports":[],"tls":{"enabled":true}})",
};

// Every setting that changes a server's outbound.
void settleEveryOutboundSetting()
{
    auto& settings = SettingManager::getConfig();
    settings.tls.enable_insecure = settings.tls.enable_fragment = true;
    settings.tls.enable_mixed_case_sni = settings.tls.enable_padding = true;
    settings.mux.enable = true;
    // The vmess and hysteria2 outbounds of the table are left out, so the comparison covers both
    // listed and unlisted types.
    settings.mux.outbound_types = {QStringLiteral("trojan"), QStringLiteral("vless")};
    // Names the trojan server of the table. This is why the vmess outbound is later expected with
    // the detour "t", and why that tag has to stay unique in a store made of many copies.
    settings.chain_proxy = {QStringLiteral("t")};
    settings.front = true;
}

// The written outbounds begin with `servers`, in their order, each as its whole map run through the
// outbound section would give it.
void expectOutboundsAsTheirMapsWould(const Json& config, const QList<ProxyConfigPtr>& servers)
{
    // The reference path: each server becomes a full Json map through buildOutbound, and the
    // outbound section is then made from those maps. The caller compares this with what the real
    // build wrote.
    Json maps = Json::array();
    TagSet tags;
    for (const auto& server : servers) {
        maps.push_back(*SingboxConfigBuilder::buildOutbound(*server));
        tags.insert(server->tag());
    }
    const auto expected = SingboxConfigBuilder::outbounds(std::nullopt, tags, maps, std::nullopt, tags);
    // A failed ASSERT returns from this helper only; the calling test goes on to its next checks.
    ASSERT_TRUE(expected.data);
    // Only the leading servers.size() entries are compared, since groups and built-in outbounds
    // follow them. Comparing the dumped text also tells 443 from 443.0, two numbers that Json's ==
    // treats as equal.
    for (qsizetype i = 0; i < servers.size(); ++i)
        EXPECT_EQ(config["outbounds"][size_t(i)].dump(2), (*expected.data)[size_t(i)].dump(2)) << i;
}

// Gives each test a temporary profile folder and freshly filled stores. Tests change the stores,
// the options or the target first and then call build(), which reads them as they are at that
// moment.
class BuildTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The base goes first, because the target path below is made inside the folder it sets up.
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        VPNService::resetBuildForTest();
        auto profile = std::make_shared<ServerConfigGroupItem>();
        profile->groupid = QStringLiteral("g1");
        profile->remark = QStringLiteral("One");
        profile->servers = {buildServer("a", "1.1.1.1"), buildServer("b", "2.2.2.2")};
        // Tests rely on this order: items[0] is the custom group that holds the user's own groups,
        // items[1] the profile with servers "a" and "b".
        ServerManager::getConfig().items = {ServerConfig::newCustomGroup(), profile};
        // The build puts the name of the refused selection in brackets before these texts, as in
        // "[b] is disabled, please select again".
        options.disabledServer = QStringLiteral("is disabled, please select again");
        options.invalidServer = QStringLiteral("is invalid, please select again");
        target = file(QStringLiteral("service_core.json"));
    }
    void TearDown() override
    {
        // Undone in reverse: the shared state is dropped before the base takes its folder away.
        VPNService::resetBuildForTest();
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        TempProfileDir::TearDown();
    }

    // Waits for the asynchronous setServer. An empty result means success, so
    // ASSERT_FALSE(build(...)) reads as "must succeed". The options belong to the fixture because
    // the build also reports through them: outboundTags holds the tags afterwards.
    std::optional<ReturnResultError> build(const ProxyConfigPtr& selection)
    {
        return test::run(VPNService::setServer(selection, options, target));
    }

    // Reads the file under its usual name, whatever `target` is, so it fits only tests that leave
    // the target alone. A text that does not parse fails the test and gives a null Json.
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
    // Switches off the stored server "b" by its key. The selection used for it below is a separate
    // object with the same type, address and port, so the refusal cannot depend on pointer
    // identity.
    ServerManager::getUse().disable = {QStringLiteral("vless;2.2.2.2;443")};
    auto custom = ServerManager::getCustomGroup();
    ProxyUrltest stale;
    stale.remark = QStringLiteral("Stale");
    // No stored server has this tag, so the group exists but ends up without members. That must
    // give the same refusal as a group nobody defined.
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
    // One check after the loop covers all the cases, since any one of them writing would leave the
    // file behind.
    EXPECT_FALSE(QFileInfo::exists(target));
    // SetUp cleared the last selection, so a refused build that recorded its own would show here.
    EXPECT_EQ(VPNService::_current(), nullptr);
}

TEST_F(BuildTest, EmptyServerSetBuildsADirectConfiguration)
{
    // Only the custom group remains, so there is no server at all. The automatic group is still
    // built, with direct_out as its single member, and the build succeeds.
    ServerManager::getConfig().items = {ServerConfig::newCustomGroup()};
    options.expiredServer = QStringLiteral("No servers available, profiles may be expired or disabled");
    const auto selection = ServerManager::getUrltest();
    ASSERT_FALSE(build(selection));

    // The tag list and the file are ordered differently: here direct_out comes first, while in the
    // file the automatic group is the first outbound.
    EXPECT_EQ(options.outboundTags.list(), (QStringList{"direct_out", "urltest_out", "block_out"}));
    const Json config = written();
    EXPECT_EQ(config["route"]["final"], "urltest_out");
    EXPECT_EQ(config["dns"]["final"], "dns_direct_out");
    const Json& urltest = config["outbounds"][0];
    EXPECT_EQ(urltest["tag"], "urltest_out");
    EXPECT_EQ(urltest["outbounds"], Json::array({"direct_out"}));
    EXPECT_EQ(VPNService::_current(), selection);
}

// The build prints the servers from their stored text; what it writes must be what their maps run
// through the outbound section would give, under every setting that changes a server's outbound.
TEST_F(BuildTest, StoredOutboundsReachTheFileAsTheirMapsWould)
{
    settleEveryOutboundSetting();
    auto profile = ServerManager::getConfig().items[1];
    profile->servers.clear();
    for (const char* text : kStoredOutbounds) {
        auto server = std::make_shared<ProxyConfig>();
        ASSERT_FALSE(JsonRecord::guard([&] { server->fromJson(Json::parse(text)); }));
        profile->servers.append(server);
    }
    // A record whose tag moved away from its stored map.
    profile->servers.append(buildServer("stale", "4.4.4.4"));
    // Renames the record to "fresh" while its stored map still says "stale". The build has to
    // write the new tag and also bring the map into line, which the last two checks of this test
    // look at.
    profile->servers.back()->convertLoaded(QStringLiteral("vless"), QStringLiteral("g1"),
                                           QStringLiteral("fresh"));

    ASSERT_FALSE(build(ServerManager::getUrltest()));
    const QByteArray file = readFile(QStringLiteral("service_core.json"));
    const Json config = written();
    // Parsing the file and dumping it again with an indent of 2 must give the same bytes. This
    // pins the layout of the directly printed text: line breaks, escapes, number forms and empty
    // maps.
    EXPECT_EQ(file.toStdString(), JsonUtils::dump(config, 2).toStdString());

    expectOutboundsAsTheirMapsWould(config, profile->servers);
    // Servers lead the outbound list, so the renamed one is at count - 1.
    const qsizetype count = profile->servers.size();

    const Json& vmess = config["outbounds"][0];
    // Stored as 443.0; the file has to carry a whole number.
    EXPECT_TRUE(vmess["server_port"].is_number_integer());
    EXPECT_FALSE(vmess.contains("latency"));
    // Comes from the chain setting, as the stored map had no detour.
    EXPECT_EQ(vmess["detour"], "t");
    // The stored detour "gone" names no outbound of this store and must not survive as a name.
    EXPECT_EQ(config["outbounds"][1]["detour"], nullptr);
    // Fractions without a remainder are written whole, also inside lists: 1.0 becomes 1 and 3e2
    // becomes 300, while 2.5 stays.
    EXPECT_EQ(config["outbounds"][1]["reserved"], Json::parse("[1, 2.5, 300]"));
    EXPECT_EQ(config["outbounds"][size_t(count - 1)]["tag"], "fresh");
    EXPECT_EQ(profile->servers.back()->rawValue("tag"), "fresh");
}

// A large store is read and printed on the pool's threads, in runs of servers that each reuse what they
// printed before: what is written must not depend on how the servers fell into runs or on the number of
// threads, and a drifted tag is mended on the way as for a small store.
TEST_F(BuildTest, AManyServerStoreIsWrittenAlikeOnOneThreadAndOnMany)
{
    settleEveryOutboundSetting();
    auto profile = ServerManager::getConfig().items[1];
    profile->servers.clear();
    constexpr int kServers = 1500;
    const auto stored = std::size(kStoredOutbounds);
    for (int i = 0; i < kServers; ++i) {
        // The four templates repeat in turn. Index 5 takes template 1, the trojan server, and is
        // renamed "t5" below.
        Json map = Json::parse(kStoredOutbounds[size_t(i) % stored]);
        if (size_t(i) >= stored) {
            // Untested copies keep the store's order; the chain's member stays the only "t".
            map["tag"] = map["tag"].get<std::string>() + std::to_string(i);
            map.erase("latency");
        }
        auto server = std::make_shared<ProxyConfig>();
        ASSERT_FALSE(JsonRecord::guard([&] { server->fromJson(map); }));
        // Gives every 97th server from index 50 on a tag that differs from its map: 50, 147 and so
        // on up to 1408. The first four are not touched, so the chain's "t" keeps its name.
        if (i % 97 == 50)
            server->convertLoaded(server->type(), QStringLiteral("g1"), QStringLiteral("moved%1").arg(i));
        profile->servers.append(server);
    }

    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // Asks for at least four threads, so that the first build can run in parallel even where the
    // pool would default to fewer.
    pool->setMaxThreadCount(std::max(threads, 4));
    const auto onMany = build(ServerManager::getUrltest());
    // Has to be read before the next build, which overwrites the same file.
    const QByteArray manyText = readFile(QStringLiteral("service_core.json"));
    pool->setMaxThreadCount(1);
    const auto onOne = build(ServerManager::getUrltest());
    const QByteArray oneText = readFile(QStringLiteral("service_core.json"));
    // The pool is shared by the whole process, so its old limit is restored before the ASSERTs. If
    // one of them failed earlier, the test would return and leave later tests on a single thread.
    pool->setMaxThreadCount(threads);
    ASSERT_FALSE(onMany);
    ASSERT_FALSE(onOne);

    // Compared as a plain bool, so a mismatch does not print two files of 1500 servers each.
    EXPECT_TRUE(manyText == oneText);
    const Json config = written();
    expectOutboundsAsTheirMapsWould(config, profile->servers);
    // Index 50 uses template 2 and was called "r50" in its map. The new tag must reach both the
    // file and the map.
    EXPECT_EQ(config["outbounds"][50]["tag"], "moved50");
    EXPECT_EQ(profile->servers[50]->rawValue("tag"), "moved50");
}

TEST_F(BuildTest, SelectionDecidesTheFinalOutbound)
{
    auto custom = ServerManager::getCustomGroup();
    ProxyUrltest fast;
    fast.remark = QStringLiteral("Fast");
    // Only "b" is a member, so the group is usable and gets an outbound of its own, named from the
    // remark: "urltest_out-Fast".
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
        // Compares pointers: the build keeps the very object that was passed in, not an equal
        // copy.
        EXPECT_EQ(VPNService::_current(), c.selection) << c.name;
    }
    // Five builds have used the same options by now, yet each tag appears once, so the list is
    // replaced by a build and not added to.
    EXPECT_EQ(options.outboundTags.list(),
              (QStringList{"a", "b", "urltest_out-Fast", "urltest_out", "direct_out", "block_out"}));
}

TEST_F(BuildTest, SelectionCopyWithoutOutboundMapUsesTheStoredServer)
{
    // Set up through setters alone, so it has the identity of a stored server but no outbound map
    // to print. The build has to find server "a" by that identity and use the stored map.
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
    // A successful build first, so that there is an earlier selection to lose.
    const auto first = ServerManager::getUrltest();
    ASSERT_FALSE(build(first));
    // The parent folders do not exist, so the write fails after the selection itself was accepted.
    target = file(QStringLiteral("missing/folder/service_core.json"));
    const auto error = build(ServerManager::getDirect());
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.isEmpty());
    // The selection is recorded only once the file is written. Otherwise the program would report
    // "direct" while the file on disk still held the earlier choice.
    EXPECT_EQ(VPNService::_current(), first);
}

TEST_F(BuildTest, BuildingLeavesTheSettingsAsTheyWere)
{
    auto& settings = SettingManager::getConfig();
    settings.dns.enable_static_ip = true;
    // The lists mix addresses with values that are none, and one entry has no usable address at
    // all. A build that sorted these out inside the settings, rather than in its own copy, would
    // change the dump taken below.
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
    // The limit itself is still allowed: a log of 512000 bytes stays as it is, and one byte more
    // empties it.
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

    // With fake IP switched off nothing needs the cache any longer. The entry remains in the file
    // with "enabled" set to false.
    settings.dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::proxy;
    ASSERT_FALSE(build(ServerManager::getUrltest()));
    EXPECT_EQ(written()["experimental"]["cache_file"]["enabled"], false);
}

// ---- the program's own processes ----

TEST_F(BuildTest, OwnExecutablesLeaveEveryProcessRule)
{
    // Both names take the suffix of the platform the test runs on, so the rules hold what a user
    // there would write.
    const QString app = PathUtils::appExeName() + PathUtils::exeSuffix();
    const QString service = PathUtils::serviceExeName() + PathUtils::exeSuffix();
    auto& profile = *ServerManager::getConfig().items[1];
    // Rules of a profile count only when the profile allows them, hence both switches are set
    // before the build.
    profile.enableDiversionRules = true;
    SettingManager::getConfig().rule_sets.disable_isp_diversion_group = false;

    auto either = std::make_shared<DiversionRulesGroup>();
    either->name = QStringLiteral("Either");
    either->groupid = QStringLiteral("g1");
    // Any one condition is enough in this group, so each kind of condition becomes an entry of its
    // own in a nested list. Removing the program's own names just shortens that list.
    either->or_ = true;
    // Holds the program in capitals, its service and the program once more, so the filter has to
    // ignore case and remove every occurrence. Only "other" remains.
    either->process_name_windows = {app.toUpper(), QStringLiteral("other"), service, app};
    // A path is judged by its file name: the first entry ends in the program's own name and goes,
    // the second stays.
    either->process_path_windows = {QStringLiteral("/opt/x/") + app, QStringLiteral("/opt/y/tool")};
    either->domain = {QStringLiteral("either.example")};
    auto both = std::make_shared<DiversionRulesGroup>();
    both->name = QStringLiteral("Both");
    both->groupid = QStringLiteral("g1");
    // Here all conditions have to match. Its only process name is the program itself, so the
    // filter leaves that condition empty.
    both->or_ = false;
    both->process_name_windows = {app.toUpper()};
    both->domain = {QStringLiteral("both.example")};

    // Both groups send their traffic to the direct outbound, so the two rules differ only in how
    // their conditions combine.
    QList<DiversionGroupRule> triples{{either, ServerManager::getDirect(), {}},
                                      {both, ServerManager::getDirect(), {}}};
    TagSet tags;
    QList<ProxyConfigPtr> servers;
    Json outbounds = Json::array();
    const VPNService::OutboundLists lists{servers, outbounds};
    VPNService::getOutboundsWithoutUrltest(tags, &lists);
    // Calls the step behind setServer directly, so that the rule groups above can be handed in as
    // they are.
    ASSERT_FALSE(test::run(
        VPNService::setOutbound(std::nullopt, TagSet(), servers, outbounds, tags, triples, target)));

    const Json rules = written()["route"]["rules"];
    // Both start as null and stay null unless a rule of that name is found, which is how the
    // missing rule is recognised below.
    Json eitherRule, bothRule;
    for (const Json& rule : rules) {
        // A rule is named after its group, followed by the profile's remark in brackets.
        if (rule.value("name", "") == "Either[One]")
            eitherRule = rule;
        if (rule.value("name", "") == "Both[One]")
            bothRule = rule;
    }
    ASSERT_TRUE(eitherRule.is_object()) << rules.dump(1);
    // The exact text also fixes the order: domain, then process name, then process path.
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
        // Has to run first: it resets the settings, which would wipe the profile path set below.
        BuildTest::SetUp();
        // Reports every interface name as free, so the name chosen for the tunnel does not depend
        // on the machine running the test.
        TunInterface::setInterfaceExistsForTest([](const QString&) { return false; });
        source = file(QStringLiteral("mine.json"));
        // Only the path is set here. Each test decides whether a file exists at it and what it
        // holds.
        SettingManager::getConfig().origin_sb_profile = source;
    }
    QString source;
};

TEST_F(UserConfigTest, PatchesOnlyWhatTiesItToThisProgram)
{
    auto& settings = SettingManager::getConfig();
    // Four different numbers, so a port written into the wrong inbound shows up.
    settings.proxy.mixed_port = 4001;
    settings.proxy.mixed_direct_port = 4002;
    settings.proxy.mixed_forword_port = 4003;
    settings.proxy.control_port = 4004;
    // Each inbound tries one rule: a tunnel gets the proxy port and an interface name, known tags
    // get their own port, a port that is not a number stays, and so does an inbound with a tag of
    // the user's own.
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

    // Compared as text, so order counts as well: changed values keep their place and added keys go
    // to the end of their map. The stored servers "a" and "b" do not appear, as the outbounds
    // remain the user's.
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
        // Clears the file of the case before, so that a case with null content really finds
        // nothing.
        QFile::remove(source);
        if (c.content)
            writeFile(QStringLiteral("mine.json"), c.content);
        const auto error = build(ServerManager::getUrltest());
        ASSERT_TRUE(error) << c.name;
        // Only a part is compared, because the rest of a message may come from the JSON library.
        EXPECT_TRUE(error->message.contains(QString::fromUtf8(c.errorPart)))
            << c.name << ": " << error->message.toStdString();
        // Parsing and patching have to finish before the target is opened; a half-handled
        // configuration never reaches it.
        EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
    }
    QFile::remove(source);
    // For a missing file the whole message is fixed: the path followed by the reason.
    EXPECT_EQ(build(ServerManager::getUrltest())->message, source + QStringLiteral(" not exists"));
}

TEST_F(UserConfigTest, NoviceModeIgnoresTheUserFile)
{
    SettingManager::getConfig().novice = true;
    // The settings name a user file that was never written, so a build that still looked for it
    // would fail here with " not exists".
    ASSERT_FALSE(build(ServerManager::getUrltest()));
    EXPECT_TRUE(written().contains("route"));
}

}  // namespace
