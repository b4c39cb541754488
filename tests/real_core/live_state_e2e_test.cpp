// The live figures as a user sees them over the real core service: connected from the home screen
// to a second library instance acting as the server, a download that runs for seconds through the
// program's proxy port, the home cards and the live connections screen watched while it runs.
#include <gtest/gtest.h>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "core/vpn_service/vpn_service_plugin.h"
#include "import/profile_download.h"
#include "screens/monitor/net_connections_screen.h"
#include "screens/net_check_fixture.h"
#include "screens/routing/routing_routes.h"
#include "settings_kit/settings_kit_routes.h"
#include "support/http_stub_server.h"

namespace {

constexpr qint64 kTransfer = 8 << 20;
constexpr qint64 kStep = 64 << 10;
constexpr int kStepMs = 25;  // 128 steps: about three seconds

// A web server that sends its answer in steps over seconds and then keeps the connection open, so
// the connection stays listed with its whole transfer.
class PacedServer : public QTcpServer {
public:
    PacedServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (s->property("answering").toBool() || !s->readAll().contains("\r\n\r\n"))
                        return;
                    s->setProperty("answering", true);
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
                    auto* steps = new QTimer(s);
                    connect(steps, &QTimer::timeout, s, [s, steps] {
                        const qint64 sent = s->property("sent").toLongLong();
                        if (sent >= kTransfer) {
                            steps->stop();
                            return;
                        }
                        s->write(QByteArray(int(kStep), 'z'));
                        s->setProperty("sent", sent + kStep);
                    });
                    steps->start(kStepMs);
                });
            }
        });
    }
};

class LiveStateRealCoreTest : public NetCheckFixture {
protected:
    void beforeHome() override
    {
        NetCheckFixture::beforeHome();
        RoutingRoutes::registerRoutes(routes);
        SettingsKitRoutes::registerRoutes(routes);
        ASSERT_EQ(test::installCoreService(PathUtils::exeDir()), PathUtils::serviceExePath());
        ASSERT_TRUE(web.listen(QHostAddress::LocalHost));
        probe = std::make_unique<test::HttpStubServer>([](const test::StubRequest&) {
            test::StubResponse response;
            response.status = 204;
            response.reason = "No Content";
            return response;
        });
        ASSERT_TRUE(probe->listen());
        const int socks = test::freeLoopbackPort();
        ASSERT_TRUE(peer.startSocks(path(), socks)) << peer.standardError().toStdString();
        writeFile(QStringLiteral("zelvin_subscribe.json"),
                  QStringLiteral(R"({"items":[{"groupid":"p1","type":"singbox","remark":"one","servers":[
                      {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":%1}]}]})")
                      .arg(socks)
                      .toUtf8());
        ServerManager::getConfig().items.clear();
        test::run(ServerManager::loadServerConfig());
        ServerManager::addRecent(ServerManager::getConfig().getByTag(QStringLiteral("HK 01")));
        SettingConfig& settings = SettingManager::getConfig();
        settings.novice = false;
        settings.url_test = QString::fromLatin1(probe->baseUrl()) + QStringLiteral("/generate_204");
    }

    nlohmann::json snapshot()
    {
        const QString text = test::run(VpnServicePlugin::clashiApiConnections());
        return nlohmann::json::parse(text.toStdString(), nullptr, false);
    }

    PacedServer web;
    std::unique_ptr<test::HttpStubServer> probe;
    test::TestPeer peer;
};

qint64 figure(const nlohmann::json& j, const char* key)
{
    return j.is_object() && j.contains(key) && j[key].is_number_integer() ? j[key].get<qint64>() : -1;
}

TEST_F(LiveStateRealCoreTest, CardsAndConnectionsFollowATransferThroughTheCore)
{
    test::click(connectButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return VpnServicePlugin::currentState() == VpnServiceState::connected; }, 30000))
        << stateText().toStdString();

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                   quint16(SettingManager::getConfig().proxy.mixed_forword_port)));
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/paced").arg(web.serverPort())));
    QNetworkReply* reply = manager.get(request);
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { received += reply->readAll().size(); });

    // While the bytes flow, the snapshot's own figures and the cards that show them move.
    const HomeCardTexts& cards = home->cardTexts();
    bool snapshotMoved = false;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            const nlohmann::json s = snapshot();
            snapshotMoved =
                snapshotMoved || (figure(s, "downloadSpeed") > 0 && figure(s, "connectionsInCount") >= 1 &&
                                  figure(s, "goroutines") > 0 && figure(s, "threadCount") > 0 &&
                                  s.value("startTime", std::string()).size() > 0);
            return snapshotMoved && cards.runTimeInfo.value() != QStringLiteral("0:00:00") &&
                   cards.trafficSpeedDownload.value() != QStringLiteral("↓ 0 B/s") &&
                   !cards.connectionsInfo.value().isEmpty() &&
                   cards.connectionsInfo.value() != QStringLiteral("0");
        },
        20000))
        << "run time " << cards.runTimeInfo.value().toStdString() << ", speed "
        << cards.trafficSpeedDownload.value().toStdString() << ", connections "
        << cards.connectionsInfo.value().toStdString() << ", snapshot moved " << snapshotMoved;
    grabBoth(QStringLiteral("home_during_transfer"));

    // The connections card opens the live list; a row opened and left again does not stop it.
    auto pressed = home->cardActions().onConnectionsInfoPressed();
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("NetConnectionsScreen"); }));
    auto* screen = qobject_cast<NetConnectionsScreen*>(navigator->topRoute()->widget.data());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->list()->model()->rowCount() > 0; }, 10000));
    ASSERT_LT(received, kTransfer) << "the row is opened while the transfer runs";
    test::click(screen->list()->viewport(),
                screen->list()->visualRect(screen->list()->model()->index(0, 0)).center());
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() != QStringLiteral("NetConnectionsScreen"); }));
    navigator->backFrom(navigator->topRoute()->widget.data());
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("NetConnectionsScreen"); }));

    ASSERT_TRUE(test::waitUntil([&] { return received >= kTransfer; }, 30000)) << received;
    const QString size = ProxyConfUtils::convertTrafficToStringDouble(double(kTransfer));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            return screen->list()->model()->index(0, 0).data().toString().contains(QStringLiteral("↓ ") +
                                                                                   size);
        },
        10000))
        << screen->list()->model()->index(0, 0).data().toString().toStdString();
    harness.grabBoth(QStringLiteral("net_connections_after_transfer"));

    reply->abort();
    reply->deleteLater();
    navigator->backFrom(screen);
    test::run(std::move(pressed));
}

}  // namespace
