#include "app/single_instance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

#include "foundation/log.h"

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name))
{
}

SingleInstance::~SingleInstance() = default;

QByteArray SingleInstance::encode(const QStringList& args)
{
    return QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> SingleInstance::decode(const QByteArray& message)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList args;
    for (const QJsonValue& value : doc.array()) {
        if (!value.isString())
            return std::nullopt;
        args << value.toString();
    }
    return args;
}

bool SingleInstance::sendToRunning(const QString& name, const QStringList& args, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(encode(args));
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return written;
}

bool SingleInstance::listen()
{
    if (server_)
        return server_->isListening();
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (server_->listen(name_))
        return true;
    // Nobody answered on the name (the caller asked first), so what is there is a leftover.
    QLocalServer::removeServer(name_);
    if (server_->listen(name_))
        return true;
    Log::w(QStringLiteral("SingleInstance listen failed: ") + server_->errorString());
    return false;
}

bool SingleInstance::listening() const
{
    return server_ && server_->isListening();
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        // The message ends when the other side closes its end.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finish(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [socket] {
            if (socket->bytesAvailable() > kMaxMessageBytes) {
                Log::w(QStringLiteral("SingleInstance message too large"));
                socket->abort();
            }
        });
        if (socket->state() == QLocalSocket::UnconnectedState)
            finish(socket);
    }
}

void SingleInstance::finish(QLocalSocket* socket)
{
    const QByteArray message = socket->readAll();
    socket->deleteLater();
    if (message.isEmpty() || message.size() > kMaxMessageBytes)
        return;
    if (const auto args = decode(message))
        Q_EMIT messageReceived(*args);
    else
        Log::w(QStringLiteral("SingleInstance message is no argument list"));
}
