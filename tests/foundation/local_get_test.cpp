// GETs to a peer on this machine (the core's controller): the answers and error texts a misbehaving
// peer gives, and the connections they go over.
#include <gtest/gtest.h>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <optional>

#include "foundation/http_utils.h"
#include "support/free_ports.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

// What the peer does with one request: the bytes it writes, then whether it closes the connection,
// and how long it waits before writing.
struct PeerAnswer {
    QByteArray bytes;
    enum class Then { keep, close, abort } then = Then::keep;
    int delayMs = 0;
    bool silent = false;  // reads the request and never answers
};

PeerAnswer withLength(const QByteArray& body, int status = 200)
{
    return {"HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n" +
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body};
}

// A peer on loopback that speaks HTTP/1.1 byte for byte as the test scripts it, several requests per
// connection. Every request target is recorded with the number of the connection it came on.
class ScriptedPeer : public QObject {
public:
    using Script = std::function<PeerAnswer(const QByteArray& target)>;

    explicit ScriptedPeer(Script script) : script_(std::move(script))
    {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                accept(socket, ++connections_);
        });
    }
    bool listen() { return server_.listen(QHostAddress::LocalHost); }
    QString url(const QByteArray& target) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()) + QString::fromLatin1(target);
    }
    int connections() const { return connections_; }
    const QList<std::pair<QByteArray, int>>& requests() const { return requests_; }
    const QList<QByteArray>& heads() const { return heads_; }
    // Closes every open connection from this side, as a core that ended does.
    void dropConnections()
    {
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->disconnectFromHost();
    }

private:
    void accept(QTcpSocket* socket, int number)
    {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, number] {
            buffer->append(socket->readAll());
            for (qsizetype end; (end = buffer->indexOf("\r\n\r\n")) >= 0;) {
                const QByteArray head = buffer->left(end);
                buffer->remove(0, end + 4);
                const QByteArray target = head.left(head.indexOf("\r\n")).split(' ').value(1);
                requests_.append({target, number});
                heads_.append(head);
                const PeerAnswer answer = script_(target);
                if (answer.silent)
                    continue;
                QPointer<QTcpSocket> guard(socket);
                QTimer::singleShot(answer.delayMs, this, [guard, answer] {
                    if (!guard)
                        return;
                    guard->write(answer.bytes);
                    guard->flush();
                    if (answer.then == PeerAnswer::Then::close)
                        guard->disconnectFromHost();
                    else if (answer.then == PeerAnswer::Then::abort)
                        guard->abort();
                });
            }
        });
    }

    QTcpServer server_;
    Script script_;
    int connections_ = 0;
    QList<std::pair<QByteArray, int>> requests_;
    QList<QByteArray> heads_;
};

using Then = PeerAnswer::Then;

}  // namespace

// Each case answers on its own path; all run side by side, so the time-out is waited out once.
TEST(LocalGetTest, AnswersAndTheErrorTextsOfAPeerThatMisbehaves)
{
    struct Case {
        const char* name;
        PeerAnswer answer;
        std::optional<QString> value;  // the body on success
        QString error;                 // the whole error text otherwise
    };
    const QByteArray chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
        "chunked\r\n\r\n5\r\n{\"del\r\n8;ext=1\r\nay\":120}\r\n0\r\n\r\n";
    const QList<Case> cases{
        {"a length", withLength(R"({"delay":120})"), QStringLiteral(R"({"delay":120})"), {}},
        {"chunks", {chunked}, QStringLiteral(R"({"delay":120})"), {}},
        {"to the close",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nwhole", Then::close},
         QStringLiteral("whole"),
         {}},
        {"an old peer", {"HTTP/1.0 200 OK\r\n\r\nold", Then::close}, QStringLiteral("old"), {}},
        {"an interim answer first",
         {"HTTP/1.1 100 Continue\r\n\r\n" + withLength("later").bytes},
         QStringLiteral("later"),
         {}},
        {"a redirect",
         {"HTTP/1.1 302 Found\r\nLocation: /0?again\r\nContent-Length: 0\r\n\r\n"},
         QStringLiteral(R"({"delay":120})"),
         {}},
        {"UTF-8", withLength("gr\xc3\xbc\xc3\x9f"), QStringLiteral("gr\u00fc\u00df"), {}},
        {"an empty body", withLength(""), QString(), {}},
        {"no content",
         {"HTTP/1.1 204 No Content\r\n\r\n"},
         std::nullopt,
         QStringLiteral("http statusCode: 204")},
        {"a failing core", withLength(R"({"message":"boom"})", 500), std::nullopt,
         QStringLiteral("http statusCode: 500")},
        {"not UTF-8", withLength("ab\xff\xfe"), std::nullopt,
         QStringLiteral("http exception: FormatException: invalid UTF-8 in the response body")},
        {"never answers",
         {.silent = true},
         std::nullopt,
         QStringLiteral("http response timeout after 1 seconds")},
        {"stops mid-body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
         std::nullopt,
         QStringLiteral("http response timeout after 1 seconds")},
        {"closes without a byte",
         {"", Then::close},
         std::nullopt,
         QStringLiteral("http exception: Connection closed")},
        {"resets without a byte",
         {"", Then::abort},
         std::nullopt,
         QStringLiteral("http exception: Connection closed")},
        {"closes mid-head",
         {"HTTP/1.1 200 OK\r\nContent-Len", Then::close},
         std::nullopt,
         QStringLiteral("http exception: Connection closed")},
        {"closes mid-body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", Then::close},
         std::nullopt,
         QStringLiteral("http exception: Connection closed")},
        {"closes mid-chunk",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", Then::close},
         std::nullopt,
         QStringLiteral("http exception: Connection closed")},
        {"no HTTP",
         {"hello\r\n\r\n", Then::close},
         std::nullopt,
         QStringLiteral("http exception: Connection closed")},
    };
    ScriptedPeer peer([&](const QByteArray& target) { return cases[target.mid(1).toInt()].answer; });
    ASSERT_TRUE(peer.listen());
    std::vector<QCoro::Task<ReturnResult<QString>>> requests;
    for (int i = 0; i < cases.size(); ++i)
        requests.push_back(HttpUtils::localGetRequest(peer.url("/" + QByteArray::number(i)), {}, 1s));
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto result = test::run(std::move(requests[i]));
        if (c.value) {
            ASSERT_FALSE(result.error) << result.error->message.toStdString();
            EXPECT_EQ(*result.data, *c.value);
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->message.toStdString(), c.error.toStdString());
            EXPECT_FALSE(result.data);
        }
    }

    const quint16 refused = test::freeLoopbackPort();
    for (const auto& [url, error] : QList<std::pair<QString, QString>>{
             {QStringLiteral("http://127.0.0.1:%1/x").arg(refused),
              QStringLiteral("http exception: Connection refused")},
             {QStringLiteral("not a url"), QStringLiteral("http exception: FormatException: invalid URL")}}) {
        const auto result = test::run(HttpUtils::localGetRequest(url, {}, 2s));
        ASSERT_TRUE(result.error) << url.toStdString();
        EXPECT_EQ(result.error->message.toStdString(), error.toStdString());
    }
}

// What goes out: the target as given, the caller's headers over the built-in ones.
TEST(LocalGetTest, TheRequestCarriesTheTargetAndTheCallersHeaders)
{
    ScriptedPeer peer([](const QByteArray&) { return withLength("{}"); });
    ASSERT_TRUE(peer.listen());
    const HttpHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer s3cret")},
                              {QStringLiteral("Accept"), QStringLiteral("application/json")}};
    ASSERT_FALSE(test::run(HttpUtils::localGetRequest(peer.url("/proxies/HK%2001/delay?timeout=5&url=a%26b"),
                                                      headers, 2s))
                     .error);
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(peer.requests()[0].first, "/proxies/HK%2001/delay?timeout=5&url=a%26b");
    QMap<QByteArray, QList<QByteArray>> sent;
    for (const QByteArray& line : peer.heads()[0].split('\n').mid(1)) {
        const qsizetype colon = line.indexOf(':');
        sent[line.left(colon).trimmed().toLower()].append(line.mid(colon + 1).trimmed());
    }
    EXPECT_EQ(sent.value("authorization"), QList<QByteArray>{"Bearer s3cret"});
    EXPECT_EQ(sent.value("accept"), QList<QByteArray>{"application/json"});
    EXPECT_EQ(sent.value("user-agent"), QList<QByteArray>{HttpUtils::getUserAgent().toUtf8()});
    EXPECT_EQ(sent.value("host").size(), 1);
}

// Calls in a row reuse a connection, calls at once each get their own and their own answer, and a kept
// connection the peer closed in the meantime (a core that was restarted) costs no call an error.
TEST(LocalGetTest, ConnectionsAreKeptAndAClosedOneIsReplaced)
{
    int nextClose = -1;
    ScriptedPeer peer([&](const QByteArray& target) {
        // Slow answers to the first calls, so the calls at once overlap and end in reverse order.
        const int n = target.mid(1).toInt();
        PeerAnswer answer = withLength(target);
        answer.delayMs = n < 5 ? (5 - n) * 40 : 0;
        if (n == nextClose)
            answer.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(target.size()) +
                           "\r\nConnection: close\r\n\r\n" + target;
        return answer;
    });
    ASSERT_TRUE(peer.listen());
    const auto get = [&](int n) {
        return HttpUtils::localGetRequest(peer.url("/" + QByteArray::number(n)), {}, 5s);
    };

    std::vector<QCoro::Task<ReturnResult<QString>>> atOnce;
    for (int n = 0; n < 5; ++n)
        atOnce.push_back(get(n));
    for (int n = 0; n < 5; ++n) {
        const auto result = test::run(std::move(atOnce[n]));
        ASSERT_FALSE(result.error) << result.error->message.toStdString();
        EXPECT_EQ(*result.data, QStringLiteral("/%1").arg(n));
    }
    EXPECT_EQ(peer.connections(), 5);

    for (int n = 5; n < 10; ++n)
        EXPECT_EQ(test::run(get(n)).data, QStringLiteral("/%1").arg(n));
    EXPECT_EQ(peer.connections(), 5) << "calls in a row take a kept connection";

    peer.dropConnections();
    test::spin(50);
    EXPECT_EQ(test::run(get(10)).data, QStringLiteral("/10"));
    EXPECT_EQ(peer.connections(), 6);

    // Dropped without the event loop seeing it: the call finds out on the connection itself.
    peer.dropConnections();
    EXPECT_EQ(test::run(get(11)).data, QStringLiteral("/11"));

    // A peer that asks to close gets a new connection for the next call.
    nextClose = 12;
    const int before = peer.connections();
    EXPECT_EQ(test::run(get(12)).data, QStringLiteral("/12"));
    EXPECT_EQ(test::run(get(13)).data, QStringLiteral("/13"));
    EXPECT_EQ(peer.requests().last().second, before + 1);
    EXPECT_NE(peer.requests().last().second, peer.requests()[peer.requests().size() - 2].second);
}
