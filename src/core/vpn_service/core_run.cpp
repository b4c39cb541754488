#include "core/vpn_service/core_run.h"

#include <fcntl.h>
#include <qcoro/qcorosignal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTimer>
#include <csignal>
#include <vector>

#include "core/vpn_service/vpn_wait.h"
#include "foundation/race.h"

using namespace std::chrono_literals;

namespace {

// Names the descriptor of the pipe the core watches to end with the program.
const QString kStarterPipeEnv = QStringLiteral("ZELVIN_STARTER_PIPE");

// How long a readiness connection may take to send its secret line.
constexpr int kReadinessLineMs = 2000;

// The secret line, compared in constant time: a local program probing the port learns nothing from
// how quickly it is turned away.
bool readinessLineMatches(const QByteArray& seen, const QByteArray& expected)
{
    if (expected.size() <= 1 || seen.size() != expected.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < seen.size(); ++i)
        diff |= static_cast<unsigned char>(seen[i] ^ expected[i]);
    return diff == 0;
}

void appendOwnerOnly(const QString& path, const QString& text)
{
    if (path.isEmpty())
        return;
    QFile f(path);
    const bool existed = f.exists();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (!existed)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(text.toUtf8());
    f.flush();
}

// The core goes when the program goes, however it goes: a crash or a kill must not leave a core serving
// a system proxy that nobody sees. The service ends within its stop limit on SIGTERM. The parent-death
// signal does not survive the exec of a core with file capabilities: the core also watches a pipe whose
// other end only this process holds, and which the kernel closes with it. The end the core watches, or
// -1 without the pipe.
int endWithTheProgram(CoreProcess& core)
{
    int watchEnd = -1;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        watchEnd = ends[0];
        core.starterPipe = ends[1];
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kStarterPipeEnv, QString::number(watchEnd));
        core.process.setProcessEnvironment(env);
    }
    const pid_t starter = ::getpid();
    core.process.setChildProcessModifier([starter, watchEnd] {
        if (watchEnd >= 0)
            ::fcntl(watchEnd, F_SETFD, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The program may have died between the fork and the line above; its death reached nobody.
        if (::getppid() != starter)
            ::raise(SIGTERM);
    });
    return watchEnd;
}

}  // namespace

QList<quint16> CoreRun::findPorts(const QList<int>& excludePorts,
                                  const std::function<bool(QTcpServer&)>& bind)
{
    // Every bound socket stays open until the search ends, so the system never hands out the same port
    // twice.
    QList<quint16> candidates;
    std::vector<std::unique_ptr<QTcpServer>> bound;
    const int attempts = 2 * int(excludePorts.size()) + 4;
    for (int i = 0; i < attempts && candidates.size() < 2; ++i) {
        auto socket = std::make_unique<QTcpServer>();
        const bool ok = bind ? bind(*socket) : socket->listen(QHostAddress::LocalHost, 0);
        if (!ok)
            continue;
        if (!excludePorts.contains(int(socket->serverPort())))
            candidates.append(socket->serverPort());
        bound.push_back(std::move(socket));
    }
    return candidates;
}

std::optional<QString> CoreRun::listenForReadiness(quint16 port, const VpnServicePrepared& prepared)
{
    auto* server = new QTcpServer;
    if (!server->listen(QHostAddress::LocalHost, port)) {
        const QString text = server->errorString();
        delete server;
        return text;
    }
    const std::weak_ptr<CoreRun> self = weak_from_this();
    const VpnServicePrepared* settings = &prepared;
    QObject::connect(server, &QTcpServer::newConnection, server, [self, server, settings] {
        while (QTcpSocket* s = server->nextPendingConnection()) {
            if (const std::shared_ptr<CoreRun> run = self.lock())
                run->checkReadiness(server, s, settings->secret);
            else
                s->abort();
        }
    });
    readinessServer = server;
    return std::nullopt;
}

void CoreRun::closeReadiness()
{
    if (readinessServer) {
        readinessServer->close();
        readinessServer->deleteLater();
    }
    readinessServer = nullptr;
    connected = false;
}

std::shared_ptr<CoreProcess> CoreRun::spawn(const VpnServicePrepared& prepared, bool endsWithProgram,
                                            std::function<void(CoreProcess*)> onEnded)
{
    const QStringList arguments = {
        QStringLiteral("run2"), QStringLiteral("--service-config=") + prepared.serviceConfigPath,
        QStringLiteral("--service-http-port=") + QString::number(httpPort),
        QStringLiteral("--connected-port=") + QString::number(readinessServer->serverPort())};

    keptErrorText.clear();
    stdErrToFile = false;
    std::shared_ptr<CoreProcess> p = makeCoreProcess();
    process = p;
    CoreProcess* raw = p.get();
    raw->process.setProgram(prepared.serviceExePath);
    raw->process.setArguments(arguments);
    raw->process.setWorkingDirectory(QFileInfo(prepared.serviceExePath).absolutePath());
    raw->process.setStandardOutputFile(QProcess::nullDevice());
    const int watchEnd = endsWithProgram ? endWithTheProgram(*raw) : -1;
    raw->tun = prepared.tun;
    if (onEnded)
        QObject::connect(raw, &CoreProcess::ended, raw, [raw, onEnded] { onEnded(raw); });
    const VpnServicePrepared* settings = &prepared;
    const std::weak_ptr<CoreRun> self = weak_from_this();
    QObject::connect(&raw->process, &QProcess::readyReadStandardError, raw, [raw, settings, self] {
        const QString piece = QString::fromUtf8(raw->process.readAllStandardError());
        const std::shared_ptr<CoreRun> run = self.lock();
        if (!run || run->process.get() != raw)
            return;
        if (run->stdErrToFile)
            appendOwnerOnly(settings->errPath, piece);
        else
            run->keptErrorText = piece;  // a failure message shows the last piece received
    });
    raw->process.start();
    // Only the core keeps the watched end: a copy here would keep the pipe open past the program's end.
    if (watchEnd >= 0)
        ::close(watchEnd);
    return p;
}

QCoro::Task<std::optional<QString>> CoreRun::awaitLaunch()
{
    const std::shared_ptr<CoreProcess> held = process;
    QProcess& launching = held->process;
    enum { launched = 1, failed, timedOut };
    int launch = launching.state() == QProcess::Running ? launched : failed;
    if (launching.state() == QProcess::Starting) {
        Race race;
        race.on(launched, &launching, &QProcess::started);
        race.on(failed, &launching, &QProcess::errorOccurred);
        race.timeout(timedOut, kLaunchTimeoutMs);
        launch = co_await race.wait();
    }
    if (launch == launched)
        co_return std::nullopt;
    co_return launch == timedOut ? QProcess::tr("Process operation timed out") : launching.errorString();
}

QCoro::Task<VpnServiceWaitResult> CoreRun::waitReady(std::chrono::milliseconds timeout)
{
    const std::shared_ptr<CoreRun> keep = shared_from_this();
    const QPointer<QTcpServer> server = readinessServer;
    std::vector<QCoro::Task<VpnServiceWaitResult>> contenders;
    contenders.push_back(VpnWait::waitProcessExit(process));
    contenders.push_back(waitConnect());
    contenders.push_back(VpnWait::waitTimeout(timeout));
    const VpnServiceWaitResult outcome = co_await VpnWait::race(std::move(contenders));

    if (readinessServer == server) {
        readinessServer = nullptr;
        connected = false;
    }
    if (server) {
        server->close();
        server->deleteLater();
    }
    Q_EMIT VpnReadinessSignal::instance().changed();
    co_return outcome;
}

QCoro::Task<VpnServiceWaitResult> CoreRun::waitConnect()
{
    const std::shared_ptr<CoreRun> keep = shared_from_this();
    const QPointer<QTcpServer> mine = readinessServer;
    while (true) {
        if (!mine || readinessServer != mine)
            co_return VpnServiceWaitResult::timeout();
        if (connected)
            co_return VpnServiceWaitResult::done();
        // Woken at once by the readiness line; the limit only bounds a wait whose server went without
        // a word.
        co_await qCoro(&VpnReadinessSignal::instance(), &VpnReadinessSignal::changed, 1s);
    }
}

void CoreRun::checkReadiness(QTcpServer* server, QTcpSocket* socket, const QString& secret)
{
    // Any local program can connect to a loopback port; only the core that read the owner-only
    // "service.json" knows the secret it must send first. Anything else is closed unheard.
    socket->setParent(server);
    const QByteArray expected = secret.toUtf8() + '\n';
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(kReadinessLineMs);
    const std::weak_ptr<CoreRun> self = weak_from_this();
    auto check = [self, server, socket, expected, timer] {
        const QByteArray seen = socket->property("readinessLine").toByteArray() + socket->readAll();
        socket->setProperty("readinessLine", seen);
        if (seen.size() < expected.size() && expected.startsWith(seen))
            return;
        timer->stop();
        const std::shared_ptr<CoreRun> run = self.lock();
        if (!readinessLineMatches(seen, expected) || !run || run->readinessServer != server) {
            socket->abort();
            return;
        }
        run->connected = true;
        Q_EMIT VpnReadinessSignal::instance().changed();
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, check);
    if (socket->bytesAvailable() > 0)
        check();
}
