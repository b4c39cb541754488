/*
 * Serves the dashboard's files over HTTP on the loopback interface and builds the address that
 * opens it. One server object, held by a static pointer, is both the server and the running state:
 * start fills it, stop empties it, running looks at it. A request goes from handleRequest through
 * resolve, which maps its path to a real file below the dashboard folder or refuses it, and the
 * file is then read and sent with a type derived from its name.
 */
#include "core/zashboard.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMimeDatabase>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/controller/clash_api.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "stores/setting_manager.h"

namespace {

using Status = QHttpServerResponder::StatusCode;

// The type comes from the extension alone, without opening the file: index.html gives "text/html;
// charset=utf-8". An unknown extension yields the database's default type, which is replaced by
// text/plain.
QByteArray contentType(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QString type = mime.isValid() && !mime.isDefault() ? mime.name() : QStringLiteral("text/plain");
    return type.toUtf8() + QByteArrayLiteral("; charset=utf-8");
}

// Every request is answered here, whatever its path, so that the routing rules of the library cannot
// reach anything the dashboard folder does not hold.
class DashboardServer : public QAbstractHttpServer {
public:
    using QAbstractHttpServer::QAbstractHttpServer;

protected:
    // Returning true tells the library that the request has been answered, so every branch writes
    // exactly one response before it returns.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        QHttpServerResponder responder = makeResponder(request, socket);
        if (request.method() != QHttpServerRequest::Method::Get) {
            responder.write(Status::MethodNotAllowed);
            return true;
        }
        // The path is decoded before it is checked, so "%2e%2e" reaches resolve as ".." and is
        // refused there. The query is not part of path() and plays no role in finding the file.
        const std::optional<QString> file =
            Zashboard::resolve(Zashboard::rootDir(), request.url().path(QUrl::FullyDecoded));
        if (!file) {
            responder.write(Status::NotFound);
            return true;
        }
        QFile f(*file);
        if (!f.open(QIODevice::ReadOnly)) {
            responder.write(Status::NotFound);
            return true;
        }
        // The whole file is read before anything is sent, so a read error can still become a 404.
        const QByteArray body = f.readAll();
        if (f.error() != QFileDevice::NoError) {
            responder.write(Status::NotFound);
            return true;
        }
        responder.write(body, contentType(*file), Status::Ok);
        return true;
    }

    // The base class requires this handler; handleRequest above answers everything itself and
    // never passes a request on.
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        makeResponder(request, socket).write(Status::NotFound);
    }
};

std::unique_ptr<DashboardServer>& server()
{
    static std::unique_ptr<DashboardServer> s;
    return s;
}

}  // namespace

QString Zashboard::rootDir()
{
    return QDir(PathUtils::assetsDir()).filePath(QStringLiteral("zashboard"));
}

bool Zashboard::installed()
{
    // Only the start page is looked for; other files of the panel may still be absent.
    return QFileInfo(QDir(rootDir()).filePath(QStringLiteral("index.html"))).isFile();
}

std::optional<QString> Zashboard::resolve(const QString& root, const QString& requestPath)
{
    // "/assets/app.js" becomes "assets/app.js" and "/" becomes "index.html". Just one slash is
    // removed, so "//x" still starts with one and is refused below.
    QString path = requestPath;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.isEmpty())
        path = QStringLiteral("index.html");
    // A second leading slash, a drive or a backslash would name a place outside the folder on some
    // system; none of them is a dashboard file.
    if (path.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(path) || path.contains(QLatin1Char('\\')) ||
        path.contains(QLatin1Char(':')) || path.contains(QChar(0)))
        return std::nullopt;
    // Whole segments are compared: "a/../b" is refused even though it would stay inside, while a
    // file named "a..b.js" passes.
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.contains(QStringLiteral("..")))
        return std::nullopt;

    // The root is resolved as well, because the target is compared in its resolved form; a root
    // that is itself a link would otherwise match nothing. A missing folder gives an empty path.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return std::nullopt;
    const QFileInfo info(QDir(canonicalRoot).filePath(QDir::cleanPath(path)));
    // A link inside the folder may still point elsewhere: what counts is where the file really is.
    const QString target = info.canonicalFilePath();
    // The added slash keeps a sibling such as "zashboard-old" from passing as the root
    // "zashboard". It also refuses the root itself, as "." would name it.
    if (target.isEmpty() || !target.startsWith(canonicalRoot + QLatin1Char('/')))
        return std::nullopt;
    // A folder is refused too, so index.html is filled in for the root only.
    if (!QFileInfo(target).isFile())
        return std::nullopt;
    return target;
}

ReturnResult<QString> Zashboard::start()
{
    if (!server()) {
        auto tcp = std::make_unique<QTcpServer>();
        const int port = SettingManager::getConfig().html_board_port;
        // The range is checked before the cast, which would otherwise wrap: 65536 would become 0
        // and let the system pick a port. On failure the local pointer frees the socket and
        // server() stays empty, so a later start tries again.
        if (port < 0 || port > 65535 || !tcp->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
            const QString text = port < 0 || port > 65535
                                     ? QStringLiteral("invalid port ") + QString::number(port)
                                     : tcp->errorString();
            Log::w(QStringLiteral("Zashboard.start listen failed: ") + text);
            return ReturnResult<QString>::failure(text);
        }
        auto http = std::make_unique<DashboardServer>();
        // The HTTP server takes the listening socket over and closes it with itself.
        http->bind(tcp.release());
        server() = std::move(http);
    }
    return ReturnResult<QString>::success(getUrl());
}

void Zashboard::stop()
{
    // Start reads html_board_port only when there is no server, so a changed port is bound after a
    // stop and a new start.
    server().reset();
}

bool Zashboard::running()
{
    return server() != nullptr;
}

QString Zashboard::getUrl()
{
    const SettingConfig& config = SettingManager::getConfig();
    return QStringLiteral("http://127.0.0.1:") + QString::number(config.html_board_port) +
           QStringLiteral("?hostname=127.0.0.1&port=") + QString::number(config.proxy.control_port) +
           QStringLiteral("&secret=") + ClashApi::getSecret();
}
