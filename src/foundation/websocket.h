#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QObject;
class QWebSocket;

// A client for one feed of text messages. It always connects directly (never through a proxy), gives
// the handshake 3 s and tears itself down when the feed ends. A failed handshake is only logged: the
// caller notices it by receiving no messages and may connect again at any time.
class Websocket {
public:
    Websocket();
    ~Websocket();
    Websocket(const Websocket&) = delete;
    Websocket& operator=(const Websocket&) = delete;

    QString url;
    QString userAgent;
    std::function<void(const QString&)> onMessage;
    std::function<void()> onDone;
    std::function<void(const QString&)> onError;

    // Opens the feed unless a connection exists or is being made.
    QCoro::Task<> connect();
    // Stops listening and releases the client; safe at any time, also twice.
    QCoro::Task<> disconnect();

    bool connecting() const { return connecting_; }
    bool hasClient() const { return client_ != nullptr; }
    bool hasSubscription() const { return subscription_ != nullptr; }

    // How long the opening handshake may take before the attempt is given up.
    int handshakeTimeoutMs = 3000;

private:
    void listen(QWebSocket* socket);
    void releaseSubscription();
    static QCoro::Task<> feedEnded(std::weak_ptr<char> alive, Websocket* self);

    bool connecting_ = false;
    bool feedOpen_ = false;
    quint64 generation_ = 0;  // moves on every connect and disconnect
    QPointer<QWebSocket> client_;
    QObject* subscription_ = nullptr;  // context of the feed's listeners; deleting it stops them
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};
