/*
 * Runs Websocket against real servers on the loopback interface and checks which callbacks fire,
 * how often, and what state the object is in afterwards. FeedServer plays a well-behaved peer and
 * Recorder collects what the client reports; two tests use plain TCP servers instead, one that
 * stays silent and one that writes its handshake by hand. Client and server share one thread, so
 * nothing moves unless the event loop runs, which is what test::run, waitUntil and spin are for.
 */
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include "foundation/websocket.h"
#include "support/wait.h"

namespace {

// A feed server: sends the configured messages to each client, then closes when told.
class FeedServer : public QObject {
public:
    FeedServer() : server(QStringLiteral("feed"), QWebSocketServer::NonSecureMode)
    {
        // Port 0 lets the system pick a free port, which url() reads back, so tests do not compete
        // for a fixed one.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, this, [this] {
            // One signal may stand for several waiting clients, so the queue is drained until it
            // gives null.
            while (QWebSocket* s = server.nextPendingConnection()) {
                // The socket then lives as long as the feed, unless something deletes it earlier.
                s->setParent(this);
                ++connections;
                agents.append(s->request().header(QNetworkRequest::UserAgentHeader).toString());
                // Read at connection time, so a test can fill messages after constructing the
                // feed.
                for (const QString& m : messages)
                    s->sendTextMessage(m);
                s->flush();
                last = s;
                if (closeAfterSend)
                    s->close();
            }
        });
    }
    QString url() const
    {
        return QStringLiteral("ws://127.0.0.1:%1/connections/?token=t").arg(server.serverPort());
    }

    QWebSocketServer server;
    QStringList messages;
    bool closeAfterSend = false;
    int connections = 0;
    QStringList agents;
    // Becomes null by itself when the socket is deleted, so it has to be tested before use once a
    // client has left.
    QPointer<QWebSocket> last;
};

struct Recorder {
    QStringList messages;
    QStringList errors;
    int done = 0;

    void attach(Websocket& ws)
    {
        // The callbacks hold the recorder's address, so it must not be moved or go away while they
        // can still fire.
        ws.onMessage = [this](const QString& m) { messages.append(m); };
        ws.onError = [this](const QString& e) { errors.append(e); };
        ws.onDone = [this] { ++done; };
    }
};

}  // namespace

TEST(Websocket, DeliversMessagesAndTearsDownBeforeDone)
{
    FeedServer feed;
    feed.messages = {"one", "two"};
    feed.closeAfterSend = true;
    Websocket ws;
    ws.url = feed.url();
    ws.userAgent = QStringLiteral("agent/1");
    Recorder rec;
    rec.attach(ws);
    bool cleanAtDone = false;
    // Replaces the callback set by attach, so it has to count for itself. The state is taken
    // inside the callback, since looking later would not show whether teardown came first.
    ws.onDone = [&] {
        ++rec.done;
        cleanAtDone = !ws.hasClient() && !ws.hasSubscription() && !ws.connecting();
        // The server closes each connection after sending, so without this condition the
        // reconnects would go on without end.
        if (rec.done == 1)
            ws.connect();  // reconnecting from the callback works at once
    };

    test::run(ws.connect());
    ASSERT_TRUE(test::waitUntil([&] { return rec.done == 2; }));
    EXPECT_TRUE(cleanAtDone);
    // Each of the two connections delivers the full list, in order.
    EXPECT_EQ(rec.messages, (QStringList{"one", "two", "one", "two"}));
    EXPECT_EQ(feed.connections, 2);
    EXPECT_EQ(feed.agents.value(0), "agent/1");
    EXPECT_TRUE(rec.errors.isEmpty());
}

TEST(Websocket, SecondConnectOpensNothingAndDisconnectIsSafe)
{
    FeedServer feed;
    Websocket ws;
    ws.url = feed.url();
    Recorder rec;
    rec.attach(ws);
    test::run(ws.disconnect());  // never connected: nothing happens
    EXPECT_FALSE(ws.hasClient());

    auto first = ws.connect();
    // Called while the first attempt is still pending; both tasks must complete, yet the server
    // may see one connection.
    auto second = ws.connect();
    test::run(std::move(first));
    test::run(std::move(second));
    test::run(ws.connect());  // connected: still nothing
    EXPECT_TRUE(ws.hasClient());
    // Leaves time for a surplus connection to reach the server before it is counted.
    test::spin(50);
    EXPECT_EQ(feed.connections, 1);

    feed.last->sendTextMessage("after");
    ASSERT_TRUE(test::waitUntil([&] { return rec.messages.size() == 1; }));
    test::run(ws.disconnect());
    test::run(ws.disconnect());
    EXPECT_FALSE(ws.hasClient());
    EXPECT_FALSE(ws.hasSubscription());
    if (feed.last)
        feed.last->sendTextMessage("ignored");
    test::spin(50);
    EXPECT_EQ(rec.messages, QStringList{"after"});
    EXPECT_EQ(rec.done, 0);  // a disconnect by the owner is no end of the feed
}

TEST(Websocket, HandshakeLimitAgainstAServerThatNeverUpgrades)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection()) {
            s->setParent(&silent);
            ++accepted;
        }
    });
    Websocket ws;
    ws.url = QStringLiteral("ws://127.0.0.1:%1/").arg(silent.serverPort());
    // Short enough for a quick test. The bounds below leave room on both sides: 250 for timer
    // precision, 3000 for a busy machine.
    ws.handshakeTimeoutMs = 300;
    Recorder rec;
    rec.attach(ws);
    QElapsedTimer elapsed;
    elapsed.start();
    test::run(ws.connect());
    const qint64 ms = elapsed.elapsed();
    EXPECT_GE(ms, 250);  // timers may fire a little early
    EXPECT_LT(ms, 3000);
    // The TCP connection was made, so it was the missing upgrade that ended the attempt and not a
    // refused port.
    EXPECT_EQ(accepted, 1);
    EXPECT_FALSE(ws.hasClient());
    EXPECT_FALSE(ws.connecting());
    // A connection that was never open has no end to report, so a failed attempt shows in
    // hasClient() rather than in a callback.
    EXPECT_EQ(rec.done, 0);
    EXPECT_TRUE(rec.errors.isEmpty());

    // A refused port ends the attempt without callbacks too, and the object stays usable.
    silent.close();
    test::run(ws.connect());
    EXPECT_FALSE(ws.hasClient());
    EXPECT_EQ(rec.done + rec.errors.size(), 0);
}

TEST(Websocket, ErrorOfAnOpenFeedReachesOnError)
{
    // A hand-made server that completes the handshake, sends one frame and drops the TCP connection
    // without a close frame: the socket error reaches onError, then the feed's end reaches onDone.
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&raw, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = raw.nextPendingConnection();
        s->setParent(&raw);
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            const QByteArray req = s->readAll();
            const int at = req.indexOf("Sec-WebSocket-Key:");
            // 18 is the length of "Sec-WebSocket-Key:"; the value runs from there to the line end,
            // and trimmed() takes off the space before it.
            const QByteArray key = req.mid(at + 18, req.indexOf("\r\n", at) - at - 18).trimmed();
            // The WebSocket standard has the server prove it read the key: SHA-1 over the key and
            // this fixed text, in Base64. A client drops the connection when the value does not
            // match.
            const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                               QCryptographicHash::Sha1)
                                          .toBase64();
            s->write(
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                accept + "\r\n\r\n");
            // The length is given explicitly: two header bytes and the two letters of the text,
            // unmasked as server frames are.
            s->write(QByteArray("\x81\x02hi", 4));
            s->flush();
            // Pending data is written before the socket closes, so "hi" arrives ahead of the
            // error.
            s->disconnectFromHost();
        });
    });
    Websocket ws;
    ws.url = QStringLiteral("ws://127.0.0.1:%1/").arg(raw.serverPort());
    Recorder rec;
    rec.attach(ws);
    test::run(ws.connect());
    ASSERT_TRUE(test::waitUntil([&] { return rec.done == 1; }));
    EXPECT_EQ(rec.messages, QStringList{"hi"});
    EXPECT_EQ(rec.errors.size(), 1);
    EXPECT_FALSE(ws.hasClient());
}

TEST(Websocket, IgnoresTheApplicationProxy)
{
    FeedServer feed;
    feed.messages = {"direct"};
    // The setting applies to the whole process. A client that followed it would ask port 1 for a
    // proxy instead of reaching the feed.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 1));
    Websocket ws;
    ws.url = feed.url();
    Recorder rec;
    rec.attach(ws);
    test::run(ws.connect());
    // Kept in a variable so that the proxy is put back before anything is checked, and later tests
    // start without it.
    const bool got = test::waitUntil([&] { return rec.messages.size() == 1; });
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    EXPECT_TRUE(got);
    test::run(ws.disconnect());
}
