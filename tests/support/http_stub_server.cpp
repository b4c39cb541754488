/*
 * Serves HTTP answers chosen by a callback and keeps the requests it read. Each accepted socket
 * gets a buffer and a done flag of its own; its readyRead handler gathers bytes until head and
 * body are complete, records the request, emits the signal and then asks the callback for the
 * response. That response is written at once or after its delay, in the way its behaviour says.
 * All of it runs in the event loop, which the test must keep turning.
 */
#include "support/http_stub_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace test {

HttpStubServer::HttpStubServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
    connect(&server_, &QTcpServer::newConnection, this, &HttpStubServer::onNewConnection);
}

HttpStubServer::~HttpStubServer()
{
    close();
}

bool HttpStubServer::listen(quint16 port, const QHostAddress& address)
{
    if (!server_.listen(address, port))
        return false;
    port_ = server_.serverPort();
    return true;
}

QByteArray HttpStubServer::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

void HttpStubServer::close()
{
    server_.close();
    // Finds the accepted sockets because onNewConnection makes them children of this object.
    // Aborting only schedules their deletion, so the loop stays valid.
    for (QTcpSocket* s : findChildren<QTcpSocket*>())
        s->abort();
}

void HttpStubServer::onNewConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        socket->setParent(this);
        // Shared by the handler's calls and freed with its connection to the socket.
        auto buffer = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, done] {
            if (*done)
                return;
            buffer->append(socket->readAll());
            const int headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            StubRequest req;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.target = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const int colon = line.indexOf(':');
                if (colon > 0)
                    req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
            // Without the header this is 0 and the request ends at the blank line. With the head
            // ending at 40 and a length of 5, 49 bytes are needed.
            const qsizetype length = req.header("content-length").toLongLong();
            if (buffer->size() - (headEnd + 4) < length)
                return;
            req.body = buffer->mid(headEnd + 4, length);
            *done = true;
            requests_.append(req);
            // Emitted after the append, so a slot already finds the request in requests().
            Q_EMIT requestReceived();

            StubResponse resp = handler_ ? handler_(req) : StubResponse{};
            QPointer<QTcpSocket> guard(socket);
            auto answer = [guard, resp] {
                if (!guard)
                    return;
                using B = StubResponse::Behaviour;
                if (resp.behaviour == B::neverAnswer)
                    return;
                if (resp.behaviour == B::closeAtOnce) {
                    guard->abort();
                    return;
                }
                QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + " " + resp.reason + "\r\n";
                bool hasType = false;
                for (const auto& [k, v] : resp.headers) {
                    out += k + ": " + v + "\r\n";
                    hasType = hasType || k.toLower() == "content-type";
                }
                if (!hasType)
                    out += "Content-Type: text/plain; charset=utf-8\r\n";
                out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
                out += "Connection: close\r\n\r\n";
                // The head promises the full size: of an 11-byte body 5 bytes go out, and the
                // client waits for the other 6.
                if (resp.behaviour == B::stallMidBody) {
                    out += resp.body.left(resp.body.size() / 2);
                    guard->write(out);
                    guard->flush();
                    return;
                }
                out += resp.body;
                guard->write(out);
                guard->flush();
                // Unlike abort(), this sends what is still pending before it closes.
                guard->disconnectFromHost();
            };
            if (resp.delayMs > 0)
                QTimer::singleShot(resp.delayMs, socket, answer);
            else
                answer();
        });
    }
}

}  // namespace test
