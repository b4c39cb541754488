// The network check's input reading, reply decoding and copy text, and its checks against a stand-in
// controller on loopback: each step's rows, and a run that goes on past every failure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/netcheck/net_check_steps.h"
#include "core/vpn_service.h"
#include "platform/system_utils.h"
#include "stores/proxy_config.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

struct TargetCase {
    const char* input;
    const char* domain;
    // nullopt means that the text named no port, which differs from the 0 of the ftp case.
    std::optional<int> port;
};

TEST(NetCheckStepsTest, TheInputGivesTheDomainAndPort)
{
    // A bare name has no port, but "example.com:abc" falls back to 443. With a scheme the port
    // written in the text wins (8080), then the scheme's own: 443 for https, 80 for http, 0 for
    // ftp. "a:b:c" has more than one colon and is taken whole as the domain.
    const TargetCase cases[] = {
        {"  example.com \t", "example.com", std::nullopt},
        {"example.com:8443", "example.com", 8443},
        {"example.com:abc", "example.com", 443},
        {"https://Example.com/path?q=1", "example.com", 443},
        {"http://example.com/x", "example.com", 80},
        {"http://example.com:8080/x", "example.com", 8080},
        {"ftp://example.com/x", "example.com", 0},
        {"a:b:c", "a:b:c", std::nullopt},
        {"192.168.1.1", "192.168.1.1", std::nullopt},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.input);
        const NetCheckTarget target = NetCheckSteps::getDomainAndPort(QString::fromUtf8(c.input));
        EXPECT_EQ(target.domain, QString::fromUtf8(c.domain));
        EXPECT_EQ(target.port, c.port);
    }
}

class NetCheckNamesTest : public test::TempProfileDir {};

TEST_F(NetCheckNamesTest, ChainsAndDnsRepliesAreNamedForDisplay)
{
    // The chain shows its two ends: "HK 01" in the middle is left out. A single entry is written
    // once without an arrow, and tags with no display name stay as they are.
    EXPECT_EQ(NetCheckSteps::getChain({"urltest_out", "HK 01", "direct_out"}),
              QStringLiteral("Auto Select -> Direct"));
    EXPECT_EQ(NetCheckSteps::getChain({"block_out"}), QStringLiteral("Block"));
    EXPECT_EQ(NetCheckSteps::getChain({}), QString());
    EXPECT_EQ(NetCheckSteps::getChain({"HK 01", "JP 02", "US 03"}), QStringLiteral("HK 01 -> US 03"));

    const struct {
        const char* reply;
        const char* tag;
        // 0 also stands for a latency that is missing or unusable: the text "7" gives 0, while the
        // number 9.9 is cut to 9.
        qint64 latency;
        const char* err;  // null: none
        QStringList addr;
    } cases[] = {
        {R"({"tag":"dns_resolver_out","latency":12,"addr":["1.2.3.4","::1"]})",
         "DNS Server",
         12,
         nullptr,
         {"1.2.3.4", "::1"}},
        {R"({"tag":"dns_outbound_out"})", "Proxy Server", 0, nullptr, {}},
        // The core's answers that succeeded carry an empty "err".
        {R"({"tag":"dns_direct_out","latency":4,"err":"","addr":["9.9.9.9"]})",
         "Direct Traffic",
         4,
         nullptr,
         {"9.9.9.9"}},
        {R"({"tag":"dns_direct_out","err":"timeout"})", "Direct Traffic", 0, "timeout", {}},
        {R"({"tag":"dns_proxy_out","latency":3})", "Proxy Traffic", 3, nullptr, {}},
        {R"({"tag":"dns_block_out"})", "block", 0, nullptr, {}},
        {R"({"tag":"my-dns","latency":"7","addr":[1,"5.6.7.8"]})", "my-dns", 0, nullptr, {"5.6.7.8"}},
        {R"({"tag":"dns_proxy_out","latency":9.9})", "Proxy Traffic", 9, nullptr, {}},
        // A latency that no 64-bit integer holds reads as missing.
        {R"({"tag":"dns_proxy_out","latency":1e300})", "Proxy Traffic", 0, nullptr, {}},
        {R"({"tag":"dns_proxy_out","latency":18446744073709551615})", "Proxy Traffic", 0, nullptr, {}},
        {R"({})", "", 0, nullptr, {}},
        {R"([1,2])", "", 0, "not a JSON object", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const NetCheckDnsReply d =
            NetCheckSteps::decodeDataFromDnsQueryWithDefaultRouter(QString::fromUtf8(c.reply));
        EXPECT_EQ(d.tag, QString::fromUtf8(c.tag));
        EXPECT_EQ(d.latency, c.latency);
        // An empty "err" in the reply has to read as no error and not as an error with empty text,
        // since callers can then test for its presence alone.
        EXPECT_EQ(d.err, c.err ? std::optional<QString>(QString::fromUtf8(c.err)) : std::nullopt);
        EXPECT_EQ(d.addr, c.addr);
    }
    // Text that does not parse is reported through err and not thrown. The wording is left open.
    EXPECT_TRUE(
        NetCheckSteps::decodeDataFromDnsQueryWithDefaultRouter(QStringLiteral("{oops")).err.has_value());
}

TEST(NetCheckStepsTest, TheCopyTextListsTheGroupsThatExist)
{
    NetCheckRun run;
    // No group has been made yet, so the text is the header alone.
    EXPECT_EQ(NetCheckSteps::copyText(QStringLiteral("example.com"), run),
              QStringLiteral("Domain: example.com\n\nOS: linux\n\n"));
    // groupFor() makes the group with its title on first use. group() then gives access to the
    // stored one, so the row added through it below lands in the same group.
    run.groupFor(NetCheckStep::remoteRulesets, QStringLiteral("Rule Set")).addOk(QStringLiteral("fine"));
    run.groupFor(NetCheckStep::routeTable, QStringLiteral("Route Table")).addFailed(QStringLiteral("bad"));
    run.group(NetCheckStep::routeTable)->addOk(QStringLiteral("two\nlines"));
    // Each row starts with "  - " and ends with a blank line. A failed row carries no mark of its
    // own, and a line break inside a row is kept without indent.
    EXPECT_EQ(NetCheckSteps::copyText(QStringLiteral("example.com"), run),
              QStringLiteral("Domain: example.com\n\nOS: linux\n\n"
                             "Rule Set:\n  - fine\n\n"
                             "Route Table:\n  - bad\n\n  - two\nlines\n\n"));
}

// Runs the steps against two loopback servers: controller answers as the core's control interface
// and notes what was asked, and web takes the requests sent through the proxy port. No core
// service runs, so DNS tests that need it must end in error rows.
class NetCheckStepsRunTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        controller =
            std::make_unique<test::HttpStubServer>([this](const test::StubRequest& r) { return answer(r); });
        ASSERT_TRUE(controller->listen());
        // The handler reads webStatus at each request, so a test can change the answer after
        // SetUp.
        web = std::make_unique<test::HttpStubServer>([this](const test::StubRequest&) {
            test::StubResponse response;
            response.status = webStatus;
            response.reason = "Status";
            return response;
        });
        ASSERT_TRUE(web->listen());
        // Filled after both listen() calls, because the ports come from the listening servers.
        SettingConfig& settings = SettingManager::getConfig();
        settings.proxy.control_port = controller->port();
        // The web stub stands in for the core's proxy port: it answers every request 404.
        settings.proxy.mixed_port = web->port();
        // These settings give the wider set of checks; the novice test narrows them again.
        settings.novice = false;
        settings.ip_strategy = IPStrategy::preferIPv4;
        settings.dns.enable_inbound_domain_resolve = true;
        // One IPv4 address, one host name and one IPv6 address, so both families have a server to
        // try. The IPv4-mapped form keeps the IPv6 entry on loopback too.
        NetCheckSteps::setConnectivityServersForTest(
            QList<DnsServerEntry>{{QStringLiteral("Loop"), QStringLiteral("udp://127.0.0.1:9")},
                                  {QStringLiteral("Name"), QStringLiteral("tls://dns.example")},
                                  {QStringLiteral("Loop6"), QStringLiteral("udp://[::ffff:127.0.0.2]:9")}});
        // The group and tag show up again in the delay request as "urltest_out-HK 01", and
        // answer() refuses to resolve this server name.
        auto server = std::make_shared<ProxyConfig>();
        server->setType(QStringLiteral("socks"));
        server->setTag(QStringLiteral("HK 01"));
        server->setServer(QStringLiteral("proxy.example.com"));
        server->setGroupid(QStringLiteral("urltest"));
        VPNService::_setCurrent(server);
        // printf with "%s" prints the table as it stands, with no line break added, so the row can
        // be compared with kTable directly.
        SystemUtils::setRouteTableToolForTest(QStringLiteral("printf"), {QStringLiteral("%s"), kTable});
    }

    // Picks the reply by the start of the path and notes the DNS, rule and delay requests, which
    // lets tests check both what was asked and how often.
    test::StubResponse answer(const test::StubRequest& r)
    {
        test::StubResponse response;
        response.headers = {{"Content-Type", "application/json"}};
        const QByteArray path = r.target;
        if (path.startsWith("/zelvin/remoteRuleSetRulesCount")) {
            // The 0 is the failing case: geosite-b gets an error row, while geosite-a with 12
            // rules gets none.
            response.body = R"({"result":{"geosite-a":12,"geosite-b":0}})";
        } else if (path.startsWith("/zelvin/dnsQueryWithDefaultRouter")) {
            dnsAsked.append(QString::fromUtf8(path));
            // The proxy server's own name fails and other names resolve, so one run meets both the
            // failed and the successful form of the DNS row.
            response.body = path.contains("proxy.example.com")
                                ? R"({"tag":"dns_outbound_out","err":"no such host"})"
                                : R"({"tag":"dns_direct_out","latency":5,"addr":["127.0.0.1"]})";
        } else if (path.startsWith("/zelvin/outboundQuery")) {
            outboundAsked.append(QString::fromUtf8(path));
            // Gives the "Auto Select -> HK 01" text of the host row, with "final" as its rule.
            response.body = R"({"rule":"final","chain":["urltest_out","HK 01"]})";
        } else if (path.startsWith("/proxies/")) {
            delayAsked.append(QString::fromUtf8(path));
            response.status = 504;
            response.body = R"({"message":"timeout"})";
        } else {
            response.status = 404;
        }
        return response;
    }

    static inline const QString kTable = QStringLiteral("default via 127.0.0.1 dev lo");
    std::unique_ptr<test::HttpStubServer> controller;
    std::unique_ptr<test::HttpStubServer> web;
    // A 404 still counts as an answer from the server in the row text, though the step then
    // returns false.
    int webStatus = 404;
    // These three lists hold request paths in order of arrival.
    QStringList dnsAsked;
    QStringList outboundAsked;
    QStringList delayAsked;
};

// Puts text and outcome in one string: a failed row gets a leading "!", so the error "bad" reads
// "!bad". A group that was never made gives an empty list, the same as one without rows.
QStringList rowsOf(const std::optional<NetCheckItem>& item)
{
    QStringList rows;
    if (item)
        for (const ReturnResult<QString>& r : item->results)
            rows.append((r.error ? QStringLiteral("!") + r.error->message : *r.data));
    return rows;
}

TEST_F(NetCheckStepsRunTest, EveryStepAddsItsRowsAndTheRunGoesOnPastFailures)
{
    auto run = std::make_shared<NetCheckRun>();
    run->target = {QStringLiteral("example.com"), 8080};
    QList<bool> answers;
    // The cast relies on the step values running from 0 without gaps. test::run gives the step's
    // result before the next one starts, so the steps go in order and all write to the same run.
    for (int i = 0; i < kNetCheckStepCount; ++i)
        answers.append(test::run(NetCheckSteps::check(run, NetCheckStep(i))));

    // Without a running core the DNS tests say so; address families are tried apart, names are skipped.
    EXPECT_EQ(run->group(NetCheckStep::connectivity)->title, QStringLiteral("Network Connectivity"));
    EXPECT_EQ(rowsOf(run->group(NetCheckStep::connectivity)),
              (QStringList{
                  "!Ipv4 Connection test [[127.0.0.1]] all failed",
                  "!Ipv6 Connection test [[::ffff:127.0.0.2]] all failed, Your network may not support ipv6",
                  "!The network is not yet connected to the Internet"}));
    EXPECT_EQ(rowsOf(run->group(NetCheckStep::remoteRulesets)),
              (QStringList{"!geosite-b: Downloading or download failed"}));
    EXPECT_EQ(run->group(NetCheckStep::outboundDnsQuery)->title, QStringLiteral("DNS Server"));
    EXPECT_EQ(rowsOf(run->group(NetCheckStep::outboundDnsQuery)),
              (QStringList{"!DNS Server:service is not running", "!Proxy Server:service is not running",
                           "!Direct Traffic:service is not running"}));
    // The server's name fails to resolve: that row ends the step before the delay row.
    EXPECT_EQ(
        rowsOf(run->group(NetCheckStep::outbound)),
        (QStringList{"!" + QStringLiteral("[proxy.example.com]DNS query failed\nDNS Rule:[Proxy Server]\n"
                                          "Error:[no such host]")}));
    // The delay was asked for even though its row is missing above. The space in the tag has to
    // arrive as %20, and what follows the timeout is left unchecked.
    ASSERT_EQ(delayAsked.size(), 1);
    EXPECT_TRUE(delayAsked[0].startsWith("/proxies/urltest_out-HK%2001/delay?timeout=15"))
        << delayAsked[0].toStdString();
    EXPECT_EQ(rowsOf(run->group(NetCheckStep::nonOutboundDnsQuery)),
              (QStringList{"!Proxy Traffic[FakeIP]:service is not running"}));
    EXPECT_EQ(run->group(NetCheckStep::domainDnsQuery)->title, QStringLiteral("DNS"));
    const QStringList domainRows = rowsOf(run->group(NetCheckStep::domainDnsQuery));
    ASSERT_EQ(domainRows.size(), 2);
    EXPECT_EQ(domainRows[0], QStringLiteral("FakeIP[ON]"));
    // Compares the start of the row, as the text after the slash is left open.
    EXPECT_TRUE(domainRows[1].startsWith(
        "[example.com]DNS query succeeded\nDNS Rule:[Direct Traffic]\nLatency:[5 ms]\nAddress:[127.0.0.1/"))
        << domainRows[1].toStdString();
    // The rule is asked with the core's first address; both schemes answered with a status.
    ASSERT_EQ(outboundAsked.size(), 1);
    EXPECT_EQ(outboundAsked[0], QStringLiteral("/zelvin/outboundQuery?domain=example.com&ip=127.0.0.1"));
    EXPECT_EQ(rowsOf(run->group(NetCheckStep::hostConnectivity)),
              (QStringList{"[example.com]\nDiversionRule:[final]\nProxy Server:[Auto Select -> HK 01]",
                           "connection succeeded"}));
    // An absolute URL in the request line is how a client asks an HTTP proxy, so this shows that
    // the check goes through mixed_port. The last request is the one for http, with the target's
    // port 8080 kept.
    QStringList targets;
    for (const test::StubRequest& r : web->requests())
        targets.append(QString::fromUtf8(r.method + ' ' + r.target));
    EXPECT_EQ(targets.last(), QStringLiteral("GET http://example.com:8080/"));
    EXPECT_EQ(rowsOf(run->group(NetCheckStep::routeTable)), QStringList{kTable});

    // One result per step, in the order of the step values. A result can't be read off the rows:
    // the host check says "connection succeeded" for a 404 and still returns false.
    EXPECT_EQ(answers, (QList<bool>{false, true, false, false, false, true, false, true}));
}

TEST_F(NetCheckStepsRunTest, NoviceAndIpv4OnlyNarrowTheChecks)
{
    // Changed after SetUp, so this also needs the steps to read the settings when they run.
    SettingManager::getConfig().novice = true;
    SettingManager::getConfig().ip_strategy = IPStrategy::ipv4Only;
    auto run = std::make_shared<NetCheckRun>();
    run->target = {QStringLiteral("example.com"), std::nullopt};
    test::run(NetCheckSteps::_checkConnectivity(run));
    // The same servers gave three rows in the full run; the IPv4 row and the closing one remain.
    EXPECT_EQ(rowsOf(run->group(NetCheckStep::connectivity)).size(), 2) << "no IPv6 row";
    test::run(NetCheckSteps::_checkOutboundDnsQuery(run));
    EXPECT_EQ(rowsOf(run->group(NetCheckStep::outboundDnsQuery)),
              (QStringList{"!DNS Server:service is not running", "!Direct Traffic:service is not running"}));
    test::run(NetCheckSteps::_checkHostConnectivity(run));
    ASSERT_EQ(outboundAsked.size(), 1);
    // The ip parameter is still sent, but empty, because no address was looked up first.
    EXPECT_EQ(outboundAsked[0], QStringLiteral("/zelvin/outboundQuery?domain=example.com&ip="));
    EXPECT_TRUE(dnsAsked.isEmpty()) << "novice mode asks for the rule without an address";
    QStringList targets;
    for (const test::StubRequest& r : web->requests())
        targets.append(QString::fromUtf8(r.method + ' ' + r.target));
    // A target without a port leaves it out of the URL, where the full run had ":8080".
    EXPECT_EQ(targets.last(), QStringLiteral("GET http://example.com/")) << targets.join(' ').toStdString();
}

TEST_F(NetCheckStepsRunTest, AnyStatusButAGatewayFailureMeansTheServerAnswered)
{
    const struct {
        int status;
        const char* row;
        // What the step returns, kept apart from the row: among these cases 200 alone gives true,
        // though 404 has the same row text.
        bool answer;
    } cases[] = {
        {200, "connection succeeded", true},
        {404, "connection succeeded", false},
        // What the core's proxy port answers when it cannot reach the server.
        {502, "!connection failed:[http statusCode: 502]", false},
        {504, "!connection failed:[http statusCode: 504]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        webStatus = c.status;
        // A new run for each status, so that rows of earlier rounds do not add to the count below.
        auto run = std::make_shared<NetCheckRun>();
        run->target = {QStringLiteral("example.com"), std::nullopt};
        EXPECT_EQ(test::run(NetCheckSteps::_checkHostConnectivity(run)), c.answer);
        const QStringList rows = rowsOf(run->group(NetCheckStep::hostConnectivity));
        ASSERT_EQ(rows.size(), 2);
        // Row 0 is the rule and chain text; row 1 holds the outcome of the connection.
        EXPECT_EQ(rows[1].toStdString(), c.row);
    }
}

TEST_F(NetCheckStepsRunTest, AStepOfAClosedPageAddsNothing)
{
    auto run = std::make_shared<NetCheckRun>();
    run->target = {QStringLiteral("example.com"), std::nullopt};
    bool shown = true;
    // Steps ask this callback whether the page is still there; it reads the local flag, so a
    // change shows at once.
    run->shown = [&shown] { return shown; };
    // The page closes while the rule sets are asked for.
    controller->setHandler([&shown](const test::StubRequest&) {
        // Flipped while the request is under way: the step began with the page shown and has to
        // ask again after the reply. The count of 0 would otherwise give an error row.
        shown = false;
        test::StubResponse response;
        response.body = R"({"result":{"a":0}})";
        return response;
    });
    EXPECT_FALSE(test::run(NetCheckSteps::_checkRemoteRulesets(run)));
    EXPECT_TRUE(rowsOf(run->group(NetCheckStep::remoteRulesets)).isEmpty());
    // Here the page is already closed when the step starts, and again no row may be added.
    EXPECT_FALSE(test::run(NetCheckSteps::_checkRouteTable(run)));
    EXPECT_TRUE(rowsOf(run->group(NetCheckStep::routeTable)).isEmpty());
}

TEST_F(NetCheckStepsRunTest, TheRouteTableRowHoldsWhatTheToolGave)
{
    // Replaces the printf set in SetUp with a program name that is not expected to exist, so that
    // starting the tool fails.
    SystemUtils::setRouteTableToolForTest(QStringLiteral("zelvin-no-such-tool"), {});
    auto run = std::make_shared<NetCheckRun>();
    EXPECT_TRUE(test::run(NetCheckSteps::_checkRouteTable(run)));
    const QStringList rows = rowsOf(run->group(NetCheckStep::routeTable));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows[0].startsWith('!')) << "a tool that cannot run still gives a success row with its text";
    EXPECT_FALSE(rows[0].isEmpty());
}

}  // namespace
