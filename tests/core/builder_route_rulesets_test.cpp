/*
 * Checks the rule_set entries a build declares: local or remote, which path and download detour
 * they get, and in what order they stand. SetUp prepares shipped files, code lists and download
 * addresses; the helpers queue groups that refer to rule sets, and build() collects the sets those
 * groups use. Every group is sent direct, because only the declared sets matter here, not the
 * rules.
 */
#include "builder_route_fixture.h"
#include "foundation/json_record.h"

namespace {

class RouteRuleSetTest : public test::RouteBuildTest {
protected:
    void SetUp() override
    {
        RouteBuildTest::SetUp();
        Json profiles =
            Json::parse(R"({"items":[{"groupid":"custom","type":"singbox","enableDiversionRules":true,
          "servers":[{"type":"vless","tag":"s1","server":"1.1.1.1","server_port":1}]}]})");
        ASSERT_FALSE(JsonRecord::guard([&] { ServerManager::getConfig().fromJson(profiles); }));
        // The selected outbound doubles as the detour for downloads that are not listed as direct,
        // hence "s1" in the expected entries.
        addOutbound("s1", "1.1.1.1");
        select("s1");
        RemoteConfig remote;
        remote.geosite_rulesets = QStringLiteral("https://rules.example/geosite");
        remote.geoip_rulesets = QStringLiteral("https://rules.example/geoip");
        // The acl address has a different host from the other two, so one direct-download entry
        // can affect acl sets alone.
        remote.acl_rulesets = QStringLiteral("https://direct.example/acl");
        RemoteConfigManager::setConfigForTest(remote);
        // The folders as the build ships them: a file for some codes only.
        geositeDir = file(QStringLiteral("geosite"));
        geoipDir = file(QStringLiteral("geoip"));
        // Only google has a geosite file, while the code list below also knows netflix. That gap
        // makes google local and netflix remote within one kind.
        writeFile(QStringLiteral("geosite/google.srs"), "shipped");
        writeFile(QStringLiteral("geoip/us.srs"), "shipped");
        geositeCodes = {QStringLiteral("google"), QStringLiteral("netflix")};
        geoipCodes = {QStringLiteral("us")};
        aclCodes = {QStringLiteral("ads")};
    }

    // A built-in group has no match lists; its kind and code together form the rule-set tag, such
    // as "geoip:us".
    void addBuiltIn(const char* kind, const char* code)
    {
        auto g = std::make_shared<DiversionRulesGroup>();
        g->groupid = QString::fromLatin1(kind);
        g->name = QString::fromLatin1(code);
        triples.append({g, ServerManager::getDirect(), {}});
    }
    // Names the sets directly: builtIn takes "kind:code" entries, remote takes tags of items in
    // the diversion group store.
    void addCustom(const QStringList& builtIn, const QStringList& remote = {})
    {
        auto g = std::make_shared<DiversionRulesGroup>();
        g->groupid = QStringLiteral("custom");
        g->name = QStringLiteral("mine");
        g->rule_set_build_in = builtIn;
        g->rule_set = remote;
        triples.append({g, ServerManager::getDirect(), {}});
    }
};

// Local only where the build ships the file and no download is asked for; remote otherwise, still
// naming the file the core keeps its copy in.
TEST_F(RouteRuleSetTest, EntriesPerKindLocalOrRemote)
{
    // Makes geoip:us remote even though us.srs is shipped; geosite is unaffected.
    settings().rule_sets.use_remote_geoip = true;
    // Downloads from this host go through direct_out, all others through s1.
    ServerManager::getUse().ruleset_direct_download = {QStringLiteral("direct.example")};
    aclDir.clear();  // no local folder: downloaded
    // Groups are added in the order acl, geoip, geosite, but the entries come out as geosite,
    // geoip, acl. The custom group repeats google and us, and each is still declared once.
    addBuiltIn("acl", "ads");
    addBuiltIn("geoip", "us");
    addBuiltIn("geosite", "google");
    addCustom({"geosite:google", "geoip:us", "geosite:netflix"});

    const SingboxRoute route = build();

    // A url is the kind's base address plus the code and ".srs". The paths start with
    // ui/assets/datas whatever folder the test uses, so the folders only decide whether a file
    // exists.
    EXPECT_JSON_EQ(route.rule_set, R"([
      {"tag": "geosite:google", "type": "local", "format": "binary", "path": "ui/assets/datas/geosite/google.srs"},
      {"tag": "geosite:netflix", "type": "remote", "format": "binary", "url": "https://rules.example/geosite/netflix.srs",
       "path": "ui/assets/datas/geosite/netflix.srs", "download_detour": "s1", "update_interval": "24h"},
      {"tag": "geoip:us", "type": "remote", "format": "binary", "url": "https://rules.example/geoip/us.srs",
       "path": "ui/assets/datas/geoip/us.srs", "download_detour": "s1", "update_interval": "24h"},
      {"tag": "acl:ads", "type": "remote", "format": "binary", "url": "https://direct.example/acl/ads.srs",
       "path": "ui/assets/datas/acl/ads.srs", "download_detour": "direct_out", "update_interval": "24h"}
    ])");
}

// Remote items follow the built-in entries in the order of the store, not of the group: the group
// lists a, b, odd and the result is b, a, odd.
TEST_F(RouteRuleSetTest, RemoteItemsAfterTheBuiltInOnesWithTheirOwnDetour)
{
    // 5400 seconds is 90 minutes, written as "1h30m". Local entries carry no interval.
    settings().rule_sets.update_interval = 5400;
    ServerManager::getUse().ruleset_direct_download = {QStringLiteral("direct.example")};
    auto& items = ServerManager::getDiversionGroupConfig().rule_set_items;
    auto item = [](const char* tag, const char* url) {
        ServerDiversionGroupRuleSetItem i;
        i.tag = QString::fromLatin1(tag);
        i.type = QStringLiteral("remote");
        i.format = QStringLiteral("source");
        i.url = QString::fromLatin1(url);
        // The item's path is left out of the expected entries, unlike the built-in remote ones,
        // which do name a file.
        i.path = QStringLiteral("never/written");
        return i;
    };
    items.append(item("b", "https://direct.example/b.json"));
    items.append(item("a", "https://proxied.example/a.json"));
    items.append(item("b", "https://other.example/b2.json"));  // same tag again: the first one wins
    // An address with no usable host cannot match the direct-download list, so it is kept
    // unchanged and fetched through s1.
    items.append(item("odd", "::not a url"));
    addCustom({"geosite:google"}, {"a", "b", "odd"});

    const SingboxRoute route = build();

    EXPECT_JSON_EQ(route.rule_set, R"([
      {"tag": "geosite:google", "type": "local", "format": "binary", "path": "ui/assets/datas/geosite/google.srs"},
      {"tag": "b", "type": "remote", "format": "source", "url": "https://direct.example/b.json",
       "download_detour": "direct_out", "update_interval": "1h30m"},
      {"tag": "a", "type": "remote", "format": "source", "url": "https://proxied.example/a.json",
       "download_detour": "s1", "update_interval": "1h30m"},
      {"tag": "odd", "type": "remote", "format": "source", "url": "::not a url", "download_detour": "s1",
       "update_interval": "1h30m"}
    ])");
}

// Sending everything through the proxy leaves no rules that need a set, so even a shipped and
// referenced one is not declared.
TEST_F(RouteRuleSetTest, NoRuleSetsWithoutRuleMode)
{
    settings().proxy_all = true;
    addBuiltIn("geosite", "google");
    EXPECT_TRUE(build().rule_set.empty());
}

// Every code used here is known, so the empty result comes from the three switches alone. They
// apply to built-in groups and to sets named by a custom group.
TEST_F(RouteRuleSetTest, KindsTurnedOffWriteNoEntries)
{
    SettingConfig& s = settings();
    s.rule_sets.enable_geosite = false;
    s.rule_sets.enable_geoip = false;
    s.rule_sets.enable_acl = false;
    addBuiltIn("geosite", "google");
    addBuiltIn("geoip", "us");
    addBuiltIn("acl", "ads");
    addCustom({"geosite:google", "geoip:us", "acl:ads"});
    const SingboxRoute route = build();
    EXPECT_TRUE(route.rule_set.empty()) << route.rule_set.dump();
}

}  // namespace
