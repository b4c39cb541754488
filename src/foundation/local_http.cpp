#include "foundation/local_http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/race.h"

namespace LocalHttp {

namespace {

// More idle connections to one peer than a latency test keeps in flight are closed.
constexpr std::size_t kIdlePerPeer = 64;
// A head larger than this is no controller's answer.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr int kAnswered = 0;
constexpr int kTimedOut = 1;

const QString kClosedText = QStringLiteral("Connection closed");

// Where the body of an answer ends.
enum class BodyEnd { length, chunks, close };

// One connection and the exchange running on it. Its socket's handlers return right after the exchange
// is decided: the waiting call resumes inside them and may hand the connection on or drop it.
class Connection {
public:
    Connection(const QString& host, quint16 port, QString key) : key_(std::move(key))
    {
        socket_ = new QTcpSocket(QCoreApplication::instance());
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // A request made while connecting goes out once connected.
        QObject::connect(socket_, &QAbstractSocket::connected, socket_, [this] {
            if (!pending_.isEmpty())
                send(std::exchange(pending_, QByteArray()));
        });
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] { onRead(); });
        QObject::connect(socket_, &QAbstractSocket::disconnected, socket_, [this] { onClosed(); });
        QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_,
                         [this](QAbstractSocket::SocketError error) { onError(error); });
        QHostAddress address;
        if (address.setAddress(host))
            socket_->connectToHost(address, port);
        else
            socket_->connectToHost(host, port);
    }

    ~Connection()
    {
        // Closed on the next turn of the event loop: this may run inside one of the socket's signals.
        if (socket_) {
            socket_->disconnect();
            socket_->deleteLater();
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const QString& key() const { return key_; }
    bool usable() const { return socket_ && !closed_ && socket_->state() == QAbstractSocket::ConnectedState; }
    bool reusable() const { return keepAlive_ && !closed_ && !failure_; }
    bool receivedNothing() const { return !receivedAny_; }

    void start(const QByteArray& request, Race* race)
    {
        race_ = race;
        buffer_.clear();
        receivedAny_ = false;
        headDone_ = false;
        status_ = 0;
        location_.clear();
        body_.clear();
        chunkLeft_ = -1;
        keepAlive_ = false;
        if (failure_ || closed_) {
            if (!failure_)
                failure_ = kClosedText;
            decide();
            return;
        }
        if (socket_->state() == QAbstractSocket::ConnectedState)
            send(request);
        else
            pending_ = request;
    }

    // What came of the exchange once it is decided.
    Answer answer() const
    {
        Answer a;
        a.failure = failure_;
        a.status = status_;
        a.location = location_;
        if (!failure_)
            a.body = body_;
        return a;
    }

    void forgetRace() { race_ = nullptr; }

private:
    // Out now rather than on the socket's next write notice: an answer's turn ends with the next
    // request, and the notice would come only after every other socket that is ready had its turn.
    void send(const QByteArray& request)
    {
        socket_->write(request);
        socket_->flush();
    }

    void decide()
    {
        if (Race* race = race_) {
            race_ = nullptr;
            race->decide(kAnswered);  // may resume the call, which may drop this connection
        }
    }

    void fail(const QString& text)
    {
        if (!failure_)
            failure_ = text;
        closed_ = true;
        decide();
    }

    void onRead()
    {
        const QByteArray bytes = socket_->readAll();
        if (bytes.isEmpty())
            return;
        if (!race_) {
            // Bytes nobody asked for: the connection no longer matches its exchanges.
            closed_ = true;
            scheduleDrop();
            return;
        }
        receivedAny_ = true;
        buffer_ += bytes;
        read(false);
    }

    void onClosed()
    {
        if (closed_ && !race_)
            return;
        closed_ = true;
        if (!race_) {
            scheduleDrop();
            return;
        }
        const QByteArray rest = socket_->readAll();
        if (!rest.isEmpty()) {
            receivedAny_ = true;
            buffer_ += rest;
        }
        read(true);
    }

    void onError(QAbstractSocket::SocketError error)
    {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed();
            return;
        }
        const QString text = error == QAbstractSocket::ConnectionRefusedError
                                 ? QStringLiteral("Connection refused")
                             : error == QAbstractSocket::HostNotFoundError
                                 ? QStringLiteral("Host %1 not found").arg(socket_->peerName())
                                 : socket_->errorString();
        if (race_) {
            fail(text);
            return;
        }
        // Before the exchange started (a refusal while connecting) or while idle.
        closed_ = true;
        if (!failure_)
            failure_ = text;
        scheduleDrop();
    }

    // Reads what arrived; `ended` when the peer closed and nothing more comes.
    void read(bool ended)
    {
        while (!headDone_) {
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (ended || buffer_.size() > kMaxHeadBytes)
                    fail(kClosedText);
                return;
            }
            if (!readHead(buffer_.left(end))) {
                fail(kClosedText);
                return;
            }
            buffer_.remove(0, end + 4);
        }
        if (bodyEnd_ == BodyEnd::length) {
            if (buffer_.size() < contentLength_) {
                if (ended)
                    fail(kClosedText);
                return;
            }
            body_ = buffer_.left(contentLength_);
            if (buffer_.size() > contentLength_)
                keepAlive_ = false;
        } else if (bodyEnd_ == BodyEnd::chunks) {
            const int done = readChunks();
            if (done < 0 || (done == 0 && ended)) {
                fail(kClosedText);
                return;
            }
            if (done == 0)
                return;
        } else {
            if (!ended)
                return;
            body_ = buffer_;
        }
        if (ended)
            keepAlive_ = false;
        decide();
    }

    // The status line and headers; interim (1xx) answers are passed over.
    bool readHead(const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray statusLine = lines.value(0).trimmed();
        if (!statusLine.startsWith("HTTP/1."))
            return false;
        const QList<QByteArray> parts = statusLine.split(' ');
        bool ok = false;
        const int status = parts.value(1).toInt(&ok);
        if (!ok || status < 100 || status > 999)
            return false;
        if (status < 200)
            return true;
        status_ = status;
        headDone_ = true;
        const bool oldVersion = statusLine.startsWith("HTTP/1.0");
        keepAlive_ = !oldVersion;
        bool chunked = false;
        std::optional<qint64> length;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "location")
                location_ = line.mid(colon + 1).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed().toLower();
            if (name == "content-length") {
                const qint64 n = value.toLongLong(&ok);
                if (!ok || n < 0)
                    return false;
                length = n;
            } else if (name == "transfer-encoding") {
                chunked = value.endsWith("chunked");
            } else if (name == "connection") {
                if (value.contains("close"))
                    keepAlive_ = false;
                else if (value.contains("keep-alive"))
                    keepAlive_ = true;
            }
        }
        if (status == 204 || status == 304) {
            bodyEnd_ = BodyEnd::length;
            contentLength_ = 0;
        } else if (chunked) {
            bodyEnd_ = BodyEnd::chunks;
        } else if (length) {
            bodyEnd_ = BodyEnd::length;
            contentLength_ = *length;
        } else {
            bodyEnd_ = BodyEnd::close;
            keepAlive_ = false;
        }
        return true;
    }

    // 1 when the last chunk and the trailers are in, 0 while more is to come, -1 for a broken frame.
    // Whole chunks move from the buffer into the body as they arrive.
    int readChunks()
    {
        while (true) {
            if (chunkLeft_ < 0) {
                const qsizetype lineEnd = buffer_.indexOf("\r\n");
                if (lineEnd < 0)
                    return buffer_.size() > kMaxHeadBytes ? -1 : 0;
                QByteArray size = buffer_.left(lineEnd);
                if (const qsizetype ext = size.indexOf(';'); ext >= 0)
                    size.truncate(ext);
                bool ok = false;
                const qint64 n = size.trimmed().toLongLong(&ok, 16);
                if (!ok || n < 0)
                    return -1;
                buffer_.remove(0, lineEnd + 2);
                chunkLeft_ = n;
                if (n == 0) {
                    chunkLeft_ = -2;  // the trailers follow
                }
            }
            if (chunkLeft_ == -2) {
                // Trailer lines up to an empty one.
                while (true) {
                    const qsizetype lineEnd = buffer_.indexOf("\r\n");
                    if (lineEnd < 0)
                        return 0;
                    buffer_.remove(0, lineEnd + 2);
                    if (lineEnd == 0) {
                        if (!buffer_.isEmpty())
                            keepAlive_ = false;
                        return 1;
                    }
                }
            }
            if (buffer_.size() < chunkLeft_ + 2)
                return 0;
            if (buffer_.at(chunkLeft_) != '\r' || buffer_.at(chunkLeft_ + 1) != '\n')
                return -1;
            body_ += buffer_.left(chunkLeft_);
            buffer_.remove(0, chunkLeft_ + 2);
            chunkLeft_ = -1;
        }
    }

    void scheduleDrop();

    QPointer<QTcpSocket> socket_;
    QString key_;
    QPointer<Race> race_;
    QByteArray pending_;
    QByteArray buffer_;
    bool receivedAny_ = false;
    bool closed_ = false;
    std::optional<QString> failure_;
    bool headDone_ = false;
    int status_ = 0;
    QByteArray location_;
    bool keepAlive_ = false;
    BodyEnd bodyEnd_ = BodyEnd::length;
    qint64 contentLength_ = 0;
    qint64 chunkLeft_ = -1;
    QByteArray body_;
};

// Idle connections per peer ("host:port"), the warmest last.
std::map<QString, std::vector<std::unique_ptr<Connection>>>& idle()
{
    static std::map<QString, std::vector<std::unique_ptr<Connection>>> connections;
    return connections;
}

// Drops the idle connections of a peer that closed or broke.
void prune(const QString& key)
{
    const auto it = idle().find(key);
    if (it == idle().end())
        return;
    std::erase_if(it->second, [](const std::unique_ptr<Connection>& c) { return !c->usable(); });
    if (it->second.empty())
        idle().erase(it);
}

void Connection::scheduleDrop()
{
    // Not while the application ends (its sockets close with it).
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(0, app, [key = key_] { prune(key); });
}

std::unique_ptr<Connection> takeIdle(const QString& key)
{
    const auto it = idle().find(key);
    if (it == idle().end())
        return nullptr;
    while (!it->second.empty()) {
        std::unique_ptr<Connection> c = std::move(it->second.back());
        it->second.pop_back();
        if (c->usable())
            return c;
    }
    return nullptr;
}

void keep(std::unique_ptr<Connection> c)
{
    auto& list = idle()[c->key()];
    if (list.size() < kIdlePerPeer)
        list.push_back(std::move(c));
}

}  // namespace

bool available()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QCoro::Task<Answer> get(QString host, quint16 port, QByteArray request, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    const QString key = host + QLatin1Char(':') + QString::number(port);
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<Connection> connection = takeIdle(key);
        const bool reused = connection != nullptr;
        if (!connection)
            connection = std::make_unique<Connection>(host, port, key);
        Race race;
        // The time-out goes with the exchange. A single-shot timer outlives the race it would decide
        // and stays queued until its moment: a latency test would leave thousands behind, and every
        // timer started or ended on this thread walks that queue.
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &race, [&race] { race.decide(kTimedOut); });
        deadline.start(int(std::max<qint64>(0, timeout.count() - clock.elapsed())));
        connection->start(request, &race);
        if (co_await race.wait() == kTimedOut) {
            connection->forgetRace();
            co_return Answer{.timedOut = true};
        }
        Answer answer = connection->answer();
        // A kept connection the peer closed before it saw this request: once more on a new one.
        if (answer.failure && reused && attempt == 0 && connection->receivedNothing())
            continue;
        if (connection->reusable())
            keep(std::move(connection));
        co_return answer;
    }
}

}  // namespace LocalHttp
