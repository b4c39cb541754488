#include "core/vpn_service/vpn_service_desktop.h"

#include <fcntl.h>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>

#include "core/vpn_service.h"
#include "core/vpn_service/http_request.h"
#include "core/vpn_service/process_list.h"
#include "core/vpn_service/recomputable_file.h"
#include "core/vpn_service/vpn_wait.h"
#include "foundation/app_directories.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/json_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/race.h"
#include "platform/tun_interface.h"
#include "stores/setting_manager.h"

using namespace std::chrono_literals;

namespace {

// How the port search binds a candidate socket; tests make binds fail.
std::function<bool(QTcpServer&)>& portBind()
{
    static std::function<bool(QTcpServer&)> bind;
    return bind;
}

// Who hears of the core's state; the service plugin sets it.
VpnServiceStateCallback& desktopStateCallback()
{
    static VpnServiceStateCallback callback;
    return callback;
}

// Names the descriptor of the pipe the core watches to end with the program.
const QString kStarterPipeEnv = QStringLiteral("ZELVIN_STARTER_PIPE");

// How long the system may take to launch the core's executable.
constexpr int kLaunchTimeoutMs = 10000;
// How long a readiness connection may take to send its secret line.
constexpr int kReadinessLineMs = 2000;
// How long a look for leftover cores stands for a start that follows it.
constexpr auto kFreshLeftoverLook = 2s;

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

std::chrono::seconds halfInWholeSeconds(std::chrono::milliseconds timeout)
{
    return std::chrono::seconds(std::chrono::duration_cast<std::chrono::seconds>(timeout).count() / 2);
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

// The pid file names one core by its id, its start time (ids are handed out again), its executable and
// the service settings it runs on.
struct PidFileEntry {
    quint32 pid = 0;
    QByteArray startTime;
    QString exe;
    QString config;
};

std::optional<PidFileEntry> readPidFile(const QString& path)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<Json> j = JsonUtils::parse(f.read(4096));
    if (!j || !j->is_object())
        return std::nullopt;
    PidFileEntry e;
    e.pid = quint32(JsonUtils::str(*j, "pid").toUInt());
    e.startTime = JsonUtils::str(*j, "start").toLatin1();
    e.exe = JsonUtils::str(*j, "exe");
    e.config = JsonUtils::str(*j, "config");
    if (e.pid == 0 || e.startTime.isEmpty())
        return std::nullopt;
    return e;
}

// Removes the pid file when it still names `pid`.
void removePidFileOf(quint32 pid)
{
    const QString path = PathUtils::corePidFilePath();
    const std::optional<PidFileEntry> e = readPidFile(path);
    if (e && e->pid == pid)
        QFile::remove(path);
}

}  // namespace

std::optional<QString> VpnServiceDesktop::getAppGroupDirectory()
{
    const QString dir = AppDirectories::current().applicationSupportDir();
    if (dir.isEmpty())
        return std::nullopt;
    return dir;
}

void VpnServiceDesktop::prepareConfig(const Json& config, const QString& configPath,
                                      const QList<int>& excludePorts, const QString& exePath)
{
    _configErrPath = JsonUtils::str(config, "err_path");
    _configSecret = JsonUtils::str(config, "secret");
    _configTun = JsonUtils::boolean(config, "prepare");
    serviceConfigPath = configPath;
    _excludePorts = excludePorts;
    serviceExePath = exePath;
}

VpnServiceState VpnServiceDesktop::_currentState()
{
    return process ? VpnServiceState::connected : VpnServiceState::disconnected;
}

VpnServiceState VpnServiceDesktop::currentState()
{
    return pendingState ? *pendingState : _currentState();
}

void VpnServiceDesktop::onStateChanged(VpnServiceStateCallback callback)
{
    desktopStateCallback() = std::move(callback);
}

void VpnServiceDesktop::notify(VpnServiceState state)
{
    if (const VpnServiceStateCallback& callback = desktopStateCallback())
        callback(state, {});
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::start(Duration timeout)
{
    pendingState = VpnServiceState::connecting;
    notify(VpnServiceState::connecting);

    // The connect road has just ended the leftovers (before it checked the ports they would hold); a
    // second walk of every process would find what the first left. An old look finds nothing started
    // since, so it counts only for a moment.
    const std::optional<std::chrono::steady_clock::time_point> settled =
        std::exchange(leftoversSettledAt, {});
    leftoverLookTaken =
        !process && settled && std::chrono::steady_clock::now() - *settled < kFreshLeftoverLook;
    const VpnServiceWaitResult stopped = co_await _stopWithoutUpdateState(halfInWholeSeconds(timeout));
    if (stopped.type != VpnServiceWaitType::done) {
        pendingState.reset();
        // Nobody may be left at "connecting": report what holds now.
        notify(currentState());
        co_return stopped;
    }

    const VpnServiceWaitResult started = co_await _start(timeout, nullptr);
    pendingState.reset();
    if (started.type == VpnServiceWaitType::done) {
        notify(VpnServiceState::connected);
        co_return VpnServiceWaitResult::done();
    }
    notify(VpnServiceState::disconnected);
    co_return started;
}

void VpnServiceDesktop::forget(const std::shared_ptr<CoreProcess>& p)
{
    if (!p)
        return;
    p->kill();
    if (process == p) {
        process.reset();
        stdErrToFile = false;
    }
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::_start(Duration timeout, std::shared_ptr<bool> abandoned)
{
    const QString name = QFileInfo(serviceExePath).fileName().toLower();
    auto exception = [&name](const QString& text) {
        return VpnServiceWaitResult::error(QStringLiteral("start process ") + name +
                                           QStringLiteral(" exception:") + text);
    };

    // Two free loopback ports that no configured local port uses. Every bound socket stays open until
    // the search ends, so the system never hands out the same port twice.
    QList<quint16> candidates;
    {
        std::vector<std::unique_ptr<QTcpServer>> bound;
        const int attempts = 2 * int(_excludePorts.size()) + 4;
        for (int i = 0; i < attempts && candidates.size() < 2; ++i) {
            auto socket = std::make_unique<QTcpServer>();
            const auto& bind = portBind();
            const bool ok = bind ? bind(*socket) : socket->listen(QHostAddress::LocalHost, 0);
            if (!ok)
                continue;
            if (!_excludePorts.contains(int(socket->serverPort())))
                candidates.append(socket->serverPort());
            bound.push_back(std::move(socket));
        }
    }
    if (candidates.size() < 2)
        co_return VpnServiceWaitResult::error(QStringLiteral("try to bind socket failed: ports.length=") +
                                              QString::number(candidates.size()));

    if (readinessServer) {
        readinessServer->close();
        readinessServer->deleteLater();
    }
    readinessServer = nullptr;
    _httpPort = 0;
    connected = false;

    auto* server = new QTcpServer;
    if (!server->listen(QHostAddress::LocalHost, candidates[0])) {
        const QString text = server->errorString();
        delete server;
        co_return exception(text);
    }
    QObject::connect(server, &QTcpServer::newConnection, server, [server] {
        while (QTcpSocket* s = server->nextPendingConnection())
            checkReadiness(server, s, _configSecret);
    });
    readinessServer = server;
    const QPointer<QTcpServer> guard(server);
    _httpPort = candidates[1];

    const QStringList arguments = {
        QStringLiteral("run2"), QStringLiteral("--service-config=") + serviceConfigPath,
        QStringLiteral("--service-http-port=") + QString::number(_httpPort),
        QStringLiteral("--connected-port=") + QString::number(server->serverPort())};

    keptErrorText.clear();
    stdErrToFile = false;
    std::shared_ptr<CoreProcess> p = makeCoreProcess();
    process = p;
    CoreProcess* raw = p.get();
    raw->process.setProgram(serviceExePath);
    raw->process.setArguments(arguments);
    raw->process.setWorkingDirectory(QFileInfo(serviceExePath).absolutePath());
    raw->process.setStandardOutputFile(QProcess::nullDevice());
    int watchEnd = -1;
    if (SettingManager::getConfig().proxy.disconnect_when_quit) {
        // The core goes when the program goes, however it goes: a crash or a kill must not leave a core
        // serving a system proxy that nobody sees. The service ends within its stop limit on SIGTERM.
        // The parent-death signal does not survive the exec of a core with file capabilities: the core
        // also watches a pipe whose other end only this process holds, and which the kernel closes
        // with it.
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            watchEnd = ends[0];
            raw->starterPipe = ends[1];
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(kStarterPipeEnv, QString::number(watchEnd));
            raw->process.setProcessEnvironment(env);
        }
        const pid_t starter = ::getpid();
        raw->process.setChildProcessModifier([starter, watchEnd] {
            if (watchEnd >= 0)
                ::fcntl(watchEnd, F_SETFD, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The program may have died between the fork and the line above; its death reached nobody.
            if (::getppid() != starter)
                ::raise(SIGTERM);
        });
    }
    raw->tun = _configTun;
    if (raw->tun) {
        // Connected before the exit watch, so the routing is clean before anyone hears of the end.
        QObject::connect(raw, &CoreProcess::ended, raw, [raw] { removeTunLeftovers(raw); });
    }
    QObject::connect(&raw->process, &QProcess::readyReadStandardError, raw, [raw] {
        const QString piece = QString::fromUtf8(raw->process.readAllStandardError());
        if (process.get() != raw)
            return;
        if (stdErrToFile)
            appendOwnerOnly(_configErrPath, piece);
        else
            keptErrorText = piece;  // a failure message shows the last piece received
    });
    raw->process.start();
    // Only the core keeps the watched end: a copy here would keep the pipe open past the program's end.
    if (watchEnd >= 0)
        ::close(watchEnd);
    enum { launched = 1, failed, timedOut };
    int launch = raw->process.state() == QProcess::Running ? launched : failed;
    if (raw->process.state() == QProcess::Starting) {
        Race race;
        race.on(launched, &raw->process, &QProcess::started);
        race.on(failed, &raw->process, &QProcess::errorOccurred);
        race.timeout(timedOut, kLaunchTimeoutMs);
        launch = co_await race.wait();
    }
    // Other work ran while the launch was awaited: a stop may have ended this core meanwhile. A core that
    // launched and ended at once is left to the exit watch below, as before.
    const bool replaced = process != p;
    if (launch != launched || replaced) {
        const bool launchTimedOut = launch == timedOut;
        const QString text = replaced         ? QStringLiteral("the process was ended during the start")
                             : launchTimedOut ? QProcess::tr("Process operation timed out")
                                              : raw->process.errorString();
        forget(p);
        if (readinessServer == server)
            readinessServer = nullptr;
        if (guard) {
            guard->close();
            guard->deleteLater();
        }
        co_return exception(text);
    }
    writePidFile(*raw);

    std::vector<QCoro::Task<VpnServiceWaitResult>> contenders;
    contenders.push_back(VpnWait::waitProcessExit(p));
    contenders.push_back(waitConnect());
    contenders.push_back(VpnWait::waitTimeout(timeout));
    VpnServiceWaitResult outcome = co_await VpnWait::race(std::move(contenders));

    if (readinessServer == server) {
        readinessServer = nullptr;
        connected = false;
    }
    server->close();
    server->deleteLater();
    Q_EMIT VpnReadinessSignal::instance().changed();

    switch (outcome.type) {
        case VpnServiceWaitType::timeout:
            forget(p);
            outcome.err = VpnServiceResultError{QStringLiteral("start process ") + name +
                                                QStringLiteral(" timeout:") + keptErrorText};
            co_return outcome;
        case VpnServiceWaitType::processExit:
            forget(p);
            co_return VpnServiceWaitResult{
                VpnServiceWaitType::err,
                VpnServiceResultError{QStringLiteral("start process ") + name + QStringLiteral(" exit:") +
                                      outcome.exitCode.value_or(QString()) + QLatin1Char(':') +
                                      keptErrorText},
                outcome.exitCode};
        default:
            break;
    }
    if (abandoned && *abandoned) {
        // The road that asked for this start has already given up; a core nobody waits for must not stay.
        forget(p);
        co_return VpnServiceWaitResult::error(QStringLiteral("start process ") + name +
                                              QStringLiteral(" abandoned after the time-out"));
    }
    if (process != p)
        co_return VpnServiceWaitResult::error(
            QStringLiteral("start process ") + name +
            QStringLiteral(" exception:the process was ended during the start"));
    stdErrToFile = true;
    watchExit(p);
    co_return VpnServiceWaitResult::done();
}

void VpnServiceDesktop::watchExit(std::shared_ptr<CoreProcess> p)
{
    CoreProcess* raw = p.get();
    auto onEnded = [raw] {
        if (process.get() != raw)
            return;
        const QString code = QString::number(raw->exitCode);
        process.reset();
        stdErrToFile = false;
        VpnServiceStateMap texts{{QStringLiteral("exitCode"), code}};
        if (raw->tun)
            texts.insert(kVpnServiceStateTunEnded, QStringLiteral("true"));
        if (!pendingState && desktopStateCallback())
            desktopStateCallback()(VpnServiceState::disconnected, texts);
    };
    if (raw->exited)
        onEnded();
    else
        QObject::connect(raw, &CoreProcess::ended, raw, onEnded);
}

void VpnServiceDesktop::removeTunLeftovers(CoreProcess* ended)
{
    // A TUN core started since owns the rules now; its own start already cleared what this one left.
    if (process && process.get() != ended && process->tun)
        return;
    settleTunLeftovers();
}

QCoro::Task<> VpnServiceDesktop::settleTunLeftovers()
{
    // One walk at a time: the end of a core and the stop before a start may both come here.
    while (settlingTunLeftovers)
        co_await QCoro::sleepFor(20ms);
    settlingTunLeftovers = true;
    const TunInterface::Cleanup found = TunInterface::findLeftovers();
    if (found.rules + found.routes == 0 || TunInterface::programTunUp()) {
        settlingTunLeftovers = false;
        setTunRulesLeft(false);
        co_return;
    }
    TunInterface::Cleanup done;
    if (::geteuid() == 0) {
        done = TunInterface::removeLeftovers();
    } else {
        // The window has no right to change the routing; the core's file holds it.
        auto helper = std::make_unique<QProcess>();
        helper->setProgram(serviceExePath);
        helper->setArguments({QStringLiteral("tun-cleanup")});
        helper->setWorkingDirectory(QFileInfo(serviceExePath).absolutePath());
        helper->start();
        co_await qCoro(*helper).waitForFinished(std::chrono::milliseconds(kLaunchTimeoutMs));
        if (helper->state() != QProcess::NotRunning) {
            helper->kill();
            co_await qCoro(*helper).waitForFinished(1s);
        }
        done.error = QString::fromLocal8Bit(helper->readAllStandardError()).trimmed();
        if (helper->exitStatus() != QProcess::NormalExit || helper->exitCode() != 0) {
            if (done.error.isEmpty())
                done.error = helper->errorString();
        } else {
            done.error.clear();
        }
    }
    const TunInterface::Cleanup left = TunInterface::findLeftovers();
    const int removed = found.rules + found.routes - left.rules - left.routes;
    if (removed > 0)
        Log::w(QStringLiteral(
                   "VpnServiceDesktop: a TUN core that ended without closing left %1 policy rules and %2 "
                   "routes; removed")
                   .arg(found.rules)
                   .arg(found.routes));
    if (!done.error.isEmpty())
        Log::w(QStringLiteral("VpnServiceDesktop: what an ended TUN core left could not be removed: ") +
               done.error);
    settlingTunLeftovers = false;
    setTunRulesLeft(left.rules > 0 && !TunInterface::programTunUp());
}

void VpnServiceDesktop::setTunRulesLeft(bool left)
{
    if (tunRulesLeftNow == left)
        return;
    tunRulesLeftNow = left;
    VPNService::onEventTunRulesLeft().fire(left);
}

void VpnServiceDesktop::checkReadiness(QTcpServer* server, QTcpSocket* socket, const QString& secret)
{
    // Any local program can connect to a loopback port; only the core that read the owner-only
    // "service.json" knows the secret it must send first. Anything else is closed unheard.
    socket->setParent(server);
    const QByteArray expected = secret.toUtf8() + '\n';
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(kReadinessLineMs);
    auto check = [server, socket, expected, timer] {
        const QByteArray seen = socket->property("readinessLine").toByteArray() + socket->readAll();
        socket->setProperty("readinessLine", seen);
        if (seen.size() < expected.size() && expected.startsWith(seen))
            return;
        timer->stop();
        if (!readinessLineMatches(seen, expected) || readinessServer != server) {
            socket->abort();
            return;
        }
        connected = true;
        Q_EMIT VpnReadinessSignal::instance().changed();
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, check);
    if (socket->bytesAvailable() > 0)
        check();
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::waitConnect()
{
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

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::stop(Duration)
{
    leftoversSettledAt.reset();
    pendingState = VpnServiceState::disconnecting;
    notify(VpnServiceState::disconnecting);

    // Not raced against a shorter answer: `_stop` ends within the exit limit and a kill, and only then
    // is the state true. A core that ignored the command is still reported with its time-out.
    const VpnServiceWaitResult outcome =
        co_await VpnWait::wait(&VpnServiceDesktop::_stop, stopLimits.processExit);

    pendingState.reset();
    notify(outcome.type == VpnServiceWaitType::done ? VpnServiceState::disconnected : currentState());
    co_return outcome;
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::_stopWithoutUpdateState(Duration timeout)
{
    std::vector<QCoro::Task<VpnServiceWaitResult>> contenders;
    contenders.push_back(_stop(timeout));
    contenders.push_back(VpnWait::waitTimeout(timeout));
    co_return co_await VpnWait::race(std::move(contenders));
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::_stop(Duration)
{
    const bool looked = std::exchange(leftoverLookTaken, false);
    // Only a core this run holds hears the command: the port of one that ended answers nothing, and a
    // leftover of another run is ended by its id below.
    if (process && _httpPort != 0)
        co_await HttpRequest::request(QStringLiteral("stop"), _httpPort, std::nullopt, 200ms, _configSecret);
    stdErrToFile = false;

    const std::shared_ptr<CoreProcess> p = process;
    if (!p) {
        if (!looked)
            co_await lookForLeftovers();
        // A TUN core of an earlier run that was killed left its rules: traffic goes past the proxy
        // until they go, so they go at the program's start and before every start.
        co_await settleTunLeftovers();
        co_return VpnServiceWaitResult::done();
    }

    std::vector<QCoro::Task<VpnServiceWaitResult>> contenders;
    contenders.push_back(VpnWait::waitProcessExit(p));
    contenders.push_back(VpnWait::waitTimeout(stopLimits.processExit));
    VpnServiceWaitResult outcome = co_await VpnWait::race(std::move(contenders));

    const qint64 pid = p->process.processId();
    const bool wasHeld = process == p;
    forget(p);
    if (outcome.type == VpnServiceWaitType::processExit)
        outcome = VpnServiceWaitResult::done();
    if (const QList<quint32> leftovers = _killProcesses(pid); !leftovers.isEmpty()) {
        outcome = VpnServiceWaitResult::done();
        co_await waitGone(leftovers);
    }
    // This stop may have lost its race long ago (a core that ignored "stop"); whoever waited then was
    // told the core still runs, so the end must still be reported.
    if (wasHeld && !pendingState)
        notify(VpnServiceState::disconnected);
    co_return outcome;
}

bool VpnServiceDesktop::isLeftoverOfThisProfile(const ProcessDetails& d)
{
    // A core runs on the service settings of the profile that started it: another profile's core (the
    // same installation used by another user or with another profile directory) is not ours to end.
    if (!processArguments(d.pid).contains(QStringLiteral("--service-config=") + serviceConfigPath))
        return false;
    // A core whose starter still runs belongs to that running instance of the program (a second start
    // of it must not cut the first one's connection); a leftover's starter has gone.
    const quint32 parent = processParentId(d.pid);
    const qint64 self = QCoreApplication::applicationPid();
    return parent == 0 || qint64(parent) == self ||
           processExePath(parent) != QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

QList<quint32> VpnServiceDesktop::_killProcesses(qint64 sparePid)
{
    // Only cores of this installation that run as this user: the same file name elsewhere is not ours.
    if (serviceExePath.isEmpty() || serviceConfigPath.isEmpty())
        return {};
    const QString target = QFileInfo(serviceExePath).absoluteFilePath();
    const qint64 self = QCoreApplication::applicationPid();
    const qint64 held = process ? qint64(process->process.processId()) : -1;
    const auto spared = [&](qint64 pid) { return pid == sparePid || pid == self || pid == held; };
    QList<quint32> asked;
    const auto end = [&asked](quint32 pid) {
        if (::kill(pid_t(pid), SIGTERM) != 0)
            return false;
        asked.append(pid);
        return true;
    };

    // The core the pid file names first: its start time proves it is the process the file was written
    // for, and not a later one that was handed the same id.
    const QString pidFile = PathUtils::corePidFilePath();
    if (const std::optional<PidFileEntry> e = readPidFile(pidFile)) {
        ProcessDetails d;
        d.pid = e->pid;
        const bool same = e->exe == target && e->config == serviceConfigPath &&
                          processStartTime(e->pid) == e->startTime && processRuns(e->pid, target) &&
                          processAlive(e->pid);
        if (!same)
            QFile::remove(pidFile);
        else if (!spared(e->pid) && isLeftoverOfThisProfile(d))
            end(e->pid);
    }
    // Then every other core of this executable: a core whose pid file is gone (an earlier version, a
    // file removed by hand) or that another instance of the program started.
    for (const quint32 pid : processesRunning(target)) {
        ProcessDetails d;
        d.pid = pid;
        if (processOwner(pid) != qint64(::geteuid()) || spared(qint64(pid)) || asked.contains(pid) ||
            !processAlive(pid) || !isLeftoverOfThisProfile(d))
            continue;
        if (!end(pid))
            break;
    }
    return asked;
}

namespace {

// The leftovers some road is ending right now (the start-up's stop and a connect may both be at it): one
// that is already on its way out no longer reads as a core of this profile, yet may hold its ports.
QList<quint32>& leftoversBeingEnded()
{
    static QList<quint32> pids;
    return pids;
}

}  // namespace

QCoro::Task<> VpnServiceDesktop::waitGone(QList<quint32> pids)
{
    // Ended means gone: a start that follows checks the ports the leftover held.
    const QList<quint32> asked = pids;
    leftoversBeingEnded().append(asked);
    const auto alive = [&pids] {
        pids.removeIf([](quint32 pid) { return !processAlive(pid); });
        return !pids.isEmpty();
    };
    QElapsedTimer elapsed;
    elapsed.start();
    bool forced = false;
    while (alive()) {
        if (!forced && elapsed.elapsed() >= stopLimits.leftoverExit.count()) {
            for (const quint32 pid : pids)
                ::kill(pid_t(pid), SIGKILL);
            forced = true;
        } else if (forced && elapsed.elapsed() >= 2 * stopLimits.leftoverExit.count()) {
            Log::w(QStringLiteral("VpnServiceDesktop: a core service left by an earlier run does not end"));
            break;
        }
        co_await QCoro::sleepFor(20ms);
    }
    for (const quint32 pid : asked) {
        leftoversBeingEnded().removeOne(pid);
        if (!processAlive(pid))
            removePidFileOf(pid);
    }
}

QCoro::Task<> VpnServiceDesktop::endLeftoverCores()
{
    leftoversSettledAt.reset();
    const bool settled = co_await lookForLeftovers();
    if (settled && !process)
        leftoversSettledAt = std::chrono::steady_clock::now();
}

QCoro::Task<bool> VpnServiceDesktop::lookForLeftovers()
{
    QList<quint32> asked = _killProcesses(-1);
    if (!asked.isEmpty())
        Log::w(QStringLiteral("VpnServiceDesktop: ending %1 core service process(es) left by an earlier run")
                   .arg(asked.size()));
    for (const quint32 pid : leftoversBeingEnded())
        if (!asked.contains(pid) && processAlive(pid))
            asked.append(pid);
    if (asked.isEmpty())
        co_return true;
    co_await waitGone(asked);
    co_return std::none_of(asked.begin(), asked.end(), processAlive);
}

void VpnServiceDesktop::writePidFile(const CoreProcess& p)
{
    const QString path = PathUtils::corePidFilePath();
    const quint32 pid = quint32(p.process.processId());
    const QByteArray startTime = processStartTime(pid);
    if (path.isEmpty() || startTime.isEmpty())
        return;
    Json j = Json::object();
    j["pid"] = QString::number(pid).toStdString();
    j["start"] = startTime.toStdString();
    j["exe"] = QFileInfo(serviceExePath).absoluteFilePath().toStdString();
    j["config"] = serviceConfigPath.toStdString();
    // Only a core the program started and lost while the system ran is looked for through it, so it
    // needs no sync, which would hold the connect back while the disk is busy.
    if (writeRecomputableFile(path, JsonUtils::dump(j, -1)))
        return;
    QObject::connect(&p, &CoreProcess::ended, &p, [pid] { removePidFileOf(pid); });
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::restart(Duration timeout)
{
    if (_httpPort == 0)
        co_return VpnServiceWaitResult::error(QStringLiteral("restart failed: _httpPort == 0"));
    pendingState = VpnServiceState::reasserting;
    notify(VpnServiceState::reasserting);

    auto abandoned = std::make_shared<bool>(false);
    std::vector<QCoro::Task<VpnServiceWaitResult>> contenders;
    contenders.push_back(_restart(timeout, abandoned));
    contenders.push_back(VpnWait::waitTimeout(timeout));
    const VpnServiceWaitResult outcome = co_await VpnWait::race(std::move(contenders));
    *abandoned = true;

    pendingState.reset();
    if (outcome.type == VpnServiceWaitType::done) {
        notify(VpnServiceState::connected);
        co_return VpnServiceWaitResult::done();
    }
    notify(VpnServiceState::disconnected);
    co_return outcome;
}

QCoro::Task<VpnServiceWaitResult> VpnServiceDesktop::_restart(Duration timeout,
                                                              std::shared_ptr<bool> abandoned)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    HttpRequest::Query query;
    query.append({QStringLiteral("timeout"), QString::number(seconds)});
    const HttpResponseResult reply = co_await HttpRequest::request(QStringLiteral("reload"), _httpPort,
                                                                   std::move(query), timeout, _configSecret);
    if (reply.err)
        co_return VpnServiceWaitResult::error(QStringLiteral("restart failed: ") + reply.err->err);

    QString parseError;
    const std::optional<Json> body = JsonUtils::parse(reply.body.value_or(QString()), &parseError);
    if (!body || !body->is_object())
        co_return VpnServiceWaitResult::error(
            QStringLiteral("restart exception:") +
            (body ? QStringLiteral("the reply is not a JSON object") : parseError));
    const auto errIt = body->find("err");
    if (errIt == body->end() || errIt->is_null())
        co_return VpnServiceWaitResult::done();
    const QString err = errIt->is_string() ? QString::fromStdString(errIt->get<std::string>())
                                           : QString::fromStdString(errIt->dump());
    // The service writes an empty "err" when the reload went well.
    if (err.isEmpty())
        co_return VpnServiceWaitResult::done();

    const auto extra = body->find("extra");
    if (extra != body->end() && extra->is_object() &&
        JsonUtils::optStr(*extra, "is_close_error") == QStringLiteral("true")) {
        const VpnServiceWaitResult stopped = co_await _stopWithoutUpdateState(halfInWholeSeconds(timeout));
        if (*abandoned || stopped.type != VpnServiceWaitType::done)
            co_return stopped;
        co_return co_await _start(timeout, abandoned);
    }
    co_return VpnServiceWaitResult::error(err);
}

QCoro::Task<QString> VpnServiceDesktop::clashiApiConnections()
{
    HttpRequest::Query query;
    query.append({QStringLiteral("includeConnections"), QStringLiteral("false")});
    const std::shared_ptr<CoreProcess> asked = process;
    const HttpResponseResult reply = co_await HttpRequest::request(
        QStringLiteral("clashiApiConnections"), _httpPort, std::move(query), 1s, _configSecret);
    noteSnapshotAnswer(asked, reply);
    if (!reply.err && reply.body)
        noteStatisticsFailure(asked, *reply.body);
    if (reply.err)
        co_return QStringLiteral("{\"err\": ") +
            QString::fromUtf8(JsonUtils::dump(Json(reply.err->err), -1)) + QLatin1Char('}');
    co_return reply.body.value_or(QString());
}

void VpnServiceDesktop::noteSnapshotAnswer(const std::shared_ptr<CoreProcess>& asked,
                                           const HttpResponseResult& reply)
{
    // Only a running, settled core counts: a start, stop or reload in progress answers late by design.
    if (!asked || process != asked || pendingState) {
        unansweredSnapshots = 0;
        return;
    }
    if (!reply.err || reply.err->err != QLatin1String("http timeout")) {
        unansweredSnapshots = 0;
        return;
    }
    if (++unansweredSnapshots < kUnansweredSnapshotsOfAFrozenCore)
        return;
    unansweredSnapshots = 0;
    // The process is there but does not answer: the system proxy still points at a core that carries no
    // traffic. End it; the exit watch reports "disconnected" with its exit code, so the user sees the
    // connection is gone and a new start works.
    Log::w(
        QStringLiteral("VpnServiceDesktop: the core service stopped answering its command port; ending it"));
    asked->kill();
}

void VpnServiceDesktop::noteStatisticsFailure(const std::shared_ptr<CoreProcess>& asked, const QString& body)
{
    // The core stops recording at its first failed write and says why in every answer after it; a full
    // disk is told once per core run, on the road every other full disk takes.
    static std::weak_ptr<CoreProcess> toldFor;
    if (!asked || !body.contains(QLatin1String("\"statisticsError\"")) || toldFor.lock() == asked)
        return;
    const std::optional<Json> snapshot = JsonUtils::parse(body);
    if (!snapshot || !snapshot->is_object())
        return;
    const QString failure = JsonUtils::str(*snapshot, "statisticsError");
    if (!failure.contains(QLatin1String("database or disk is full")))
        return;
    toldFor = asked;
    Log::w(QStringLiteral("VpnServiceDesktop: the core stopped recording statistics: ") + failure);
    ErrorReporterUtils::tryReportNoSpace(failure + QStringLiteral(" (errno = 112)"));
}

void VpnServiceDesktop::setPortBindForTest(std::function<bool(QTcpServer&)> bind)
{
    portBind() = std::move(bind);
}

qint64 VpnServiceDesktop::processIdForTest()
{
    return process ? process->process.processId() : 0;
}

void VpnServiceDesktop::resetForTest()
{
    leftoversBeingEnded().clear();
    if (process) {
        process->kill();
        process->process.waitForFinished(5000);
    }
    process.reset();
    if (readinessServer)
        delete readinessServer.data();
    readinessServer = nullptr;
    _configErrPath.clear();
    _configSecret.clear();
    _configTun = false;
    serviceConfigPath.clear();
    serviceExePath.clear();
    _excludePorts.clear();
    stopLimits = {};
    unansweredSnapshots = 0;
    stdErrToFile = false;
    keptErrorText.clear();
    _httpPort = 0;
    connected = false;
    pendingState.reset();
    leftoversSettledAt.reset();
    leftoverLookTaken = false;
    settlingTunLeftovers = false;
    tunRulesLeftNow = false;
    desktopStateCallback() = nullptr;
    portBind() = nullptr;
}
