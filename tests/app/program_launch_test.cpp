// The built program started as a user starts it, offscreen, in a sandbox of its own: it comes up with
// every language stored, and the termination signals take it down through its shut-down road.
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include "i18n/app_locale.h"
#include "support/core_service_launcher.h"
#include "support/program_sandbox.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

// One start of the program, watched from outside.
struct Launch {
    QString name;
    test::ProgramSandbox sandbox;
    QProcess process;

    bool windowUp() const { return sandbox.startFinished(); }
    std::string describe()
    {
        return name.toStdString() + ": exit status " + std::to_string(int(process.exitStatus())) + ", code " +
               std::to_string(process.exitCode()) + "\n" + process.readAllStandardError().toStdString() +
               "\nlog:\n" + sandbox.log().toStdString();
    }
};

// A process that has already ended counts: waitForFinished answers false for it.
bool endsWithin(QProcess& process, int ms)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(ms);
}

bool startIn(Launch& launch, const QByteArray& settings)
{
    // A sandbox that a test already made, to put more files in, is used as it is.
    const QString error = launch.sandbox.exe().isEmpty() ? launch.sandbox.create() : QString();
    if (!error.isEmpty()) {
        ADD_FAILURE() << launch.name.toStdString() << ": " << error.toStdString();
        return false;
    }
    if (!launch.sandbox.writeSettings(settings)) {
        ADD_FAILURE() << launch.name.toStdString() << ": cannot write the settings";
        return false;
    }
    launch.process.setProcessEnvironment(launch.sandbox.environment());
    launch.process.setProcessChannelMode(QProcess::SeparateChannels);
    launch.process.start(launch.sandbox.exe(), {});
    return launch.process.waitForStarted(10000);
}

}  // namespace

// Another language than English loads its table while the start waits for it; the start has to come
// back to a living frame and go on to the window.
TEST(ProgramLaunch, EveryStoredLanguageBringsTheWindowUpAndQuitsCleanly)
{
    const QList<AppLocale>& locales = AppLocaleUtils::locales();
    // A few at a time: each start is a whole program, and other test executables run beside this one.
    constexpr qsizetype kAtOnce = 4;
    for (qsizetype first = 0; first < locales.size(); first += kAtOnce) {
        std::vector<std::unique_ptr<Launch>> wave;
        for (qsizetype i = first; i < std::min(first + kAtOnce, locales.size()); ++i) {
            auto launch = std::make_unique<Launch>();
            launch->name = languageTag(locales[i]);
            const QByteArray settings =
                R"({"disable_app_improve_data": true, "language_tag": ")" + launch->name.toUtf8() + "\"}";
            ASSERT_TRUE(startIn(*launch, settings)) << launch->name.toStdString();
            wave.push_back(std::move(launch));
        }
        // Until each one is up or has ended (a crash ends it at once).
        test::waitUntil(
            [&] {
                return std::all_of(wave.begin(), wave.end(), [](const auto& launch) {
                    return launch->process.state() == QProcess::NotRunning || launch->windowUp();
                });
            },
            60000);
        bool allUp = true;
        for (const auto& launch : wave) {
            allUp = allUp && launch->windowUp();
            EXPECT_TRUE(launch->windowUp()) << launch->describe();
            launch->process.terminate();
        }
        for (const auto& launch : wave) {
            if (!endsWithin(launch->process, 20000)) {
                ADD_FAILURE() << launch->name.toStdString() << " did not end on SIGTERM";
                launch->process.kill();
                launch->process.waitForFinished(5000);
                continue;
            }
            EXPECT_EQ(launch->process.exitStatus(), QProcess::NormalExit) << launch->describe();
            EXPECT_EQ(launch->process.exitCode(), 0) << launch->describe();
            EXPECT_TRUE(launch->sandbox.readProfileFile(QStringLiteral("zelvin_setting.json"))
                            .contains("\"language_tag\": \"" + launch->name.toUtf8() + '"'))
                << launch->name.toStdString() << ": the stored language was kept";
        }
        if (!allUp)
            return;
    }
}

// A start finds a profile store far above what the program reads and the staging folder of a restore
// that was killed half-way. The restore is undone before any store is read; the store is not read, and
// after the program has run and quit the file is byte for byte what it was.
TEST(ProgramLaunch, AStoreTooLargeToReadOutlivesARunUntouchedAndAKilledRestoreIsUndone)
{
    Launch launch;
    launch.name = QStringLiteral("held store");
    ASSERT_EQ(launch.sandbox.create(), QString());
    const QDir profile(launch.sandbox.profileDir());
    const QString store = profile.filePath(QStringLiteral("zelvin_subscribe.json"));
    const QByteArray head = R"({"items": [{"groupid": "mine", "remark": "2000 servers", "servers": [)";
    constexpr qint64 kOverCap = 128LL * 1024 * 1024 + 1;
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head);
        ASSERT_TRUE(f.resize(kOverCap));  // sparse: costs no disk
    }
    const QDateTime written = QFileInfo(store).lastModified();

    // Killed after the old selection store stepped aside and the new one took its place.
    const QString staging = profile.filePath(QStringLiteral(".restore-Ab12Cd"));
    ASSERT_TRUE(QDir().mkpath(staging));
    const QByteArray oldUse = R"({"select_default": "the old choice"})";
    ASSERT_TRUE(launch.sandbox.writeProfileFile(QStringLiteral("zelvin_subscribe_use.json"),
                                                R"({"select_default": "the new choice"})"));
    QFile kept(QDir(staging).filePath(QStringLiteral("zelvin_subscribe_use.json.old")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write(oldUse);
    kept.close();
    QFile journal(QDir(staging).filePath(QStringLiteral("restore-journal.json")));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write(R"({"state": "replacing", "stores": [{"staged": "zelvin_subscribe_use.json",
        "store": "zelvin_subscribe_use.json", "hadOld": true}]})");
    journal.close();

    ASSERT_TRUE(startIn(launch, R"({"disable_app_improve_data": true})"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return launch.process.state() == QProcess::NotRunning || launch.windowUp(); }, 60000));
    EXPECT_TRUE(launch.windowUp()) << launch.describe();
    EXPECT_FALSE(QFileInfo::exists(staging)) << "the staging folder is cleaned at start";
    EXPECT_TRUE(launch.sandbox.readProfileFile(QStringLiteral("zelvin_subscribe_use.json"))
                    .contains("the old choice"))
        << "the selection store of before the restore is back";
    // The store is read after the window is up, and the log is written in batches.
    EXPECT_TRUE(test::waitUntil(
        [&] { return launch.sandbox.log().contains(QStringLiteral("larger than 128 MB")); }, 60000))
        << launch.describe();
    launch.process.terminate();
    if (!endsWithin(launch.process, 20000)) {
        launch.process.kill();
        launch.process.waitForFinished(5000);
    }
    EXPECT_EQ(launch.process.exitCode(), 0) << launch.describe();

    EXPECT_EQ(QFileInfo(store).size(), kOverCap);
    EXPECT_EQ(QFileInfo(store).lastModified(), written);
    QFile after(store);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.read(head.size()), head);
    EXPECT_TRUE(
        profile.entryList({QStringLiteral("zelvin_subscribe.json.*")}, QDir::Files | QDir::Hidden).isEmpty())
        << "nothing was set aside or written beside it";
}

namespace {

// Whether the process has its own handler for `signal` in place, as the system reports it.
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

}  // namespace

// A write of the program's registry that was killed half-way leaves the lock file beside it without its
// holder's details, and such a lock only ages out after half a minute. The next start takes it over
// instead of stopping its event loop on it: a SIGTERM that comes as soon as the program listens for it
// ends it as in any start.
TEST(ProgramLaunch, ARegistryLockAKilledWriteLeftHoldsNeitherTheStartNorTheQuit)
{
    Launch launch;
    launch.name = QStringLiteral("registry lock");
    const QByteArray settings = R"({"disable_app_improve_data": true})";
    // A first run writes what only a first run writes; the one after it is the start that was killed.
    ASSERT_TRUE(startIn(launch, settings));
    ASSERT_TRUE(test::waitUntil(
        [&] { return launch.process.state() == QProcess::NotRunning || launch.windowUp(); }, 60000));
    launch.process.terminate();
    ASSERT_TRUE(endsWithin(launch.process, 20000)) << launch.describe();
    const QString lock = launch.sandbox.root() + QStringLiteral("/config/Zelvin/registry.ini.lock");
    ASSERT_TRUE(QFileInfo::exists(QFileInfo(lock).absolutePath() + QStringLiteral("/registry.ini")));
    QFile cut(lock);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.close();

    ASSERT_TRUE(startIn(launch, settings));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return launch.process.state() == QProcess::NotRunning ||
                   catches(launch.process.processId(), SIGTERM);
        },
        60000));
    launch.process.terminate();
    const bool ended = endsWithin(launch.process, 20000);
    if (!ended) {
        launch.process.kill();
        launch.process.waitForFinished(5000);
    }
    EXPECT_TRUE(ended) << "it did not end on SIGTERM";
    EXPECT_EQ(launch.process.exitStatus(), QProcess::NormalExit) << launch.describe();
    EXPECT_EQ(launch.process.exitCode(), 0) << launch.describe();
}

namespace {

// The process ids of the core services started from `exe`.
QList<qint64> processesOf(const QString& exe)
{
    QList<qint64> ids;
    const QString wanted = QFileInfo(exe).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 id = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() == wanted)
            ids << id;
    }
    return ids;
}

}  // namespace

// Log-out, `kill` and Ctrl+C end the program through its shut-down road: the core it started goes
// with it instead of living on under init.
TEST(ProgramLaunch, TerminationSignalsStopTheCoreBeforeTheProgramEnds)
{
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    std::vector<std::unique_ptr<Launch>> launches;
    for (const auto& c : cases) {
        auto launch = std::make_unique<Launch>();
        launch->name = QString::fromLatin1(c.name);
        const QByteArray settings =
            R"({"disable_app_improve_data": true, "auto_connect_after_launch": true})";
        const QString error = launch->sandbox.create();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_TRUE(launch->sandbox.writeProfileFile(QStringLiteral("zelvin_storage.json"),
                                                     R"({"userAgreementAgreedKey": "true"})"));
        ASSERT_TRUE(launch->sandbox.writeProfileFile(QStringLiteral("zelvin_subscribe.json"), R"({"items":[
          {"groupid":"p1","type":"singbox","remark":"one","servers":[
            {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":1081}]}]})"));
        ASSERT_TRUE(startIn(*launch, settings));
        launches.push_back(std::move(launch));
    }
    const auto coreOf = [](const Launch& launch) {
        return processesOf(QFileInfo(launch.sandbox.exe()).absolutePath() + QStringLiteral("/zelvinService"));
    };
    for (std::size_t i = 0; i < launches.size(); ++i) {
        Launch& launch = *launches[i];
        SCOPED_TRACE(launch.name.toStdString());
        // Connected: the core told the program it is ready (its log says so right after) and its
        // controller answers.
        const auto controllerUp = [port = quint16(launch.sandbox.controlPort())] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200);
        };
        const auto coreReady = [&launch] {
            return launch.sandbox.readProfileFile(QStringLiteral("service_core.log")).contains("] ready");
        };
        ASSERT_TRUE(test::waitUntil(
            [&] { return !coreOf(launch).isEmpty() && coreReady() && controllerUp(); }, 60000))
            << launch.describe();
        ASSERT_EQ(::kill(pid_t(launch.process.processId()), cases[i].signal), 0);
    }
    for (const auto& launch : launches) {
        SCOPED_TRACE(launch->name.toStdString());
        const bool ended = endsWithin(launch->process, 20000);
        if (!ended)
            launch->process.kill();
        EXPECT_TRUE(ended) << launch->describe();
        EXPECT_EQ(launch->process.exitStatus(), QProcess::NormalExit) << launch->describe();
        EXPECT_EQ(launch->process.exitCode(), 0) << launch->describe();
        const bool coreGone = test::waitUntil([&] { return coreOf(*launch).isEmpty(); }, 10000);
        EXPECT_TRUE(coreGone) << "the core service outlived the program";
        for (const qint64 id : coreOf(*launch))
            ::kill(pid_t(id), SIGKILL);
    }
}

// The web engine is the largest part of the program and most runs open no page: a program at rest on
// its home window has neither the engine nor the in-app view's module mapped, nor a graphics driver.
TEST(ProgramLaunch, AtRestTheWebEngineIsNotLoaded)
{
    Launch launch;
    launch.name = QStringLiteral("rest");
    ASSERT_TRUE(startIn(launch, R"({"disable_app_improve_data": true, "auto_connect_after_launch": false})"));
    const bool up = test::waitUntil(
        [&] { return launch.process.state() == QProcess::NotRunning || launch.windowUp(); }, 60000);
    ASSERT_TRUE(up && launch.windowUp()) << launch.describe();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(launch.process.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char* library : {"libQt6WebEngineCore", "libzelvin_webview", "libQt6Quick", "libLLVM"})
        EXPECT_FALSE(mapped.contains(library)) << library << " is mapped at rest";
    launch.process.terminate();
    if (!endsWithin(launch.process, 20000)) {
        launch.process.kill();
        launch.process.waitForFinished(5000);
    }
    EXPECT_EQ(launch.process.exitCode(), 0) << launch.describe();
}

namespace {

// A sandbox connected at start to the socks server "HK 01" (nothing needs to answer there).
bool connectingSandbox(Launch& launch, bool realCore)
{
    const QString error = launch.sandbox.create(realCore);
    if (!error.isEmpty()) {
        ADD_FAILURE() << error.toStdString();
        return false;
    }
    return launch.sandbox.writeProfileFile(QStringLiteral("zelvin_storage.json"),
                                           R"({"userAgreementAgreedKey": "true"})") &&
           launch.sandbox.writeProfileFile(QStringLiteral("zelvin_subscribe.json"), R"({"items":[
          {"groupid":"p1","type":"singbox","remark":"one","servers":[
            {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":1081}]}]})");
}

bool controllerUp(const Launch& launch)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(launch.sandbox.controlPort()));
    return socket.waitForConnected(200);
}

QList<qint64> coreOf(const Launch& launch)
{
    return processesOf(QFileInfo(launch.sandbox.exe()).absolutePath() + QStringLiteral("/zelvinService"));
}

// The inodes of the sockets a process holds.
QSet<QByteArray> socketsOf(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd/";
    for (const QString& fd : QDir(QString::fromLatin1(fds)).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t n = ::readlink((fds + fd.toLatin1()).constData(), target, sizeof target);
        const QByteArray link(target, n > 0 ? qsizetype(n) : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    return inodes;
}

// Whether the core has opened its readiness connection, the one connection it opens itself (all others
// arrive at its listening ports): it has told the program it is ready, and so outlives a program killed
// now. Killed before, the core ends by itself.
bool reportedReady(qint64 core)
{
    const QSet<QByteArray> sockets = socketsOf(core);
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return false;
    QSet<QByteArray> listening;
    QList<QByteArray> ends;
    tcp.readLine();
    // "sl local remote state … inode": the local address as hex "address:port", the state 0A listening.
    for (QByteArray line = tcp.readLine(); !line.isEmpty(); line = tcp.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || !sockets.contains(fields[9]))
            continue;
        const QByteArray localPort = fields[1].mid(fields[1].indexOf(':') + 1);
        if (fields[3] == "0A")
            listening.insert(localPort);
        else
            ends.append(localPort);
    }
    return std::any_of(ends.begin(), ends.end(),
                       [&](const QByteArray& port) { return !listening.contains(port); });
}

}  // namespace

// The program is killed while the real core runs its connection. With `disconnect_when_quit` on, the
// core goes with it; with it off the core lives on, and the next start ends that leftover before it
// looks at the ports and connects on the same ones.
TEST(ProgramLaunch, AKilledProgramsCoreEndsWithItOrAtTheNextStart)
{
    for (const bool endWithProgram : {true, false}) {
        SCOPED_TRACE(endWithProgram ? "disconnect when quit" : "core kept");
        Launch launch;
        launch.name = QStringLiteral("killed");
        ASSERT_TRUE(connectingSandbox(launch, true));
        const QByteArray settings =
            R"({"disable_app_improve_data": true, "auto_connect_after_launch": true, "proxy": {"disconnect_when_quit": )" +
            QByteArray(endWithProgram ? "true" : "false") + "}}";
        ASSERT_TRUE(startIn(launch, settings));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const QList<qint64> cores = coreOf(launch);
                return !cores.isEmpty() && controllerUp(launch) && reportedReady(cores.first());
            },
            60000))
            << launch.describe();
        const qint64 core = coreOf(launch).first();
        ASSERT_EQ(::kill(pid_t(launch.process.processId()), SIGKILL), 0);
        ASSERT_TRUE(launch.process.waitForFinished(10000));
        const auto cleanUp = [&] {
            for (const qint64 id : coreOf(launch))
                ::kill(pid_t(id), SIGKILL);
        };

        if (endWithProgram) {
            EXPECT_TRUE(test::waitUntil([&] { return coreOf(launch).isEmpty(); }, 10000))
                << "the core outlived the program";
            cleanUp();
            continue;
        }
        EXPECT_EQ(coreOf(launch), QList<qint64>{core}) << "the core was asked to stay";
        ASSERT_TRUE(startIn(launch, settings));
        const bool connectedAgain = test::waitUntil(
            [&] {
                const QList<qint64> now = coreOf(launch);
                return now.size() == 1 && now.first() != core && controllerUp(launch);
            },
            60000);
        EXPECT_TRUE(connectedAgain) << launch.describe();
        EXPECT_FALSE(coreOf(launch).contains(core)) << "the leftover was ended";
        EXPECT_FALSE(launch.sandbox.log().contains(QStringLiteral("already in use"))) << launch.describe();
        launch.process.terminate();
        if (!endsWithin(launch.process, 20000)) {
            launch.process.kill();
            launch.process.waitForFinished(5000);
        }
        EXPECT_EQ(launch.process.exitCode(), 0) << launch.describe();
        cleanUp();
    }
}

// A clash:// handler the user chose with the desktop's own tool keeps its links over two starts of
// the program, which still takes the schemes nobody else handles.
TEST(ProgramLaunch, ALinkHandlerTheUserChoseSurvivesTwoStarts)
{
    Launch launch;
    launch.name = QStringLiteral("handler");
    ASSERT_EQ(launch.sandbox.create(), QString());
    const QString applications = launch.sandbox.root() + QStringLiteral("/data/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile other(applications + QStringLiteral("/other-clash.desktop"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
        "MimeType=x-scheme-handler/clash;\n");
    other.close();
    const auto xdgMime = [&](const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(launch.sandbox.environment());
        p.start(QStringLiteral("xdg-mime"), arguments);
        EXPECT_TRUE(p.waitForFinished(20000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    xdgMime({"default", "other-clash.desktop", "x-scheme-handler/clash"});
    ASSERT_EQ(xdgMime({"query", "default", "x-scheme-handler/clash"}), QStringLiteral("other-clash.desktop"));

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(startIn(launch, R"({"disable_app_improve_data": true})"));
        ASSERT_TRUE(test::waitUntil(
            [&] { return launch.process.state() == QProcess::NotRunning || launch.windowUp(); }, 60000));
        EXPECT_TRUE(launch.windowUp()) << launch.describe();
        launch.process.terminate();
        if (!endsWithin(launch.process, 20000)) {
            launch.process.kill();
            launch.process.waitForFinished(5000);
        }
        EXPECT_EQ(xdgMime({"query", "default", "x-scheme-handler/clash"}),
                  QStringLiteral("other-clash.desktop"));
        const QString entry = launch.sandbox.schemeHandlerEntry();
        EXPECT_TRUE(entry.contains(QStringLiteral("x-scheme-handler/sing-box;"))) << entry.toStdString();
        EXPECT_FALSE(entry.contains(QStringLiteral("x-scheme-handler/clash;"))) << entry.toStdString();
    }
}
