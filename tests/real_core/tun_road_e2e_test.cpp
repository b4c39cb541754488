// TUN mode through the program's own connect road and the real core service, in the private network
// namespace ctest gives this test and a second one joined to it by a veth pair. The far side holds the
// web server; this side the program, the core and the proxy server. The address the requests go to
// exists nowhere: only the TUN interface, the core and the server (which sends it on to the far side)
// bring a request to the web server, so an answer proves the whole way.
#include <gtest/gtest.h>

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUdpSocket>
#include <csignal>

#include "core/connect_road.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/tun_interface.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/dns_stub_server.h"
#include "support/fetch.h"
#include "support/http_stub_server.h"
#include "support/network_pair.h"
#include "support/recording_road_view.h"
#include "support/wait.h"

namespace {

// Reached only through the server, which rewrites it to the far side of the pair.
const QString kHiddenAddress = QStringLiteral("203.0.113.77");

class TunRoadTest : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        if (const QString why = test::NetworkPair::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        CoreControlFixture::SetUp();
        fixtureUp = true;
        if (testing::Test::IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(test::installCoreService(path()), PathUtils::serviceExePath());
        // The start checks ask for the dashboard's folder.
        QDir().mkpath(PathUtils::uiAssetsDir());
        const QString opened = pair.open();
        ASSERT_TRUE(opened.isEmpty()) << opened.toStdString();

        body = QByteArray(256 * 1024, 'z');
        web = std::make_unique<test::HttpStubServer>([this](const test::StubRequest&) {
            test::StubResponse response;
            response.body = body;
            return response;
        });
        bool listening = false;
        pair.inFar([&] { listening = web->listen(0, QHostAddress::AnyIPv4); });
        ASSERT_TRUE(listening);

        const int peerPort = test::freeLoopbackPort();
        ASSERT_TRUE(peer.start(path(), test::NetworkPair::serverConfig(peerPort, kHiddenAddress)))
            << peer.standardError().toStdString();

        test::run(ServerManager::init());
        test::run(VPNService::init());
        writeFile(QStringLiteral("links.txt"), test::NetworkPair::serverLink(peerPort));
        const auto added = test::run(ServerManager::addLocalConfig(
            QStringLiteral("links"), file(QStringLiteral("links.txt")), {}, false, false));
        ASSERT_FALSE(added.has_value()) << added->message.toStdString();

        auto& settings = SettingManager::getConfig();
        settings.novice = false;
        settings.proxy.auto_set_system_proxy = false;
        settings.tun.enable = true;
        settings.dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::fakeip;
        // Hand the core's end to the road as the home page does.
        VPNService::onEventStateChanged().add([this](VpnServiceState value, const VpnServiceStateMap& texts) {
            state.serviceState = value;
            if (value == VpnServiceState::disconnected) {
                routingWhenReported = test::NetworkPair::routingSnapshot();
                road->checkError(true, texts.value(kVpnServiceStateTunEnded) == QLatin1String("true"));
            }
        });
        road = std::make_unique<ConnectRoad>(state, view);
        const ProxyConfigPtr server = firstStoredServer();
        ASSERT_TRUE(server);
        road->useAsCurrent(server);
    }
    void TearDown() override
    {
        if (road)
            test::run(road->stop());
        road.reset();
        if (fixtureUp)
            CoreControlFixture::TearDown();
    }

    void connect()
    {
        const auto error = test::run(road->start());
        ASSERT_FALSE(error) << error->message.toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::connected; }, 20000));
        ASSERT_TRUE(VPNService::getTunMode());
    }

    // A download by a program with no proxy settings at all.
    // Where nothing carries it, it waits out the limit: the far side drops what is not for it.
    QByteArray downloadFromHiddenAddress(QString* error, int limitMs = 8000)
    {
        return test::fetch(QUrl(QStringLiteral("http://%1:%2/body").arg(kHiddenAddress).arg(web->port())),
                           QNetworkProxy::NoProxy, error, limitMs);
    }

    // The first A record of the answer to a question sent to port 53 of an address nobody serves; 0
    // when none came.
    static quint32 askHiddenResolver(const QString& domain)
    {
        QUdpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        const QByteArray question = test::DnsStubServer::questionFor(domain, 0x5a17);
        socket.writeDatagram(question, QHostAddress(kHiddenAddress), 53);
        if (!test::waitUntil([&] { return socket.hasPendingDatagrams(); }, 8000))
            return 0;
        QByteArray answer(int(socket.pendingDatagramSize()), '\0');
        socket.readDatagram(answer.data(), answer.size());
        if (answer.size() <= question.size() || answer.left(2) != question.left(2))
            return 0;
        const auto at = [&](int i) { return i < answer.size() ? quint32(quint8(answer[i])) : 0u; };
        // Header, the question as sent, then the first record: its name (labels or a pointer), type,
        // class, ttl, data length and the address.
        int i = int(question.size());
        while (i < answer.size() && at(i) != 0 && (at(i) & 0xc0) != 0xc0)
            i += int(at(i)) + 1;
        i += (at(i) & 0xc0) == 0xc0 ? 2 : 1;
        if (((at(i) << 8) | at(i + 1)) != 1 || ((at(i + 8) << 8) | at(i + 9)) != 4)  // not an A record
            return 0;
        return (at(i + 10) << 24) | (at(i + 11) << 16) | (at(i + 12) << 8) | at(i + 13);
    }

    // Policy rules in the core's range: present only while a TUN core holds them.
    static bool coreRulesPresent()
    {
        return test::NetworkPair::ip({"-4", "rule", "show"}).contains(QLatin1String("lookup 2022"));
    }

    test::NetworkPair pair;
    QByteArray body;
    std::unique_ptr<test::HttpStubServer> web;
    test::TestPeer peer;
    ConnectRoadState state;
    test::RecordingRoadView view;
    std::unique_ptr<ConnectRoad> road;
    QString routingWhenReported;
    bool fixtureUp = false;
};

TEST_F(TunRoadTest, EachStackCarriesTrafficAndDnsAndLeavesTheRoutingAsItWasTwice)
{
    const QString before = test::NetworkPair::routingSnapshot();
    QString error;
    ASSERT_TRUE(downloadFromHiddenAddress(&error, 1500).isEmpty())
        << "without TUN mode nothing reaches the address";

    for (const char* stack : {"gvisor", "system", "mixed"}) {
        for (int cycle = 1; cycle <= 2; ++cycle) {
            SCOPED_TRACE(std::string(stack) + " stack, cycle " + std::to_string(cycle));
            SettingManager::getConfig().tun.stack = QString::fromLatin1(stack);
            const int served = int(web->requests().size());
            connect();
            if (HasFatalFailure())
                return;
            EXPECT_TRUE(coreRulesPresent());

            error.clear();
            const QByteArray received = downloadFromHiddenAddress(&error);
            EXPECT_EQ(received.size(), body.size()) << error.toStdString();
            EXPECT_EQ(int(web->requests().size()), served + 1) << "the request reached the far side";

            const quint32 address = askHiddenResolver(QStringLiteral("tun-check.example"));
            // The fake range of the configuration: 198.20.0.0/15.
            EXPECT_EQ(address >> 17, (198u << 7) | (20u >> 1))
                << "the core answers DNS sent anywhere with a fake address; got "
                << QHostAddress(address).toString().toStdString();

            test::run(road->stop());
            ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::disconnected; }));
            EXPECT_EQ(test::NetworkPair::routingSnapshot().toStdString(), before.toStdString());
        }
    }
    EXPECT_FALSE(view.shown.join(QLatin1Char('\n')).contains(QLatin1String("alert:")))
        << view.shown.join(QLatin1Char('\n')).toStdString();
}

TEST_F(TunRoadTest, AKilledCoreLeavesNoRulesAndTheUserIsTold)
{
    // Another program's interface holds the first name: the core must come up under the next one.
    test::NetworkPair::ip({"link", "add", "zelvin-tun0", "type", "veth", "peer", "name", "zv-holder"});
    const QString before = test::NetworkPair::routingSnapshot();
    connect();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(test::NetworkPair::ip({"-o", "link", "show"}).contains(QLatin1String("zelvin-tun1")));
    ASSERT_TRUE(coreRulesPresent());
    QString error;
    EXPECT_EQ(downloadFromHiddenAddress(&error).size(), body.size()) << error.toStdString();

    const qint64 pid = VpnServiceDesktop::processIdForTest();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::disconnected; }, 10000));

    EXPECT_EQ(routingWhenReported.toStdString(), before.toStdString())
        << "the rules are gone before the end is reported";
    const QString told = LocaleSettings::instance().translations()->meta.tunCoreEnded();
    EXPECT_TRUE(test::waitUntil([&] { return view.shown.contains(QStringLiteral("alert: ") + told); }))
        << view.shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(downloadFromHiddenAddress(&error, 1500).isEmpty()) << "nothing goes out past the proxy";
    test::NetworkPair::ip({"link", "del", "zelvin-tun0"});
}

// What a core leaves, against the real kernel: its rule range and table go, the rest stays.
TEST_F(TunRoadTest, LeftoverCleanupRemovesOnlyTheCoresRulesAndRoutes)
{
    const QList<QStringList> others = {
        {"-4", "rule", "add", "pref", "8999", "lookup", "100"},
        {"-4", "rule", "add", "pref", "9011", "lookup", "main"},
        {"-4", "route", "add", "10.55.0.0/24", "dev", "lo", "table", "100"},
    };
    for (const QStringList& step : others)
        test::NetworkPair::ip(step);
    const QString before = test::NetworkPair::routingSnapshot();
    const QList<QStringList> leftovers = {
        {"-4", "rule", "add", "pref", "9000", "lookup", "2022"},
        {"-4", "rule", "add", "pref", "9003", "lookup", "main", "suppress_prefixlength", "0"},
        {"-4", "rule", "add", "pref", "9010", "nop"},
        {"-6", "rule", "add", "pref", "9002", "lookup", "2022"},
        {"-4", "route", "add", "10.56.0.0/24", "dev", "lo", "table", "2022"},
        {"-4", "route", "add", "unreachable", "10.57.0.0/24", "table", "2022"},
    };
    for (const QStringList& step : leftovers)
        test::NetworkPair::ip(step);
    ASSERT_NE(test::NetworkPair::routingSnapshot(), before);

    const TunInterface::Cleanup done = TunInterface::removeLeftovers();
    EXPECT_TRUE(done.error.isEmpty()) << done.error.toStdString();
    EXPECT_EQ(done.rules, 4);
    EXPECT_EQ(done.routes, 2);
    EXPECT_EQ(test::NetworkPair::routingSnapshot().toStdString(), before.toStdString());
    // Nothing left: a second run finds nothing and fails nothing.
    const TunInterface::Cleanup again = TunInterface::removeLeftovers();
    EXPECT_EQ(again.rules + again.routes, 0);
    EXPECT_TRUE(again.error.isEmpty());
    for (const char* pref : {"8999", "9011"})
        test::NetworkPair::ip({"-4", "rule", "del", "pref", pref});
}

}  // namespace
