#include "app/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include "foundation/log.h"
#include "foundation/path_utils.h"

namespace {

// The other end of a local socket runs as this user. Arguments carry links with tokens, and a wake-up
// from someone else is not the user's: a peer whose user cannot be read does not pass.
bool peerIsThisUser(const QLocalSocket& socket)
{
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0)
        return false;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return false;
    return cred.uid == ::geteuid();
}

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(serverPath(std::move(name)))
{
}

QString SingleInstance::serverPath(const QString& name)
{
    return serverPath(name, PathUtils::profileDir());
}

QString SingleInstance::serverPath(const QString& name, const QString& profileDir)
{
    if (name.contains(QLatin1Char('/')))
        return name;
    // One running program per profile, found the same way from every shell: a shell without the
    // runtime variable (su, cron, a bare terminal) must still reach the program the desktop started,
    // so the folder comes from the user id alone and the name carries the profile folder.
    const QString id =
        name + QLatin1Char('-') +
        QString::fromLatin1(
            QCryptographicHash::hash(profileDir.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    const QString folder = ownRuntimeFolder();
    if (!folder.isEmpty())
        return QDir(folder).filePath(id);
    // A relative name would resolve in the temporary folder that every user shares, where another user
    // could listen first and take the command line.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(id);
    return QDir(QDir::tempPath()).filePath(id + QLatin1Char('-') + QString::number(::geteuid()));
}

QString SingleInstance::ownRuntimeFolder()
{
    // Only a folder of this user's that nobody else may enter: another user could otherwise listen
    // there first and take the command line.
    const auto isOwnPrivateFolder = [](const QByteArray& path) {
        struct stat st {};
        return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & 077) == 0;
    };
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray system = "/run/user/" + uid;
    if (isOwnPrivateFolder(system))
        return QString::fromLocal8Bit(system);
    const QByteArray own = "/tmp/zelvin-" + uid;
    ::mkdir(own.constData(), 0700);
    if (isOwnPrivateFolder(own))
        return QString::fromLocal8Bit(own);
    return {};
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

SingleInstance::Handover SingleInstance::handOver(const QString& name, const QStringList& args, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverPath(name));
    if (!socket.waitForConnected(timeoutMs))
        return Handover::noInstance;
    if (!peerIsThisUser(socket)) {
        Log::w(QStringLiteral("SingleInstance: the listener runs as another user; nothing sent"));
        socket.abort();
        return Handover::noInstance;
    }
    // The line break asks for an answer: one byte, "1" when the instance took the arguments.
    socket.write(encode(args) + '\n');
    Handover outcome = Handover::refused;
    if (socket.waitForBytesWritten(timeoutMs) &&
        (socket.bytesAvailable() > 0 || socket.waitForReadyRead(timeoutMs)))
        outcome = socket.read(1) == "1" ? Handover::taken : Handover::refused;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return outcome;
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
        if (open_ >= kMaxOpenConnections || !peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++open_;
        // A connection that sends nothing, or never ends its message, does not hold a slot for long.
        QTimer::singleShot(kMessageTimeoutMs, socket, [this, socket] { drop(socket); });
        // The message ends when the other side closes its end.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finish(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessageBytes) {
                Log::w(QStringLiteral("SingleInstance message too large"));
                drop(socket);
            } else if (socket->canReadLine()) {
                answer(socket);
            }
        });
        if (socket->state() == QLocalSocket::UnconnectedState)
            finish(socket);
    }
}

bool SingleInstance::release(QLocalSocket* socket)
{
    if (socket->property("released").toBool())
        return false;
    socket->setProperty("released", true);
    --open_;
    socket->deleteLater();
    return true;
}

void SingleInstance::drop(QLocalSocket* socket)
{
    if (release(socket))
        socket->abort();
}

void SingleInstance::answer(QLocalSocket* socket)
{
    if (socket->property("released").toBool())
        return;
    const QByteArray message = socket->readLine().chopped(1);
    const std::optional<QStringList> args = decode(message);
    if (!args)
        Log::w(QStringLiteral("SingleInstance message is no argument list"));
    const bool taken = args && (!handler_ || handler_(*args));
    if (args)
        Q_EMIT messageReceived(*args);
    socket->write(taken ? "1" : "0");
    socket->flush();
    // Released first: the close that follows is not a second message.
    release(socket);
    socket->disconnectFromServer();
}

void SingleInstance::finish(QLocalSocket* socket)
{
    if (!release(socket))
        return;
    const QByteArray message = socket->readAll();
    if (message.isEmpty() || message.size() > kMaxMessageBytes)
        return;
    if (const auto args = decode(message))
        Q_EMIT messageReceived(*args);
    else
        Log::w(QStringLiteral("SingleInstance message is no argument list"));
}
