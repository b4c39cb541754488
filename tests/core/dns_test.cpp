/*
 * Checks how DNS server address texts become server objects and what JSON the DNS option types
 * write. A table feeds address texts through SingboxDNSTryParse with one kind of resolver and
 * compares the dumped results, so key order counts as well as values. The later tests cover the
 * list form, the defaults and optional keys of the option types, and the cleaning of static IP
 * tables. The tests build their own objects and share no state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/singbox_dns.h"

namespace {

// Parsing the expected text lets both sides of a comparison go through the same dump(), which
// evens out spacing and escapes. Malformed text throws and so fails the case.
Json parsedDns(const char* text)
{
    return Json::parse(text);
}

// Sets the server alone, so toJson() writes the strategy as null and leaves out client_subnet and
// rewrite_ttl. The DR text below must stay equal to this object.
SingboxDNSDomainResolver resolver()
{
    SingboxDNSDomainResolver r;
    r.server = QStringLiteral("dns_resolver_out");
    return r;
}

// The whole object each address text gives, or null for none; key order is part of the check.
struct DnsAddressCase {
    const char* text;
    // Empty text is a case of its own: it reaches the parser as a present but empty option and
    // must give neither a detour key nor a tag prefix.
    const char* detour;  // nullptr: none
    const char* expected;
};

class DnsAddressTest : public ::testing::TestWithParam<DnsAddressCase> {};

TEST_P(DnsAddressTest, GivesTheServerObject)
{
    const DnsAddressCase& c = GetParam();
    // nullptr has to be told apart before the conversion, because QString::fromUtf8(nullptr) would
    // give a present option holding a null string.
    const std::optional<QString> detour =
        c.detour ? std::optional<QString>(QString::fromUtf8(c.detour)) : std::nullopt;
    const SingboxDNSServerPtr server = SingboxDNSTryParse(QString::fromUtf8(c.text), detour, resolver());
    // A refused address gives a null pointer; turned into JSON null, it goes through the same
    // comparison as an accepted one.
    const Json actual = server ? server->toJson() : Json(nullptr);
    EXPECT_EQ(actual.dump(), parsedDns(c.expected).dump()) << c.text;
}

// Adjacent literals are joined, which lets DR stand between raw strings. It holds no comma of its
// own: the text before it ends in one, and a path after it starts with one.
#define DR R"("domain_resolver":{"server":"dns_resolver_out","strategy":null})"

INSTANTIATE_TEST_SUITE_P(
    Table, DnsAddressTest,
    ::testing::Values(
        DnsAddressCase{"udp://223.5.5.5", nullptr,
                       R"({"tag":"udp://223.5.5.5","type":"udp","server":"223.5.5.5","server_port":53,)" DR
                       "}"},
        DnsAddressCase{
            "udp://223.5.5.5:5353", nullptr,
            R"({"tag":"udp://223.5.5.5:5353","type":"udp","server":"223.5.5.5","server_port":5353,)" DR "}"},
        DnsAddressCase{
            "udp://[2400:3200::1]", nullptr,
            R"({"tag":"udp://[2400:3200::1]","type":"udp","server":"2400:3200::1","server_port":53,)" DR "}"},
        DnsAddressCase{
            "tcp://[2400:3200::1]:54", nullptr,
            R"({"tag":"tcp://[2400:3200::1]:54","type":"tcp","server":"2400:3200::1","server_port":54,)" DR
            "}"},
        DnsAddressCase{"tls://1.1.1.1", nullptr,
                       R"({"tag":"tls://1.1.1.1","type":"tls","server":"1.1.1.1","server_port":853,)" DR "}"},
        DnsAddressCase{
            "TLS://Dns.Google:8853", nullptr,
            R"({"tag":"TLS://Dns.Google:8853","type":"tls","server":"dns.google","server_port":8853,)" DR
            "}"},
        DnsAddressCase{"tls://1.1.1.1:0", nullptr,
                       R"({"tag":"tls://1.1.1.1:0","type":"tls","server":"1.1.1.1","server_port":853,)" DR
                       "}"},
        DnsAddressCase{
            "quic://dns.adguard.com", nullptr,
            R"({"tag":"quic://dns.adguard.com","type":"quic","server":"dns.adguard.com","server_port":853,)" DR
            "}"},
        DnsAddressCase{
            "https://1.1.1.1/dns-query", nullptr,
            R"({"tag":"https://1.1.1.1/dns-query","type":"https","server":"1.1.1.1","server_port":443,)" DR
            R"(,"path":"/dns-query"})"},
        DnsAddressCase{"https://1.1.1.1", nullptr,
                       R"({"tag":"https://1.1.1.1","type":"https","server":"1.1.1.1","server_port":443,)" DR
                       "}"},
        DnsAddressCase{
            "https://1.1.1.1:8443/q?x=1#f", nullptr,
            R"({"tag":"https://1.1.1.1:8443/q?x=1#f","type":"https","server":"1.1.1.1","server_port":8443,)" DR
            R"(,"path":"/q"})"},
        DnsAddressCase{
            "h3://8.8.8.8/dns-query", nullptr,
            R"({"tag":"h3://8.8.8.8/dns-query","type":"h3","server":"8.8.8.8","server_port":443,)" DR
            R"(,"path":"/dns-query"})"},
        DnsAddressCase{"tls://8.8.8.8", "urltest_out",
                       R"({"tag":"detour:tls://8.8.8.8","type":"tls","server":"8.8.8.8","server_port":853,)"
                       R"("detour":"urltest_out",)" DR "}"},
        DnsAddressCase{"udp://8.8.8.8", "",
                       R"({"tag":"udp://8.8.8.8","type":"udp","server":"8.8.8.8","server_port":53,)" DR "}"},
        DnsAddressCase{"dhcp://auto", "urltest_out", R"({"tag":"dhcp://auto","type":"dhcp",)" DR "}"},
        DnsAddressCase{"local", "urltest_out", R"({"tag":"local","type":"local",)" DR "}"},
        DnsAddressCase{"//9.9.9.9", nullptr,
                       R"({"tag":"//9.9.9.9","type":"udp","server":"9.9.9.9","server_port":53,)" DR "}"},
        DnsAddressCase{"9.9.9.9", nullptr,
                       R"({"tag":"9.9.9.9","type":"udp","server":"9.9.9.9","server_port":53,)" DR "}"},
        // Not DNS server addresses.
        DnsAddressCase{"http://1.1.1.1/dns-query", nullptr, "null"},
        DnsAddressCase{"fakeip://x", nullptr, "null"}, DnsAddressCase{"hosts://x", nullptr, "null"},
        DnsAddressCase{"Local", nullptr, "null"}, DnsAddressCase{"udp://[2400:3200::1", nullptr, "null"},
        DnsAddressCase{"udp://1.1.1.1:53a", nullptr, "null"}, DnsAddressCase{"udp://", nullptr, "null"},
        DnsAddressCase{"udp:1.1.1.1", nullptr, "null"}, DnsAddressCase{"dns.google", nullptr, "null"},
        DnsAddressCase{"", nullptr, "null"}));

#undef DR

TEST(DnsAddressListTest, StopsAtTheFirstInvalidText)
{
    const auto ok = SingboxDNSTryParseList({QStringLiteral("udp://1.1.1.1"), QStringLiteral("local")},
                                           std::nullopt, resolver());
    // Has to end the test on an error, since the lines below dereference data.
    ASSERT_FALSE(ok.error);
    ASSERT_EQ(ok.data->size(), 2);
    EXPECT_EQ(ok.data->at(0)->type(), QStringLiteral("udp"));
    EXPECT_EQ(ok.data->at(1)->type(), QStringLiteral("local"));

    // The message must name the second text and not the one after it. data stays unset although
    // the first text is good, so a caller gets no partial list.
    const auto bad = SingboxDNSTryParseList(
        {QStringLiteral("udp://1.1.1.1"), QStringLiteral("http://x"), QStringLiteral("y:")},
        QStringLiteral("urltest_out"), resolver());
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->message, QStringLiteral("invalid dns server: http://x"));
    EXPECT_FALSE(bad.data);

    // No texts at all is a success: data is set and holds an empty list.
    const auto empty = SingboxDNSTryParseList({}, std::nullopt, resolver());
    ASSERT_TRUE(empty.data);
    EXPECT_TRUE(empty.data->isEmpty());
}

TEST(DnsModelTest, SectionKeyOrderAndClientOptions)
{
    SingboxDNSOptions dns;
    // Untouched options still write final, servers, rules and strategy, while independent_cache
    // and cache_capacity stay out until they are set.
    EXPECT_EQ(dns.toJson().dump(), R"({"final":"","servers":[],"rules":[],"strategy":"prefer_ipv4"})");

    dns.final = SingboxDNSTags::kProxy;
    dns.strategy = QStringLiteral("ipv4_only");
    dns.independent_cache = true;
    dns.cache_capacity = 1024;
    // The batch refers to its members by tag. No server here is tagged "a" or "b", and none is
    // tagged dns_block_out for the rule below; toJson() writes such references without looking
    // them up.
    auto batch = std::make_shared<SingboxDNSServerBatchOptions>();
    batch->tag = SingboxDNSTags::kProxy;
    batch->servers = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    dns.servers.append(batch);
    dns.rules.push_back({{"server", "dns_block_out"}});
    // The key order is fixed by toJson() and not by the order of assignment: strategy was set
    // before servers but is written after rules.
    EXPECT_EQ(
        dns.toJson().dump(),
        R"({"final":"dns_proxy_out","servers":[{"tag":"dns_proxy_out","type":"batch","servers":["a","b"]}],)"
        R"("rules":[{"server":"dns_block_out"}],"strategy":"ipv4_only","independent_cache":true,)"
        R"("cache_capacity":1024})");
}

TEST(DnsModelTest, ServerWriteConditions)
{
    SingboxDNSServerHostsOptions hosts;
    hosts.tag = SingboxDNSTags::kHosts;
    EXPECT_EQ(hosts.toJson().dump(), R"({"tag":"dns_hosts_out","type":"hosts"})");
    // "b.example" goes in before "a.example" on purpose: sorted output would fail here, so the
    // insertion order of the names is kept.
    hosts.predefined = {{QStringLiteral("b.example"), {QStringLiteral("1.2.3.4"), QStringLiteral("::1")}},
                        {QStringLiteral("a.example"), {QStringLiteral("5.6.7.8")}}};
    EXPECT_EQ(hosts.toJson().dump(),
              R"({"tag":"dns_hosts_out","type":"hosts","predefined":{"b.example":["1.2.3.4","::1"],)"
              R"("a.example":["5.6.7.8"]}})");

    SingboxDNSServerFakeipOptions fakeip;
    fakeip.tag = SingboxDNSTags::kFakeip;
    // inet4_range has a default that is written untouched, while inet6_range appears once it has a
    // value.
    EXPECT_EQ(fakeip.toJson().dump(),
              R"({"tag":"dns_fakeip_out","type":"fakeip","inet4_range":"198.20.0.0/15"})");
    fakeip.inet6_range = QStringLiteral("fc00::/18");
    EXPECT_EQ(
        fakeip.toJson().dump(),
        R"({"tag":"dns_fakeip_out","type":"fakeip","inet4_range":"198.20.0.0/15","inet6_range":"fc00::/18"})");

    SingboxDNSServerPredefinedOptions block;
    block.tag = SingboxDNSTags::kBlock;
    EXPECT_EQ(block.toJson().dump(), R"({"tag":"dns_block_out","type":"predefined","rcode":"NOERROR"})");

    SingboxDNSServerTCPOptions tcp;
    tcp.tag = QStringLiteral("t");
    tcp.server = QStringLiteral("1.1.1.1");
    tcp.server_port = 53;
    // An unset domain_resolver is written as null and not left out, unlike an unset detour, which
    // gives no key.
    EXPECT_EQ(tcp.toJson().dump(),
              R"({"tag":"t","type":"tcp","server":"1.1.1.1","server_port":53,"domain_resolver":null})");

    // With all four fields set this fixes their order. The optional two, client_subnet and
    // rewrite_ttl, sit between server and strategy.
    SingboxDNSDomainResolver full;
    full.server = QStringLiteral("r");
    full.client_subnet = QStringLiteral("1.2.3.0/24");
    full.rewrite_ttl = 60;
    full.strategy = QStringLiteral("prefer_ipv4");
    EXPECT_EQ(full.toJson().dump(),
              R"({"server":"r","client_subnet":"1.2.3.0/24","rewrite_ttl":60,"strategy":"prefer_ipv4"})");
}

TEST(DnsStaticIpsTest, CleaningDropsNonAddressesAndOwnDomains)
{
    // Each row is one way to lose data. "keep.example" loses its bad text but keeps the other two
    // in order; "none.example" has nothing valid left, as "1.2.3" does not count as an address, so
    // the whole entry goes; "empty.example" goes as well. The "API." row has a valid address and
    // is dropped for its name, which shows that the own domain is matched in subdomains and
    // without regard to case.
    SettingConfigItemDNS::StaticIps table{
        {QStringLiteral("keep.example"),
         {QStringLiteral("1.2.3.4"), QStringLiteral("not-an-ip"), QStringLiteral("::1")}},
        {QStringLiteral("none.example"), {QStringLiteral("x"), QStringLiteral("1.2.3")}},
        {QStringLiteral("empty.example"), {}},
        {QStringLiteral("API.") + SingboxDNSStaticIps::kOwnServiceDomain.toString().toUpper(),
         {QStringLiteral("1.1.1.1")}},
        {QStringLiteral("v6.example"), {QStringLiteral("2001:db8::1")}},
    };
    // Works in place, so the table itself is compared afterwards.
    SingboxDNSStaticIps::clean(table);
    const SettingConfigItemDNS::StaticIps expected{
        {QStringLiteral("keep.example"), {QStringLiteral("1.2.3.4"), QStringLiteral("::1")}},
        {QStringLiteral("v6.example"), {QStringLiteral("2001:db8::1")}},
    };
    EXPECT_EQ(table, expected);
}

}  // namespace
