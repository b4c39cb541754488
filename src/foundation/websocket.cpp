/*
 * Runs one WebSocket feed at a time with coroutines and hands its frames to the owner's callbacks.
 * Connecting attaches the feed's listeners, opens the socket and waits for success, failure or
 * timeout, whichever comes first. The callbacks stay silent until the handshake completes. Each
 * teardown raises a generation counter, so a connect that resumes late can tell it is stale, and a
 * weak token tells a resumed coroutine whether the object still exists.
 */
#include "foundation/websocket.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QWebSocket>

#include "foundation/log.h"
#include "foundation/race.h"

Websocket::Websocket() = default;

Websocket::~Websocket()
{
    // Listeners go first, so a disconnected signal raised by abort() cannot start feedEnded() on a
    // dying object.
    releaseSubscription();
    if (client_) {
        client_->abort();
        client_->deleteLater();
    }
}

void Websocket::releaseSubscription()
{
    if (!subscription_)
        return;
    // Listeners may be running right now (the feed's end calls this): stop them at once, free later.
    if (client_)
        QObject::disconnect(client_, nullptr, subscription_, nullptr);
    subscription_->deleteLater();
    subscription_ = nullptr;
}

QCoro::Task<> Websocket::connect()
{
    if (client_ || connecting_)
        co_return;
    connecting_ = true;
    // If this attempt takes 1, a disconnect() makes it 2 and a new connect() 3; the first attempt
    // then finds 1 != 3 and leaves connecting_ alone, as it now belongs to the newer one.
    const quint64 generation = ++generation_;
    std::weak_ptr<char> alive = alive_;

    releaseSubscription();
    client_ = nullptr;

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    socket->setProxy(QNetworkProxy::NoProxy);
    client_ = socket;
    // Frames can follow the handshake in the same read, before this coroutine resumes: listen first.
    listen(socket);

    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("User-Agent", userAgent.toUtf8());

    enum { kConnected = 0, kFailed = 1, kTimeout = 2 };
    Race race;
    QString failure;
    race.on(kConnected, socket, &QWebSocket::connected);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &race,
                     [&race, &failure, socket] {
                         failure = socket->errorString();
                         race.decide(kFailed);
                     });
    // An error that came first has already set the reason; the general text serves a close without
    // one.
    QObject::connect(socket, &QWebSocket::disconnected, &race, [&race, &failure] {
        if (failure.isEmpty())
            failure = QStringLiteral("connection closed before the handshake completed");
        race.decide(kFailed);
    });
    race.timeout(kTimeout, handshakeTimeoutMs);
    socket->open(request);
    const int winner = co_await race.wait();
    // The destructor may have run during the wait, so this check precedes any use of members or
    // the socket.
    if (alive.expired())
        co_return;
    QObject::disconnect(socket, nullptr, &race, nullptr);
    // The feed may already have ended (and `onDone` started another connect) before this resumed.
    if (generation != generation_)
        co_return;

    if (winner != kConnected) {
        if (winner == kTimeout)
            failure = QStringLiteral("WebSocket handshake timed out after 3 seconds");
        Log::w(QStringLiteral("Websocket.connect exception ") + failure);
        co_await disconnect();
        if (alive.expired())
            co_return;
    }
    connecting_ = false;
}

void Websocket::listen(QWebSocket* socket)
{
    feedOpen_ = false;
    subscription_ = new QObject();
    QObject::connect(socket, &QWebSocket::connected, subscription_, [this] { feedOpen_ = true; });
    QObject::connect(socket, &QWebSocket::textMessageReceived, subscription_, [this](const QString& message) {
        if (feedOpen_ && onMessage)
            onMessage(message);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, subscription_,
                     [this](const QByteArray& message) {
                         if (feedOpen_ && onMessage)
                             onMessage(QString::fromUtf8(message));
                     });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), subscription_,
                     [this, socket] {
                         if (feedOpen_ && onError)
                             onError(socket->errorString());
                     });
    // A failed handshake leaves feedOpen_ false, so it is handled in connect() and does not reach
    // onDone.
    QObject::connect(socket, &QWebSocket::disconnected, subscription_, [this] {
        if (feedOpen_)
            feedEnded(alive_, this);
    });
}

QCoro::Task<> Websocket::feedEnded(std::weak_ptr<char> alive, Websocket* self)
{
    co_await self->disconnect();
    if (alive.expired())
        co_return;
    // Called last, with client_ null and connecting_ false, so the callback can start a new
    // connect() at once.
    if (self->onDone)
        self->onDone();
}

QCoro::Task<> Websocket::disconnect()
{
    ++generation_;
    feedOpen_ = false;
    releaseSubscription();
    if (client_) {
        QWebSocket* socket = client_;
        client_ = nullptr;
        // This is QObject's own disconnect: it cuts all listeners of the socket, so the close
        // below cannot come back as another feed end.
        socket->disconnect();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->close();
        socket->deleteLater();
    }
    connecting_ = false;
    co_return;
}
