#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

// The stand-in's own HTTP/1.1 listener: enough of the protocol for loopback clients (persistent
// connections, Content-Length bodies) plus a WebSocket upgrade that pushes text frames.
namespace standin {

struct Request {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QByteArray path;    // percent-decoded path
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QString queryValue(const QString& key) const;
};

struct Response {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
    int delayMs = 0;                     // answer later (a slow core)
    bool silent = false;                 // never answer
    bool webSocket = false;              // upgrade and push frames from `frames`
    std::function<QByteArray()> frames;  // produces one text frame per second while upgraded

    static Response json(int status, const QByteArray& body);
};

// Answers due at a moment: a slow core answers its calls so late after they arrived, not so late
// after the stand-in came round to them. Qt's timers wake on the millisecond and a little after it
// (half a millisecond on average with a score of calls in flight); on Linux one kernel timer set to
// the earliest moment keeps them to some hundredths of a millisecond.
class DueAnswers : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    explicit DueAnswers(QObject* parent = nullptr);
    ~DueAnswers() override;

    void at(Clock::time_point due, std::function<void()> answer);

private:
    void arm();
    void fire();

    // Equal moments keep their order of arrival.
    std::multimap<Clock::time_point, std::function<void()>> due_;
    int timerFd_ = -1;
    std::unique_ptr<QObject> wake_;  // the kernel timer's notifier, or a Qt timer where there is none
};

class MiniHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Response(const Request&)>;

    explicit MiniHttpServer(Handler handler, QObject* parent = nullptr);

    bool listen(quint16 port);
    QString errorString() const { return server_.errorString(); }

Q_SIGNALS:
    // Emitted once the answer to a request has been written out.
    void answered(const QByteArray& path);

private:
    void onConnection(QTcpSocket* socket);
    void processBuffer(QTcpSocket* socket);
    void send(QTcpSocket* socket, const Request& req, const Response& resp);
    void upgrade(QTcpSocket* socket, const Request& req, const Response& resp);

    QTcpServer server_;
    Handler handler_;
    DueAnswers due_;
};

}  // namespace standin
