#include "mini_http_server.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#include <QSocketNotifier>
#endif

namespace standin {

namespace {

// The limit covers all that is buffered for a socket, head and body together; going over it aborts
// the connection without an answer.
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

// Builds one unmasked frame, whose length field grows with the payload: 5 bytes give the single
// byte 05, 300 bytes give 7E 01 2C, and 70000 bytes give 7F followed by eight bytes ending in 01
// 11 70, high byte first.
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

// Sets up the one wake-up source: a timerfd watched by a notifier on Linux, or a precise QTimer
// elsewhere and when the descriptor cannot be created. wake_ owns whichever was made, and timerFd_
// tells the other methods which it is.
DueAnswers::DueAnswers(QObject* parent) : QObject(parent)
{
#ifdef Q_OS_LINUX
    // The steady clock is CLOCK_MONOTONIC, so its moments serve as the timer's absolute ones.
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ >= 0) {
        auto notifier = std::make_unique<QSocketNotifier>(timerFd_, QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
            // The count of expirations is of no interest: what is due is read off the clock.
            quint64 expirations = 0;
            // The read is needed to clear the descriptor's readiness; without it the notifier
            // would keep firing.
            const ssize_t got = ::read(timerFd_, &expirations, sizeof expirations);
            Q_UNUSED(got);
            fire();
        });
        wake_ = std::move(notifier);
        return;
    }
#endif
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer.get(), &QTimer::timeout, this, &DueAnswers::fire);
    wake_ = std::move(timer);
}

DueAnswers::~DueAnswers()
{
    // The notifier has to go before the descriptor it watches is closed.
    wake_.reset();
#ifdef Q_OS_LINUX
    if (timerFd_ >= 0)
        ::close(timerFd_);
#endif
}

void DueAnswers::at(Clock::time_point due, std::function<void()> answer)
{
    // Only a new soonest moment changes the timer. With an answer due in 50 ms, adding one for 80
    // ms leaves it alone, while one for 20 ms arms it again.
    const bool earliest = due_.empty() || due < due_.begin()->first;
    due_.emplace(due, std::move(answer));
    if (earliest)
        arm();
}

void DueAnswers::arm()
{
#ifdef Q_OS_LINUX
    if (timerFd_ >= 0) {
        itimerspec deadline{};  // all zero disarms
        if (!due_.empty()) {
            // At least 1 ns, because a zero value would disarm the timer instead of firing it. As
            // an example, 2,500,000,000 ns becomes 2 s and 500,000,000 ns; a moment already past
            // expires at once.
            const qint64 ns = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      due_.begin()->first.time_since_epoch())
                                                      .count());
            deadline.it_value.tv_sec = time_t(ns / 1'000'000'000);
            deadline.it_value.tv_nsec = long(ns % 1'000'000'000);
        }
        timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &deadline, nullptr);
        return;
    }
#endif
    auto* timer = static_cast<QTimer*>(wake_.get());
    if (due_.empty()) {
        timer->stop();
        return;
    }
    // Rounded up so that the timer does not wake before the answer is due: 1.2 ms left becomes 2
    // ms. An overdue answer gives a negative rest, which is raised to 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_.begin()->first - Clock::now());
    timer->start(int(std::max<qint64>(0, left.count())));
}

void DueAnswers::fire()
{
    const Clock::time_point now = Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
        // The answer is taken out of the queue before it runs, so it may itself call at() without
        // disturbing the entry being handled.
        const std::function<void()> answer = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        answer();
    }
    // Arms for the next entry, including any that fell due after now was read; with an empty queue
    // this stops the timer.
    arm();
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
    // The socket comes as a child of server_; from here this object owns it until its
    // disconnection deletes it.
    socket->setParent(this);
    // Every answer is one write; it goes out at once, not after the client acknowledged the one before.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { processBuffer(socket); });
}

void MiniHttpServer::processBuffer(QTcpSocket* socket)
{
    // A late answer counts from here, however long the requests read before it took.
    const DueAnswers::Clock::time_point arrived = DueAnswers::Clock::now();
    if (socket->property("upgraded").toBool()) {
        socket->readAll();  // client frames (pings, close) are not interpreted
        return;
    }
    // A request may arrive in pieces, so what the last call left over is put in front of the new
    // bytes.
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
        // Lines are split at the line feed and the carriage return goes with trimmed(). value()
        // gives an empty text where a part is missing, so a malformed first line does not index
        // out of range.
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
        // The body is not complete yet, so nothing is consumed and the head is parsed again when
        // more arrives. With the head ending at 100 and a length of 20, 124 bytes are needed.
        if (buffer.size() - (headEnd + 4) < length)
            break;
        req.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);

        const qsizetype q = req.target.indexOf('?');
        // The target is cut at the question mark before decoding, so an encoded %3F stays in the
        // path: "/a%20b?x=1" gives the path "/a b" and the query "x=1".
        req.path = QUrl::fromPercentEncoding(q < 0 ? req.target : req.target.left(q)).toUtf8();
        if (q >= 0)
            req.query.setQuery(QString::fromUtf8(req.target.mid(q + 1)));

        const Response resp = handler_ ? handler_(req) : Response::json(404, R"({"message":"not found"})");
        if (resp.webSocket) {
            upgrade(socket, req, resp);
            return;
        }
        // The request is used up without an answer while the connection stays open, and the loop
        // goes on to the next one.
        if (resp.silent)
            continue;
        if (resp.delayMs > 0) {
            // The client may be gone before the answer is due; the guarded pointer is then null
            // and nothing is sent.
            QPointer<QTcpSocket> guard(socket);
            due_.at(arrived + std::chrono::milliseconds(resp.delayMs), [this, guard, req, resp] {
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
    // A 204 answer has no body, so its type, length and content are all left out.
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
    // disconnectFromHost lets bytes still waiting to be written go out before it closes, so the
    // answer is not cut short.
    if (close)
        socket->disconnectFromHost();
    Q_EMIT answered(req.path);
}

void MiniHttpServer::upgrade(QTcpSocket* socket, const Request& req, const Response& resp)
{
    const QByteArray key = req.header("sec-websocket-key");
    // The WebSocket handshake requires the client's key joined with this fixed text, hashed with
    // SHA-1 and base64 encoded; a client drops the connection on any other value.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
            .toBase64();
    socket->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept + "\r\n\r\n");
    socket->setProperty("upgraded", true);
    // The function is copied because the response belongs to the caller's loop and is gone when
    // the timer calls push.
    auto frames = resp.frames;
    auto push = [socket, frames] {
        if (frames)
            socket->write(textFrame(frames()));
    };
    push();
    // As a child of the socket, the timer ends with it, so no frame is pushed to a deleted socket.
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, push);
    timer->start(1000);
}

}  // namespace standin
