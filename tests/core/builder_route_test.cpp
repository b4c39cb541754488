/*
 * Checks the route and DNS rules that one build() yields for given settings, outbounds, selection
 * and remote configs. A test fills the fixture's state, calls build(), and compares the returned
 * SingboxRoute. The fixture's dns is compared too, because build() also writes its rules, its
 * final server and the detours of its servers there. Rule order counts as much as content, so many
 * checks go by index or compare whole lists. Tests that build more than once empty or replace dns
 * in between, so that each check sees the output of one build.
 */
#include "builder_route_fixture.h"

#include "core/config/builder_dns.h"

namespace {

using test::RouteBuildTest;

// A rule without a "name" adds an empty string, so the result has one entry per rule and positions
// still match. The sniff rules show up this way, as "" at the front of the list.
Json namesOf(const Json& rules)
{
    Json names = Json::array();
    for (const Json& rule : rules)
        names.push_back(rule.value("name", ""));
    return names;
}

// Returns a pointer into the list, so the caller must keep that Json alive and unchanged while
// using it. Names can repeat: rule mode has two rules called "current[zelvin]", and this finds the
// first, the one with the speed test host. The result is nullptr when no name matches.
const Json* ruleNamed(const Json& rules, const char* name)
{
    for (const Json& rule : rules)
        if (rule.value("name", "") == name)
            return &rule;
    return nullptr;
}

// Global mode sends traffic by inbound alone. Rule-mode settings are switched on here on purpose,
// to show that they have no effect on the output.
TEST_F(RouteBuildTest, GlobalModeHoldsOnlyTheFixedRules)
{
    SettingConfig& s = settings();
    s.proxy_all = true;
    s.private_direct = true;
    // Listening on all interfaces brings in the two ":netshare" inbounds in the expected rules.
    // The rule-mode test does not set this host and expects none of them.
    s.proxy.host = QStringLiteral("0.0.0.0");
    s.dns.enable_inbound_domain_resolve = true;  // rule mode only
    tunMode = true;
    addOutbound("s1", "a.example.com");
    select("s1");
    // This group, like the domain-resolve switch above, must leave no trace: "rule_set" stays
    // empty and no "resolve" action appears.
    triples.append({std::make_shared<DiversionRulesGroup>(), ServerManager::getDirect(), {}});
    triples.first().group->groupid = QStringLiteral("geosite");
    triples.first().group->name = QStringLiteral("cn");

    const SingboxRoute route = build();

    // Order matters here. The sniff on the tun inbound has to come before the rule for protocol
    // "dns", since sing-box knows the protocol of a connection only after sniffing it. The
    // private-address rule stands last, so the direct and proxy inbounds are already decided
    // before it is tried.
    EXPECT_JSON_EQ(route.toJson(), R"({
      "final": "s1", "find_process": true, "auto_detect_interface": true,
      "default_domain_resolver": {"server": "dns_outbound_out", "rewrite_ttl": 43200, "strategy": "ipv4_only"},
      "rules": [
        {"inbound": ["tun_in"], "action": "sniff"},
        {"protocol": "dns", "action": "hijack-dns"},
        {"rules": [{"ip_cidr": ["10.20.0.2/32"]}, {"port": [853]}], "type": "logical", "mode": "and",
         "action": "hijack-dns"},
        {"inbound": ["mixed_in_rule"], "action": "sniff"},
        {"inbound": ["mixed_in_direct"], "action": "sniff"},
        {"inbound": ["mixed_in_proxy"], "action": "sniff"},
        {"inbound": ["mixed_in_rule:netshare"], "action": "sniff"},
        {"inbound": ["mixed_in_proxy:netshare"], "action": "sniff"},
        {"inbound": ["mixed_in_direct"], "outbound": "direct_out", "name": "direct[all]"},
        {"inbound": ["mixed_in_proxy"], "outbound": "s1", "name": "proxy[all]"},
        {"inbound": ["mixed_in_proxy:netshare"], "outbound": "s1", "name": "proxy:netshare[all]"},
        {"ip_is_private": true, "outbound": "direct_out", "name": "ip_is_private"}
      ],
      "rule_set": []
    })");
    // With "invert" the first rule rejects the query types that are not in its list. Fake
    // addresses get a TTL of 1 while real answers get 43200, so clients do not hold on to a fake
    // address.
    EXPECT_JSON_EQ(dns.rules, R"([
      {"query_type": [0, "A", "AAAA", "NS", "CNAME", "SOA", "PTR", "MX", "TXT", "SRV", "NAPTR", "CAA", "SVCB",
                      "HTTPS", "ANY"],
       "invert": true, "action": "reject", "method": "default", "name": "reject[dns]"},
      {"action": "route-options", "rewrite_ttl": 43200, "strategy": "ipv4_only", "name": "route-options[dns]"},
      {"query_type": ["A", "AAAA"], "action": "route", "server": "dns_fakeip_out", "rewrite_ttl": 1,
       "disable_cache": true, "name": "dns_fakeip_out[dns-fakeip]"}
    ])");
}

// Runs rule mode with the optional parts switched on: static addresses, inbound domain resolving
// and a bound ISP. Route rules and DNS rules are both checked in full, in their order.
TEST_F(RouteBuildTest, RuleModeFixedRulesInOrder)
{
    SettingConfig& s = settings();
    s.dns.enable_static_ip = true;
    s.dns.static_ips = {{QStringLiteral("my.host"), {QStringLiteral("1.2.3.4")}}};
    s.dns.enable_static_ip_for_resolver = true;
    s.dns.enable_inbound_domain_resolve = true;
    RemoteISPConfig isp;
    isp.pid = QStringLiteral("isp1");
    isp.proxy_domains = {QStringLiteral("isp.example")};
    RemoteISPConfigManager::setConfigForTest(isp);
    // These four outbounds lead to a single entry, "a.example.com", in the DNS rule for server
    // names. The name in s1 is lower-cased and then equals that of s3, s2 is an address and needs
    // no lookup, and the urltest entry is passed over although it has a "server".
    addOutbound("s1", "A.Example.com");
    addOutbound("s2", "1.2.3.4");
    addOutbound("s3", "a.example.com");
    outbounds.push_back(Json{{"type", "urltest"}, {"tag", "urltest_out-g"}, {"server", "group.example"}});
    select("s1");

    const SingboxRoute route = build();

    // The report host must come before the wider suffix of the same domain at the end. Rules are
    // tried from top to bottom, so with the order swapped the suffix would match first and send
    // reports through s1.
    EXPECT_JSON_EQ(route.rules, R"([
      {"inbound": ["mixed_in_rule"], "action": "sniff"},
      {"inbound": ["mixed_in_direct"], "action": "sniff"},
      {"inbound": ["mixed_in_proxy"], "action": "sniff"},
      {"inbound": ["mixed_in_rule"], "action": "resolve", "strategy": "ipv4_only"},
      {"inbound": ["mixed_in_direct"], "outbound": "direct_out", "name": "direct[all]"},
      {"inbound": ["mixed_in_proxy"], "outbound": "s1", "name": "proxy[all]"},
      {"domain_suffix": ["report.zelvin.app"], "outbound": "direct_out", "name": "direct[zelvin]"},
      {"domain_suffix": ["speed.cloudflare.com"], "outbound": "s1", "name": "current[zelvin]"},
      {"domain_suffix": ["isp.example"], "outbound": "s1", "name": "current[isp]"},
      {"domain_suffix": ["zelvin.app"], "outbound": "s1", "name": "current[zelvin]"}
    ])");

    // The hosts rule lists the user's static names first and then the names of the resolvers.
    // Those are taken from the builder's own table, so a change to that table needs no change
    // here.
    Json hosts = Json::array({"my.host"});
    for (const auto& entry : SingboxConfigBuilder::getStaticIPForDNSResolver())
        hosts.push_back(JsonUtils::toStd(entry.first));
    Json expected = Json::parse(R"([
      {"domain_suffix": ["report.zelvin.app"], "server": "dns_direct_out", "client_subnet": null,
       "name": "dns_direct_out[zelvin][dns]", "rewrite_ttl": 43200},
      {"domain_suffix": ["speed.cloudflare.com"], "server": "dns_fakeip_out",
       "name": "dns_fakeip_out[zelvin][dns]", "rewrite_ttl": 1},
      {"domain_suffix": ["isp.example"], "server": "dns_fakeip_out", "name": "dns_fakeip_out[isp][dns]",
       "rewrite_ttl": 1},
      {"domain_suffix": ["zelvin.app"], "server": "dns_fakeip_out", "name": "dns_fakeip_out[zelvin][dns]",
       "rewrite_ttl": 1},
      {"domain": ["a.example.com"], "server": "dns_outbound_out", "name": "dns_outbound_out[zelvin][dns]",
       "rewrite_ttl": 43200},
      {"domain": [], "server": "dns_hosts_out", "name": "hosts[zelvin][dns]", "rewrite_ttl": 43200},
      {"query_type": ["A", "AAAA"], "action": "route", "server": "dns_fakeip_out", "rewrite_ttl": 1,
       "disable_cache": true, "name": "dns_fakeip_out[dns-fakeip]"}
    ])");
    // Index 5 is the hosts rule, left with an empty "domain" above. A rule added before it in the
    // expected list moves this index.
    expected[5]["domain"] = hosts;
    // Nine rules are the reject and route-options rules plus the seven expected above.
    ASSERT_EQ(dns.rules.size(), 9u);
    EXPECT_JSON_EQ(namesOf(dns.rules), R"(["reject[dns]", "route-options[dns]", "dns_direct_out[zelvin][dns]",
      "dns_fakeip_out[zelvin][dns]", "dns_fakeip_out[isp][dns]", "dns_fakeip_out[zelvin][dns]",
      "dns_outbound_out[zelvin][dns]", "hosts[zelvin][dns]", "dns_fakeip_out[dns-fakeip]"])");
    // Comparing dumps also pins the order of the keys inside each rule, because Json keeps them as
    // they were inserted.
    EXPECT_EQ(test::RouteBuildTest::rulesAfter(dns.rules, "route-options[dns]").dump(2), expected.dump(2));
}

TEST_F(RouteBuildTest, TunPeerForDnsOverTls)
{
    struct Case {
        const char* v4;
        const char* v6;
        IPStrategy strategy;
        const char* expected;  // the "ip_cidr" list, or "" for no rule
    };
    const Case cases[] = {
        {"172.19.0.1/30", "", IPStrategy::ipv4Only, R"(["172.19.0.2/32"])"},
        {"10.0.0.5", "fdfe:dcba:9876::1", IPStrategy::ipv4Only, R"(["10.0.0.5/32"])"},
        {"10.0.0.1", "fdfe:dcba:9876::1/126", IPStrategy::preferIPv4,
         R"(["10.0.0.2/32", "fdfe:dcba:9876::2/128"])"},
        {"not an address", "fd00::11", IPStrategy::preferIPv6, R"(["fd00::11/128"])"},
        {"", "", IPStrategy::preferIPv4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v4);
        settings().tun.ipv4_address = QString::fromLatin1(c.v4);
        settings().tun.ipv6_address = QString::fromLatin1(c.v6);
        settings().ip_strategy = c.strategy;
        tunMode = true;
        dns.rules = Json::array();
        const SingboxRoute route = build();
        // Index 2 follows the tun sniff and the rule for protocol "dns".
        const Json& third = route.rules[2];
        // With no usable address the rule is left out altogether, and the next one, an inbound
        // sniff without a "type" key, moves up to this index.
        if (*c.expected == 0) {
            EXPECT_FALSE(third.contains("type")) << third.dump();
            continue;
        }
        EXPECT_JSON_EQ(third["rules"][0]["ip_cidr"], c.expected);
        EXPECT_EQ(third["rules"][1].dump(), R"({"port":[853]})");
    }
}

// With hijacking off, DNS traffic from the tun gets the direct outbound instead of the hijack
// action, at the same index. Novice mode hijacks regardless of that setting, as the second build
// shows.
TEST_F(RouteBuildTest, TunDnsGoesDirectWithoutHijack)
{
    settings().tun.hijack_dns = false;
    tunMode = true;
    EXPECT_EQ(build().rules[1].dump(), R"({"protocol":"dns","outbound":"direct_out"})");
    settings().novice = true;
    dns.rules = Json::array();
    EXPECT_EQ(build().rules[1].dump(), R"({"protocol":"dns","action":"hijack-dns"})");
}

// The final outbound decides the DNS final and where the proxied DNS servers leave.
TEST_F(RouteBuildTest, FinalOutboundSetsDnsFinalAndDetours)
{
    struct Case {
        const char* selectedTag;  // "" for nothing selected
        const char* selectedType;
        bool withServer;
        const char* final;
        const char* dnsFinal;
        const char* detour;
    };
    // With nothing selected, the result depends on whether there is a server: urltest_out with
    // one, direct_out without. A selected urltest_out stays final even without servers, but its
    // DNS final is then the direct server. The proxied server never gets direct_out as its detour;
    // it keeps urltest_out when the final outbound is direct.
    const Case cases[] = {
        {"s1", "vless", true, "s1", "dns_proxy_out", "s1"},
        {"direct_out", "direct", true, "direct_out", "dns_direct_out", "urltest_out"},
        {"block_out", "block", true, "block_out", "dns_block_out", "block_out"},
        {"urltest_out", "urltest", false, "urltest_out", "dns_direct_out", "urltest_out"},
        {"", "", false, "direct_out", "dns_direct_out", "urltest_out"},
        {"", "", true, "urltest_out", "dns_proxy_out", "urltest_out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selectedTag) + (c.withServer ? " with server" : " without server"));
        outbounds = Json::array();
        if (c.withServer)
            addOutbound("s1", "1.1.1.1");
        selected.reset();
        if (*c.selectedTag)
            select(c.selectedTag, c.selectedType);
        // build() writes the final server into dns, so each case starts from fresh options.
        dns = SingboxDNSOptions();
        auto proxied = std::make_shared<SingboxDNSServerUDPOptions>();
        proxied->tag = QStringLiteral("detour:8.8.8.8");
        proxied->server = QStringLiteral("8.8.8.8");
        proxied->detour = QStringLiteral("urltest_out");
        auto plain = std::make_shared<SingboxDNSServerTLSOptions>();
        plain->tag = QStringLiteral("tls://1.1.1.1");
        // The list shares these objects with the test, so a detour changed by build() can be read
        // from proxied afterwards. The plain server has no detour and must not be given one.
        dns.servers = {proxied, plain};

        const SingboxRoute route = build();

        EXPECT_EQ(route.final, c.final);
        EXPECT_EQ(dns.final, c.dnsFinal);
        EXPECT_EQ(proxied->detour, c.detour);
        EXPECT_TRUE(plain->detour.isEmpty());
    }
}

// The name of a DNS rule starts with the tag of its server, so finding it by name also shows which
// server was chosen.
TEST_F(RouteBuildTest, CurrentDnsServerFollowsTheCurrentOutbound)
{
    settings().dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::proxy;
    addOutbound("s1", "1.1.1.1");
    select("s1");
    build();
    ASSERT_NE(ruleNamed(dns.rules, "dns_proxy_out[zelvin][dns]"), nullptr);

    dns.rules = Json::array();
    select("direct_out", "direct");
    build();
    const Json* maker = ruleNamed(dns.rules, "dns_direct_out[zelvin][dns]");
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ((*maker)["server"], "dns_direct_out");
}

// A TTL of 0 means no rewriting. The rules then keep the key "rewrite_ttl" with the value null,
// while the default resolver drops the key. The client subnet goes only to the rule for the direct
// server. No fake address rule closes the list in this resolve mode.
TEST_F(RouteBuildTest, WithoutTtlNullsAreWrittenAndNothingIsForced)
{
    settings().dns.ttl = 0;
    settings().dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::direct;
    settings().dns.client_subnet = QStringLiteral("1.2.3.0/24");
    addOutbound("s1", "1.1.1.1");
    select("s1");

    const SingboxRoute route = build();

    EXPECT_EQ(route.default_domain_resolver->toJson().dump(),
              R"({"server":"dns_outbound_out","strategy":"ipv4_only"})");
    EXPECT_JSON_EQ(rulesAfter(dns.rules, "reject[dns]"), R"([
      {"action": "route-options", "rewrite_ttl": null, "strategy": "ipv4_only", "name": "route-options[dns]"},
      {"domain_suffix": ["report.zelvin.app"], "server": "dns_direct_out", "client_subnet": "1.2.3.0/24",
       "name": "dns_direct_out[zelvin][dns]", "rewrite_ttl": null},
      {"domain_suffix": ["speed.cloudflare.com"], "server": "dns_proxy_out", "name": "dns_proxy_out[zelvin][dns]",
       "rewrite_ttl": null},
      {"domain_suffix": ["zelvin.app"], "server": "dns_proxy_out", "name": "dns_proxy_out[zelvin][dns]",
       "rewrite_ttl": null}
    ])");
}

// Novice mode sets aside the static addresses and the region's subnet even though both are given
// here, and the default resolver becomes the direct server.
TEST_F(RouteBuildTest, NoviceModeResolvesDirectWithoutTtlOrSubnet)
{
    settings().novice = true;
    settings().dns.enable_static_ip = true;
    settings().dns.static_ips = {{QStringLiteral("my.host"), {QStringLiteral("1.2.3.4")}}};
    regionSubnet = QStringLiteral("5.6.0.0/16");
    const SingboxRoute route = build();
    EXPECT_EQ(route.default_domain_resolver->toJson().dump(),
              R"({"server":"dns_direct_out","strategy":"ipv4_only"})");
    const Json* direct = ruleNamed(dns.rules, "dns_direct_out[zelvin][dns]");
    ASSERT_NE(direct, nullptr);
    // The key itself must be present: reading a missing key with [] from a const Json is
    // undefined.
    EXPECT_TRUE((*direct)["client_subnet"].is_null());
    EXPECT_EQ(ruleNamed(dns.rules, "hosts[zelvin][dns]"), nullptr);
}

TEST_F(RouteBuildTest, ErrorReportHostIsForwardedByRegion)
{
    struct Case {
        QStringList forwards;
        const char* region;
        bool regionKnown;
        bool forwarded;
    };
    // An empty list forwards nothing, and "*" forwards even for an unknown region. Region codes
    // are compared without regard to case, so "DE" matches "de".
    const Case cases[] = {
        {{}, "de", true, false},
        {{"*"}, "zz", false, true},
        {{"de"}, "DE", true, true},
        {{"de"}, "de", false, false},  // a region without geoip data counts as no region
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        RemoteConfig remote;
        remote.forwards = c.forwards;
        RemoteConfigManager::setConfigForTest(remote);
        settings().region_code = QString::fromLatin1(c.region);
        geoipCodes = c.regionKnown ? QSet<QString>{QStringLiteral("de")} : QSet<QString>{};
        dns.rules = Json::array();
        const SingboxRoute route = build();
        // The report host is either in a direct rule of its own or joins the speed test host in
        // the first "current" rule, never both.
        EXPECT_EQ(ruleNamed(route.rules, "direct[zelvin]") != nullptr, !c.forwarded);
        const Json* current = ruleNamed(route.rules, "current[zelvin]");
        ASSERT_NE(current, nullptr);
        EXPECT_EQ((*current)["domain_suffix"].dump(), c.forwarded
                                                          ? R"(["speed.cloudflare.com","report.zelvin.app"])"
                                                          : R"(["speed.cloudflare.com"])");
    }
}

// Three inputs are unusable, and each costs one rule: the speed test address, the ISP without a
// pid, and the cleared report setting. The build still succeeds with the remaining rules.
TEST_F(RouteBuildTest, MalformedSpeedTestAndUnboundIspLeaveTheirRulesOut)
{
    settings().speed_test = QStringLiteral("not a url");
    RemoteISPConfig isp;
    isp.proxy_domains = {QStringLiteral("isp.example")};  // no ISP bound
    RemoteISPConfigManager::setConfigForTest(isp);
    RemoteConfig remote;
    remote.sentry.clear();
    RemoteConfigManager::setConfigForTest(remote);

    const SingboxRoute route = build();

    // The three empty names are the sniff rules of the inbounds.
    EXPECT_JSON_EQ(namesOf(route.rules), R"(["", "", "", "direct[all]", "proxy[all]", "current[zelvin]"])");
    EXPECT_EQ(route.rules.back()["domain_suffix"].dump(), R"(["zelvin.app"])");
}

}  // namespace
