// One instance per user: the message format, hostile messages, and two real processes of the program
// sharing one profile directory.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "app/single_instance.h"
#include "foundation/log.h"
#include "support/core_service_launcher.h"
#include "support/program_sandbox.h"
#include "support/wait.h"

#include <gtest/gtest.h>

TEST(SingleInstance, MessagesDecodeOnlyAsListsOfTexts)
{
    struct Case {
        QByteArray message;
        std::optional<QStringList> args;
    };
    const Case cases[] = {
        {SingleInstance::encode({QStringLiteral("--launch_startup"), QStringLiteral("zelvin://connect")}),
         QStringList{QStringLiteral("--launch_startup"), QStringLiteral("zelvin://connect")}},
        {R"([])", QStringList{}},
        {R"(["ünïcode \" quote"])", QStringList{QStringLiteral("ünïcode \" quote")}},
        {R"({"args":[]})", std::nullopt},
        {R"(["a", 1])", std::nullopt},
        {R"(["a", null])", std::nullopt},
        {R"(["a")", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SingleInstance::decode(c.message), c.args) << c.message.toStdString();
}

namespace {

// A guard listening in a folder of its own, and what it received.
struct ListeningGuard {
    QTemporaryDir dir;
    QString name = dir.filePath(QStringLiteral("guard"));
    SingleInstance guard{name};
    QList<QStringList> received;

    ListeningGuard()
    {
        QObject::connect(&guard, &SingleInstance::messageReceived,
                         [this](const QStringList& a) { received << a; });
    }
};

// The sender waits for the instance's answer, as a second process does: here it runs on a thread of its
// own while this one serves the guard.
SingleInstance::Handover handOverFromElsewhere(const QString& name, const QStringList& args,
                                               int timeoutMs = 2000)
{
    auto sending =
        std::async(std::launch::async, [=] { return SingleInstance::handOver(name, args, timeoutMs); });
    test::waitUntil([&] { return sending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    3 * timeoutMs + 1000);
    return sending.get();
}

}  // namespace

TEST(SingleInstance, ListenerTakesAListAndDropsOversizedOrBrokenMessages)
{
    ListeningGuard listening;
    ASSERT_TRUE(listening.guard.listen());
    const QString& name = listening.name;
    const QList<QStringList>& received = listening.received;

    auto sendRaw = [&](const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState)
            test::waitUntil([&] { return socket.bytesToWrite() == 0; }, 50);
        socket.disconnectFromServer();
    };
    sendRaw(QByteArray(SingleInstance::kMaxMessageBytes + 10, '['));
    sendRaw("not json");
    ASSERT_EQ(handOverFromElsewhere(name, {QStringLiteral("zelvin://connect")}),
              SingleInstance::Handover::taken);
    ASSERT_TRUE(test::waitUntil([&] { return !received.isEmpty(); }));
    test::spin(50);
    EXPECT_EQ(received, (QList<QStringList>{{QStringLiteral("zelvin://connect")}}));

    // A second guard on the same name: the first one still answers, so the second must not listen.
    EXPECT_EQ(handOverFromElsewhere(name, {}), SingleInstance::Handover::taken);
}

TEST(SingleInstance, LeftoverSocketOfACrashedRunIsReplaced)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("guard"));
    QFile leftover(name);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    EXPECT_FALSE(SingleInstance::sendToRunning(name, {}, 200));
    SingleInstance guard(name);
    EXPECT_TRUE(guard.listen());
}

// A start learns whether the running instance took its arguments: a start that was turned away (the
// instance cannot take a link yet, or is quitting) or never answered must not end as if all went well.
TEST(SingleInstance, TheSenderLearnsWhetherTheInstanceTookItsArguments)
{
    ListeningGuard listening;
    ASSERT_TRUE(listening.guard.listen());
    bool take = true;
    listening.guard.setHandler([&](const QStringList&) { return take; });
    const QStringList link{QStringLiteral("zelvin://connect")};
    EXPECT_EQ(handOverFromElsewhere(listening.name, link), SingleInstance::Handover::taken);
    take = false;
    EXPECT_EQ(handOverFromElsewhere(listening.name, link), SingleInstance::Handover::refused);
    EXPECT_EQ(listening.received.size(), 2) << "both reached the instance";

    // A listener that reads and never answers.
    QLocalServer mute;
    const QString muteName = listening.dir.filePath(QStringLiteral("mute"));
    ASSERT_TRUE(mute.listen(muteName));
    QList<QLocalSocket*> held;
    QObject::connect(&mute, &QLocalServer::newConnection, [&] { held << mute.nextPendingConnection(); });
    EXPECT_EQ(handOverFromElsewhere(muteName, link, 300), SingleInstance::Handover::refused);
    EXPECT_EQ(SingleInstance::handOver(listening.dir.filePath(QStringLiteral("none")), link, 300),
              SingleInstance::Handover::noInstance);
}

// Another user on the machine listens where a start of the program would look for its running instance:
// on the old shared name in the temporary folder, and on a name given outright. Neither gets a byte.
TEST(SingleInstance, ListenerOfAnotherUserGetsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user: runs as root only";
    constexpr uid_t kNobody = 65534;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                           QFileDevice::ExeOther);
    // A shared temporary folder, as /tmp is.
    const QString shared = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    test::ScopedEnv tmp("TMPDIR", QFile::encodeName(shared));
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
    const QStringList paths = {QDir(shared).filePath(SingleInstance::kName),
                               QDir(shared).filePath("explicit")};

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        std::vector<int> listeners;
        for (const QString& path : paths) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const QByteArray bytes = QFile::encodeName(path);
            std::memcpy(addr.sun_path, bytes.constData(), size_t(bytes.size()));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
                ::_exit(4);
            ::chmod(bytes.constData(), 0777);
            listeners.push_back(fd);
        }
        const char ready = 'r';
        if (::write(report[1], &ready, 1) != 1)
            ::_exit(5);
        qint64 received = 0;
        for (int round = 0; round < 30; ++round) {
            for (int fd : listeners) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int conn = ::accept(fd, nullptr, nullptr);
                char buffer[4096];
                pollfd c{conn, POLLIN, 0};
                while (::poll(&c, 1, 300) > 0) {
                    const ssize_t n = ::read(conn, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    received += n;
                }
                ::close(conn);
            }
        }
        if (::write(report[1], &received, sizeof received) != sizeof received)
            ::_exit(6);
        ::_exit(0);
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);

    const QStringList args = {
        QStringLiteral("zelvin://install-config?url=https%3A%2F%2Fh%2Fsub%3Ftoken%3Ds3cret")};
    EXPECT_FALSE(SingleInstance::sendToRunning(SingleInstance::kName, args, 500));
    EXPECT_FALSE(SingleInstance::sendToRunning(paths[1], args, 500));
    // The program's own listener is not in the shared folder either.
    EXPECT_FALSE(SingleInstance::serverPath(SingleInstance::kName).startsWith(shared + "/zelvin"));

    qint64 received = -1;
    EXPECT_EQ(::read(report[0], &received, sizeof received), ssize_t(sizeof received));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(received, 0) << "the other user's listener read the command line";
}

TEST(SingleInstance, SilentConnectionsAreClosedAndTheirNumberIsCapped)
{
    ListeningGuard listening;
    ASSERT_TRUE(listening.guard.listen());
    const QString& name = listening.name;
    const QList<QStringList>& received = listening.received;

    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < SingleInstance::kMaxOpenConnections + 3; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(name);
        ASSERT_TRUE(silent.back()->waitForConnected(2000));
    }
    const auto closed = [&] {
        return int(std::count_if(silent.begin(), silent.end(),
                                 [](const auto& s) { return s->state() == QLocalSocket::UnconnectedState; }));
    };
    // Those over the cap are closed at once, the others once their time is up.
    EXPECT_TRUE(test::waitUntil([&] { return closed() >= 3; }, 1000));
    EXPECT_LT(closed(), int(silent.size()));
    EXPECT_TRUE(test::waitUntil([&] { return closed() == int(silent.size()); },
                                SingleInstance::kMessageTimeoutMs + 2000));

    // The slots are free again for a real start.
    ASSERT_EQ(handOverFromElsewhere(name, {QStringLiteral("zelvin://connect")}),
              SingleInstance::Handover::taken);
    ASSERT_TRUE(test::waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, (QList<QStringList>{{QStringLiteral("zelvin://connect")}}));
}

TEST(SingleInstance, TheSocketIsFoundTheSameWayWithAndWithoutTheRuntimeVariable)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QString withVariable;
    {
        test::ScopedEnv set("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        withVariable = SingleInstance::serverPath(SingleInstance::kName);
    }
    test::ScopedEnv unset("XDG_RUNTIME_DIR", QByteArray());
    const QString without = SingleInstance::serverPath(SingleInstance::kName);
    EXPECT_EQ(withVariable, without);
    EXPECT_EQ(QFileInfo(without).absolutePath(), SingleInstance::ownRuntimeFolder());
    EXPECT_FALSE(SingleInstance::ownRuntimeFolder().isEmpty());
    EXPECT_EQ(QFile::permissions(SingleInstance::ownRuntimeFolder()) &
                  (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
                   QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup),
              QFileDevice::Permissions());
}

namespace {

// Two starts of the program in one sandbox: one profile directory and one single-instance socket.
class TwoProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString error = sandbox.create();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        exe = sandbox.exe();
        environment = sandbox.environment();
    }

    void TearDown() override
    {
        for (QProcess* p : {&first, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QString log() const { return sandbox.log(); }

    // The first instance, up to the end of its start.
    void startFirst()
    {
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(exe, {});
        ASSERT_TRUE(first.waitForStarted(10000));
        ASSERT_TRUE(test::waitUntil([&] { return sandbox.startFinished(); }, 60000)) << log().toStdString();
    }

    test::ProgramSandbox sandbox;
    QString exe;
    QProcessEnvironment environment;
    QProcess first;
    QProcess second;
};

}  // namespace

TEST_F(TwoProcesses, TheSecondHandsOverItsArgumentsAndExitsWhileTheFirstKeepsRunning)
{
    startFirst();
    if (HasFatalFailure())
        return;
    const int restoresBefore = int(log().count(QStringLiteral("onWindowRestore")));

    second.setProcessEnvironment(environment);
    // A restore link without its address: the first instance's link handler answers it with an error,
    // which its log names by scheme and host only.
    second.start(
        exe, {QStringLiteral("--launch_startup"), QStringLiteral("zelvin://restore-backup?token=secret")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    // The handler's warning is written in every build type.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return log().contains(QStringLiteral("SchemeHandler.handle failed for zelvin://restore-backup"));
        },
        10000))
        << log().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("secret")));
    // Only a build that logs debug lines says so; nothing else outside the window shows it.
    if (!Log::isReleaseBuild()) {
        EXPECT_GT(int(log().count(QStringLiteral("onWindowRestore"))), restoresBefore)
            << "the first instance brought its window back";
    }
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_FALSE(log().contains(QStringLiteral("launch failed"))) << log().toStdString();
}

// A shell without the runtime variable (su, a bare terminal) finds the program the desktop started,
// and the desktop's start finds one such a shell started.
TEST_F(TwoProcesses, StartsWithAndWithoutTheRuntimeVariableFindEachOther)
{
    QProcessEnvironment bare = environment;
    bare.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const struct {
        const char* name;
        QProcessEnvironment first;
        QProcessEnvironment second;
    } orders[] = {
        {"the second without it", environment, bare},
        {"the first without it", bare, environment},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        environment = order.first;
        startFirst();
        if (HasFatalFailure())
            return;
        const qsizetype received =
            log().count(QStringLiteral("onProtocolUrlReceived: zelvin://restore-backup"));
        second.setProcessEnvironment(order.second);
        second.start(exe, {QStringLiteral("zelvin://restore-backup")});
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return log().count(QStringLiteral("onProtocolUrlReceived: zelvin://restore-backup")) >
                       received;
            },
            10000))
            << log().toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
        EXPECT_FALSE(log().contains(QStringLiteral("already in use"))) << log().toStdString();
        first.terminate();
        ASSERT_TRUE(first.waitForFinished(20000));
        // The next first start writes its entry anew, which tells the test it is up.
        QFile::remove(sandbox.root() + QStringLiteral("/data/applications/zelvin-url-handler.desktop"));
    }
}

// A link opened through xdg-utils' generic opener, as a desktop without its own opener does: the
// opener finds the program as the default handler the program set, runs the entry's Exec line, and
// the link reaches the program that runs.
TEST_F(TwoProcesses, ALinkOpenedWithXdgOpenReachesTheRunningProgram)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    ASSERT_FALSE(opener.isEmpty()) << "xdg-utils is installed by scripts/install-deps.sh";
    startFirst();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(QFile(sandbox.root() + QStringLiteral("/config/mimeapps.list")).exists());

    QProcessEnvironment desktop = environment;
    // A display is what the opener asks for before it looks up handlers; no desktop of its own.
    desktop.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    for (const char* name : {"DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER",
                             "XDG_SESSION_DESKTOP", "WAYLAND_DISPLAY"})
        desktop.remove(QString::fromLatin1(name));
    QProcess xdgOpen;
    xdgOpen.setProcessEnvironment(desktop);
    xdgOpen.start(opener, {QStringLiteral("zelvin://restore-backup")});
    ASSERT_TRUE(xdgOpen.waitForFinished(30000));
    EXPECT_EQ(xdgOpen.exitCode(), 0) << xdgOpen.readAllStandardError().toStdString();
    EXPECT_TRUE(test::waitUntil(
        [&] { return log().contains(QStringLiteral("onProtocolUrlReceived: zelvin://restore-backup")); },
        10000))
        << log().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// Each of the program's schemes reaches the first instance's link handler when the desktop starts a
// second instance with it, and the desktop entry hands all three to the program.
TEST_F(TwoProcesses, EachSchemeHandedToASecondStartReachesTheFirst)
{
    startFirst();
    if (HasFatalFailure())
        return;

    // Links without their address: the handler answers each with an error that the log names.
    const QString links[] = {QStringLiteral("zelvin://install-config?name=a"),
                             QStringLiteral("clash://install-config?name=b"),
                             QStringLiteral("sing-box://import-remote-profile?name=c")};
    for (const QString& link : links) {
        SCOPED_TRACE(link.toStdString());
        const QString shown = link.left(link.indexOf(QLatin1Char('?')));
        second.setProcessEnvironment(environment);
        second.start(exe, {link});
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(test::waitUntil(
            [&] { return log().contains(QStringLiteral("SchemeHandler.handle failed for ") + shown); },
            10000))
            << log().toStdString();
    }

    const QString text = sandbox.schemeHandlerEntry();
    for (const char* type :
         {"x-scheme-handler/zelvin;", "x-scheme-handler/clash;", "x-scheme-handler/sing-box;"})
        EXPECT_TRUE(text.contains(QLatin1String(type))) << type << "\n" << text.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// The first instance's start failed (its launch-failed page is up, no home screen to take a link): a
// second start with a link exits with an error and says why, instead of reporting success.
TEST_F(TwoProcesses, ASecondStartWhoseLinkTheFirstDidNotTakeExitsWithAnError)
{
    // Under another file name the start checks fail, as they do for a renamed program.
    const QString renamed = QFileInfo(exe).absolutePath() + QStringLiteral("/zelvin-renamed");
    ASSERT_TRUE(QFile::copy(exe, renamed));
    QFile::setPermissions(renamed, QFile(exe).permissions());
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(renamed, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const QString socket = SingleInstance::serverPath(SingleInstance::kName, sandbox.profileDir());
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(socket); }, 60000)) << log().toStdString();

    second.setProcessEnvironment(environment);
    second.start(renamed,
                 {QStringLiteral("zelvin://install-config?url=https%3A%2F%2Fh%2Fs%3Ftoken%3Ds3cret")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("did not take the link"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("s3cret")));
    EXPECT_EQ(first.state(), QProcess::Running) << "the first instance goes on";

    // A plain second start only brings the window back, which the first instance still does.
    second.start(renamed, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
}
