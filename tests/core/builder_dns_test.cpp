/*
 * Tests the DNS section that SingboxConfigBuilder::dns makes from the settings and the servers of
 * the diversion groups. The settings are shared by the whole process, so the fixture resets them
 * around each test and fills in a small known set. A test changes the settings first, then builds,
 * then looks up servers in the resulting JSON by tag. The schema test holds the section against
 * the core's own rules, and the resolver's address table is tested without the fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/builder_dns.h"
#include "foundation/network_utils.h"
#include "stores/setting_manager.h"
#include "support/core_schema.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

QStringList list(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* t : texts)
        out.append(QString::fromUtf8(t));
    return out;
}

// The other fields of the rule keep their defaults. An empty list makes a group that brings no
// server of its own.
DiversionGroupRule ruleWithDns(const QStringList& servers)
{
    DiversionGroupRule rule;
    rule.dnsServers = servers;
    return rule;
}

// A test that changes the settings needs no cleanup of its own, since both ends of the fixture
// reset them.
class BuilderDnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingManager::resetForTest();
        SettingConfig& s = settings();
        s.region_code = QStringLiteral("US");
        s.ip_strategy = IPStrategy::preferIPv4;
        s.dns.outbound_addresses = list({"udp://8.8.8.8", "https://1.1.1.1/dns-query"});
        s.dns.direct_addresses = list({"udp://8.8.8.8", "udp://223.5.5.5"});
        s.dns.proxy_addresses = list({"https://1.1.1.1/dns-query", "local"});
        s.dns.resolver_addresses = list({"udp://223.5.5.5"});
        s.dns.enable_static_ip_for_resolver = false;
    }
    void TearDown() override { SettingManager::resetForTest(); }

    // Hands out a reference to the live settings, so what a test assigns here is what the next
    // build reads.
    static SettingConfig& settings() { return SettingManager::getConfig(); }

    // The section as the core reads it; fails the test on an error.
    static Json build(const std::optional<QList<DiversionGroupRule>>& groups = std::nullopt)
    {
        // Without an argument the builder gets no group list at all, which is not the same value
        // as an empty list.
        const ReturnResult<SingboxDNSOptions> result = SingboxConfigBuilder::dns(groups);
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
        // After an error the test goes on with an empty object.
        EXPECT_FALSE(result.error.has_value()) << (result.error ? result.error->message.toStdString() : "");
        return result.data ? result.data->toJson() : Json::object();
    }

    // Gives the tags in the order of the section, so a test can check the order as well as the
    // presence of servers.
    static std::vector<std::string> tags(const Json& section)
    {
        std::vector<std::string> out;
        for (const Json& server : section["servers"])
            out.push_back(server["tag"].get<std::string>());
        return out;
    }

    static Json server(const Json& section, const std::string& tag)
    {
        for (const Json& s : section["servers"])
            if (s["tag"] == tag)
                return s;
        // A missing server comes back as JSON null, so a test can check for absence with is_null
        // or by comparing with null.
        return nullptr;
    }
};

TEST_F(BuilderDnsTest, OneRecordPerTextThenProxiedCopiesThenTheFixedServers)
{
    const QList<DiversionGroupRule> groups = {ruleWithDns(list({"tls://9.9.9.9", "udp://1.2.3.4"})),
                                              ruleWithDns({}), ruleWithDns(list({"udp://8.8.8.8"}))};
    const Json section = build(groups);

    EXPECT_THAT(
        tags(section),
        ElementsAre("udp://8.8.8.8", "https://1.1.1.1/dns-query", "udp://223.5.5.5", "local", "tls://9.9.9.9",
                    "detour:https://1.1.1.1/dns-query", "detour:local", "dns_block_out", "dns_outbound_out",
                    "dns_direct_out", "dns_proxy_out", "dns_resolver_out", "dns_fakeip_out"));
    EXPECT_EQ(server(section, "dns_outbound_out")["servers"], Json::parse(R"(["udp://8.8.8.8",
              "https://1.1.1.1/dns-query"])"));
    EXPECT_EQ(server(section, "dns_direct_out")["servers"],
              Json::parse(R"(["udp://8.8.8.8", "udp://223.5.5.5"])"));
    // The fixture sets no resolve mode, so this rests on the one the reset leaves: the proxy
    // members are the copies, not the plain servers.
    EXPECT_EQ(server(section, "dns_proxy_out")["servers"],
              Json::parse(R"(["detour:https://1.1.1.1/dns-query", "detour:local"])"));
    EXPECT_EQ(server(section, "dns_resolver_out")["servers"], Json::parse(R"(["udp://223.5.5.5"])"));

    // The fixture sets no TTL either, so 43200 comes from the reset settings; the strategy follows
    // the preferIPv4 set in SetUp.
    const Json resolver = Json::parse(R"({"server": "dns_resolver_out", "rewrite_ttl": 43200,
                                          "strategy": "prefer_ipv4"})");
    EXPECT_EQ(server(section, "udp://8.8.8.8")["domain_resolver"], resolver);
    const Json copy = server(section, "detour:https://1.1.1.1/dns-query");
    // The detour is what sets the copy apart: its queries go out through urltest_out, while the
    // plain server of the same address has no such field.
    EXPECT_EQ(copy["detour"], "urltest_out");
    EXPECT_EQ(copy["path"], "/dns-query");
    EXPECT_EQ(copy["domain_resolver"], resolver);
    EXPECT_FALSE(server(section, "https://1.1.1.1/dns-query").contains("detour"));
    EXPECT_EQ(server(section, "dns_block_out"), Json::parse(R"({"tag": "dns_block_out", "type": "predefined",
                                                                 "rcode": "NOERROR"})"));
    EXPECT_EQ(server(section, "dns_fakeip_out"), Json::parse(R"({"tag": "dns_fakeip_out", "type": "fakeip",
              "inet4_range": "198.20.0.0/15", "inet6_range": "fc00::/18"})"));

    EXPECT_EQ(section["final"], "dns_proxy_out");
    // The builder writes the rules as an empty array here even though groups were given.
    EXPECT_EQ(section["rules"], Json::array());
    EXPECT_EQ(section["strategy"], "prefer_ipv4");
    // The core keeps a cache per DNS server on its own; the option saying so is deprecated.
    EXPECT_FALSE(section.contains("independent_cache"));
    EXPECT_EQ(section["cache_capacity"], 1024);
}

TEST_F(BuilderDnsTest, ResolveModeDecidesProxyMembersAndTheFakeipServer)
{
    struct Case {
        SettingConfigItemDNSProxyResolveMode mode;
        IPStrategy strategy;
        const char* proxyMembers;
        const char* fakeip;  // nullptr: no fake-IP server
    };
    // Direct mode alone uses the plain servers; proxy and fakeip both use the copies. Only fakeip
    // adds the fake-IP server, and there ipv4Only drops the IPv6 range while ipv6Only still keeps
    // the IPv4 one.
    const Case cases[] = {
        {SettingConfigItemDNSProxyResolveMode::direct, IPStrategy::preferIPv4,
         R"(["https://1.1.1.1/dns-query", "local"])", nullptr},
        {SettingConfigItemDNSProxyResolveMode::proxy, IPStrategy::preferIPv6,
         R"(["detour:https://1.1.1.1/dns-query", "detour:local"])", nullptr},
        {SettingConfigItemDNSProxyResolveMode::fakeip, IPStrategy::ipv4Only,
         R"(["detour:https://1.1.1.1/dns-query", "detour:local"])",
         R"({"tag": "dns_fakeip_out", "type": "fakeip", "inet4_range": "198.20.0.0/15"})"},
        {SettingConfigItemDNSProxyResolveMode::fakeip, IPStrategy::ipv6Only,
         R"(["detour:https://1.1.1.1/dns-query", "detour:local"])",
         R"({"tag": "dns_fakeip_out", "type": "fakeip", "inet4_range": "198.20.0.0/15", "inet6_range": "fc00::/18"})"},
    };
    // The settings carry over from case to case, which does no harm because each pass sets both
    // values that its result depends on.
    for (const Case& c : cases) {
        SCOPED_TRACE(toJsonText(c.mode).toStdString() + " " + toJsonText(c.strategy).toStdString());
        settings().dns.proxy_resolve_mode = c.mode;
        settings().ip_strategy = c.strategy;
        const Json section = build();
        EXPECT_EQ(server(section, "dns_proxy_out")["servers"], Json::parse(c.proxyMembers));
        // The proxied copies are written in every mode.
        EXPECT_FALSE(server(section, "detour:local").is_null());
        // A null pointer in the table turns into JSON null, the value server gives for a tag that
        // is not there.
        EXPECT_EQ(server(section, "dns_fakeip_out"), c.fakeip ? Json::parse(c.fakeip) : Json(nullptr));
        EXPECT_EQ(section["strategy"], toJsonText(c.strategy).toStdString());
    }
}

TEST_F(BuilderDnsTest, RewriteTtlOnlyOutsideNoviceModeAndFromOneSecond)
{
    struct Case {
        bool novice;
        qint64 ttl;
        const char* resolver;
    };
    // One second is the smallest TTL that is written. With 0, or in novice mode whatever the TTL,
    // the field is left out entirely and not written as 0.
    const Case cases[] = {
        {false, 600, R"({"server": "dns_resolver_out", "rewrite_ttl": 600, "strategy": "prefer_ipv4"})"},
        {false, 1, R"({"server": "dns_resolver_out", "rewrite_ttl": 1, "strategy": "prefer_ipv4"})"},
        {false, 0, R"({"server": "dns_resolver_out", "strategy": "prefer_ipv4"})"},
        {true, 600, R"({"server": "dns_resolver_out", "strategy": "prefer_ipv4"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.novice) + " " + std::to_string(c.ttl));
        settings().novice = c.novice;
        settings().dns.ttl = c.ttl;
        const Json section = build();
        // A plain server and its proxied copy must carry the same resolver settings.
        EXPECT_EQ(server(section, "local")["domain_resolver"], Json::parse(c.resolver));
        EXPECT_EQ(server(section, "detour:local")["domain_resolver"], Json::parse(c.resolver));
    }
}

TEST_F(BuilderDnsTest, StaticAddressesAreCleanedOnACopyAndTheResolverTableWins)
{
    // Each entry tests one rule of the cleaning. The first loses "nas.other" and keeps its two
    // addresses. The second has no address left, so its host goes too. The third is dropped
    // although its address is valid. The last is also in the resolver table, whose addresses
    // replace 10.0.0.53.
    const SettingConfigItemDNS::StaticIps own = {
        {QStringLiteral("nas.home.example"), list({"192.168.1.2", "nas.other", "fd00::2"})},
        {QStringLiteral("only-a-name.example"), list({"not-an-address"})},
        {QStringLiteral("api.Zelvin.APP"), list({"10.0.0.1"})},
        {QStringLiteral("dns.google"), list({"10.0.0.53"})},
    };
    settings().dns.static_ips = own;
    settings().dns.enable_static_ip = true;
    settings().dns.enable_static_ip_for_resolver = true;

    const Json hosts = server(build(), "dns_hosts_out");
    ASSERT_TRUE(hosts.is_object());
    EXPECT_EQ(hosts["type"], "hosts");
    // This refers into the local copy that server returned, so that copy has to stay alive as long
    // as it is used.
    const Json& predefined = hosts["predefined"];
    // The names are collected in the order of the JSON object, which keeps insertion order here:
    // "nas.home.example" comes before "dns.google", which sorting by name would turn round.
    std::vector<std::string> hostNames;
    for (auto it = predefined.begin(); it != predefined.end(); ++it)
        hostNames.push_back(it.key());
    // Thirteen hosts of the resolver table and "nas.home.example" make 14; "dns.google" is in both
    // tables and counts once.
    ASSERT_EQ(hostNames.size(), 14u);
    EXPECT_EQ(hostNames[0], "nas.home.example");
    EXPECT_EQ(hostNames[1], "dns.google");
    EXPECT_EQ(predefined["nas.home.example"], Json::parse(R"(["192.168.1.2", "fd00::2"])"));
    EXPECT_EQ(predefined["dns.google"],
              Json::parse(R"(["8.8.8.8", "8.8.4.4", "2001:4860:4860::8888", "2001:4860:4860::8844"])"));
    EXPECT_FALSE(predefined.contains("only-a-name.example"));
    EXPECT_FALSE(predefined.contains("api.Zelvin.APP"));

    // Building the configuration leaves the user's table as it was.
    EXPECT_EQ(settings().dns.static_ips, own);
}

TEST_F(BuilderDnsTest, StaticAddressTableSources)
{
    struct Case {
        bool novice;
        bool ownOn;
        bool resolverTableOn;
        int expectedHosts;  // -1: no hosts server
    };
    // The count tells which table was used: 1 is the user's single host, 13 the resolver table
    // alone. When neither applies there is no hosts server at all, not one with an empty table.
    const Case cases[] = {
        {false, true, false, 1},  {true, true, false, -1},  // novice mode ignores the user's table
        {true, true, true, 13},                             // but not the resolver table
        {false, false, true, 13}, {false, false, false, -1},
    };
    // The host is not in the resolver table, and a single entry keeps the two sources apart by
    // number.
    settings().dns.static_ips = {{QStringLiteral("nas.home.example"), list({"192.168.1.2"})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.novice) + std::to_string(c.ownOn) + std::to_string(c.resolverTableOn));
        settings().novice = c.novice;
        settings().dns.enable_static_ip = c.ownOn;
        settings().dns.enable_static_ip_for_resolver = c.resolverTableOn;
        const Json hosts = server(build(), "dns_hosts_out");
        if (c.expectedHosts < 0)
            EXPECT_TRUE(hosts.is_null());
        else
            EXPECT_EQ(hosts["predefined"].size(), static_cast<size_t>(c.expectedHosts));
    }
}

TEST_F(BuilderDnsTest, TheFirstTextThatIsNoServerStopsTheBuild)
{
    // The change is applied to fresh settings before the build, and the groups are passed to the
    // builder directly, so a case can put its bad text in either place.
    struct Case {
        const char* what;
        std::function<void(SettingConfig&)> change;
        QList<DiversionGroupRule> groups;
        const char* error;
    };
    // The bad texts fail in different ways: a scheme that is not a DNS one, a scheme with no host
    // behind it, and a text without the colon. The last case has two of them, and the one reported
    // shows that the settings' lists are read before the groups.
    const Case cases[] = {
        {"direct list",
         [](SettingConfig& s) { s.dns.direct_addresses.append(QStringLiteral("ftp://1.2.3.4")); },
         {},
         "invalid dns server: ftp://1.2.3.4"},
        {"proxy list",
         [](SettingConfig& s) { s.dns.proxy_addresses.prepend(QStringLiteral("https://")); },
         {},
         "invalid dns server: https://"},
        {"diversion group",
         [](SettingConfig&) {},
         {ruleWithDns(list({"quic//x y"}))},
         "invalid dns server: quic//x y"},
        {"outbound list before a group",
         [](SettingConfig& s) { s.dns.outbound_addresses.append(QStringLiteral("smtp://9.9.9.9")); },
         {ruleWithDns(list({"ws://1.1.1.1"}))},
         "invalid dns server: smtp://9.9.9.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the bad text of an earlier case would still be in the settings and could be
        // reported in place of the present one.
        SetUp();
        c.change(settings());
        // The builder is called directly because the fixture's build counts an error as a test
        // failure.
        const ReturnResult<SingboxDNSOptions> result = SingboxConfigBuilder::dns(c.groups);
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->message.toStdString(), c.error);
        // An error comes without data, so a caller cannot go on with half a section.
        EXPECT_FALSE(result.data.has_value());
    }
}

TEST_F(BuilderDnsTest, EmptyListsBuildFromTheDefaultsWithoutFillingTheSettings)
{
    settings().dns.outbound_addresses.clear();
    settings().dns.direct_addresses.clear();
    settings().dns.proxy_addresses.clear();
    settings().dns.resolver_addresses.clear();

    // The defaults have to show in the section only. The builder reads the same settings object
    // the test looks at, so defaults written back into it would show in the checks that follow.
    const Json section = build();
    EXPECT_FALSE(server(section, "dns_outbound_out")["servers"].empty());
    EXPECT_FALSE(server(section, "dns_proxy_out")["servers"].empty());
    EXPECT_TRUE(settings().dns.outbound_addresses.isEmpty());
    EXPECT_TRUE(settings().dns.direct_addresses.isEmpty());
    EXPECT_TRUE(settings().dns.proxy_addresses.isEmpty());
    EXPECT_TRUE(settings().dns.resolver_addresses.isEmpty());
}

// The section inside a minimal document passes the core's schema, for the defaults of two regions and
// for a section with every kind of server; a wrong field in it is reported at its place.
TEST_F(BuilderDnsTest, SectionPassesTheCoreSchema)
{
    // The schema describes a whole configuration, so the section is wrapped in a document with a
    // single outbound. This also gives the reported places their "/dns" prefix.
    const auto documentWith = [](const Json& dns) {
        Json doc = Json::object();
        doc["dns"] = dns;
        doc["outbounds"] = Json::parse(R"([{"type": "direct", "tag": "direct_out"}])");
        return doc;
    };
    for (const char* region : {"US", "CN"}) {
        SCOPED_TRACE(region);
        SetUp();
        settings().region_code = QString::fromLatin1(region);
        // Replaces the lists from SetUp, so the section is built from the defaults for the region
        // and not from the fixture's servers.
        settings().dns = SettingConfigItemDNS();
        EXPECT_THAT(test::validateCoreConfig(documentWith(build())), IsEmpty());
    }

    // What follows builds on the last pass of the loop: region CN with default DNS settings. The
    // server positions used further down depend on that.
    settings().dns.enable_static_ip = true;
    settings().dns.static_ips = {{QStringLiteral("nas.home.example"), list({"192.168.1.2"})}};
    // Adds the kinds of server the defaults may not have: HTTP/3, QUIC, TCP to an IPv6 address in
    // brackets with a port, TLS by name, and DHCP.
    settings().dns.proxy_addresses = list({"h3://dns.example/q", "quic://9.9.9.9", "tcp://[2620:fe::fe]:53",
                                           "tls://dns.example", "dhcp://auto"});
    Json dns = build(QList<DiversionGroupRule>{ruleWithDns(list({"udp://223.6.6.6"}))});
    EXPECT_THAT(test::validateCoreConfig(documentWith(dns)), IsEmpty());

    // servers[0] is "local" (no port of its own), servers[2] is "udp://8.8.8.8".
    ASSERT_EQ(dns["servers"][2]["tag"], "udp://8.8.8.8");
    // The two edits break different kinds of rule: a value outside the allowed set here, and a
    // text where a number belongs in the next line.
    dns["servers"][0]["domain_resolver"]["strategy"] = "fastest";
    dns["servers"][2]["server_port"] = "53";
    // The match is exact, so the schema must report these two places, in this order, and nothing
    // else.
    EXPECT_THAT(
        test::validateCoreConfig(documentWith(dns)),
        ElementsAre("/dns/servers/0/domain_resolver/strategy: 'fastest' is not one of ['', 'prefer_ipv4', "
                    "'prefer_ipv6', 'ipv4_only', 'ipv6_only']",
                    "/dns/servers/2/server_port: '53' is not of type 'integer'"));
}

TEST(BuilderDnsResolverTable, ThirteenHostsWithAddressesOnlyAndAFreshTableEachCall)
{
    SettingConfigItemDNS::StaticIps table = SingboxConfigBuilder::getStaticIPForDNSResolver();
    // The 13 and 14 hosts expected in the static address tests rest on this size.
    ASSERT_EQ(table.size(), 13);
    // The table is a list of pairs, which does not itself rule out a host given twice; the set
    // does, since its size must equal the table's.
    QSet<QString> hosts;
    for (const auto& [host, addresses] : table) {
        hosts.insert(host);
        EXPECT_TRUE(NetworkUtils::isDomain(host)) << host.toStdString();
        EXPECT_GE(addresses.size(), 2) << host.toStdString();
        // Names are not allowed as addresses here, because the table has to give an answer without
        // another lookup.
        for (const QString& a : addresses)
            EXPECT_TRUE(NetworkUtils::isIpv4(a) || NetworkUtils::isIpv6(a)) << a.toStdString();
    }
    EXPECT_EQ(hosts.size(), 13);
    // Entries 1 and 2 share their addresses, as do 6 and 7. The positions are fixed, so a host
    // added before them moves these checks.
    EXPECT_EQ(table[2].second, table[1].second);
    EXPECT_EQ(table[7].second, table[6].second);

    // The test empties the first entry of its own table and asks again. Four addresses in the new
    // one show that the function does not hand out shared data.
    table[0].second.clear();
    EXPECT_EQ(SingboxConfigBuilder::getStaticIPForDNSResolver()[0].second.size(), 4);
}

}  // namespace
