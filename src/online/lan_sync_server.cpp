/*
 * Serves one side of a local-network archive transfer over plain HTTP, driven wholly by socket
 * signals on one event loop. Each accepted socket has an entry in a connection table; its head is
 * collected first, then checked for route and token, and only then does it get an authenticated
 * slot and a body reader or an open archive. Uploads run through an incremental multipart parser
 * into a temporary file that is renamed at the end, while downloads are refilled whenever the
 * socket reports written bytes. The table entry owns the files and the parser, so removing it
 * releases them, and handlers look the socket up again because it may already be gone.
 */
#include "online/lan_sync_server.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "foundation/json_utils.h"
#include "stores/backup_and_sync_utils.h"

namespace {

// Returned by reference so that the test setters can change it; the value is shared by all servers
// in the process.
qint64& maxUploadBytes()
{
    static qint64 bytes = LanSyncServer::kMaxUploadBytes;
    return bytes;
}

int& idleTimeoutMs()
{
    static int ms = LanSyncServer::kIdleTimeoutSeconds * 1000;
    return ms;
}

// What one connection holds in memory at most on its way in and out: the socket's own buffer, one piece
// of a body, and what waits to be sent.
constexpr qint64 kReadBufferBytes = 256 * 1024;
constexpr qint64 kPieceBytes = 64 * 1024;
constexpr qint64 kWriteAheadBytes = 256 * 1024;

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
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

// The value of `name` in a header's parameters ("; name=value" or "; name=\"value\"").
QByteArray headerParameter(const QByteArray& header, const QByteArray& name)
{
    // The name is lowered before it is compared, so callers pass theirs in lower case. From
    // "multipart/form-data; boundary=\"X\"" the piece before the semicolon has no "=" and is
    // skipped, and the second gives X without its quotes.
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

// The file name of the first filename="..." of a part's content-disposition, its last component only.
QString fileNameOfHead(const QByteArray& head)
{
    QByteArray disposition;
    // Lines are cut at "\n" and trimmed, which takes off the "\r". The loop does not stop at a
    // match, so the last content-disposition line counts.
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-disposition:"))
            disposition = trimmed.mid(int(sizeof("content-disposition:") - 1)).trimmed();
    }
    // A name such as "a/b/x.zip" becomes "x.zip"; one that ends in a slash becomes empty, which
    // finish() reports as an error.
    return QFileInfo(QString::fromUtf8(quotedFileName(disposition))).fileName();
}

// An empty token matches nothing, not even another empty one, and a difference in length is
// answered at once.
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

// ---- the multipart body, piece by piece

LanSyncServer::UploadReader::UploadReader(const QByteArray& contentType, QIODevice* sink)
    : sink_(sink), step_(Step::preamble)
{
    const QByteArray boundary = headerParameter(contentType, "boundary");
    if (!contentType.trimmed().toLower().startsWith("multipart/") || boundary.isEmpty()) {
        step_ = Step::failed;
        error_ = QStringLiteral("no multipart boundary in the content type");
        return;
    }
    delimiter_ = "--" + boundary;
    partEnd_ = "\r\n" + delimiter_;
}

// Pieces may be cut anywhere, even inside a delimiter: run() consumes what it can decide and
// leaves the rest in the buffer for the next call. Input after the end of the multipart body is
// accepted and ignored.
bool LanSyncServer::UploadReader::feed(const QByteArray& piece)
{
    if (step_ == Step::failed)
        return false;
    if (step_ == Step::done)
        return true;
    buffer_ += piece;
    run();
    return step_ != Step::failed;
}

void LanSyncServer::UploadReader::emitContent(qsizetype count)
{
    // Only the first part is kept; a body of more parts is refused in the end anyway.
    if (parts_ != 0 || count <= 0 || !sink_)
        return;
    if (sink_->write(buffer_.constData(), count) != count) {
        step_ = Step::failed;
        error_ = QStringLiteral("cannot write the upload: ") + sink_->errorString();
    }
}

// Loops until a step needs more bytes than the buffer holds. Each step removes what it has
// consumed, so the next one finds its data at the start of the buffer.
void LanSyncServer::UploadReader::run()
{
    for (;;) {
        switch (step_) {
            case Step::preamble: {
                const qsizetype at = buffer_.indexOf(delimiter_);
                if (at < 0) {
                    // Only what could still begin a delimiter is kept.
                    if (buffer_.size() >= delimiter_.size())
                        buffer_.remove(0, buffer_.size() - delimiter_.size() + 1);
                    return;
                }
                buffer_.remove(0, at + delimiter_.size());
                step_ = Step::afterDelimiter;
                break;
            }
            case Step::afterDelimiter:
                // Two bytes tell the closing "--" from the line break before a part's head, so
                // nothing is decided on one.
                if (buffer_.size() < 2)
                    return;
                if (buffer_.startsWith("--")) {
                    step_ = Step::done;
                    break;
                }
                if (buffer_.startsWith("\r\n"))
                    buffer_.remove(0, 2);
                step_ = Step::head;
                break;
            case Step::head: {
                const qsizetype end = buffer_.indexOf(partEnd_);
                const qsizetype blank = buffer_.indexOf("\r\n\r\n");
                // The part ends before its head does: all of it is head, its content is empty.
                const bool endsInHead = end >= 0 && (blank < 0 || blank + 4 > end);
                // The blank line counts only once no delimiter can start before its end.
                const bool headDone =
                    !endsInHead && blank >= 0 && (end >= 0 || buffer_.size() >= blank + 3 + partEnd_.size());
                const qsizetype headLength = endsInHead ? end : headDone ? blank : buffer_.size();
                // While the end of the head is undecided, the buffer may also hold part of the
                // blank line and of a delimiter, so the limit is raised by their lengths: with a
                // 5-byte partEnd_, 16384 + 9 bytes.
                if (headLength > kMaxHeadBytes + (endsInHead || headDone ? 0 : partEnd_.size() + 4)) {
                    step_ = Step::failed;
                    error_ = QStringLiteral("a part's head is too large");
                    return;
                }
                if (!endsInHead && !headDone)
                    return;
                if (parts_ == 0)
                    firstHead_ = buffer_.left(headLength);
                if (endsInHead) {
                    ++parts_;
                    buffer_.remove(0, end + partEnd_.size());
                    // A second finished part settles the outcome, as finish() accepts exactly one;
                    // the remaining input need not be parsed.
                    step_ = parts_ > 1 ? Step::done : Step::afterDelimiter;
                } else {
                    buffer_.remove(0, blank + 4);
                    step_ = Step::body;
                }
                break;
            }
            case Step::body: {
                const qsizetype end = buffer_.indexOf(partEnd_);
                if (end < 0) {
                    // Everything but what could still begin the delimiter is content.
                    const qsizetype ready = buffer_.size() - (partEnd_.size() - 1);
                    if (ready > 0) {
                        emitContent(ready);
                        buffer_.remove(0, ready);
                    }
                    return;
                }
                emitContent(end);
                // emitContent() reports a failed write only through step_. Without this return the
                // assignment below would overwrite the failure.
                if (step_ == Step::failed)
                    return;
                ++parts_;
                buffer_.remove(0, end + partEnd_.size());
                step_ = parts_ > 1 ? Step::done : Step::afterDelimiter;
                break;
            }
            case Step::done:
                buffer_.clear();
                return;
            case Step::failed:
                return;
        }
    }
}

// A body with no complete part gets the same error text as one with several, since both leave
// parts_ different from 1.
LanSyncServer::Upload LanSyncServer::UploadReader::finish()
{
    Upload upload;
    if (step_ == Step::failed) {
        upload.error = error_;
        return upload;
    }
    // A part without its closing delimiter is not counted.
    if (parts_ != 1) {
        upload.error = QStringLiteral("too much files");
        return upload;
    }
    upload.fileName = fileNameOfHead(firstHead_);
    if (upload.fileName.isEmpty())
        upload.error = QStringLiteral("filename is empty");
    return upload;
}

LanSyncServer::Upload LanSyncServer::parseUpload(const QByteArray& contentType, const QByteArray& body)
{
    QBuffer content;
    content.open(QIODevice::WriteOnly);
    UploadReader reader(contentType, &content);
    // The result can be ignored, because finish() returns the error of a failed feed.
    reader.feed(body);
    Upload upload = reader.finish();
    if (upload.error.isEmpty())
        upload.content = content.data();
    else
        upload.fileName.clear();
    return upload;
}

QByteArray LanSyncServer::uploadAnswer(const QString& error)
{
    return QByteArray::fromStdString(Json{{"error", error.toStdString()}}.dump());
}

// ---- the server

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

// The sockets are children of server_, which is destroyed after connections_. Left open, they
// would emit disconnected from there and the handler would reach a table that no longer exists.
LanSyncServer::~LanSyncServer()
{
    close();
}

// The error text is written only on failure, and the pointer may be null. With port 0 the system
// picks a free port, which port() then tells.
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
    // The table is emptied before the sockets are aborted: abort() emits disconnected, which calls
    // forget(), and that must find no entry and change nothing during the loop.
    const QList<QTcpSocket*> sockets = connections_.keys();
    connections_.clear();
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

// One signal may stand for several pending connections, so the queue is read until it is empty.
void LanSyncServer::onConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        bool v4 = false;
        const quint32 ipv4 = socket->peerAddress().toIPv4Address(&v4);
        const QHostAddress peer = v4 ? QHostAddress(ipv4) : socket->peerAddress();
        // Called before the entry is inserted, so the newcomer is neither counted nor chosen to be
        // dropped.
        makeRoomFor(peer);
        auto connection = std::make_shared<Connection>();
        connection->peer = peer;
        connection->serial = nextSerial_++;
        // Qt stops reading from the peer once this much waits: a fast sender is slowed, not buffered.
        socket->setReadBufferSize(kReadBufferBytes);
        // Until the head is complete the timer is not restarted: a trickle of bytes does not hold a slot.
        // The token must come within its own, shorter time.
        connection->idle = new QTimer(socket);
        connection->idle->setSingleShot(true);
        connection->idle->setInterval(std::min(idleTimeoutMs(), kTokenTimeoutSeconds * 1000));
        connect(connection->idle, &QTimer::timeout, this, [this, socket] {
            forget(socket);
            socket->abort();
        });
        connection->idle->start();
        connections_.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { sendMore(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        // A peer that sent its request with the connection is read at once, before another newcomer
        // could take its place.
        if (socket->bytesAvailable() > 0)
            onReadable(socket);
    }
}

int LanSyncServer::unauthenticatedConnections() const
{
    int count = 0;
    for (const auto& connection : connections_)
        count += connection->authenticated ? 0 : 1;
    return count;
}

// Counts the waiting connections per address. At 8 from this peer its own oldest one goes, which
// also keeps the total from growing, so the overall limit need not be looked at.
void LanSyncServer::makeRoomFor(const QHostAddress& peer)
{
    QHash<QHostAddress, int> perPeer;
    int waiting = 0;
    for (const auto& connection : std::as_const(connections_)) {
        if (connection->authenticated)
            continue;
        ++perPeer[connection->peer];
        ++waiting;
    }
    if (perPeer.value(peer) >= kMaxUnauthenticatedPerPeer) {
        dropOldestUnauthenticated(peer);
        return;
    }
    if (waiting < kMaxUnauthenticated)
        return;
    // Full with connections of many peers: the one with the most gives way.
    QHostAddress busiest;
    int most = 0;
    // If peer A has 7 waiting connections and the others fewer, A loses its oldest. On a tie the
    // first address in hash order is taken; that may also be the newcomer's own address.
    for (auto it = perPeer.cbegin(); it != perPeer.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            busiest = it.key();
        }
    }
    dropOldestUnauthenticated(busiest);
}

// Without an address, the waiting connections of all peers are candidates. Serial numbers grow
// with each accepted connection, so the smallest is the oldest.
void LanSyncServer::dropOldestUnauthenticated(const std::optional<QHostAddress>& peer)
{
    QTcpSocket* oldest = nullptr;
    quint64 serial = 0;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        const Connection& c = **it;
        if (c.authenticated || (peer && c.peer != *peer))
            continue;
        if (!oldest || c.serial < serial) {
            oldest = it.key();
            serial = c.serial;
        }
    }
    if (!oldest)
        return;
    // forget() only schedules the deletion, so the pointer is still good for abort(). The
    // disconnected signal that follows finds no entry.
    forget(oldest);
    oldest->abort();
}

bool LanSyncServer::admit(QTcpSocket* socket, Connection& request)
{
    // The request itself is not marked yet, so only the others are counted: with 16 of them
    // admitted it gets 503.
    int admitted = 0;
    for (const auto& connection : std::as_const(connections_))
        admitted += connection->authenticated ? 1 : 0;
    if (admitted >= kMaxConnections) {
        answer(socket, 503);
        return false;
    }
    request.authenticated = true;
    request.idle->setInterval(idleTimeoutMs());
    request.idle->start();
    return true;
}

void LanSyncServer::forget(QTcpSocket* socket)
{
    // Whatever the connection held (a half-written upload, an open archive) goes with it.
    if (connections_.remove(socket))
        socket->deleteLater();
}

// Ends the exchange with one complete reply. The entry stays in the table until the socket
// disconnects, so the idle timer still closes a peer that does not take the reply;
// disconnectFromHost() waits for the pending bytes.
void LanSyncServer::answer(QTcpSocket* socket, int status, const QByteArray& body)
{
    if (const auto it = connections_.find(socket); it != connections_.end()) {
        Connection& c = **it;
        c.answered = true;
        // The reader holds a raw pointer to the upload file, so it goes first. Destroying the
        // temporary file also deletes it from disk, unless finishUpload() has switched that off.
        c.reader.reset();
        c.uploadFile.reset();
        c.buffer.clear();
    }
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

// Runs for each arrival. Once the head is complete, the body bytes that came with it are handled
// in the same call, as no further readyRead need follow for them.
void LanSyncServer::onReadable(QTcpSocket* socket)
{
    const auto it = connections_.find(socket);
    if (it == connections_.end() || (*it)->answered || (*it)->download) {
        // Nothing more is read from a connection that has its answer.
        socket->readAll();
        return;
    }
    // Held here: an answer below may end the connection's entry.
    const std::shared_ptr<Connection> request = *it;
    if (!request->headRead && !readHead(socket, *request))
        return;
    if (request->reader)
        readBody(socket, *request);
}

bool LanSyncServer::readHead(QTcpSocket* socket, Connection& request)
{
    // The buffer is never filled beyond 16384 + 4 bytes; what is left stays in the socket for
    // readBody(). If the blank line is not within that size, the head is too large.
    request.buffer += socket->read(kMaxHeadBytes + 4 - request.buffer.size());
    const qsizetype end = request.buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (request.buffer.size() >= kMaxHeadBytes + 4)
            answer(socket, 431);
        return false;
    }
    const QList<QByteArray> lines = request.buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3) {
        answer(socket, 400);
        return false;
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
        return false;
    }
    const QString path = QUrl(QString::fromUtf8(request.target)).path();
    // The role decides the routes: a receiver answers 404 to "/sync-download" and a sender to
    // "/sync-upload". This comes before the token check, so an unknown path gets 404 with any
    // token.
    const bool known = (path == QLatin1String("/") && request.method == "GET") ||
                       (receive_ && path == QLatin1String("/sync-upload") && request.method == "POST") ||
                       (!receive_ && path == QLatin1String("/sync-download") && request.method == "GET");
    if (!known) {
        answer(socket, 404);
        return false;
    }
    if (!tokenMatches(request.target)) {
        answer(socket, 403);
        return false;
    }
    if (!admit(socket, request))
        return false;
    if (path == QLatin1String("/")) {
        answer(socket, 200);
        return false;
    }
    if (path == QLatin1String("/sync-download")) {
        serveDownload(socket, request);
        return false;
    }
    // The end of the body is found by counting bytes, so a declared length is required and a
    // transfer encoding, which would change that count, is refused.
    if (request.headers.contains("transfer-encoding") || !request.headers.contains("content-length")) {
        answer(socket, 411);
        return false;
    }
    bool number = false;
    request.bodyLength = request.headers.value("content-length").toLongLong(&number);
    if (!number || request.bodyLength < 0) {
        answer(socket, 400);
        return false;
    }
    // Refused before the body is read: nothing of it is kept.
    if (request.bodyLength > maxUploadBytes()) {
        answer(socket, 413);
        return false;
    }
    auto file =
        std::make_unique<QTemporaryFile>(QDir(saveDir_).filePath(QStringLiteral("lan-upload-XXXXXX")));
    // The directory is created first, because the temporary file is opened inside it. Being there
    // already, the file can later be renamed without moving to another directory. Storage errors
    // go out with status 200 and the text in the JSON body.
    if (!QDir().mkpath(saveDir_) || !file->open()) {
        answer(socket, 200, uploadAnswer(QStringLiteral("cannot store the file in ") + saveDir_));
        return false;
    }
    request.reader = std::make_unique<UploadReader>(request.headers.value("content-type"), file.get());
    request.uploadFile = std::move(file);
    // An empty piece consumes nothing but brings out a content type without a boundary, before any
    // of the body is parsed.
    if (!request.reader->feed({})) {
        answer(socket, 400, uploadAnswer(request.reader->finish().error));
        return false;
    }
    request.idle->start();
    return true;
}

void LanSyncServer::readBody(QTcpSocket* socket, Connection& request)
{
    // Each arrival starts the time-out again, so it limits silence and not the length of the whole
    // upload.
    request.idle->start();
    bool fed = true;
    if (!request.buffer.isEmpty()) {
        // Bytes past the declared length are dropped: with a length of 10 and 14 bytes buffered
        // after the head, 10 are fed.
        const QByteArray piece = request.buffer.left(request.bodyLength);
        request.buffer.clear();
        request.bodyRead += piece.size();
        fed = request.reader->feed(piece);
    }
    while (fed && request.bodyRead < request.bodyLength && socket->bytesAvailable() > 0) {
        const QByteArray piece = socket->read(qMin(kPieceBytes, request.bodyLength - request.bodyRead));
        request.bodyRead += piece.size();
        fed = request.reader->feed(piece);
    }
    // A parser failure ends the upload early, and a declared length of 0 arrives here at once;
    // finish() then supplies the error text.
    if (!fed || request.bodyRead >= request.bodyLength)
        finishUpload(socket, request);
}

// The outcome is copied into locals first, because answer() destroys the reader and the file.
void LanSyncServer::finishUpload(QTcpSocket* socket, Connection& request)
{
    const Upload upload = request.reader->finish();
    QString error = upload.error;
    QString stored;
    if (error.isEmpty()) {
        QTemporaryFile& file = *request.uploadFile;
        const QString path = storedPath();
        const bool written = file.flush();
        file.close();
        if (written && !path.isEmpty() && file.rename(path)) {
            // After the rename the object still refers to the file, and answer() destroys the
            // object; without this the stored upload would be deleted with it.
            file.setAutoRemove(false);
            stored = path;
        } else {
            error = QStringLiteral("cannot store the file in ") + saveDir_;
        }
    }
    answer(socket, 200, uploadAnswer(error));
    // Emitted last, after the reply is queued, so nothing of the connection is used once the
    // receiver has run.
    if (!stored.isEmpty())
        Q_EMIT uploadStored(stored);
}

QString LanSyncServer::storedPath() const
{
    // The peer's name for the file is never used: two uploads never meet, and no name leads elsewhere.
    const QString name = BackupAndSyncUtils::getZipFileName();
    QString path = QDir(saveDir_).filePath(name);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(saveDir_).filePath(QStringLiteral("%1-%2.zip").arg(name.chopped(4)).arg(n));
    return path;
}

void LanSyncServer::serveDownload(QTcpSocket* socket, Connection& request)
{
    auto file = std::make_unique<QFile>(archivePath_);
    if (!file->open(QIODevice::ReadOnly)) {
        answer(socket, 404);
        return;
    }
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(file->size()) +
                      "\r\nConnection: close\r\n\r\n";
    // Marked by hand because answer() is not used here: it would disconnect before the archive has
    // been streamed. From now on onReadable() throws away what the peer sends.
    request.answered = true;
    request.download = std::move(file);
    socket->write(head);
    sendMore(socket);
}

// Called once to begin and then on each bytesWritten, so the peer's reading drives the next
// refill. For a plain answer it only restarts the idle timer.
void LanSyncServer::sendMore(QTcpSocket* socket)
{
    const auto it = connections_.find(socket);
    if (it == connections_.end())
        return;
    Connection& c = **it;
    c.idle->start();
    if (!c.download)
        return;
    // The archive is read only as fast as the peer takes it.
    while (socket->bytesToWrite() < kWriteAheadBytes && !c.download->atEnd()) {
        const QByteArray piece = c.download->read(kPieceBytes);
        if (piece.isEmpty())
            break;
        socket->write(piece);
    }
    if (c.download->atEnd() || c.download->error() != QFileDevice::NoError) {
        // A failure while streaming only ends the answer early.
        c.download.reset();
        // Bytes already queued are still sent before the socket closes. After a read error the
        // peer gets fewer bytes than Content-Length announced and can tell that the archive is
        // incomplete.
        socket->disconnectFromHost();
    }
}

void LanSyncServer::setMaxUploadBytesForTest(qint64 bytes)
{
    maxUploadBytes() = bytes;
}

// Timers already set keep their interval; the new value is read when a connection arrives and when
// it is admitted.
void LanSyncServer::setIdleTimeoutMsForTest(int ms)
{
    idleTimeoutMs() = ms;
}

void LanSyncServer::resetForTest()
{
    maxUploadBytes() = kMaxUploadBytes;
    idleTimeoutMs() = kIdleTimeoutSeconds * 1000;
}
