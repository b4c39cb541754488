// The live figures as a user sees them over the real core service: connected from the home screen
// to a second library instance acting as the server, a download that runs for seconds through the
// program's proxy port, the home cards and the live connections screen watched while it runs.
#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/vpn_service/vpn_service_plugin.h"
#include "import/profile_download.h"
#include "screens/monitor/net_connections_screen.h"
#include "screens/net_check_fixture.h"
#include "screens/routing/routing_routes.h"
#include "settings_kit/settings_kit_routes.h"
#include "support/http_stub_server.h"

namespace {

// The transfer has to be a whole multiple of the step: 8388608 / 65536 is exactly 128. Only whole
// steps are sent, so another size would overshoot and break the byte-exact comparisons in the
// tests.
constexpr qint64 kTransfer = 8 << 20;
constexpr qint64 kStep = 64 << 10;
constexpr int kStepMs = 25;  // 128 steps: about three seconds

// Sends the transfer on `s` in steps over seconds, then runs `done`.
void pace(QTcpSocket* s, std::function<void()> done)
{
    // The timer is a child of the socket and goes away with it, so no step can write to a deleted
    // socket.
    auto* steps = new QTimer(s);
    QObject::connect(steps, &QTimer::timeout, s, [s, steps, done = std::move(done)] {
        // Progress is kept on the socket itself; before the first step the property is unset and
        // reads as 0.
        const qint64 sent = s->property("sent").toLongLong();
        // The check comes before the write, so after 128 steps one more tick finds the full
        // amount, stops the timer and runs the ending.
        if (sent >= kTransfer) {
            steps->stop();
            if (done)
                done();
            return;
        }
        s->write(QByteArray(int(kStep), 'z'));
        s->setProperty("sent", sent + kStep);
    });
    steps->start(kStepMs);
}

// A server that sends the transfer in steps over seconds, counting what it handed to the system. By
// default it answers a web request and keeps the connection open, so the connection stays listed with
// its whole transfer; a closing one sends plain bytes as soon as a client comes and closes right after
// its last step.
class PacedServer : public QTcpServer {
public:
    enum class Ending { staysOpen, closes };
    // The ending is chosen once per server and captured by the connection handler, so it holds for
    // each client of that server.
    explicit PacedServer(Ending ending = Ending::staysOpen)
    {
        connect(this, &QTcpServer::newConnection, this, [this, ending] {
            // One signal may stand for several waiting clients, so the queue is emptied here.
            while (QTcpSocket* s = nextPendingConnection()) {
                s->setParent(this);
                // Counts bytes as they leave the socket's buffer. In the mode that answers web
                // requests this includes the response header, so the sum equals kTransfer only for
                // a closing server.
                connect(s, &QTcpSocket::bytesWritten, this, [this](qint64 n) { written += n; });
                if (ending == Ending::closes) {
                    // disconnectFromHost waits until buffered bytes are written, so the last steps
                    // still reach the client; an abort would drop them.
                    pace(s, [s] { s->disconnectFromHost(); });
                    continue;
                }
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    // Once the answer has begun, further input is ignored; a second pass would
                    // start another timer on the same socket.
                    if (s->property("answering").toBool() || !s->readAll().contains("\r\n\r\n"))
                        return;
                    s->setProperty("answering", true);
                    // No Content-Length is announced, so the client cannot tell that the body is
                    // complete while the connection stays open.
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
                    pace(s, {});
                });
            }
        });
    }
    qint64 written = 0;
};

// A tunnel through the proxy port to a plain TCP server, read until the server closes.
class Tunnel : public QObject {
public:
    Tunnel(int proxyPort, quint16 target)
    {
        // The signals are connected before connectToHost, so the request goes out as soon as the
        // proxy accepts.
        connect(&socket, &QTcpSocket::connected, this, [this, target] {
            socket.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n")
                             .arg(target)
                             .toLatin1());
        });
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            QByteArray data = socket.readAll();
            if (!opened) {
                // The proxy's answer may arrive in pieces, so it is gathered until the blank line
                // that ends it.
                head += data;
                const qsizetype end = head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // With another status this stays false and later data keeps going into head, where
                // a failed assertion can print it.
                opened = head.startsWith("HTTP/1.1 200");
                // Bytes behind the blank line already belong to the transfer. If "HTTP/1.1 200 OK"
                // and its blank line arrive with 100 bytes of data, end is 15, the data starts at
                // 19 and received grows by 100.
                data = head.mid(end + 4);
            }
            received += data.size();
        });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { ended = true; });
        socket.connectToHost(QHostAddress::LocalHost, quint16(proxyPort));
    }
    QTcpSocket socket;
    QByteArray head;
    bool opened = false;
    bool ended = false;
    // Leaves out the proxy's answer, so it can be compared directly with what the server sent.
    qint64 received = 0;
};

// Supplies what one connection needs on loopback: the core service, a peer acting as the SOCKS
// server, a stub for the latency address and a paced web server as the download's source.
class LiveStateRealCoreTest : public NetCheckFixture {
protected:
    void beforeHome() override
    {
        NetCheckFixture::beforeHome();
        RoutingRoutes::registerRoutes(routes);
        SettingsKitRoutes::registerRoutes(routes);
        ASSERT_EQ(test::installCoreService(PathUtils::exeDir()), PathUtils::serviceExePath());
        // No port is given, so the system picks a free one and the tests ask for it with
        // serverPort().
        ASSERT_TRUE(web.listen(QHostAddress::LocalHost));
        probe = std::make_unique<test::HttpStubServer>([](const test::StubRequest&) {
            test::StubResponse response;
            response.status = 204;
            response.reason = "No Content";
            return response;
        });
        ASSERT_TRUE(probe->listen());
        // The same port goes to the peer and into the profile below, which is how the core finds
        // the peer.
        const int socks = test::freeLoopbackPort();
        ASSERT_TRUE(peer.startSocks(path(), socks)) << peer.standardError().toStdString();
        writeFile(QStringLiteral("zelvin_subscribe.json"),
                  QStringLiteral(R"({"items":[{"groupid":"p1","type":"singbox","remark":"one","servers":[
                      {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":%1}]}]})")
                      .arg(socks)
                      .toUtf8());
        // The list in memory is emptied before the file just written is loaded, so the servers
        // come from that file.
        ServerManager::getConfig().items.clear();
        test::run(ServerManager::loadServerConfig());
        // Has to follow the load, because the server is looked up by its tag in the loaded list.
        ServerManager::addRecent(ServerManager::getConfig().getByTag(QStringLiteral("HK 01")));
        SettingConfig& settings = SettingManager::getConfig();
        settings.novice = false;
        // The latency address points at the local stub, which answers 204, so a check of it needs
        // no outside network.
        settings.url_test = QString::fromLatin1(probe->baseUrl()) + QStringLiteral("/generate_204");
    }

    nlohmann::json snapshot()
    {
        const QString text = test::run(VpnServicePlugin::clashiApiConnections());
        // Exceptions are switched off: text that is not JSON gives a discarded value, which
        // figure() turns into -1, and the wait simply tries again.
        return nlohmann::json::parse(text.toStdString(), nullptr, false);
    }

    PacedServer web;
    std::unique_ptr<test::HttpStubServer> probe;
    test::TestPeer peer;
};

// Returns -1 for a missing key, a value that is not an integer or a snapshot that is not an
// object, so a comparison such as "> 0" fails instead of throwing.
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
    // The proxy is set on the manager itself, so the download passes through the core's port
    // whatever the system proxy is.
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                   quint16(SettingManager::getConfig().proxy.mixed_forword_port)));
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/paced").arg(web.serverPort())));
    QNetworkReply* reply = manager.get(request);
    qint64 received = 0;
    // Reading at once counts the bytes while they flow; the count is later used to tell whether
    // the transfer still runs.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { received += reply->readAll().size(); });

    // While the bytes flow, the snapshot's own figures and the cards that show them move.
    const HomeCardTexts& cards = home->cardTexts();
    // Latched once true, because the snapshot and the cards may move on different turns and a
    // later snapshot may show no speed.
    bool snapshotMoved = false;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            const nlohmann::json s = snapshot();
            // The order matters: value() throws on anything but an object, and the figure() tests
            // before it have already ruled that out.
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
    // Leaves whatever route the click opened, after which the list must be back on top and still
    // follow the connection.
    navigator->backFrom(navigator->topRoute()->widget.data());
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("NetConnectionsScreen"); }));

    ASSERT_TRUE(test::waitUntil([&] { return received >= kTransfer; }, 30000)) << received;
    const QString size = ProxyConfUtils::convertTrafficToStringDouble(double(kTransfer));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            // The web server keeps the connection open after its last step, so the row is still
            // listed when its total is complete.
            return screen->list()->model()->index(0, 0).data().toString().contains(QStringLiteral("↓ ") +
                                                                                   size);
        },
        10000))
        << screen->list()->model()->index(0, 0).data().toString().toStdString();
    harness.grabBoth(QStringLiteral("net_connections_after_transfer"));

    // The reply would not finish by itself, since the server neither gave a length nor closes.
    reply->abort();
    reply->deleteLater();
    navigator->backFrom(screen);
    test::run(std::move(pressed));
}

// The rows of the connections list lie one under the other at the heights their rows ask for, and
// nothing is painted under the last one: a row that lost its speed line leaves no copy of it.
void expectNoGhostLine(NetConnectionsScreen* screen)
{
    // Takes a screen that shows at least one row. First the geometry of the rows is compared with
    // the model, then the pixels below the last row.
    RowListView* list = screen->list();
    const int count = list->model()->rowCount();
    ASSERT_GT(count, 0);
    int bottom = -1;
    for (int i = 0; i < count; ++i) {
        const QRect rect = list->visualRect(list->model()->index(i, 0));
        EXPECT_EQ(rect.height(), screen->rows().row(i).height) << "row " << i;
        if (i > 0) {
            // QRect::bottom() is the last line inside the row, hence the 1: a row at top 0 with
            // height 60 has bottom 59, and the next must start at 60.
            EXPECT_EQ(rect.top(), bottom + 1) << "row " << i;
        }
        bottom = rect.bottom();
    }
    QWidget* viewport = list->viewport();
    // One pixel line below the last row is left out. With a viewport 400 high and bottom at 119
    // the strip starts at 121 and is 279 high; with bottom at 398 nothing remains to look at.
    if (bottom + 2 >= viewport->height())
        return;
    // What the window really shows, not a fresh paint: a stale line would only be in there.
    const QPoint at = viewport->mapTo(viewport->window(), QPoint(0, bottom + 2));
    const QImage below = QGuiApplication::primaryScreen()
                             ->grabWindow(viewport->window()->winId(), at.x(), at.y(), viewport->width(),
                                          viewport->height() - bottom - 2)
                             .toImage();
    ASSERT_FALSE(below.isNull());
    // The first pixel stands for the background. If it were itself part of a stale line, the true
    // background around it would differ and be counted.
    const QRgb ground = below.pixel(0, 0);
    int stray = 0;
    for (int y = 0; y < below.height(); ++y)
        for (int x = 0; x < below.width(); ++x)
            stray += below.pixel(x, y) != ground;
    EXPECT_EQ(stray, 0) << "pixels painted under the last row";
}

TEST_F(LiveStateRealCoreTest, AFinishedDownloadKeepsTheBytesThatMovedAndLeavesNoGhostLine)
{
    test::click(connectButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return VpnServicePlugin::currentState() == VpnServiceState::connected; }, 30000))
        << stateText().toStdString();
    PacedServer server(PacedServer::Ending::closes);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    Tunnel tunnel(SettingManager::getConfig().proxy.mixed_forword_port, server.serverPort());
    ASSERT_TRUE(test::waitUntil([&] { return tunnel.received > 0; }, 15000)) << tunnel.head.toStdString();
    // Checked apart from the byte count, because a refusal with a body also makes received grow.
    ASSERT_TRUE(tunnel.opened) << tunnel.head.toStdString();

    // The cards follow the service within two seconds of the first bytes.
    const HomeCardTexts& cards = home->cardTexts();
    // The limit is shorter than the transfer's 128 steps of 25 ms, 3.2 seconds, so the cards have
    // to react while bytes still flow.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return cards.trafficSpeedDownload.value() != QStringLiteral("↓ 0 B/s") &&
                   !cards.connectionsInfo.value().isEmpty() &&
                   cards.connectionsInfo.value() != QStringLiteral("0");
        },
        2000))
        << "speed " << cards.trafficSpeedDownload.value().toStdString() << ", connections "
        << cards.connectionsInfo.value().toStdString();

    auto pressed = home->cardActions().onConnectionsInfoPressed();
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == QStringLiteral("NetConnectionsScreen"); }));
    auto* screen = qobject_cast<NetConnectionsScreen*>(navigator->topRoute()->widget.data());
    ASSERT_NE(screen, nullptr);
    const QString head = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    // Looks the row up anew on each call by the address it shows. The pointer leads into the
    // screen's rows, so it should not be kept while events are processed, which may change them.
    const auto transferRow = [&]() -> const NetConnectionRow* {
        const int at = screen->rows().findIf(
            [&](const NetConnectionRow& row) { return row.texts && row.texts->head == head; });
        return at < 0 ? nullptr : &screen->rows().row(at);
    };
    ASSERT_TRUE(test::waitUntil([&] { return transferRow() && transferRow()->active; }, 10000));
    ASSERT_FALSE(tunnel.ended) << "the row is seen while the transfer runs";
    harness.grabBoth(QStringLiteral("net_connections_during_closing_transfer"));

    ASSERT_TRUE(test::waitUntil([&] { return tunnel.ended; }, 30000)) << tunnel.received;
    // This server sends no header, so its count is exactly the transfer.
    EXPECT_EQ(server.written, kTransfer);
    EXPECT_EQ(tunnel.received, kTransfer);
    // The row goes quiet with the whole transfer, not with the counters of the last message that
    // listed the connection.
    const QString moved =
        QStringLiteral("↓ ") + ProxyConfUtils::convertTrafficToStringDouble(double(server.written));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            test::drainPostedEvents();
            // Fetched after the events are processed, and once per turn, so the three conditions
            // look at the same row.
            const NetConnectionRow* row = transferRow();
            return row && !row->active && row->lines().join(QLatin1Char('\n')).contains(moved);
        },
        10000))
        << (transferRow() ? transferRow()->lines().join(QLatin1Char('\n')).toStdString() : "no row");
    // Lets pending layout and paint events run first, since the next check reads pixels from the
    // window.
    test::drainPostedEvents();
    expectNoGhostLine(screen);
    harness.grabBoth(QStringLiteral("net_connections_after_closing_transfer"));

    navigator->backFrom(screen);
    test::run(std::move(pressed));
}

}  // namespace
