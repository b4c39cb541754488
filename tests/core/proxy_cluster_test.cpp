/*
 * Checks how ProxyCluster turns a list of server configs into local inbounds with matching routing
 * rules, and how its HTTP server lists the result. The fixture gives each test fresh settings,
 * fresh cluster state and a service channel that records firewall requests. build() fills the
 * inbounds and rules, and the server started afterwards reports the nodes of that build, so tests
 * that check the listed nodes build first. A tag keeps its port in process-wide state between
 * builds, which several tests use by building twice in a row.
 */
#include <gtest/gtest.h>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include "core/cluster/proxy_cluster.h"
#include "core/vpn_service/vpn_service_platform.h"
#include "foundation/json_record.h"
#include "stores/setting_manager.h"
#include "support/free_ports.h"
#include "support/wait.h"

namespace {

// The real channel, except that firewall requests are recorded.
class FirewallRecorder : public VpnServiceChannel {
public:
    // The list is borrowed, not owned: it belongs to the fixture and must outlive this channel,
    // which TearDown removes before the fixture's members are destroyed.
    explicit FirewallRecorder(QList<std::pair<QList<int>, QString>>* calls) : calls_(calls) {}
    bool firewallAddPorts(const QList<int>& ports, const QString& appName) override
    {
        calls_->append({ports, appName});
        return true;
    }

private:
    QList<std::pair<QList<int>, QString>>* calls_;
};

// A failure to read the JSON is reported as a test failure here, but the config is still returned.
// The latency goes in through its setter, since the JSON does not carry it.
ProxyConfigPtr clusterServer(const QString& type, const QString& tag, const QString& latency = {})
{
    auto config = std::make_shared<ProxyConfig>();
    EXPECT_FALSE(JsonRecord::guard([&] {
        config->fromJson(Json{{"type", type}, {"tag", tag}, {"server", "192.0.2.1"}, {"server_port", 443}});
    }));
    config->setLatency(latency);
    return config;
}

// One request on a fresh connection; the whole reply up to the server's close.
QByteArray exchange(int port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    // A failed connection gives an empty reply, so callers that check for a status line fail
    // instead of hanging.
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray reply;
    // Waiting for the server's close, not for a length, marks the end of the reply. Reading on
    // each pass collects what has arrived so far.
    const bool closed = test::waitUntil([&] {
        reply += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    // Bytes may arrive between the last read and the state check inside the wait, so whatever is
    // still buffered is taken here.
    reply += socket.readAll();
    // The prefix makes a connection that was never closed fail every startsWith check and shows
    // the reason in the failure text.
    return closed ? reply : QByteArray("(left open) ") + reply;
}

// The body starts after the first blank line; the 4 skips the two line ends that form it. A reply
// without one gives an empty body, which differs from the "[]" of an empty list.
QByteArray bodyOf(const QByteArray& reply)
{
    const qsizetype at = reply.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : reply.mid(at + 4);
}

class ProxyClusterTest : public ::testing::Test {
protected:
    // The state is process-wide, so it is reset before the test too, in case something earlier in
    // the same process left ports or settings behind.
    void SetUp() override
    {
        SettingManager::resetForTest();
        ProxyCluster::resetForTest();
        ASSERT_TRUE(VpnServicePlatform::setInstance(std::make_unique<FirewallRecorder>(&firewallCalls)));
    }
    // The server is stopped before the cluster state is reset, and the recorder is removed while
    // the list it writes to still exists.
    void TearDown() override
    {
        test::run(ProxyCluster::stop());
        ProxyCluster::resetForTest();
        VpnServicePlatform::resetInstanceForTest();
        SettingManager::resetForTest();
    }

    // The rules start empty on each call, so after a second build their count covers that build
    // alone.
    Json build(const QList<ProxyConfigPtr>& servers)
    {
        rules = Json::array();
        return test::run(ProxyCluster::inboundsAndRulesFrom(servers, rules));
    }

    Json rules = Json::array();
    QList<std::pair<QList<int>, QString>> firewallCalls;
};

}  // namespace

// Of the seven servers only the vmess and trojan ones are usable; the group types, dns, direct and
// block get neither an inbound nor a rule.
TEST_F(ProxyClusterTest, EveryUsableServerGetsAnInboundAndARule)
{
    const Json inbounds = build({clusterServer("urltest", "urltest_out"), clusterServer("vmess", "a", "120"),
                                 clusterServer("selector", "sel"), clusterServer("dns", "dns_out"),
                                 clusterServer("trojan", "b"), clusterServer("direct", "direct_out"),
                                 clusterServer("block", "block_out")});
    ASSERT_EQ(inbounds.size(), 2u);
    // Ports are chosen at run time, so they are read from the result and then put into the
    // expected objects below.
    const int portA = inbounds[0]["listen_port"].get<int>();
    const int portB = inbounds[1]["listen_port"].get<int>();
    EXPECT_NE(portA, portB);
    // Comparing dumped text makes the order of the keys part of the check, not only their values.
    EXPECT_EQ(inbounds[0].dump(), Json({{"type", "mixed"},
                                        {"tag", "mixed_in:cluster:a"},
                                        {"set_system_proxy", false},
                                        {"users", nullptr},
                                        {"listen", "127.0.0.1"},
                                        {"listen_port", portA}})
                                      .dump());
    EXPECT_EQ(rules.dump(), Json::array({Json{{"inbound", {"mixed_in:cluster:a"}}, {"outbound", "a"}},
                                         Json{{"inbound", {"mixed_in:cluster:b"}}, {"outbound", "b"}}})
                                .dump());
    const SettingConfigItemProxy& proxy = SettingManager::getConfig().proxy;
    // A cluster port equal to one of the seven settings ports would make two listeners compete for
    // it, so both ports are compared with all of them.
    for (int port : {portA, portB}) {
        EXPECT_GT(port, 0);
        for (int configured :
             {proxy.mixed_port, proxy.mixed_direct_port, proxy.mixed_forword_port, proxy.mixed_net_share_port,
              proxy.mixed_forword_net_share_port, proxy.control_port, proxy.cluster_port})
            EXPECT_NE(port, configured);
    }
    // Loopback only: nothing for the firewall.
    EXPECT_TRUE(firewallCalls.isEmpty());

    // The server's own port is changed only after the build; the nodes built above are what it
    // must list.
    SettingManager::getConfig().proxy.cluster_port = test::freeLoopbackPort();
    ASSERT_FALSE(test::run(ProxyCluster::start()));
    const QByteArray reply = exchange(SettingManager::getConfig().proxy.cluster_port,
                                      "GET /get_proxies HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200")) << reply.toStdString();
    EXPECT_TRUE(reply.toLower().contains("content-type: application/json; charset=utf-8"));
    // The second server was created without a latency, so it is listed with an empty text and the
    // key is still present.
    const Json expected =
        Json::array({Json{{"name", "a"}, {"type", "vmess"}, {"latency", "120"}, {"port", portA}},
                     Json{{"name", "b"}, {"type", "trojan"}, {"latency", ""}, {"port", portB}}});
    EXPECT_EQ(bodyOf(reply).toStdString(), expected.dump(2));
}

// With nothing usable the server still starts and answers with an empty array, not with an error.
TEST_F(ProxyClusterTest, OnlyGroupAndSpecialOutboundsListNothing)
{
    EXPECT_TRUE(
        build({clusterServer("urltest", "urltest_out"), clusterServer("direct", "direct_out")}).empty());
    EXPECT_TRUE(rules.empty());
    SettingManager::getConfig().proxy.cluster_port = test::freeLoopbackPort();
    ASSERT_FALSE(test::run(ProxyCluster::start()));
    const QByteArray reply = exchange(SettingManager::getConfig().proxy.cluster_port,
                                      "GET /get_proxies HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(bodyOf(reply), "[]");
}

TEST_F(ProxyClusterTest, TagsKeepTheirPortsAcrossBuildsAndNoPortIsGivenTwice)
{
    QList<ProxyConfigPtr> first;
    for (int i = 0; i < 20; ++i)
        first.append(clusterServer("vmess", QString("s%1").arg(i)));
    const Json before = build(first);
    // The keys are full inbound tags such as mixed_in:cluster:s0, so the second build can be
    // looked up with the same text.
    QMap<QString, int> ports;
    for (const Json& inbound : before)
        ports.insert(inbound["tag"].get<QString>(), inbound["listen_port"].get<int>());
    ASSERT_EQ(ports.size(), 20);

    // New tags in front of the known ones, in another order.
    QList<ProxyConfigPtr> second;
    for (int i = 0; i < 20; ++i)
        second.append(clusterServer("vmess", QString("n%1").arg(i)));
    for (int i = 19; i >= 0; --i)
        second.append(clusterServer("vmess", QString("s%1").arg(i)));
    const Json after = build(second);
    // Twenty new and twenty known tags. The new ones come first, so a build that hands out ports
    // without regard to later tags could give away a port that a known tag still holds.
    ASSERT_EQ(after.size(), 40u);
    QSet<int> seen;
    for (const Json& inbound : after) {
        const QString tag = inbound["tag"].get<QString>();
        const int port = inbound["listen_port"].get<int>();
        if (ports.contains(tag)) {
            EXPECT_EQ(port, ports.value(tag)) << tag.toStdString();
        }
        EXPECT_FALSE(seen.contains(port)) << "port " << port << " given twice";
        seen.insert(port);
    }
    EXPECT_EQ(ProxyCluster::proxyNodes().size(), 40);
}

TEST_F(ProxyClusterTest, APortGivenToATagIsNotHandedToANewOne)
{
    // The lowest free port of a small range, as a system that reuses closed ports soon would give.
    ProxyCluster::setPortPickerForTest([](const QList<int>& excluded) {
        // The picker keeps no memory of its own: unless the build excludes the ports held by a and
        // b, it offers 41000 to c. Once all four ports are excluded it returns 0, meaning none is
        // left.
        for (int port = 41000; port < 41004; ++port)
            if (!excluded.contains(port))
                return port;
        return 0;
    });
    ASSERT_EQ(build({clusterServer("vmess", "a"), clusterServer("vmess", "b")}).size(), 2u);
    // a and b hold 41000 and 41001; the newcomers get 41002 and 41003, and the range is then spent.
    const Json inbounds =
        build({clusterServer("vmess", "c"), clusterServer("vmess", "d"), clusterServer("vmess", "e"),
               clusterServer("vmess", "b"), clusterServer("vmess", "a")});
    QStringList listed;
    for (const Json& inbound : inbounds)
        listed << inbound["tag"].get<QString>() + "=" + QString::number(inbound["listen_port"].get<int>());
    // The order follows the server list. For e the picker has only 0 to give, so e is left out
    // while b and a after it are still listed with their old ports.
    EXPECT_EQ(listed, QStringList({"mixed_in:cluster:c=41002", "mixed_in:cluster:d=41003",
                                   "mixed_in:cluster:b=41001", "mixed_in:cluster:a=41000"}));
    // Five servers went in and four rules came out: a server without a port must not leave a rule
    // that names a missing inbound.
    EXPECT_EQ(rules.size(), 4u);
}

TEST_F(ProxyClusterTest, AtMost380Inbounds)
{
    QList<ProxyConfigPtr> servers;
    for (int i = 0; i < 500; ++i)
        servers.append(clusterServer("shadowsocks", QString("ss-%1").arg(i)));
    const Json inbounds = build(servers);
    EXPECT_EQ(inbounds.size(), 380u);
    EXPECT_EQ(rules.size(), 380u);
    // The limit keeps the first servers in list order, ss-0 to ss-379, and drops the remaining
    // 120.
    EXPECT_EQ(rules.back()["outbound"].get<QString>(), "ss-379");
    EXPECT_EQ(ProxyCluster::proxyNodes().size(), 380);
}

TEST_F(ProxyClusterTest, SharedClusterAsksTheFirewallOnlyForNewPorts)
{
    SettingConfigItemProxy& proxy = SettingManager::getConfig().proxy;
    // Set before the first build, because the host decides both the listen address and whether the
    // firewall is asked.
    proxy.cluster_host = "0.0.0.0";
    const Json inbounds = build({clusterServer("vmess", "a"), clusterServer("vless", "b")});
    // Both new ports are sent in a single request, not one request per server.
    ASSERT_EQ(firewallCalls.size(), 1);
    EXPECT_EQ(firewallCalls[0].second, "zelvinService");
    for (const Json& inbound : inbounds) {
        EXPECT_EQ(inbound["listen"].get<QString>(), "0.0.0.0");
        EXPECT_TRUE(firewallCalls[0].first.contains(inbound["listen_port"].get<int>()));
    }

    build({clusterServer("vmess", "a"), clusterServer("vless", "b")});
    EXPECT_EQ(firewallCalls.size(), 1);  // both ports known: no socket opened

    // The tag c is new and the host is still shared, so only this switch keeps the count at 1.
    proxy.auto_add_to_firewall = false;
    build({clusterServer("vmess", "c")});
    EXPECT_EQ(firewallCalls.size(), 1);
}

TEST_F(ProxyClusterTest, ServerAnswersOnlyGetAndStartsOnce)
{
    const int port = test::freeLoopbackPort();
    SettingManager::getConfig().proxy.cluster_port = port;
    ASSERT_FALSE(test::run(ProxyCluster::start()));
    // start() returns an error text or nothing, so false means success; a second call while
    // serving is not an error.
    EXPECT_FALSE(test::run(ProxyCluster::start()));  // already serving

    const QByteArray post =
        exchange(port, "POST /get_proxies HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_TRUE(post.startsWith("HTTP/1.1 501")) << post.toStdString();
    EXPECT_EQ(bodyOf(post), "Not Implemented");
    const QByteArray other = exchange(port, "GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(other.startsWith("HTTP/1.1 404")) << other.toStdString();

    test::run(ProxyCluster::stop());
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    // A refused connection shows that stop() really closed the listener, and the start below shows
    // that the same port can be bound again.
    EXPECT_FALSE(probe.waitForConnected(2000));

    ASSERT_FALSE(test::run(ProxyCluster::start()));
    EXPECT_TRUE(
        exchange(port, "GET /get_proxies HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 200"));
}

TEST_F(ProxyClusterTest, BindFailuresAreAnsweredAsText)
{
    // Port 0 lets the system choose a free port. The listener stays open to the end of the test,
    // so that port remains occupied for the first start.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    SettingConfigItemProxy& proxy = SettingManager::getConfig().proxy;
    proxy.cluster_port = taken.serverPort();
    const std::optional<QString> inUse = test::run(ProxyCluster::start());
    ASSERT_TRUE(inUse);
    EXPECT_FALSE(inUse->isEmpty());

    proxy.cluster_host = "not an address";
    const std::optional<QString> badHost = test::run(ProxyCluster::start());
    ASSERT_TRUE(badHost);
    // The message must name the rejected host, so that the user can see which setting to correct.
    EXPECT_TRUE(badHost->contains("not an address"));

    // A failure keeps nothing: the next start on a free port serves.
    proxy.cluster_host = "127.0.0.1";
    proxy.cluster_port = test::freeLoopbackPort();
    EXPECT_FALSE(test::run(ProxyCluster::start()));
}

TEST_F(ProxyClusterTest, ASettingsPortMovedOntoAKeptPortMovesThatServer)
{
    using Port = int SettingConfigItemProxy::*;
    // Pointers to members let one loop body write each settings port in turn, with its name kept
    // for the failure trace.
    const std::pair<const char*, Port> settingsPorts[] = {
        {"mixed_port", &SettingConfigItemProxy::mixed_port},
        {"mixed_direct_port", &SettingConfigItemProxy::mixed_direct_port},
        {"mixed_forword_port", &SettingConfigItemProxy::mixed_forword_port},
        {"mixed_net_share_port", &SettingConfigItemProxy::mixed_net_share_port},
        {"mixed_forword_net_share_port", &SettingConfigItemProxy::mixed_forword_net_share_port},
        {"control_port", &SettingConfigItemProxy::control_port},
        {"cluster_port", &SettingConfigItemProxy::cluster_port},
    };
    for (const auto& [name, member] : settingsPorts) {
        SCOPED_TRACE(name);
        // Each round starts afresh; otherwise the settings port moved in the previous round and
        // the ports already kept would affect this one.
        SettingManager::resetForTest();
        ProxyCluster::resetForTest();
        int next = 42000;
        // The counter only climbs, so a port given up is not offered again within the round. It is
        // captured by reference and lives for one round, so no build may use this picker
        // afterwards.
        ProxyCluster::setPortPickerForTest([&next](const QList<int>& excluded) {
            while (excluded.contains(next))
                ++next;
            return next++;
        });
        const Json before = build({clusterServer("vmess", "a"), clusterServer("vmess", "b")});
        ASSERT_EQ(before.size(), 2u);
        const int kept = before[0]["listen_port"].get<int>();
        // Puts the settings port exactly on the port held by a, for example 42000, so a has to
        // move while b has no reason to.
        SettingManager::getConfig().proxy.*member = kept;
        const Json after = build({clusterServer("vmess", "a"), clusterServer("vmess", "b")});
        ASSERT_EQ(after.size(), 2u);
        EXPECT_NE(after[0]["listen_port"].get<int>(), kept);
        EXPECT_NE(after[0]["listen_port"], after[1]["listen_port"]);
        EXPECT_EQ(after[1]["listen_port"], before[1]["listen_port"]) << "the other server keeps its port";
        // The node list must follow the move as well, or clients would be told a port that a no
        // longer listens on.
        EXPECT_EQ(ProxyCluster::proxyNodes().value(0).port, after[0]["listen_port"].get<int>());
    }
}
