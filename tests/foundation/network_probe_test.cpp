/*
 * Tests the parts of NetworkUtils that touch the network: listing interfaces, finding free ports,
 * resolving names, timing a connection and asking for the public IP address. Sockets are opened on
 * loopback, and the IP services are reached through a stub proxy, so no outside host has to
 * answer. The asynchronous calls return tasks, which test::run drives to their result. The service
 * list is shared by the whole process, so the fixture that changes it also puts it back.
 */
#include <gtest/gtest.h>
#include <QTcpServer>

#include "foundation/network_utils.h"
#include "support/http_stub_server.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using test::HttpStubServer;
using test::StubRequest;
using test::StubResponse;

TEST(NetworkInterfaces, FilterFamilyAndOrder)
{
    // Made-up rows in no particular order, so filter and sorting can be checked without regard to
    // the interfaces of this machine.
    const QList<std::pair<QString, QHostAddress>> rows{
        {"wlan0", QHostAddress("192.168.1.20")},
        {"eth0", QHostAddress("10.0.0.5")},
        {"eth0", QHostAddress("2001:db8::5")},
        {"eth0", QHostAddress("fe80::1")},
        {"eth0", QHostAddress("169.254.3.4")},
        {"lo", QHostAddress("127.0.0.1")},
        {"tun0", QHostAddress("172.19.0.1")},
        {"vEthernet (WSL)", QHostAddress("172.20.0.1")},
        {"Wintun Userspace Tunnel", QHostAddress("172.21.0.1")},
        {"My TUN Adapter", QHostAddress("172.22.0.1")},
        {"utun3", QHostAddress("172.23.0.1")},
        {"VMware Network Adapter VMnet8", QHostAddress("192.168.56.1")},
        {"Ethernet 2", QHostAddress("192.168.2.2")},
    };
    // Turns each entry into "name=address", so one comparison covers content and order.
    const auto addresses = [](const QList<NetInterfacesInfo>& list) {
        QStringList out;
        for (const auto& i : list)
            out << i.name + '=' + i.address;
        return out;
    };
    // The filter drops names of tunnel and virtual adapters, whatever their case. "Ethernet 2"
    // comes before "eth0" because capitals sort before small letters.
    EXPECT_EQ(addresses(NetworkUtils::interfacesFrom(rows, QAbstractSocket::IPv4Protocol, true)),
              (QStringList{"Ethernet 2=192.168.2.2", "eth0=10.0.0.5", "wlan0=192.168.1.20"}));
    EXPECT_EQ(
        addresses(NetworkUtils::interfacesFrom(rows, std::nullopt, true)),
        (QStringList{"Ethernet 2=192.168.2.2", "eth0=10.0.0.5", "eth0=2001:db8::5", "wlan0=192.168.1.20"}));
    EXPECT_EQ(NetworkUtils::interfacesFrom(rows, QAbstractSocket::IPv4Protocol, false).size(), 9);

    // The real interfaces differ between machines, so only a rule that holds on each of them is
    // checked.
    for (const auto& info : test::run(NetworkUtils::getInterfaces(std::nullopt, false)))
        EXPECT_FALSE(QHostAddress(info.address).isLoopback()) << info.address.toStdString();
}

TEST(NetworkPorts, FreePortsAreFreeOrHeld)
{
    const int port = test::run(NetworkUtils::getAvaliablePort({}));
    ASSERT_GT(port, 0);
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, quint16(port)));  // released on return
    again.close();

    std::vector<std::unique_ptr<QTcpServer>> held;
    const int a = test::run(NetworkUtils::getAvaliablePortNotCloseSocket({}, held));
    // The first port is passed as one to leave out, and its server in the held list keeps it taken
    // as well.
    const int b = test::run(NetworkUtils::getAvaliablePortNotCloseSocket({a}, held));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    // Each call adds its listening server to the list. The ports stay reserved as long as the list
    // keeps those servers alive.
    EXPECT_EQ(held.size(), 2u);
    QTcpServer taken;
    EXPECT_FALSE(taken.listen(QHostAddress::LocalHost, quint16(a)));  // still reserved for the caller
}

TEST(NetworkResolver, LookupOrderAndFailure)
{
    // The flag tells whether IPv6 results are wanted: with false, "::1" gives an empty list, just
    // as a failed lookup does.
    EXPECT_EQ(test::run(NetworkUtils::dnsLookup("127.0.0.1", false)), QStringList{"127.0.0.1"});
    const QStringList both = test::run(NetworkUtils::dnsLookup("::1", true));
    EXPECT_EQ(both, QStringList{"::1"});
    EXPECT_TRUE(test::run(NetworkUtils::dnsLookup("::1", false)).isEmpty());
    EXPECT_TRUE(test::run(NetworkUtils::dnsLookup("bad host name!", true)).isEmpty());
}

TEST(NetworkConnectLatency, ConnectTimeOrTheSocketError)
{
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    const auto ok = test::run(NetworkUtils::testConnectLatency("127.0.0.1", listening.serverPort(), 2s));
    ASSERT_FALSE(ok.error);
    EXPECT_GE(*ok.data, 0);
    // Read before closing, since a closed QTcpServer reports port 0. With the listener gone, the
    // same port refuses the next connection.
    const quint16 port = listening.serverPort();
    listening.close();
    const auto refused = test::run(NetworkUtils::testConnectLatency("127.0.0.1", port, 2s));
    ASSERT_TRUE(refused.error);
    EXPECT_FALSE(refused.error->message.isEmpty());
    // The error is the socket's own text, without the "http" prefix that request errors carry.
    EXPECT_FALSE(refused.error->message.startsWith("http"));
}

namespace {

// The IP-information services behind one stand-in proxy: each service has its own made-up host, and the
// proxy answers by the absolute target it is asked for.
class OutletIpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proxy.listen());
        // A reference to the shared list, so the new base addresses apply to the calls under test.
        // Only the base is replaced; each service keeps its own path and reply rules.
        auto& services = NetworkUtils::outletIpServices();
        for (int i = 0; i < services.size(); ++i)
            services[i].baseUrl = QStringLiteral("http://service%1.test").arg(i + 1);
        // Replies are looked up when a request arrives, so a test can fill or change them after
        // SetUp. Service numbers start at 1, and a service without an entry answers 503.
        proxy.setHandler([this](const StubRequest& r) {
            StubResponse s;
            for (auto it = replies.begin(); it != replies.end(); ++it) {
                // With ".test/" in the comparison, service 1 cannot match a host whose number
                // merely begins with 1.
                if (r.target.startsWith("http://service" + QByteArray::number(it.key()) + ".test/")) {
                    s.status = it.value().first;
                    s.body = it.value().second;
                    return s;
                }
            }
            s.status = 503;
            return s;
        });
    }
    void TearDown() override { NetworkUtils::resetOutletIpServices(); }

    HttpStubServer proxy;
    QMap<int, std::pair<int, QByteArray>> replies;  // service number -> (status, body)
};

}  // namespace

TEST_F(OutletIpTest, SkipsUnusableRepliesAndKeepsTheFirstUsable)
{
    // The body alone would be usable; the status 429 is what rules this service out.
    replies[1] = {429, R"({"ip":"1.1.1.1","country_code":"AU","city":"x","connection":{}})"};
    replies[2] = {200, R"({"ip":"203.0.113.7","country_code":"JP","city":"Tokyo","org":"AS1"})"};
    const auto [info, text] = test::run(NetworkUtils::getOutletIp(proxy.port()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ip, "203.0.113.7");
    EXPECT_EQ(info->country, "JP");
    // The second part of the result is the unchanged body of the reply that was used.
    EXPECT_EQ(text, QString::fromLatin1(replies[2].second));
    // Services are asked one after another and the search ends at the first usable reply, so the
    // third is never asked.
    EXPECT_EQ(proxy.requests().size(), 2);
    EXPECT_EQ(proxy.requests()[0].method, "POST");
    EXPECT_EQ(proxy.requests()[0].target, "http://service1.test/");
    EXPECT_EQ(proxy.requests()[1].target, "http://service2.test/json");
}

TEST_F(OutletIpTest, ReplyRulesPerService)
{
    // Six replies with status 200 each break one rule, so the search has to go on to the seventh.
    // A missing field, a null, a value of the wrong type and an "ip" that is not an address all
    // count as unusable.
    replies[1] = {
        200, R"({"ip":"1.1.1.1","country_code":"AU","city":"x","connection":{"isp":5}})"};  // isp not text
    replies[2] = {200, R"(["not an object"])"};
    replies[3] = {200, R"({"ip":"2001:db8::1","cc":"DE","city":"B"})"};           // "aso" missing
    replies[4] = {200, R"({"ip":"<script>","country_code":"US","isp":"x"})"};     // no address
    replies[5] = {200, R"({"ip":"1.2.3","country":"US","city":"x","org":"y"})"};  // no address
    replies[6] = {200, R"({"ip":"198.51.100.2","cc":null})"};                     // cc null
    replies[7] = {200, R"({"query":"2001:db8::2","countryCode":"NL","city":"A","isp":"I"})"};
    const auto [info, text] = test::run(NetworkUtils::getOutletIp(proxy.port()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ip, "2001:db8::2");
    EXPECT_EQ(info->country, "NL");
    EXPECT_EQ(proxy.requests().size(), 7);

    // Now the seventh fails too and the first six are still unusable, so the search runs out and
    // gives neither info nor text.
    replies[7] = {500, {}};
    const auto [none, empty] = test::run(NetworkUtils::getOutletIp(proxy.port()));
    EXPECT_FALSE(none);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(OutletIpRules, ConnectionIspMayBeAbsentOrNull)
{
    const OutletIpService first = NetworkUtils::outletIpServices().first();
    // The "connection" object must be there, but its "isp" may be missing or null. A number in
    // that place is refused, as the reply of service 1 in the test above shows.
    for (const char* reply : {R"({"ip":"1.1.1.1","country_code":"AU","city":"x","connection":{}})",
                              R"({"ip":"1.1.1.1","country_code":"AU","city":"x","connection":{"isp":null}})"})
        EXPECT_TRUE(NetworkUtils::outletIpFrom(first, reply)) << reply;
    EXPECT_FALSE(NetworkUtils::outletIpFrom(first, R"({"ip":"1.1.1.1","country_code":"AU","city":"x"})"));
}
