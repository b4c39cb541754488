#include "online/lan_sync_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "foundation/file_utils.h"
#include "foundation/json_utils.h"
#include "stores/backup_and_sync_utils.h"

namespace {

qint64& maxUploadBytes()
{
    static qint64 bytes = LanSyncServer::kMaxUploadBytes;
    return bytes;
}

QByteArray reasonOf(int status)
{
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

// The value of `name` in a header's parameters ("; name=value" or "; name=\"value\"").
QByteArray headerParameter(const QByteArray& header, const QByteArray& name)
{
    for (const QByteArray& raw : header.split(';')) {
        const QByteArray part = raw.trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq <= 0 || part.left(eq).trimmed().toLower() != name)
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// The text between the quotes of the first filename="..." of a part's content-disposition.
QByteArray quotedFileName(const QByteArray& disposition)
{
    const QByteArray key = "filename=\"";
    const qsizetype start = disposition.indexOf(key);
    if (start < 0)
        return {};
    const qsizetype from = start + key.size();
    const qsizetype end = disposition.indexOf('"', from);
    return end < 0 ? QByteArray() : disposition.mid(from, end - from);
}

bool sameToken(const QByteArray& a, const QByteArray& b)
{
    // Every byte is compared, so the time taken tells nothing of where they differ.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

LanSyncServer::LanSyncServer(bool receive, QString archivePath, QString token, QString saveDir,
                             QObject* parent)
    : QObject(parent),
      receive_(receive),
      archivePath_(std::move(archivePath)),
      token_(std::move(token)),
      saveDir_(std::move(saveDir))
{
    connect(&server_, &QTcpServer::newConnection, this, &LanSyncServer::onConnection);
}

LanSyncServer::~LanSyncServer()
{
    close();
}

bool LanSyncServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (server_.listen(address, port))
        return true;
    if (error)
        *error = server_.errorString();
    return false;
}

void LanSyncServer::close()
{
    server_.close();
    const QList<QTcpSocket*> sockets = pending_.keys();
    pending_.clear();
    for (QTcpSocket* socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

QString LanSyncServer::newToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

void LanSyncServer::onConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        pending_.insert(socket, Pending{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending_.remove(socket);
            socket->deleteLater();
        });
    }
}

void LanSyncServer::answer(QTcpSocket* socket, int status, const QByteArray& body)
{
    pending_.remove(socket);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

bool LanSyncServer::tokenMatches(const QByteArray& target) const
{
    const QUrlQuery query(QUrl(QString::fromUtf8(target)).query());
    return sameToken(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8(),
                     token_.toUtf8());
}

void LanSyncServer::onReadable(QTcpSocket* socket)
{
    auto it = pending_.find(socket);
    if (it == pending_.end()) {
        socket->readAll();
        return;
    }
    Pending& request = *it;
    request.buffer += socket->readAll();
    if (!request.headRead) {
        const qsizetype end = request.buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (request.buffer.size() > kMaxHeadBytes)
                answer(socket, 431);
            return;
        }
        if (end > kMaxHeadBytes) {
            answer(socket, 431);
            return;
        }
        const QList<QByteArray> lines = request.buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() != 3) {
            answer(socket, 400);
            return;
        }
        request.method = first[0];
        request.target = first[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        request.buffer.remove(0, end + 4);
        request.headRead = true;

        if (request.method != "GET" && request.method != "POST") {
            answer(socket, 405);
            return;
        }
        const QString path = QUrl(QString::fromUtf8(request.target)).path();
        const bool known = (path == QLatin1String("/") && request.method == "GET") ||
                           (receive_ && path == QLatin1String("/sync-upload") && request.method == "POST") ||
                           (!receive_ && path == QLatin1String("/sync-download") && request.method == "GET");
        if (!known) {
            answer(socket, 404);
            return;
        }
        if (!tokenMatches(request.target)) {
            answer(socket, 403);
            return;
        }
        if (request.method == "POST") {
            if (request.headers.contains("transfer-encoding") ||
                !request.headers.contains("content-length")) {
                answer(socket, 411);
                return;
            }
            bool number = false;
            request.bodyLength = request.headers.value("content-length").toLongLong(&number);
            if (!number || request.bodyLength < 0) {
                answer(socket, 400);
                return;
            }
            // Refused before the body is read: nothing of it is kept.
            if (request.bodyLength > maxUploadBytes()) {
                answer(socket, 413);
                return;
            }
        }
    }
    if (request.buffer.size() < request.bodyLength)
        return;
    const QByteArray body = request.buffer.left(request.bodyLength);
    handle(socket, request, body);
}

void LanSyncServer::handle(QTcpSocket* socket, Pending& request, const QByteArray& body)
{
    const QString path = QUrl(QString::fromUtf8(request.target)).path();
    if (path == QLatin1String("/")) {
        answer(socket, 200);
        return;
    }
    if (path == QLatin1String("/sync-download")) {
        serveDownload(socket);
        return;
    }
    const Upload upload = parseUpload(request.headers.value("content-type"), body);
    if (!upload.error.isEmpty() && upload.fileName.isEmpty() && upload.content.isEmpty() &&
        upload.error.startsWith(QLatin1String("no multipart"))) {
        answer(socket, 400, uploadAnswer(upload.error));
        return;
    }
    QString error = upload.error;
    QString stored;
    if (error.isEmpty()) {
        stored = storeUpload(upload.content);
        if (stored.isEmpty())
            error = QStringLiteral("cannot store the file in ") + saveDir_;
    }
    answer(socket, 200, uploadAnswer(error));
    if (!stored.isEmpty())
        Q_EMIT uploadStored(stored);
}

void LanSyncServer::serveDownload(QTcpSocket* socket)
{
    QFile file(archivePath_);
    if (!file.open(QIODevice::ReadOnly)) {
        answer(socket, 404);
        return;
    }
    answer(socket, 200, file.readAll());
}

QString LanSyncServer::storeUpload(const QByteArray& content)
{
    if (!QDir().mkpath(saveDir_))
        return {};
    // The peer's name for the file is never used: two uploads never meet, and no name leads elsewhere.
    const QString name = BackupAndSyncUtils::getZipFileName();
    QString path = QDir(saveDir_).filePath(name);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(saveDir_).filePath(QStringLiteral("%1-%2.zip").arg(name.chopped(4)).arg(n));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return {};
    out.setPermissions(FileUtils::kOwnerOnly);
    if (out.write(content) != content.size() || !out.flush()) {
        out.close();
        out.remove();
        return {};
    }
    return path;
}

LanSyncServer::Upload LanSyncServer::parseUpload(const QByteArray& contentType, const QByteArray& body)
{
    Upload upload;
    const QByteArray boundary = headerParameter(contentType, "boundary");
    if (!contentType.trimmed().toLower().startsWith("multipart/") || boundary.isEmpty()) {
        upload.error = QStringLiteral("no multipart boundary in the content type");
        return upload;
    }
    const QByteArray delimiter = "--" + boundary;
    QList<QByteArray> parts;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        qsizetype from = at + delimiter.size();
        if (body.mid(from, 2) == "--")
            break;  // the closing delimiter
        if (body.mid(from, 2) == "\r\n")
            from += 2;
        const qsizetype next = body.indexOf("\r\n" + delimiter, from);
        if (next < 0)
            break;  // a part without its end: not counted
        parts.append(body.mid(from, next - from));
        at = next + 2;
    }
    if (parts.size() != 1) {
        upload.error = QStringLiteral("too much files");
        return upload;
    }
    const QByteArray& part = parts.first();
    const qsizetype headEnd = part.indexOf("\r\n\r\n");
    const QByteArray head = headEnd < 0 ? part : part.left(headEnd);
    QByteArray disposition;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-disposition:"))
            disposition = trimmed.mid(int(sizeof("content-disposition:") - 1)).trimmed();
    }
    const QString fileName = QFileInfo(QString::fromUtf8(quotedFileName(disposition))).fileName();
    if (fileName.isEmpty()) {
        upload.error = QStringLiteral("filename is empty");
        return upload;
    }
    upload.fileName = fileName;
    upload.content = headEnd < 0 ? QByteArray() : part.mid(headEnd + 4);
    return upload;
}

QByteArray LanSyncServer::uploadAnswer(const QString& error)
{
    return QByteArray::fromStdString(Json{{"error", error.toStdString()}}.dump());
}

void LanSyncServer::setMaxUploadBytesForTest(qint64 bytes)
{
    maxUploadBytes() = bytes;
}

void LanSyncServer::resetForTest()
{
    maxUploadBytes() = kMaxUploadBytes;
}
