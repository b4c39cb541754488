#pragma once

// A controller's connections feed on 127.0.0.1 for the live connections screen, and the messages it
// sends.
#include <QDateTime>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// A controller's connections feed that sends what the test scripts.
class ScriptedFeed {
public:
    ScriptedFeed() : server_(QStringLiteral("feed"), QWebSocketServer::NonSecureMode)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QWebSocketServer::newConnection, &server_,
                         [this] { client_ = server_.nextPendingConnection(); });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/connections/").arg(server_.serverPort()); }
    bool connected() const { return client_ != nullptr; }
    void send(const QString& text)
    {
        client_->sendTextMessage(text);
        client_->flush();
    }

private:
    QWebSocketServer server_;
    QPointer<QWebSocket> client_;
};

// One connection of a feed message.
QString conn(const QString& id, const QString& host, qint64 down, qint64 up, const QString& process = {},
             const QString& rule = QStringLiteral("domain=x => route(proxy)"))
{
    // Started a minute and a quarter ago, as a live feed shows it.
    static const QString start = QDateTime::currentDateTimeUtc().addSecs(-75).toString(Qt::ISODate);
    return QStringLiteral(
               R"({"id":"%1","download":%2,"upload":%3,"start":"%9","rule":"%4",)"
               R"("chains":["proxy-a"],"metadata":{"network":"tcp","sourceIP":"127.0.0.1",)"
               R"("sourcePort":"5%5","destinationIP":"10.0.0.%6","destinationPort":"443","host":"%7",)"
               R"("processPath":"%8","protocol":"tls"}})")
        .arg(id)
        .arg(down)
        .arg(up)
        .arg(rule)
        .arg(qHash(id) % 1000)
        .arg(qHash(host) % 200)
        .arg(host, process, start);
}

QString message(const QStringList& conns, const QString& out = {})
{
    return QStringLiteral(R"({"connections":[%1],"connectionsOut":[%2]})")
        .arg(conns.join(QLatin1Char(',')), out);
}

}  // namespace
