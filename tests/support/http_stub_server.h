#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <functional>

namespace test {

struct StubRequest {
    QByteArray method;
    QByteArray target;  // the request target exactly as sent (path and query, or absolute form for proxies)
    QMap<QByteArray, QByteArray> headers;  // header names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

struct StubResponse {
    int status = 200;
    QByteArray reason = "OK";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    enum class Behaviour {
        normal,        // answers at once
        neverAnswer,   // reads the request and stays silent
        stallMidBody,  // sends the head and half the body, then stays silent
        closeAtOnce,   // closes the connection without a byte
    };
    Behaviour behaviour = Behaviour::normal;
    int delayMs = 0;  // wait before answering
};

// A small HTTP/1.1 server on 127.0.0.1 for tests. Each request is answered by `handler`; every request
// is recorded. One request per connection.
class HttpStubServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<StubResponse(const StubRequest&)>;

    explicit HttpStubServer(Handler handler = {}, QObject* parent = nullptr);
    ~HttpStubServer() override;

    bool listen(quint16 port = 0, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    // The port stays known after `close()`: a closed stub then refuses connections. (A listening
    // socket's port reads 0 once closed, and port 0 would turn a proxied request into a direct one.)
    quint16 port() const { return port_; }
    QByteArray baseUrl() const;

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    const QList<StubRequest>& requests() const { return requests_; }
    int connectionCount() const { return connections_; }
    void close();

Q_SIGNALS:
    void requestReceived();

private:
    void onNewConnection();

    QTcpServer server_;
    Handler handler_;
    QList<StubRequest> requests_;
    int connections_ = 0;
    quint16 port_ = 0;
};

}  // namespace test
