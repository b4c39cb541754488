#include "core/vpn_service/core_leftovers.h"

#include <qcoro/qcorotimer.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/vpn_service/process_list.h"
#include "core/vpn_service/recomputable_file.h"
#include "core/vpn_service/vpn_wait.h"
#include "foundation/json_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"

using namespace std::chrono_literals;

namespace {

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

bool isLeftoverOfThisProfile(quint32 pid, const QString& configPath)
{
    // A core runs on the service settings of the profile that started it: another profile's core (the
    // same installation used by another user or with another profile directory) is not ours to end.
    if (!processArguments(pid).contains(QStringLiteral("--service-config=") + configPath))
        return false;
    // A core whose starter still runs belongs to that running instance of the program (a second start
    // of it must not cut the first one's connection); a leftover's starter has gone.
    const quint32 parent = processParentId(pid);
    const qint64 self = QCoreApplication::applicationPid();
    return parent == 0 || qint64(parent) == self ||
           processExePath(parent) != QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

// The core the pid file names, while it runs: its start time proves it is the process the file was
// written for, and not a later one that was handed the same id. A file that names no such core goes.
struct NamedCore {
    quint32 pid = 0;
    // On its way out: a core that ends has lost its executable and command line with its memory while
    // its other threads still close its ports, so only its id and start time still name it.
    bool ending = false;
};

std::optional<NamedCore> pidFileCore(const QString& exePath, const QString& configPath)
{
    const QString pidFile = PathUtils::corePidFilePath();
    const std::optional<PidFileEntry> e = readPidFile(pidFile);
    if (!e)
        return std::nullopt;
    if (e->exe == exePath && e->config == configPath && processStartTime(e->pid) == e->startTime &&
        processAlive(e->pid)) {
        if (processRuns(e->pid, exePath))
            return NamedCore{e->pid, false};
        if (processExePath(e->pid).isEmpty() && processArguments(e->pid).isEmpty())
            return NamedCore{e->pid, true};
    }
    QFile::remove(pidFile);
    return std::nullopt;
}

// The leftovers some road is ending right now (the start-up's stop and a connect may both be at it): one
// that is already on its way out no longer reads as a core of this profile, yet may hold its ports.
QList<quint32>& leftoversBeingEnded()
{
    static QList<quint32> pids;
    return pids;
}

}  // namespace

void CoreLeftovers::writePidFile(const CoreProcess& p, const CoreInstallation& core)
{
    const QString path = PathUtils::corePidFilePath();
    const quint32 pid = quint32(p.process.processId());
    const QByteArray startTime = processStartTime(pid);
    if (path.isEmpty() || startTime.isEmpty())
        return;
    Json j = Json::object();
    j["pid"] = QString::number(pid).toStdString();
    j["start"] = startTime.toStdString();
    j["exe"] = QFileInfo(core.exePath).absoluteFilePath().toStdString();
    j["config"] = core.configPath.toStdString();
    // Only a core the program started and lost while the system ran is looked for through it, so it
    // needs no sync, which would hold the connect back while the disk is busy.
    if (writeRecomputableFile(path, JsonUtils::dump(j, -1)))
        return;
    QObject::connect(&p, &CoreProcess::ended, &p, [pid] { removePidFileOf(pid); });
}

QList<quint32> CoreLeftovers::askToEnd(const CoreInstallation& core, const QList<qint64>& spared)
{
    // Only cores of this installation that run as this user: the same file name elsewhere is not ours.
    if (core.exePath.isEmpty() || core.configPath.isEmpty())
        return {};
    const QString target = QFileInfo(core.exePath).absoluteFilePath();
    const qint64 self = QCoreApplication::applicationPid();
    const auto isSpared = [&](qint64 pid) { return pid == self || spared.contains(pid); };
    QList<quint32> asked;
    const auto end = [&asked](quint32 pid) {
        if (::kill(pid_t(pid), SIGTERM) != 0)
            return false;
        asked.append(pid);
        return true;
    };

    // The core the pid file names first; one on its way out is waited for all the same, since a start
    // that follows would find its ports still held and blame another program.
    if (const std::optional<NamedCore> named = pidFileCore(target, core.configPath);
        named && !isSpared(qint64(named->pid)) &&
        (named->ending || isLeftoverOfThisProfile(named->pid, core.configPath)))
        end(named->pid);
    // Then every other core of this executable: a core whose pid file is gone (an earlier version, a
    // file removed by hand) or that another instance of the program started.
    for (const quint32 pid : processesRunning(target)) {
        if (processOwner(pid) != qint64(::geteuid()) || isSpared(qint64(pid)) || asked.contains(pid) ||
            !processAlive(pid) || !isLeftoverOfThisProfile(pid, core.configPath))
            continue;
        if (!end(pid))
            break;
    }
    return asked;
}

QCoro::Task<> CoreLeftovers::waitGone(QList<quint32> pids, std::chrono::milliseconds forceAfter)
{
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
        if (!forced && elapsed.elapsed() >= forceAfter.count()) {
            for (const quint32 pid : pids)
                ::kill(pid_t(pid), SIGKILL);
            forced = true;
        } else if (forced && elapsed.elapsed() >= 2 * forceAfter.count()) {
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

QCoro::Task<bool> CoreLeftovers::endAll(CoreInstallation core, QList<qint64> spared,
                                        std::chrono::milliseconds forceAfter)
{
    QList<quint32> asked = askToEnd(core, spared);
    if (!asked.isEmpty())
        Log::w(QStringLiteral("VpnServiceDesktop: ending %1 core service process(es) left by an earlier run")
                   .arg(asked.size()));
    for (const quint32 pid : leftoversBeingEnded())
        if (!asked.contains(pid) && processAlive(pid))
            asked.append(pid);
    if (asked.isEmpty())
        co_return true;
    QCoro::Task<> waiting = waitGone(asked, forceAfter);
    co_await std::move(waiting);
    co_return std::none_of(asked.begin(), asked.end(), processAlive);
}

void CoreLeftovers::resetForTest()
{
    leftoversBeingEnded().clear();
}
