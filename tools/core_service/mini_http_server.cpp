#include "mini_http_server.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace standin {

namespace {

constexpr qsizetype kMaxRequestBytes = 4 * 1024 * 1024;

QByteArray reasonFor(int status)
{
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        default:
            return "Status";
    }
}

QByteArray textFrame(const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x81));  // FIN + text
    const qsizetype n = payload.size();
    if (n < 126) {
        frame.append(char(n));
    } else if (n < 65536) {
        frame.append(char(126));
        frame.append(char((n >> 8) & 0xff));
        frame.append(char(n & 0xff));
    } else {
        frame.append(char(127));
        for (int i = 7; i >= 0; --i)
            frame.append(char((quint64(n) >> (8 * i)) & 0xff));
    }
    frame.append(payload);
    return frame;
}

}  // namespace

QString Request::queryValue(const QString& key) const
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

Response Response::json(int status, const QByteArray& body)
{
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

MiniHttpServer::MiniHttpServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection())
            onConnection(s);
    });
}

bool MiniHttpServer::listen(quint16 port)
{
    return server_.listen(QHostAddress::LocalHost, port);
}

void MiniHttpServer::onConnection(QTcpSocket* socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { processBuffer(socket); });
}

void MiniHttpServer::processBuffer(QTcpSocket* socket)
{
    if (socket->property("upgraded").toBool()) {
        socket->readAll();  // client frames (pings, close) are not interpreted
        return;
    }
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    while (true) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        Request req;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        bool okLength = true;
        const qsizetype length = req.header("content-length").isEmpty()
                                     ? 0
                                     : qsizetype(req.header("content-length").toLongLong(&okLength));
        if (!okLength || length < 0) {
            socket->abort();
            return;
        }
        if (buffer.size() - (headEnd + 4) < length)
            break;
        req.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);

        const qsizetype q = req.target.indexOf('?');
        req.path = QUrl::fromPercentEncoding(q < 0 ? req.target : req.target.left(q)).toUtf8();
        if (q >= 0)
            req.query.setQuery(QString::fromUtf8(req.target.mid(q + 1)));

        const Response resp = handler_ ? handler_(req) : Response::json(404, R"({"message":"not found"})");
        if (resp.webSocket) {
            upgrade(socket, req, resp);
            return;
        }
        if (resp.silent)
            continue;
        if (resp.delayMs > 0) {
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(resp.delayMs, this, [this, guard, req, resp] {
                if (guard)
                    send(guard, req, resp);
            });
        } else {
            send(socket, req, resp);
        }
    }
    socket->setProperty("buffer", buffer);
}

void MiniHttpServer::send(QTcpSocket* socket, const Request& req, const Response& resp)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + " " + reasonFor(resp.status) + "\r\n";
    if (resp.status != 204) {
        out += "Content-Type: " + resp.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
    }
    const bool close = req.header("connection").toLower() == "close";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (resp.status != 204)
        out += resp.body;
    socket->write(out);
    socket->flush();
    if (close)
        socket->disconnectFromHost();
    Q_EMIT answered(req.path);
}

void MiniHttpServer::upgrade(QTcpSocket* socket, const Request& req, const Response& resp)
{
    const QByteArray key = req.header("sec-websocket-key");
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
            .toBase64();
    socket->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept + "\r\n\r\n");
    socket->setProperty("upgraded", true);
    auto frames = resp.frames;
    auto push = [socket, frames] {
        if (frames)
            socket->write(textFrame(frames()));
    };
    push();
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, push);
    timer->start(1000);
}

}  // namespace standin
