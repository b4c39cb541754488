// The network check as a user runs it over the home screen against the real core service: a proxy
// server (a second library instance), a web server and a DNS server, all on loopback. Every check
// passes; then with the DNS server silent, and with the proxy server gone, the failing checks say so
// in their rows and the later checks still run.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include "core/netcheck/net_check_steps.h"
#include "platform/system_utils.h"
#include "screens/net_check_fixture.h"
#include "support/dns_stub_server.h"
#include "support/http_stub_server.h"

namespace {

// Runs the network check screen end to end, with loopback servers standing in for everything
// beyond the machine. Before the home screen opens, the fixture starts the DNS, web and proxy
// servers in that order, then writes a stored server and settings that point at them. Each test
// opens the screen, runs a check to its end and reads the result groups back as lists of text,
// where a leading "!" marks a failed row. The tests differ in what they take away: DNS answers,
// the proxy server, or the loopback settings in favour of the shipped ones.
const QString kDomain = QStringLiteral("site.zelvin.test");
const QString kServerName = QStringLiteral("proxy.zelvin.test");
const QString kRouteTable = QStringLiteral("default via 127.0.0.1 dev lo\n127.0.0.0/8 dev lo scope host");

// With the rows of a group in one string, a single comparison pins their number, order and
// wording. Two rows "a" and "b" give "a|b".
std::string joined(const QStringList& rows)
{
    return rows.join('|').toStdString();
}

class NetCheckRealCoreTest : public NetCheckFixture {
protected:
    // The order matters: the DNS server must listen before its port goes into the proxy server's
    // configuration, and the proxy port must be chosen before the stored server is written with
    // it.
    void beforeHome() override
    {
        NetCheckFixture::beforeHome();
        ASSERT_EQ(test::installCoreService(PathUtils::exeDir()), PathUtils::serviceExePath());

        // The DNS server knows every name as 127.0.0.1, so the proxy server's name and the checked
        // domain both lead back to loopback.
        dns = std::make_unique<test::DnsStubServer>(test::DnsStubServer::Transport::udp);
        // The address as one number, a byte per part: 0x7f is 127, then 0, 0 and 1, so 127.0.0.1.
        dns->setAnswerAddress(0x7f000001);
        ASSERT_TRUE(dns->listen());
        web = std::make_unique<test::HttpStubServer>([](const test::StubRequest& r) {
            test::StubResponse response;
            // The 204 branch serves the url_test address set below; any other path, such as the
            // one requested for the checked domain, gets a small body.
            if (r.target.endsWith("/generate_204")) {
                response.status = 204;
                response.reason = "No Content";
            } else {
                response.body = "hello";
            }
            return response;
        });
        ASSERT_TRUE(web->listen());

        // Picked once and used twice, as the listen port of the proxy server and as the
        // server_port of the stored "HK 01" entry, so the two must stay the same number.
        peerPort = test::freeLoopbackPort();
        // The server resolves the names it is handed through the same DNS server.
        const nlohmann::json peerConfig = {
            {"log", {{"disabled", true}}},
            {"dns",
             {{"servers",
               {{{"type", "udp"}, {"tag", "stub"}, {"server", "127.0.0.1"}, {"server_port", dns->port()}}}}}},
            {"inbounds",
             {{{"type", "socks"}, {"tag", "socks-in"}, {"listen", "127.0.0.1"}, {"listen_port", peerPort}}}},
            {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}},
            {"route", {{"default_domain_resolver", "stub"}}}};
        peer = std::make_unique<test::TestPeer>();
        ASSERT_TRUE(peer->start(path(), QByteArray::fromStdString(peerConfig.dump())))
            << peer->standardError().toStdString();

        // The entry names the server by host name instead of 127.0.0.1. That gives the outbound
        // check a name to resolve, and its first row is compared with the stub's answer.
        writeFile(QStringLiteral("zelvin_subscribe.json"),
                  QStringLiteral(R"({"items":[{"groupid":"p1","type":"singbox","remark":"one","servers":[
                      {"type":"socks","tag":"HK 01","server":"%1","server_port":%2}]}]})")
                      .arg(kServerName)
                      .arg(peerPort)
                      .toUtf8());
        // In place of the fixture's profile, which the start already read.
        ServerManager::getConfig().items.clear();
        // Loads the file just written. It has to run after the list is cleared and before the
        // lookup by tag below, which needs "HK 01" to be there.
        test::run(ServerManager::loadServerConfig());
        ServerManager::addRecent(ServerManager::getConfig().getByTag(QStringLiteral("HK 01")));

        SettingConfig& settings = SettingManager::getConfig();
        settings.novice = false;
        settings.ip_strategy = IPStrategy::preferIPv4;
        settings.url_test = QString::fromLatin1(web->baseUrl()) + QStringLiteral("/generate_204");
        settings.url_test_timeout = 3;
        // All the DNS lists point at the one stub, so a single setSilent(true) later cuts off
        // every server configured here.
        settings.dns.resolver_addresses = {dns->url()};
        settings.dns.outbound_addresses = {dns->url()};
        settings.dns.direct_addresses = {dns->url()};
        settings.dns.proxy_addresses = {dns->url()};
        settings.dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::direct;
        // The server is handed the domain, so the request to it goes through the server.
        settings.dns.enable_inbound_domain_resolve = false;
        // Differs from kDomain on purpose: the field must show this value on opening, and leaving
        // the screen after a check must have replaced it.
        settings.ui.net_check_domain = QStringLiteral("saved.example.com");

        // Loopback in place of the public resolvers; the IPv4-mapped form passes as an IPv6 server
        // while the packets stay on 127.0.0.1.
        NetCheckSteps::setConnectivityServersForTest(QList<DnsServerEntry>{
            {QStringLiteral("Loop"), dns->url()},
            {QStringLiteral("Loop6"), QStringLiteral("udp://[::ffff:127.0.0.1]:%1").arg(dns->port())}});
        // The table is passed as an argument to "%s" and not as the format itself, so printf puts
        // it out as it stands and adds no line break at the end.
        SystemUtils::setRouteTableToolForTest(QStringLiteral("printf"), {QStringLiteral("%s"), kRouteTable});
    }

    // Types the domain and presses the check button; answers once the run has ended.
    bool check(NetCheckScreen* screen, const QString& input)
    {
        typeAndPress(screen, input);
        // Waits for the start first. Until the press takes effect the screen is not running, and
        // the wait below would take that for the end of the run.
        test::waitUntil([&] { return screen->running(); }, 60000);
        return test::waitUntil(
            [&] {
                // Posted events are delivered on each poll, so the screen can take in progress
                // that was queued for it.
                test::drainPostedEvents();
                return !screen->running();
            },
            240000);
    }

    // Messages of the failed results of one step. A step with no group also gives an empty list,
    // so an empty answer means "passed" only once allGroups has shown that the group is there.
    static QStringList failedRows(const NetCheckScreen* screen, NetCheckStep step)
    {
        QStringList rows;
        const std::optional<NetCheckItem>& item = screen->run()->groups[size_t(step)];
        if (item)
            for (const auto& r : item->results)
                if (r.error)
                    rows.append(r.error->message);
        return rows;
    }

    // Every row of one step, failed ones prefixed with "!". A result without an error must hold
    // data, since it is dereferenced unchecked. For example, a refused connection reads
    // "!connection failed...", a good one "connection succeeded".
    static QStringList rows(const NetCheckScreen* screen, NetCheckStep step)
    {
        QStringList out;
        const std::optional<NetCheckItem>& item = screen->run()->groups[size_t(step)];
        if (item)
            for (const auto& r : item->results)
                out.append(r.error ? QStringLiteral("!") + r.error->message : *r.data);
        return out;
    }

    // The groups are optionals with one place per step; an empty one means the step left no
    // result. Tests ask this before they read meaning into a lack of failures.
    static bool allGroups(const NetCheckScreen* screen)
    {
        for (const auto& g : screen->run()->groups)
            if (!g)
                return false;
        return true;
    }

    // The size assertions guard the indexing after them. When one fails it leaves only this
    // helper, and the calling test carries on with the failure recorded.
    void expectAllPass(const NetCheckScreen* screen)
    {
        for (int i = 0; i < kNetCheckStepCount; ++i) {
            // Adds the step's number to a failure message, which would otherwise not tell which
            // turn of the loop it came from.
            SCOPED_TRACE(i);
            EXPECT_TRUE(failedRows(screen, NetCheckStep(i)).isEmpty())
                << failedRows(screen, NetCheckStep(i)).join('\n').toStdString();
        }
        EXPECT_EQ(
            joined(rows(screen, NetCheckStep::connectivity)),
            "Ipv4 connection succeeded|Ipv6 connection succeeded|The network is connected to the Internet");
        const QStringList servers = rows(screen, NetCheckStep::outboundDnsQuery);
        ASSERT_EQ(servers.size(), 3);
        EXPECT_TRUE(servers[0].startsWith("DNS Server:[")) << servers[0].toStdString();
        EXPECT_TRUE(servers[1].startsWith("Proxy Server:[")) << servers[1].toStdString();
        EXPECT_TRUE(servers[2].startsWith("Direct Traffic:[")) << servers[2].toStdString();
        const QStringList outbound = rows(screen, NetCheckStep::outbound);
        ASSERT_EQ(outbound.size(), 2);
        EXPECT_TRUE(outbound[0].startsWith("[" + kServerName + "]DNS query succeeded\nDNS Rule:["))
            << outbound[0].toStdString();
        // The address the DNS stub gives for every name, which shows that the server's name was
        // resolved through it.
        EXPECT_TRUE(outbound[0].endsWith("Address:[127.0.0.1]")) << outbound[0].toStdString();
        EXPECT_EQ(outbound[1], QStringLiteral("[HK 01] connection succeeded"));
        const QStringList proxyDns = rows(screen, NetCheckStep::nonOutboundDnsQuery);
        ASSERT_EQ(proxyDns.size(), 1);
        EXPECT_TRUE(proxyDns[0].startsWith("Proxy Traffic[Direct]:[")) << proxyDns[0].toStdString();
        const QStringList domain = rows(screen, NetCheckStep::domainDnsQuery);
        ASSERT_EQ(domain.size(), 2);
        EXPECT_EQ(domain[0], QStringLiteral("FakeIP[OFF]"));
        EXPECT_TRUE(domain[1].startsWith("[" + kDomain + "]DNS query succeeded")) << domain[1].toStdString();
        EXPECT_TRUE(domain[1].contains("Address:[127.0.0.1/")) << domain[1].toStdString();
        const QStringList host = rows(screen, NetCheckStep::hostConnectivity);
        ASSERT_EQ(host.size(), 2);
        EXPECT_TRUE(host[0].startsWith("[" + kDomain + "]\nDiversionRule:[")) << host[0].toStdString();
        EXPECT_TRUE(host[0].endsWith("Proxy Server:[HK 01]")) << host[0].toStdString();
        EXPECT_EQ(host[1], QStringLiteral("connection succeeded"));
        EXPECT_EQ(joined(rows(screen, NetCheckStep::routeTable)), kRouteTable.toStdString());
    }

    // Domain and port as a user would type them, such as "site.zelvin.test:8080". The port is
    // needed because the web server does not listen on a fixed one; the screen splits the two
    // again into testedDomain and target.
    QString webInput() const { return kDomain + QStringLiteral(":") + QString::number(web->port()); }

    // Members are destroyed in reverse order, so the proxy server goes first and the DNS server it
    // resolves through goes last.
    std::unique_ptr<test::DnsStubServer> dns;
    std::unique_ptr<test::HttpStubServer> web;
    std::unique_ptr<test::TestPeer> peer;
    int peerPort = 0;
};

TEST_F(NetCheckRealCoreTest, EveryCheckPassesThenASilentDnsServerFailsOnlyItsChecks)
{
    NetCheckScreen* screen = openCheck();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->findChild<QLineEdit*>(QStringLiteral("domainField"))->text(),
              QStringLiteral("saved.example.com"));

    ASSERT_TRUE(check(screen, webInput()));
    EXPECT_TRUE(coreRunning());
    ASSERT_TRUE(allGroups(screen));
    EXPECT_EQ(screen->testedDomain(), kDomain);
    // The typed port must arrive in the target, while testedDomain above holds the name without
    // it.
    EXPECT_EQ(screen->target().port, web->port());
    expectAllPass(screen);
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("netCheckTail"))->isVisible());
    test::drainPostedEvents();
    grabBoth(QStringLiteral("net_check"));
    harness.grabRightToLeft(QStringLiteral("net_check"));

    // The DNS server stops answering: the checks that ask it fail with the core's own words, the
    // others still run and pass.
    dns->setSilent(true);
    // The same screen runs a second time, so these groups must come from the new run and not keep
    // the passes of the first.
    ASSERT_TRUE(check(screen, webInput()));
    ASSERT_TRUE(allGroups(screen));
    // Both address families fail, so the third row, which sums them up, turns into a failure too.
    // The second row shows the IPv4-mapped address from the Loop6 entry.
    EXPECT_EQ(joined(rows(screen, NetCheckStep::connectivity)),
              "!Ipv4 Connection test [[127.0.0.1]] all failed|"
              "!Ipv6 Connection test [[::ffff:127.0.0.1]] all failed, Your network may not support ipv6|"
              "!The network is not yet connected to the Internet");
    const QStringList servers = failedRows(screen, NetCheckStep::outboundDnsQuery);
    ASSERT_EQ(servers.size(), 3);
    EXPECT_TRUE(servers[0].startsWith("DNS Server:")) << servers[0].toStdString();
    // Longer than the bare label, so some error text must follow; its wording is left open.
    EXPECT_GT(servers[0].size(), QStringLiteral("DNS Server:").size()) << "the core's error follows";
    EXPECT_EQ(failedRows(screen, NetCheckStep::nonOutboundDnsQuery).size(), 1);
    EXPECT_TRUE(failedRows(screen, NetCheckStep::remoteRulesets).isEmpty());
    EXPECT_EQ(joined(rows(screen, NetCheckStep::routeTable)), kRouteTable.toStdString());
    test::drainPostedEvents();
    grabBoth(QStringLiteral("net_check_dns_silent"));

    // Leaving keeps the domain of the last check.
    navigator->backFrom(screen);
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("HomeScreen"); }));
    // The domain is stored without the port that was typed with it, in place of saved.example.com.
    EXPECT_EQ(SettingManager::getConfig().ui.net_check_domain, kDomain);
}

TEST_F(NetCheckRealCoreTest, AProxyServerThatIsGoneFailsItsCheckAndTheRestStillRun)
{
    NetCheckScreen* screen = openCheck();
    ASSERT_NE(screen, nullptr);
    // A full pass first, so that the failures after the proxy server is gone can be put down to
    // its absence.
    ASSERT_TRUE(check(screen, webInput()));
    expectAllPass(screen);

    // Destroys the proxy server while the stored entry still points at its port. The DNS and web
    // servers stay up.
    peer.reset();
    ASSERT_TRUE(check(screen, webInput()));
    ASSERT_TRUE(allGroups(screen));
    const QStringList outbound = rows(screen, NetCheckStep::outbound);
    ASSERT_EQ(outbound.size(), 2);
    EXPECT_FALSE(outbound[0].startsWith('!')) << "the server's name still resolves";
    EXPECT_TRUE(outbound[1].startsWith("![HK 01] connection failed\nError:[")) << outbound[1].toStdString();
    const QStringList host = rows(screen, NetCheckStep::hostConnectivity);
    ASSERT_EQ(host.size(), 2);
    // The core's proxy port answers for the server it cannot reach.
    EXPECT_EQ(host[1].toStdString(), "!connection failed:[http statusCode: 502]")
        << screen->copyText().toStdString();
    for (const NetCheckStep step : {NetCheckStep::connectivity, NetCheckStep::outboundDnsQuery,
                                    NetCheckStep::domainDnsQuery, NetCheckStep::routeTable})
        EXPECT_TRUE(failedRows(screen, step).isEmpty()) << int(step);
    // The failing groups in view.
    auto* list = screen->findChild<QScrollArea*>(QStringLiteral("netCheckList"));
    // Indexed by step below, which relies on the group widgets being found in the order of the
    // steps; the size check keeps that index in range.
    const QList<QWidget*> groups = list->widget()->findChildren<QWidget*>(QStringLiteral("netCheckGroup"));
    ASSERT_EQ(groups.size(), kNetCheckStepCount);
    list->verticalScrollBar()->setValue(groups[int(NetCheckStep::outbound)]->y());
    test::drainPostedEvents();
    grabBoth(QStringLiteral("net_check_proxy_down"));
}

// Offline: the shipped public resolvers and the default DNS lists, in a network namespace that
// reaches nothing beyond loopback. Every group still appears, each with its failure, and the run
// ends.
TEST_F(NetCheckRealCoreTest, OfflineEveryGroupAppearsWithItsFailureAndTheRunEnds)
{
    // Takes back the loopback servers set in beforeHome, so the check falls back to the shipped
    // list. This and the DNS reset below must come before the check runs.
    NetCheckSteps::setConnectivityServersForTest(std::nullopt);
    SettingManager::getConfig().dns = SettingConfigItemDNS{};
    NetCheckScreen* screen = openCheck();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(check(screen, webInput()));
    ASSERT_TRUE(allGroups(screen));
    const QStringList connectivity = rows(screen, NetCheckStep::connectivity);
    ASSERT_EQ(connectivity.size(), 3) << joined(connectivity);
    for (const QString& row : connectivity)
        EXPECT_TRUE(row.startsWith('!')) << row.toStdString();
    // This address is not in the loopback list, so finding it in the row proves that the override
    // is gone.
    EXPECT_TRUE(connectivity[0].contains(QStringLiteral("8.8.8.8"))) << "the shipped servers were asked";
    EXPECT_FALSE(failedRows(screen, NetCheckStep::outboundDnsQuery).isEmpty());
    // Asks only for some row in each group, failed or not, since a step that needs no network,
    // such as the route table, can still succeed offline.
    for (int i = 0; i < kNetCheckStepCount; ++i)
        EXPECT_FALSE(rows(screen, NetCheckStep(i)).isEmpty()) << "group " << i << " has its rows";
    test::drainPostedEvents();
    grabBoth(QStringLiteral("net_check_offline"));
}

}  // namespace
