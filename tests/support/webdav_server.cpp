/*
 * Runs a private Apache with WebDAV for a test, and can hold it still to imitate a server that
 * hangs. start() prepares the folders, the password file and the configuration, launches Apache in
 * the foreground and waits until its port accepts a connection. That foreground process is the
 * parent of the workers, so freeze() and thaw() find them through /proc by its pid. stop() always
 * thaws before it asks the server to end, and the destructor calls it.
 */
#include "support/webdav_server.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <csignal>

#include "support/core_service_launcher.h"
#include "support/wait.h"

namespace test {

namespace {

const QString kModules = QStringLiteral("/usr/lib/apache2/modules");

// The server's processes: the one started and the workers it forks.
QList<qint64> serverProcesses(qint64 parent)
{
    // The parent comes first, followed by its direct children only; processes further down are not
    // looked for.
    QList<qint64> pids{parent};
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, so read after its closing bracket.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // From "812 (apache2) S 800 ..." the fields begin at "S", so index 1 is the parent's pid,
        // 800. The size check covers an empty read from a process that has just ended.
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            pids.append(pid);
    }
    return pids;
}

bool processStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process that is gone counts as stopped, so a wait on it ends at once.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).startsWith('T');
}

bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // An accepted TCP connection is enough; no HTTP request is sent. The short limit keeps each
    // check brief, as waitUntil repeats it.
    return socket.waitForConnected(200);
}

}  // namespace

WebdavServer::WebdavServer() = default;

WebdavServer::~WebdavServer()
{
    // The body runs before the members are destroyed, so the server ends while its temporary
    // folder still exists.
    stop();
}

QString WebdavServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/dav").arg(port_);
}

QString WebdavServer::root() const
{
    return dir_.filePath(QStringLiteral("root"));
}

QStringList WebdavServer::requests() const
{
    QFile log(dir_.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Each line follows the CustomLog format, for example "PROPFIND /dav/ 207 backup-user". Apache
    // writes it after answering, so a client may have its reply slightly before the line is there.
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool WebdavServer::start()
{
    const QString apache = QStandardPaths::findExecutable(
        QStringLiteral("apache2"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    const QString htpasswd = QStandardPaths::findExecutable(QStringLiteral("htpasswd"));
    // Apache can be installed without its DAV file module, so that is checked too. Another missing
    // module shows up later, when the server ends during start-up.
    if (apache.isEmpty() || htpasswd.isEmpty() ||
        !QFile::exists(kModules + QStringLiteral("/mod_dav_fs.so"))) {
        whyNot_ = QStringLiteral(
            "no WebDAV server here: scripts/install-deps.sh installs apache2 and apache2-utils");
        return false;
    }
    const QDir dir(dir_.path());
    dir.mkpath(QStringLiteral("root"));
    dir.mkpath(QStringLiteral("lock"));
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // The workers drop to an unprivileged account, which must reach the served folder.
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
        // Here "open" is 0755, which lets the workers pass through the temporary folder, made for
        // its owner only. "shared" is 0777, because they create files in the served folder and the
        // lock database in "lock".
        const auto shared = open | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        QFile::setPermissions(dir_.path(), open);
        QFile::setPermissions(root(), shared);
        QFile::setPermissions(dir.filePath(QStringLiteral("lock")), shared);
    }
    QProcess passwords;
    // The options create the file, take the password from the arguments and hash it with bcrypt.
    // No shell is involved, so the blank in the password needs no quoting.
    passwords.start(htpasswd,
                    {QStringLiteral("-cbB"), dir.filePath(QStringLiteral("htpasswd")), kUser, kPassword});
    if (!passwords.waitForFinished(10000) || passwords.exitCode() != 0) {
        whyNot_ = QStringLiteral("htpasswd failed: ") + QString::fromUtf8(passwords.readAllStandardError());
        return false;
    }
    // Workers running under another account read this file at each login, hence the read right for
    // others.
    QFile::setPermissions(dir.filePath(QStringLiteral("htpasswd")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

    port_ = freeLoopbackPort();
    QString config;
    // The name fills both places: "dav" gives "LoadModule dav_module
    // /usr/lib/apache2/modules/mod_dav.so". "dav" must stay before "dav_fs", which uses its
    // symbols.
    for (const char* module : {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file",
                               "auth_basic", "alias", "dav", "dav_fs", "autoindex"})
        config += QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(QLatin1String(module), kModules);
    // The log format's %m, %U, %>s and %u carry no digit, so arg() leaves them alone. One worker
    // process with 16 threads serves at most 16 requests at a time.
    config +=
        QStringLiteral(
            "ServerName 127.0.0.1\n"
            "Listen 127.0.0.1:%1\n"
            "PidFile %2/httpd.pid\n"
            "ErrorLog %2/error.log\n"
            "CustomLog %2/access.log \"%m %U %>s %u\"\n"
            "DAVLockDB %2/lock/DavLock\n"
            "StartServers 1\nServerLimit 1\nThreadsPerChild 16\nMaxRequestWorkers 16\nMinSpareThreads 1\n"
            "Alias /dav %3\n"
            "<Directory %3>\n"
            "  Dav On\n"
            "  Options Indexes\n"
            "  AuthType Basic\n"
            "  AuthName backups\n"
            "  AuthUserFile %2/htpasswd\n"
            "  Require valid-user\n"
            "</Directory>\n")
            .arg(port_)
            .arg(dir_.path(), root());
    // Only a server started as root can switch its workers to another account.
    if (asRoot)
        config += QStringLiteral("User nobody\nGroup nogroup\n");
    QFile file(dir.filePath(QStringLiteral("httpd.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        whyNot_ = QStringLiteral("cannot write the server's configuration");
        return false;
    }
    file.close();

    process_ = std::make_unique<QProcess>();
    // Errors in the configuration are reported on standard error before the error log is in use;
    // merging puts them into whyNot_.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Without FOREGROUND Apache would detach, and process_ would no longer be the parent whose pid
    // and state the other methods rely on.
    process_->start(apache, {QStringLiteral("-f"), file.fileName(), QStringLiteral("-DFOREGROUND")});
    if (!process_->waitForStarted(5000)) {
        whyNot_ = QStringLiteral("apache2 did not start: ") + process_->errorString();
        return false;
    }
    // The wait also ends when the process does, so a bad configuration fails at once and not after
    // 60 seconds. The second check tells the two outcomes apart.
    if (!waitUntil([this] { return process_->state() != QProcess::Running || answers(port_); }, 60000) ||
        process_->state() != QProcess::Running) {
        QFile log(dir.filePath(QStringLiteral("error.log")));
        log.open(QIODevice::ReadOnly);
        whyNot_ = QStringLiteral("apache2 did not come up: ") + QString::fromUtf8(process_->readAll()) +
                  QString::fromUtf8(log.readAll());
        // Only after the output was read, since stop() discards process_.
        stop();
        return false;
    }
    return true;
}

void WebdavServer::letServerWrite(const QString& folder)
{
    // The mode is 0707: workers under another account reach the folder as others.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadOther | QFileDevice::WriteOther |
                                      QFileDevice::ExeOther);
}

void WebdavServer::freeze()
{
    if (!process_ || frozen_)
        return;
    // The parent first, and only once it stands still the workers: a parent still running may start a
    // new worker after the list was read, and that worker would answer.
    const qint64 parent = process_->processId();
    ::kill(pid_t(parent), SIGSTOP);
    // The signal takes effect a little after kill() returns, so the state is polled, for 5 seconds
    // at most.
    test::waitUntil([parent] { return processStopped(parent); }, 5000);
    QSet<qint64> stopped{parent};
    // Passes repeat until one finds nothing new. With parent 800 and worker 812, the first pass
    // stops 812 and the second finds only known pids and ends the loop.
    for (bool more = true; more;) {
        more = false;
        for (qint64 pid : serverProcesses(parent)) {
            if (stopped.contains(pid))
                continue;
            ::kill(pid_t(pid), SIGSTOP);
            stopped.insert(pid);
            more = true;
        }
    }
    frozen_ = true;
}

void WebdavServer::thaw()
{
    if (!process_ || !frozen_)
        return;
    for (qint64 pid : serverProcesses(process_->processId()))
        ::kill(pid_t(pid), SIGCONT);
    frozen_ = false;
}

void WebdavServer::stop()
{
    if (!process_)
        return;
    // A stopped process does not act on the termination signal until it is continued, so a frozen
    // server would sit out the whole 10 seconds.
    thaw();
    if (process_->state() != QProcess::NotRunning) {
        // The server ends its workers itself on the termination signal.
        process_->terminate();
        if (!process_->waitForFinished(10000))
            process_->kill();
        // Collects the process after a kill; when it has already finished, this returns at once.
        process_->waitForFinished(5000);
    }
    // An empty pointer marks the server as not running, which makes a second stop() do nothing.
    process_.reset();
}

}  // namespace test
