// The service plugin's desktop roads against the stand-in core service on loopback.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/vpn_service/process_list.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/path_utils.h"
#include "support/core_service_launcher.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    // A process that ended but was not reaped yet has no executable any more.
    return QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)) &&
           !QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).isEmpty();
}

class VpnServiceDesktopTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        VpnServicePlatform::resetInstanceForTest();
        VpnServiceDesktop::resetForTest();
        exe = test::installCoreServiceStandIn(path());
        ASSERT_FALSE(exe.isEmpty());
        files = test::writeStandInFiles(path());
        // The seven configured local ports, as the start road hands them over.
        VpnServicePlugin::prepareConfig(
            Json{{"err_path", files.errPath.toStdString()}, {"secret", files.secret.toStdString()}},
            files.serviceConfigPath, {3067, 3065, 3066, 4067, 4066, 3057, 5060}, exe);
        VpnServicePlugin::onStateChanged([this](VpnServiceState s, const VpnServiceStateMap& m) {
            states.append(s);
            maps.append(m);
        });
    }
    void TearDown() override
    {
        VpnServiceDesktop::resetForTest();
        VpnServicePlatform::resetInstanceForTest();
        TempProfileDir::TearDown();
    }

    VpnServiceWaitResult start(std::chrono::milliseconds timeout = 10s)
    {
        return test::run(VpnServicePlugin::start(timeout));
    }
    QByteArray coreLog() const
    {
        QFile f(files.logPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString exe;
    test::StandInFiles files;
    QList<VpnServiceState> states;
    QList<VpnServiceStateMap> maps;
};

using S = VpnServiceState;
using W = VpnServiceWaitType;

TEST_F(VpnServiceDesktopTest, StartsConnectsAndStops)
{
    const VpnServiceWaitResult r = start();
    ASSERT_EQ(r.type, W::done) << (r.err ? r.err->err.toStdString() : "");
    EXPECT_FALSE(r.err.has_value());
    EXPECT_EQ(states, (QList<S>{S::connecting, S::connected}));
    EXPECT_EQ(VpnServicePlugin::currentState(), S::connected);
    const qint64 pid = VpnServiceDesktop::processIdForTest();
    ASSERT_TRUE(processAlive(pid));
    // The core logs its readiness just after it has sent it.
    EXPECT_TRUE(test::waitUntil([this] { return coreLog().contains("ready"); }));

    // The command line the service was started with.
    const QString cmdline = QString::fromUtf8(readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)));
    const QStringList args = cmdline.split(QChar(0), Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 5);
    EXPECT_EQ(args[1], "run2");
    EXPECT_EQ(args[2], "--service-config=" + files.serviceConfigPath);
    EXPECT_EQ(args[3], "--service-http-port=" + QString::number(VpnServiceDesktop::httpPortForTest()));
    EXPECT_TRUE(args[4].startsWith("--connected-port="));
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)), path());

    states.clear();
    const VpnServiceWaitResult s = test::run(VpnServicePlugin::stop());
    EXPECT_EQ(s.type, W::done);
    EXPECT_EQ(states, (QList<S>{S::disconnecting, S::disconnected}));
    EXPECT_EQ(VpnServicePlugin::currentState(), S::disconnected);
    EXPECT_TRUE(test::waitUntil([pid] { return !processAlive(pid); }));
    EXPECT_TRUE(coreLog().contains("stop requested"));
    test::spin(50);
    EXPECT_EQ(states.size(), 2) << "an ordered stop reports no exit code";
}

TEST_F(VpnServiceDesktopTest, EarlyExitGivesTheExitCodeAndLastErrorOutput)
{
    test::ScopedEnv code("ZELVIN_STANDIN_EXIT_CODE", "1");
    test::ScopedEnv text("ZELVIN_STANDIN_STDERR", "boom");
    const VpnServiceWaitResult r = start();
    EXPECT_EQ(r.type, W::err);
    ASSERT_TRUE(r.err.has_value());
    EXPECT_EQ(r.err->err, "start process zelvinservice exit:1:boom");
    EXPECT_EQ(r.exitCode.value_or(""), "1");
    EXPECT_EQ(states, (QList<S>{S::connecting, S::disconnected}));
    EXPECT_EQ(VpnServicePlugin::currentState(), S::disconnected);
    EXPECT_FALSE(QFile::exists(files.errPath)) << "error output before readiness only reaches the message";
}

TEST_F(VpnServiceDesktopTest, NoReadinessTimesOutAndEndsTheProcess)
{
    test::ScopedEnv noReady("ZELVIN_STANDIN_NO_READY", "1");
    test::ScopedEnv text("ZELVIN_STANDIN_STDERR", "still loading");
    const VpnServiceWaitResult r = start(2s);
    EXPECT_EQ(r.type, W::timeout);
    ASSERT_TRUE(r.err.has_value());
    EXPECT_EQ(r.err->err, "start process zelvinservice timeout:still loading");
    EXPECT_EQ(states, (QList<S>{S::connecting, S::disconnected}));
    EXPECT_EQ(VpnServiceDesktop::processIdForTest(), 0);
    EXPECT_TRUE(coreLog().contains("started"));
}

TEST_F(VpnServiceDesktopTest, OnlyTheSecretLineCountsAsReadiness)
{
    // Strangers reach the readiness port before the core does: one sends a wrong line, one the secret
    // without its line break, one nothing at all. None of them is the core.
    test::ScopedEnv noReady("ZELVIN_STANDIN_NO_READY", "1");
    QList<std::shared_ptr<QTcpSocket>> strangers;
    auto task = VpnServicePlugin::start(3s);
    ASSERT_TRUE(test::waitUntil([&] { return VpnServiceDesktop::processIdForTest() != 0; }));
    const qint64 pid = VpnServiceDesktop::processIdForTest();
    QString port;
    ASSERT_TRUE(test::waitUntil([&] {
        const QStringList args =
            QString::fromUtf8(readAll(QStringLiteral("/proc/%1/cmdline").arg(pid))).split(QChar(0));
        for (const QString& a : args)
            if (a.startsWith("--connected-port="))
                port = a.mid(int(strlen("--connected-port=")));
        return !port.isEmpty();
    }));
    for (const QByteArray& line : {QByteArray("wrong\n"), files.secret.toUtf8(), QByteArray()}) {
        auto s = std::make_shared<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, port.toUShort());
        ASSERT_TRUE(s->waitForConnected(2000));
        s->write(line);
        s->flush();
        strangers.append(s);
    }
    const VpnServiceWaitResult r = test::run(std::move(task));
    EXPECT_EQ(r.type, W::timeout) << (r.err ? r.err->err.toStdString() : "");
    EXPECT_EQ(states, (QList<S>{S::connecting, S::disconnected}));
    EXPECT_EQ(VpnServiceDesktop::processIdForTest(), 0);
}

TEST_F(VpnServiceDesktopTest, CommandsCarryTheSecret)
{
    ASSERT_EQ(start().type, W::done);
    const qint64 pid = VpnServiceDesktop::processIdForTest();
    // The stand-in refuses commands without the secret, so a reload and a snapshot only work with it.
    EXPECT_EQ(test::run(VpnServicePlugin::restart(5s)).type, W::done);
    EXPECT_TRUE(coreLog().contains("reload timeout=5"));
    const auto snapshot =
        nlohmann::json::parse(test::run(VpnServicePlugin::clashiApiConnections()).toStdString());
    EXPECT_TRUE(snapshot.contains("downloadTotal"));
    ASSERT_EQ(test::run(VpnServicePlugin::stop()).type, W::done);
    EXPECT_TRUE(coreLog().contains("stop requested"));
    EXPECT_TRUE(test::waitUntil([pid] { return !processAlive(pid); }));
}

TEST_F(VpnServiceDesktopTest, OneFreePortSpawnsNothing)
{
    int attempts = 0;
    VpnServiceDesktop::setPortBindForTest([&attempts](QTcpServer& s) {
        ++attempts;
        return attempts == 1 && s.listen(QHostAddress::LocalHost, 0);
    });
    const VpnServiceWaitResult r = start();
    EXPECT_EQ(r.type, W::err);
    ASSERT_TRUE(r.err.has_value());
    EXPECT_EQ(r.err->err, "try to bind socket failed: ports.length=1");
    EXPECT_EQ(attempts, 18);
    EXPECT_FALSE(QFile::exists(files.logPath)) << "nothing was spawned";
    EXPECT_EQ(states, (QList<S>{S::connecting, S::disconnected}));
}

TEST_F(VpnServiceDesktopTest, ErrorOutputAfterReadinessGoesToTheErrorFile)
{
    test::ScopedEnv text("ZELVIN_STANDIN_STDERR_AFTER_READY", "late trouble");
    ASSERT_EQ(start().type, W::done);
    EXPECT_TRUE(test::waitUntil([this] { return readAll(files.errPath) == "late trouble"; }));
    EXPECT_EQ(QFile(files.errPath).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(VpnServiceDesktopTest, CoreThatEndsByItselfReportsItsExitCode)
{
    // Later than the 300 ms readiness look, so the start sees the core ready before it ends.
    test::ScopedEnv after("ZELVIN_STANDIN_EXIT_AFTER_READY_MS", "1000");
    test::ScopedEnv code("ZELVIN_STANDIN_SELF_EXIT_CODE", "3");
    ASSERT_EQ(start().type, W::done);
    ASSERT_TRUE(test::waitUntil([this] { return states.size() == 3; }));
    EXPECT_EQ(states.last(), S::disconnected);
    EXPECT_EQ(maps.last(), (VpnServiceStateMap{{"exitCode", "3"}}));
    EXPECT_EQ(VpnServicePlugin::currentState(), S::disconnected);
}

TEST_F(VpnServiceDesktopTest, StopOfACoreThatIgnoresItOrIsFrozenEndsItByIdAndAStartWorksAgain)
{
    VpnServiceDesktop::setStopLimitsForTest({.processExit = 900ms});
    const struct {
        const char* name;
        bool ignoreStop;
        bool freeze;
    } cases[] = {{"ignores stop", true, false}, {"frozen", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::ScopedEnv> ignore;
        if (c.ignoreStop)
            ignore.emplace("ZELVIN_STANDIN_IGNORE_STOP", "1");
        ASSERT_EQ(start().type, W::done);
        const qint64 pid = VpnServiceDesktop::processIdForTest();
        if (c.freeze) {
            ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
        }
        states.clear();

        QElapsedTimer timer;
        timer.start();
        const VpnServiceWaitResult r = test::run(VpnServicePlugin::stop());
        // The stop answers once the core is gone, and says so.
        EXPECT_GE(timer.elapsed(), 890);
        EXPECT_EQ(r.type, W::timeout);
        EXPECT_EQ(states, (QList<S>{S::disconnecting, S::disconnected}));
        EXPECT_EQ(VpnServicePlugin::currentState(), S::disconnected);
        EXPECT_TRUE(test::waitUntil([pid] { return !processAlive(pid); }, 2000));

        // The reconnect's start finds nothing in its way.
        states.clear();
        ignore.reset();
        const VpnServiceWaitResult again = start();
        EXPECT_EQ(again.type, W::done) << (again.err ? again.err->err.toStdString() : "");
        EXPECT_EQ(states, (QList<S>{S::connecting, S::connected}));
        test::run(VpnServicePlugin::stop());
    }
}

TEST_F(VpnServiceDesktopTest, CoreThatStopsAnsweringWhileConnectedIsEndedAndReported)
{
    ASSERT_EQ(start().type, W::done);
    const qint64 pid = VpnServiceDesktop::processIdForTest();
    // Answered snapshots keep it (on a loaded machine one may come late, which counts as unanswered
    // until the next one is answered); a frozen core stops answering the polls.
    EXPECT_TRUE(test::waitUntil(
        [] { return !test::run(VpnServicePlugin::clashiApiConnections()).contains("\"err\""); }));
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    states.clear();
    for (int i = 0; i < kUnansweredSnapshotsOfAFrozenCore; ++i)
        EXPECT_TRUE(test::run(VpnServicePlugin::clashiApiConnections()).contains("http timeout"));
    ASSERT_TRUE(test::waitUntil([this] { return !states.isEmpty(); }));
    EXPECT_EQ(states, (QList<S>{S::disconnected}));
    EXPECT_TRUE(maps.last().contains("exitCode"));
    EXPECT_EQ(VpnServicePlugin::currentState(), S::disconnected);
    EXPECT_TRUE(test::waitUntil([pid] { return !processAlive(pid); }));
    EXPECT_EQ(start().type, W::done);
}

// Snapshots an earlier core left unanswered do not count against the next one: a core that misses one
// poll right after its start is not ended as frozen.
TEST_F(VpnServiceDesktopTest, SnapshotsTheEarlierCoreLeftUnansweredDoNotCountForTheNextCore)
{
    ASSERT_EQ(start().type, W::done);
    const qint64 first = VpnServiceDesktop::processIdForTest();
    EXPECT_TRUE(test::waitUntil(
        [] { return !test::run(VpnServicePlugin::clashiApiConnections()).contains("\"err\""); }));
    ASSERT_EQ(::kill(pid_t(first), SIGSTOP), 0);
    for (int i = 0; i + 1 < kUnansweredSnapshotsOfAFrozenCore; ++i)
        EXPECT_TRUE(test::run(VpnServicePlugin::clashiApiConnections()).contains("http timeout"));
    ASSERT_EQ(::kill(pid_t(first), SIGCONT), 0);

    ASSERT_EQ(start().type, W::done);
    const qint64 second = VpnServiceDesktop::processIdForTest();
    ASSERT_NE(second, first);
    ASSERT_EQ(::kill(pid_t(second), SIGSTOP), 0);
    states.clear();
    EXPECT_TRUE(test::run(VpnServicePlugin::clashiApiConnections()).contains("http timeout"));
    QCoreApplication::processEvents();
    EXPECT_EQ(VpnServiceDesktop::processIdForTest(), second);
    EXPECT_TRUE(processAlive(second));
    EXPECT_TRUE(states.isEmpty());
    ::kill(pid_t(second), SIGCONT);
}

// A core started by another running instance of the program with this profile (its second start, say)
// belongs to that instance: a stop here must leave it. Once that instance has gone it is a leftover.
TEST_F(VpnServiceDesktopTest, StopLeavesTheCoreOfAnotherRunningInstanceAndOfAnotherProfile)
{
    const auto spawnAsAnotherInstance = [this](const test::StandInFiles& f) {
        // A fork runs this very executable, as a second instance of the program would.
        const QByteArray exeBytes = QFile::encodeName(exe);
        const QByteArray config = "--service-config=" + QFile::encodeName(f.serviceConfigPath);
        const QByteArray http = "--service-http-port=" + QByteArray::number(test::freeLoopbackPort());
        const QByteArray ready = "--connected-port=" + QByteArray::number(test::freeLoopbackPort());
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        const pid_t instance = ::fork();
        if (instance == 0) {
            ::close(pipeFds[0]);
            const pid_t core = ::fork();
            if (core == 0) {
                const char* argv[] = {exeBytes.constData(), "run2", config.constData(), http.constData(),
                                      ready.constData(),    nullptr};
                ::execv(argv[0], const_cast<char* const*>(argv));
                ::_exit(127);
            }
            const qint64 corePid = core;
            if (::write(pipeFds[1], &corePid, sizeof corePid) != sizeof corePid)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        qint64 corePid = 0;
        EXPECT_EQ(::read(pipeFds[0], &corePid, sizeof corePid), ssize_t(sizeof corePid));
        ::close(pipeFds[0]);
        return std::pair<pid_t, qint64>{instance, corePid};
    };
    const auto [instance, core] = spawnAsAnotherInstance(files);
    QDir(path()).mkdir("profile2");
    const auto [otherInstance, otherCore] =
        spawnAsAnotherInstance(test::writeStandInFiles(path() + "/profile2"));
    ::kill(otherInstance, SIGKILL);
    ::waitpid(otherInstance, nullptr, 0);
    ASSERT_TRUE(test::waitUntil([&] { return processAlive(core) && processAlive(otherCore); }));

    EXPECT_EQ(test::run(VpnServicePlugin::stop()).type, W::done);
    test::spin(200);
    EXPECT_TRUE(processAlive(core)) << "the other instance's core keeps running";
    EXPECT_TRUE(processAlive(otherCore)) << "another profile's core is not ours";

    ::kill(instance, SIGKILL);
    ::waitpid(instance, nullptr, 0);
    EXPECT_EQ(test::run(VpnServicePlugin::stop()).type, W::done);
    EXPECT_TRUE(test::waitUntil([&] { return !processAlive(core); }))
        << "a leftover of this profile is ended";
    EXPECT_TRUE(processAlive(otherCore));
    ::kill(pid_t(otherCore), SIGKILL);
}

TEST_F(VpnServiceDesktopTest, StopWithoutAHeldCoreEndsLeftoversOfThisExecutableOnly)
{
    // A leftover of this installation and a core of the same name installed elsewhere.
    test::CoreServiceLauncher leftover;
    ASSERT_TRUE(leftover.start(exe, files));
    QDir(path()).mkdir("other");
    const QString otherExe = test::installCoreServiceStandIn(path() + "/other");
    const test::StandInFiles otherFiles = test::writeStandInFiles(path() + "/other");
    test::CoreServiceLauncher stranger;
    ASSERT_TRUE(stranger.start(otherExe, otherFiles));

    const VpnServiceWaitResult r = test::run(VpnServicePlugin::stop());
    EXPECT_EQ(r.type, W::done);
    EXPECT_EQ(states, (QList<S>{S::disconnecting, S::disconnected}));
    EXPECT_TRUE(test::waitUntil([&] { return leftover.process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(stranger.process().state(), QProcess::Running);
}

// An earlier run's pid file names its core by id and start time. Before a start, the core it names is
// ended and is gone when the wait answers; a file whose id now belongs to another process (the id was
// handed out again, so the start time differs) ends nothing and is dropped. The program's own start
// writes the file for its core and takes it away when that core ends.
TEST_F(VpnServiceDesktopTest, ThePidFilesCoreIsEndedAndGoneBeforeAStartAndAStaleFileEndsNothing)
{
    const QString pidFile = PathUtils::corePidFilePath();
    ASSERT_FALSE(pidFile.isEmpty());
    const auto writePidFile = [&](qint64 pid, const QByteArray& start) {
        QFile f(pidFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(nlohmann::json{{"pid", std::to_string(pid)},
                                                         {"start", start.toStdString()},
                                                         {"exe", exe.toStdString()},
                                                         {"config", files.serviceConfigPath.toStdString()}}
                                              .dump()));
    };

    test::CoreServiceLauncher leftover;
    ASSERT_TRUE(leftover.start(exe, files));
    const qint64 pid = leftover.process().processId();
    writePidFile(pid, processStartTime(quint32(pid)));
    test::run(VpnServicePlugin::endLeftoverCores());
    EXPECT_FALSE(processAlive(pid)) << "gone when the wait answers, before any port is looked at";
    EXPECT_FALSE(QFile::exists(pidFile));

    QProcess stranger;
    stranger.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(stranger.waitForStarted());
    writePidFile(stranger.processId(), "1");
    test::run(VpnServicePlugin::endLeftoverCores());
    EXPECT_EQ(stranger.state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(pidFile));
    stranger.kill();
    stranger.waitForFinished();

    ASSERT_EQ(start().type, W::done);
    const qint64 own = VpnServiceDesktop::processIdForTest();
    EXPECT_TRUE(readAll(pidFile).contains("\"" + QByteArray::number(own) + "\""));
    test::run(VpnServicePlugin::endLeftoverCores());
    EXPECT_TRUE(processAlive(own)) << "the core this run holds is not a leftover";
    EXPECT_EQ(test::run(VpnServicePlugin::stop()).type, W::done);
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(pidFile); }));
}

namespace {

// A process whose first thread ended while another one holds a listening socket, as a Go core on its
// way out is; answers the socket's port, 0 when it did not start.
quint16 startWithoutFirstThread(QProcess& holder)
{
    holder.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import ctypes, socket, threading, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True)
threading.Thread(target=lambda: time.sleep(60)).start()
ctypes.CDLL(None).pthread_exit(None)
)")});
    if (!holder.waitForStarted() || !test::waitUntil([&] { return holder.canReadLine(); }))
        return 0;
    return quint16(holder.readLine().trimmed().toUInt());
}

}  // namespace

// A core that ends by itself (its program was killed before the core reported ready) has lost its
// executable and command line while its other threads still close its ports: the start that follows
// must wait for it, or it would find the port held and blame another program.
TEST_F(VpnServiceDesktopTest, ThePidFilesCoreOnItsWayOutIsWaitedForUntilItsPortIsFree)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "no python3";
    QProcess ending;
    const quint16 port = startWithoutFirstThread(ending);
    const quint32 pid = quint32(ending.processId());
    ASSERT_TRUE(port != 0 && test::waitUntil([pid] { return processExePath(pid).isEmpty(); }));
    QFile f(PathUtils::corePidFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(nlohmann::json{{"pid", std::to_string(pid)},
                                                     {"start", processStartTime(pid).toStdString()},
                                                     {"exe", exe.toStdString()},
                                                     {"config", files.serviceConfigPath.toStdString()}}
                                          .dump()));
    f.close();

    test::run(VpnServicePlugin::endLeftoverCores());
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, port)) << "the port is free when the wait answers";
    EXPECT_FALSE(processAlive(pid));
    ::kill(pid_t(pid), SIGKILL);
    ending.waitForFinished(5000);
}

TEST_F(VpnServiceDesktopTest, ReloadInPlace)
{
    ASSERT_EQ(start().type, W::done);
    const qint64 pid = VpnServiceDesktop::processIdForTest();
    states.clear();
    const VpnServiceWaitResult r = test::run(VpnServicePlugin::restart(20s));
    EXPECT_EQ(r.type, W::done);
    EXPECT_EQ(states, (QList<S>{S::reasserting, S::connected}));
    EXPECT_EQ(VpnServiceDesktop::processIdForTest(), pid);
    EXPECT_TRUE(coreLog().contains("reload timeout=20"));
}

TEST_F(VpnServiceDesktopTest, ReloadThatFails)
{
    test::ScopedEnv err("ZELVIN_STANDIN_RELOAD_ERR", "rule set \"x\" not found");
    ASSERT_EQ(start().type, W::done);
    states.clear();
    const VpnServiceWaitResult r = test::run(VpnServicePlugin::restart(5s));
    EXPECT_EQ(r.type, W::err);
    ASSERT_TRUE(r.err.has_value());
    EXPECT_EQ(r.err->err, "rule set \"x\" not found");
    EXPECT_EQ(states, (QList<S>{S::reasserting, S::disconnected}));
}

TEST_F(VpnServiceDesktopTest, ReloadThatAsksForCloseAndStart)
{
    test::ScopedEnv close("ZELVIN_STANDIN_RELOAD_CLOSE", "1");
    ASSERT_EQ(start().type, W::done);
    const qint64 oldPid = VpnServiceDesktop::processIdForTest();
    const int oldPort = VpnServiceDesktop::httpPortForTest();
    states.clear();
    const VpnServiceWaitResult r = test::run(VpnServicePlugin::restart(6s));
    ASSERT_EQ(r.type, W::done) << (r.err ? r.err->err.toStdString() : "");
    EXPECT_EQ(states, (QList<S>{S::reasserting, S::connected}));
    const qint64 newPid = VpnServiceDesktop::processIdForTest();
    EXPECT_NE(newPid, oldPid);
    EXPECT_NE(VpnServiceDesktop::httpPortForTest(), oldPort);
    EXPECT_TRUE(processAlive(newPid));
    EXPECT_TRUE(test::waitUntil([oldPid] { return !processAlive(oldPid); }));
}

TEST_F(VpnServiceDesktopTest, ReloadThatLosesItsRace)
{
    test::ScopedEnv slow("ZELVIN_STANDIN_RELOAD_DELAY_MS", "3000");
    ASSERT_EQ(start().type, W::done);
    states.clear();
    const VpnServiceWaitResult r = test::run(VpnServicePlugin::restart(1s));
    // The command's own time-out and the race's end together; either way the reload failed.
    if (r.type == W::err)
        EXPECT_EQ(r.err.value_or(VpnServiceResultError{}).err, "restart failed: http timeout");
    else
        EXPECT_EQ(r.type, W::timeout);
    EXPECT_EQ(states, (QList<S>{S::reasserting, S::disconnected}));
}

TEST_F(VpnServiceDesktopTest, CloseAndStartThatLostItsRaceLeavesNoCore)
{
    test::ScopedEnv close("ZELVIN_STANDIN_RELOAD_CLOSE", "1");
    test::ScopedEnv slow("ZELVIN_STANDIN_READY_DELAY_MS", "2600");
    ASSERT_EQ(start().type, W::done);
    states.clear();
    const VpnServiceWaitResult r = test::run(VpnServicePlugin::restart(2s));
    EXPECT_NE(r.type, W::done);
    EXPECT_EQ(states, (QList<S>{S::reasserting, S::disconnected}));
    // Whatever the new core managed meanwhile, nobody waits for it any more: it must not stay.
    EXPECT_TRUE(test::waitUntil([] { return VpnServiceDesktop::processIdForTest() == 0; }, 4000));
    test::spin(100);
    EXPECT_EQ(VpnServicePlugin::currentState(), S::disconnected);
    EXPECT_FALSE(states.contains(S::connected));
}

TEST_F(VpnServiceDesktopTest, ReloadBeforeAnyStart)
{
    const VpnServiceWaitResult r = test::run(VpnServicePlugin::restart(5s));
    EXPECT_EQ(r.type, W::err);
    ASSERT_TRUE(r.err.has_value());
    EXPECT_EQ(r.err->err, "restart failed: _httpPort == 0");
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(VpnServiceDesktopTest, ConnectionsSnapshot)
{
    // Stopped: the transport error as a JSON object, valid even with quotes in the text.
    const QString stopped = test::run(VpnServicePlugin::clashiApiConnections());
    const auto err = nlohmann::json::parse(stopped.toStdString());
    EXPECT_TRUE(QString::fromStdString(err["err"].get<std::string>())
                    .startsWith("http exception clashiApiConnections "));
    EXPECT_TRUE(stopped.startsWith("{\"err\": \""));

    ASSERT_EQ(start().type, W::done);
    const auto snapshot =
        nlohmann::json::parse(test::run(VpnServicePlugin::clashiApiConnections()).toStdString());
    EXPECT_TRUE(snapshot.contains("downloadTotal"));
}

TEST_F(VpnServiceDesktopTest, StartStopsAnEarlierCoreFirst)
{
    ASSERT_EQ(start().type, W::done);
    const qint64 first = VpnServiceDesktop::processIdForTest();
    states.clear();
    ASSERT_EQ(start().type, W::done);
    EXPECT_EQ(states, (QList<S>{S::connecting, S::connected}));
    EXPECT_NE(VpnServiceDesktop::processIdForTest(), first);
    EXPECT_TRUE(test::waitUntil([first] { return !processAlive(first); }));
}

// The connect road ends the leftovers just before it starts, and the start takes that look for its own;
// a start after anything else looks for itself.
TEST_F(VpnServiceDesktopTest, AStartNotRightAfterALookForLeftoversEndsTheLeftoverItself)
{
    const struct {
        const char* name;
        std::function<void()> before;
    } cases[] = {
        {"no look", [] {}},
        {"a look, then a stop",
         [] {
             test::run(VpnServicePlugin::endLeftoverCores());
             test::run(VpnServicePlugin::stop());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        test::CoreServiceLauncher leftover;
        ASSERT_TRUE(leftover.start(exe, files));
        ASSERT_EQ(start().type, W::done);
        EXPECT_TRUE(test::waitUntil([&] { return leftover.process().state() == QProcess::NotRunning; }));
        EXPECT_NE(VpnServiceDesktop::processIdForTest(), leftover.process().processId());
        EXPECT_EQ(test::run(VpnServicePlugin::stop()).type, W::done);
    }
}

TEST_F(VpnServiceDesktopTest, MissingExecutableIsALaunchException)
{
    VpnServicePlugin::prepareConfig(Json::object(), files.serviceConfigPath, {},
                                    path() + "/absent/zelvinService");
    const VpnServiceWaitResult r = start();
    EXPECT_EQ(r.type, W::err);
    ASSERT_TRUE(r.err.has_value());
    EXPECT_TRUE(r.err->err.startsWith("start process zelvinservice exception:")) << r.err->err.toStdString();
    EXPECT_EQ(VpnServicePlugin::currentState(), S::disconnected);
}

}  // namespace

// A Go core on its way out may have lost its first thread, which then reads as ended, while its other
// threads still hold its listening sockets: until they are gone the ports are not free.
TEST(ProcessList, AProcessWhoseFirstThreadEndedLivesWhileAnotherThreadHoldsItsSocket)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        GTEST_SKIP() << "no python3";
    QProcess holder;
    const quint16 port = startWithoutFirstThread(holder);
    ASSERT_NE(port, 0);
    const quint32 pid = quint32(holder.processId());
    const auto firstThreadState = [pid] {
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.mid(stat.lastIndexOf(')') + 2, 1);
    };
    ASSERT_TRUE(test::waitUntil([&] { return firstThreadState() == "Z"; }));

    QTcpServer probe;
    EXPECT_FALSE(probe.listen(QHostAddress::LocalHost, port)) << "the other thread still holds the port";
    EXPECT_TRUE(::processAlive(pid));

    ::kill(pid_t(pid), SIGKILL);
    EXPECT_TRUE(test::waitUntil([pid] { return !::processAlive(pid); }));
    holder.waitForFinished(5000);
}
