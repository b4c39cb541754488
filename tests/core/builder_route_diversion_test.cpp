/*
 * Checks how groups of diversion rules, each paired with a target and optional DNS servers, turn
 * into route rules, DNS rules, rule-set entries and the final outbound. A test queues triples,
 * adjusts settings or code lists, calls build() and compares whatever follows the fixed rules with
 * literal JSON. Results come back by two paths: the returned route, and the dns and triples
 * members, through which build() also hands back changes. Loops that build once per case therefore
 * reset those members first. Array order is part of every such comparison, because the order of
 * the rules is under test.
 */
#include "builder_route_fixture.h"

#include "foundation/json_record.h"
#include "foundation/path_utils.h"

#include <functional>

namespace {

class RouteDiversionTest : public test::RouteBuildTest {
protected:
    // Starts from s1 as the selected outbound, proxied DNS and profile groups allowed, so a test
    // only has to set what it is about.
    void SetUp() override
    {
        RouteBuildTest::SetUp();
        // The custom profile owns the URL-test group "mine", p1 is an enabled profile with server
        // s1, and "off" is disabled although its own diversion rules are on.
        Json profiles = Json::parse(R"({"items":[
          {"groupid":"custom","type":"singbox","enableDiversionRules":true,
           "urltests":[{"remark":"mine","tags":["s1"]}]},
          {"groupid":"p1","type":"singbox","remark":"P1","enableDiversionRules":true,
           "servers":[{"type":"vless","tag":"s1","server":"1.1.1.1","server_port":1}]},
          {"groupid":"off","type":"singbox","remark":"Off","enable":false,"enableDiversionRules":true,
           "servers":[{"type":"vless","tag":"s9","server":"9.9.9.9","server_port":9}]}]})");
        // A failed parse ends SetUp here, and gtest then skips the test body instead of running it
        // on half-filled stores.
        ASSERT_FALSE(JsonRecord::guard([&] { ServerManager::getConfig().fromJson(profiles); }));
        SettingConfig& s = settings();
        s.dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::proxy;
        s.rule_sets.disable_isp_diversion_group = false;
        addOutbound("s1", "1.1.1.1");
        // s9 gets an outbound and a tag although its profile is disabled, so a triple aimed at it
        // can only be skipped because of the profile, not because of a missing tag.
        addOutbound("s9", "9.9.9.9");
        // The URL-test outbound is known by its tag alone: a target of "urltest" and "mine"
        // resolves to "urltest_out-mine", which has to be in this set.
        tags.insert(QStringLiteral("urltest_out-mine"));
        select("s1");
    }

    static DiversionRulesGroupPtr group(const char* groupId, const char* name)
    {
        auto g = std::make_shared<DiversionRulesGroup>();
        g->groupid = QString::fromLatin1(groupId);
        g->name = QString::fromLatin1(name);
        return g;
    }
    // Makes a bare reference rather than a usable server: the build resolves it from the group id
    // and tag. The ids "currentSelected" and "urltest" stand for the selected outbound and a
    // URL-test group; for the latter the tag is the remark of the group.
    static ProxyConfigPtr target(const char* groupId, const char* tag)
    {
        auto server = std::make_shared<ProxyConfig>();
        server->setGroupid(QString::fromLatin1(groupId));
        server->setTag(QString::fromLatin1(tag));
        return server;
    }
    void add(const DiversionRulesGroupPtr& g, const ProxyConfigPtr& to, QStringList dnsServers = {})
    {
        // The triple shares the group pointer with the test, so entries the build strips from the
        // match lists are gone from the test's own group too.
        triples.append({g, to, dnsServers});
    }
    // Rules of the diversion pass: everything after the fixed rule-mode rules.
    Json diversionRules(const SingboxRoute& route) const
    {
        // The marker is the name of the last fixed route rule. If no rule had that name,
        // rulesAfter() would return the whole list and the comparison would fail visibly.
        return rulesAfter(route.rules, "current[zelvin]");
    }
    // This marker holds for the proxy resolve mode set in SetUp; in fake-IP mode the last fixed
    // DNS rule has another name.
    Json diversionDnsRules() const { return rulesAfter(dns.rules, "dns_proxy_out[zelvin][dns]"); }
    static Json tagsOf(const Json& ruleSets)
    {
        Json result = Json::array();
        for (const Json& entry : ruleSets)
            result.push_back(entry["tag"]);
        return result;
    }
};

// One build covering most group shapes at once: blocked, built-in, address-only, all-must-match,
// direct with its own DNS server, and final. The region is given as "CN" and comes out in lower
// case.
TEST_F(RouteDiversionTest, GroupsBecomeRulesInOrderWithRegionRuleSets)
{
    SettingConfig& s = settings();
    s.dns.enable_rule = true;
    s.dns.client_subnet = QStringLiteral("1.2.3.0/24");
    s.region_code = QStringLiteral("CN");
    // This only stops the geosite rule from being appended at the end. It still appears, because
    // the first geoip group has the region's geosite rule placed in front of it.
    s.rule_sets.auto_append_region_geosite = false;
    // The group below asks for "geosite:category-ads" and gets "geosite:category@ads", the
    // spelling in this code list.
    geositeCodes = {QStringLiteral("cn"), QStringLiteral("category@ads")};
    geoipCodes = {QStringLiteral("cn"), QStringLiteral("us")};

    auto ads = group("custom", "ads");
    // Only "ads.example" survives: the bare domain zelvin.app and its subdomain are both removed
    // before the rule is written.
    ads->domain_suffix = {"ads.example", "cdn.zelvin.app", "zelvin.app"};
    ads->process_name_windows = {PathUtils::appExeName(), "other.exe", PathUtils::serviceExeName()};
    ads->rule_set_build_in = {"geosite:category-ads"};
    add(ads, ServerManager::getBlock());
    add(group("geoip", "cn"), target("p1", "s1"));
    // A group that matches on addresses alone yields a route rule but no DNS rule, so "ips" is
    // absent from the expected DNS list.
    auto ips = group("p1", "ips");
    ips->ip_cidr = {"10.0.0.0/8"};
    add(ips, target("p1", "s1"));
    auto dom = group("p1", "dom");
    // Clearing or_ turns the logical mode from "or" to "and", in the route rule and the DNS rule
    // alike.
    dom->or_ = false;
    dom->domain = {"d.example"};
    // Spaces around the kind and code are trimmed, giving "geoip:us". The second entry is dropped
    // because its code is not in geoipCodes, the third because it has no kind. The DNS rule for
    // this group keeps the domain and leaves the geoip set out.
    dom->rule_set_build_in = {" geoip : us ", "geoip:nowhere", "bad"};
    add(dom, target("currentSelected", ""));
    auto kw = group("custom", "kw");
    kw->domain_keyword = {"kw"};
    kw->port = {443, 8443};
    // A DNS server in the triple replaces the usual dns_direct_out. The DNS rule then carries the
    // plain group name "kw[Custom]", and the client subnet is still sent because the target is
    // direct.
    add(kw, ServerManager::getDirect(), {"udp://1.1.1.1"});
    // A final group writes no rule of its own; its target becomes the final outbound.
    add(group("final", ""), target("urltest", "mine"));

    const SingboxRoute route = build();

    // The comparison is on dumped text, so a key holding null differs from a missing key: a custom
    // group writes both outbound and action, one of them null, while a built-in rule has no action
    // key.
    EXPECT_JSON_EQ(diversionRules(route), R"([
      {"rules": [{"domain_suffix": ["ads.example"]}, {"process_name": ["other.exe"]},
                 {"rule_set": ["geosite:category@ads"]}],
       "outbound": null, "action": "reject", "name": "ads[Custom]", "type": "logical", "mode": "or"},
      {"rule_set": ["geosite:cn"], "outbound": "direct_out", "name": "cn[geosite]"},
      {"rule_set": ["geoip:cn"], "outbound": "s1", "name": "cn[geoip]"},
      {"rules": [{"ip_cidr": ["10.0.0.0/8"]}], "outbound": "s1", "action": null, "name": "ips[P1]",
       "type": "logical", "mode": "or"},
      {"rules": [{"domain": ["d.example"]}, {"rule_set": ["geoip:us"]}], "outbound": "s1", "action": null,
       "name": "dom[P1]", "type": "logical", "mode": "and"},
      {"rules": [{"domain_keyword": ["kw"]}, {"port": [443, 8443]}], "outbound": "direct_out", "action": null,
       "name": "kw[Custom]", "type": "logical", "mode": "or"},
      {"rule_set": ["geoip:cn"], "outbound": "direct_out", "name": "cn[geoip]"}
    ])");
    EXPECT_JSON_EQ(diversionDnsRules(), R"([
      {"rules": [{"domain_suffix": ["ads.example"]}, {"process_name": ["other.exe"]},
                 {"rule_set": ["geosite:category@ads"]}],
       "server": "dns_block_out", "disable_cache": true, "name": "dns_block_out[ads[Custom]][dns]",
       "type": "logical", "mode": "or", "rewrite_ttl": 43200},
      {"rule_set": ["geosite:cn"], "server": "dns_direct_out", "client_subnet": "1.2.3.0/24",
       "name": "dns_direct_out[geosite:cn][dns]", "rewrite_ttl": 43200},
      {"rules": [{"domain": ["d.example"]}], "server": "dns_proxy_out", "client_subnet": null,
       "disable_cache": false, "name": "dns_proxy_out[dom[P1]][dns]", "type": "logical", "mode": "and",
       "rewrite_ttl": 43200},
      {"rules": [{"domain_keyword": ["kw"]}, {"port": [443, 8443]}], "server": "udp://1.1.1.1",
       "client_subnet": "1.2.3.0/24", "disable_cache": false, "name": "kw[Custom]", "type": "logical",
       "mode": "or", "rewrite_ttl": 43200}
    ])");
    EXPECT_EQ(route.final, "urltest_out-mine");
    // The build also replaces the target in the caller's triple, which was tagged just "mine"
    // before.
    EXPECT_EQ(triples.last().outbound->tag(), "urltest_out-mine");
    EXPECT_EQ(dns.final, "dns_proxy_out");
    // geoip:cn is used by two rules, the group's and the region's, but is declared once.
    EXPECT_JSON_EQ(tagsOf(route.rule_set),
                   R"(["geosite:category@ads", "geosite:cn", "geoip:cn", "geoip:us"])");
    // The match lists themselves lost the program's own processes and the maker's domains.
    EXPECT_EQ(ads->domain_suffix, QStringList{"ads.example"});
    EXPECT_EQ(ads->process_name_windows, QStringList{"other.exe"});
    // The profile JSON gives no remark for the custom group, yet the rule names above end in
    // "[Custom]", which comes from this value.
    EXPECT_EQ(ServerManager::getCustomGroup()->remark, "Custom");
}

// Shows when a built-in group gets a DNS rule. With DNS rules disabled only blocked groups do;
// with them enabled geosite and acl groups do, while geoip gets none. The code "x" is in no code
// list, so built-in groups are not checked against those lists the way rule_set_build_in entries
// are.
TEST_F(RouteDiversionTest, BuiltInGroupDnsRules)
{
    struct Case {
        const char* kind;
        bool enableRule;
        bool block;
        SettingConfigItemDNSProxyResolveMode mode;
        const char* route;
        const char* dns;  // "" for no DNS rule
    };
    using M = SettingConfigItemDNSProxyResolveMode;
    // A blocked built-in group names the outbound block_out, unlike a blocked custom group, which
    // uses the reject action with a null outbound.
    const Case cases[] = {
        {"geosite", false, false, M::proxy,
         R"({"rule_set":["geosite:x"],"outbound":"s1","name":"x[geosite]"})", ""},
        {"geosite", false, true, M::proxy,
         R"({"rule_set":["geosite:x"],"outbound":"block_out","name":"x[geosite]"})",
         R"({"rule_set":["geosite:x"],"server":"dns_block_out","disable_cache":true,"name":"dns_block_out[geosite:x][dns]"})"},
        {"acl", false, true, M::proxy, R"({"rule_set":["acl:x"],"outbound":"block_out","name":"[acl:x]"})",
         R"({"rule_set":["acl:x"],"server":"dns_block_out","name":"dns_block_out[acl:x][dns]"})"},
        {"geosite", true, false, M::fakeip,
         R"({"rule_set":["geosite:x"],"outbound":"s1","name":"x[geosite]"})",
         R"({"rule_set":["geosite:x"],"server":"dns_fakeip_out","client_subnet":null,"disable_cache":false,"name":"dns_fakeip_out[geosite:x][dns-fakeip]","rewrite_ttl":1})"},
        {"acl", true, true, M::proxy, R"({"rule_set":["acl:x"],"outbound":"block_out","name":"[acl:x]"})",
         R"({"rule_set":["acl:x"],"server":"dns_block_out","client_subnet":null,"disable_cache":true,"name":"dns_block_out[acl:x][dns]","rewrite_ttl":null})"},
        {"geoip", true, false, M::proxy, R"({"rule_set":["geoip:x"],"outbound":"s1","name":"x[geoip]"})", ""},
    };
    // With a ttl of 0 the blocked rule gets a null rewrite_ttl, while the fake-IP rule still gets
    // 1.
    settings().dns.ttl = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.enableRule ? " rule" : "") + (c.block ? " block" : ""));
        settings().dns.enable_rule = c.enableRule;
        settings().dns.proxy_resolve_mode = c.mode;
        triples.clear();
        // DNS rules are read back from this member, so it is emptied to keep one case's rules out
        // of the next.
        dns.rules = Json::array();
        add(group(c.kind, "x"), c.block ? ServerManager::getBlock() : target("p1", "s1"));

        const SingboxRoute route = build();

        const Json rules = rulesAfter(route.rules, "current[zelvin]");
        // The fixture's region "zz" adds no region rules, which is why exactly one rule is
        // expected. The fatal check also protects the index below.
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_JSON_EQ(rules[0], c.route);
        const QString maker =
            c.mode == M::fakeip ? "dns_fakeip_out[zelvin][dns]" : "dns_proxy_out[zelvin][dns]";
        Json dnsRules = rulesAfter(dns.rules, maker);
        if (c.mode == M::fakeip)
            dnsRules.erase(dnsRules.size() - 1);  // the closing fake-IP rule
        // An empty expectation means no DNS rule at all, so the checks for a single rule are
        // skipped.
        if (*c.dns == 0) {
            EXPECT_TRUE(dnsRules.empty()) << dnsRules.dump();
            continue;
        }
        ASSERT_EQ(dnsRules.size(), 1u);
        EXPECT_JSON_EQ(dnsRules[0], c.dns);
    }
}

// The first acl group pulls both region rules in front of it, geosite before geoip. Having been
// placed, they are not repeated before the later geoip group or at the end.
TEST_F(RouteDiversionTest, AclGroupPlacesBothRegionRulesBeforeIt)
{
    settings().region_code = QStringLiteral("ir");
    // Only the geoip list is filled, yet the expected names include "ir[geosite]": that region
    // rule does not depend on geositeCodes.
    geoipCodes = {QStringLiteral("ir")};
    add(group("acl", "x"), target("p1", "s1"));
    add(group("geoip", "y"), target("p1", "s1"));

    const SingboxRoute route = build();

    Json names = Json::array();
    for (const Json& rule : diversionRules(route))
        names.push_back(rule["name"]);
    EXPECT_JSON_EQ(names, R"(["ir[geosite]", "ir[geoip]", "[acl:x]", "y[geoip]"])");
}

// With no acl or geoip group to pull them forward, the region rules come last, and each of the two
// switches controls its own rule.
TEST_F(RouteDiversionTest, RegionRulesAppendedAfterTheGroupsAsSet)
{
    struct Case {
        bool geosite;
        bool geoip;
        const char* expected;
    };
    const Case cases[] = {
        {true, true, R"(["d[Custom]", "ru[geosite]", "ru[geoip]"])"},
        {false, true, R"(["d[Custom]", "ru[geoip]"])"},
        {false, false, R"(["d[Custom]"])"},
    };
    settings().region_code = QStringLiteral("ru");
    geoipCodes = {QStringLiteral("ru")};
    auto d = group("custom", "d");
    d->domain = {"d.example"};
    for (const Case& c : cases) {
        settings().rule_sets.auto_append_region_geosite = c.geosite;
        settings().rule_sets.auto_append_region_geoip = c.geoip;
        triples.clear();
        add(d, target("p1", "s1"));
        dns.rules = Json::array();
        Json names = Json::array();
        // diversionRules() returns a new array, so looping over it stays valid after the temporary
        // route is destroyed.
        for (const Json& rule : diversionRules(build()))
            names.push_back(rule["name"]);
        EXPECT_JSON_EQ(names, c.expected);
    }
}

// Each case spoils one condition and leaves the rest valid, so the empty result can be traced to
// that condition.
TEST_F(RouteDiversionTest, SkippedTriples)
{
    struct Case {
        const char* what;
        // Runs after the per-case reset and changes the fixture through the captured this pointer.
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"server of a disabled profile", [this] { add(group("geosite", "x"), target("off", "s9")); }},
        {"server not among the outbounds", [this] { add(group("geosite", "x"), target("p1", "gone")); }},
        {"URL-test group not among the outbounds",
         [this] { add(group("geosite", "x"), target("urltest", "other")); }},
        {"other profile than the filter",
         [this] {
             // The target belongs to p1 and the triple is still skipped, so the filter is compared
             // with the profile of the group, not that of the target.
             groupFilter = QStringLiteral("p1");
             add(group("geosite", "x"), target("p1", "s1"));
         }},
        {"profile group of a disabled profile",
         [this] {
             // The target is valid here; the group itself belongs to the disabled profile.
             auto g = group("off", "x");
             g->domain = {"x.example"};
             add(g, target("p1", "s1"));
         }},
        {"profile groups turned off",
         [this] {
             settings().rule_sets.disable_isp_diversion_group = true;
             auto g = group("p1", "x");
             g->domain = {"x.example"};
             add(g, target("p1", "s1"));
         }},
        {"custom rules turned off in the custom profile",
         [this] {
             ServerManager::getCustomGroup()->enableDiversionRules = false;
             auto g = group("custom", "x");
             g->domain = {"x.example"};
             add(g, target("p1", "s1"));
         }},
        {"group left with nothing to match",
         [this] {
             auto g = group("custom", "x");
             // A subdomain of the program's domain is stripped from exact domains as well, and its
             // own executable from process paths. With both lists empty, no rule is written.
             g->domain = {"www.zelvin.app"};
             g->process_path_windows = {PathUtils::appExeName()};
             add(g, target("p1", "s1"));
         }},
        {"group with only unknown rule sets",
         [this] {
             auto g = group("custom", "x");
             // No remote item has this tag, the geosite code is not listed and "other" is not a
             // known kind, so nothing is left to match.
             g->rule_set = {"not-a-remote-set"};
             g->rule_set_build_in = {"geosite:unknown", "other:x"};
             add(g, target("p1", "s1"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything a case may have changed is put back before the next one. A leftover filter or
        // switch would make later cases pass for the wrong reason, since they all expect nothing.
        triples.clear();
        groupFilter.clear();
        settings().rule_sets.disable_isp_diversion_group = false;
        ServerManager::getCustomGroup()->enableDiversionRules = true;
        dns.rules = Json::array();
        c.arrange();

        const SingboxRoute route = build();

        EXPECT_TRUE(diversionRules(route).empty()) << diversionRules(route).dump();
        // A skipped group must not leave its rule set declared either.
        EXPECT_TRUE(route.rule_set.empty());
    }
}

// Once a group has used a remote rule set, later groups lose it: "second" names remote1 too but
// ends up matching its domain only.
TEST_F(RouteDiversionTest, RemoteRuleSetServesTheFirstGroupOnly)
{
    auto& items = ServerManager::getDiversionGroupConfig().rule_set_items;
    // Of the three items only remote1 gets a rule_set entry: "nourl" has nothing to download and
    // "unused" is named by no group.
    for (const char* tag : {"remote1", "nourl", "unused"}) {
        ServerDiversionGroupRuleSetItem item;
        item.tag = QString::fromLatin1(tag);
        item.type = QStringLiteral("remote");
        item.format = QStringLiteral("binary");
        if (item.tag != QLatin1String("nourl"))
            item.url = "https://rules.example/" + item.tag + ".srs";
        items.append(item);
    }
    auto first = group("custom", "first");
    first->rule_set = {"remote1", "nourl"};
    auto second = group("custom", "second");
    second->rule_set = {"remote1"};
    // Gives the second group something to match once remote1 is taken away, so that it still
    // produces a rule.
    second->domain = {"second.example"};
    add(first, target("p1", "s1"));
    add(second, target("p1", "s1"));

    const SingboxRoute route = build();

    EXPECT_JSON_EQ(diversionRules(route), R"([
      {"rules": [{"rule_set": ["remote1", "nourl"]}], "outbound": "s1", "action": null, "name": "first[Custom]",
       "type": "logical", "mode": "or"},
      {"rules": [{"domain": ["second.example"]}], "outbound": "s1", "action": null, "name": "second[Custom]",
       "type": "logical", "mode": "or"}
    ])");
    EXPECT_JSON_EQ(route.rule_set, R"([
      {"tag": "remote1", "type": "remote", "format": "binary", "url": "https://rules.example/remote1.srs",
       "download_detour": "s1", "update_interval": "24h"}
    ])");
}

// With several final groups the last one decides, and the DNS final follows it: block_out goes
// with dns_block_out.
TEST_F(RouteDiversionTest, FinalGroupWithoutTagKeepsTheCurrentOutbound)
{
    add(group("final", ""), target("currentSelected", ""));
    add(group("final", ""), ServerManager::getBlock());
    const SingboxRoute route = build();
    EXPECT_EQ(route.final, "block_out");
    EXPECT_EQ(dns.final, "dns_block_out");

    // Only the route's final outbound is read after this build, so the dns member needs no reset.
    triples.clear();
    add(group("final", ""), target("currentSelected", ""));
    EXPECT_EQ(build().final, "s1");
}

}  // namespace
