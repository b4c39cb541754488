// One instance per user: the message format, hostile messages, and two real processes of the program
// sharing one profile directory.
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include "app/single_instance.h"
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

TEST(SingleInstance, ListenerTakesAListAndDropsOversizedOrBrokenMessages)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("guard"));
    SingleInstance guard(name);
    ASSERT_TRUE(guard.listen());
    QList<QStringList> received;
    QObject::connect(&guard, &SingleInstance::messageReceived, [&](const QStringList& a) { received << a; });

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
    ASSERT_TRUE(SingleInstance::sendToRunning(name, {QStringLiteral("zelvin://connect")}));
    ASSERT_TRUE(test::waitUntil([&] { return !received.isEmpty(); }));
    test::spin(50);
    EXPECT_EQ(received, (QList<QStringList>{{QStringLiteral("zelvin://connect")}}));

    // A second guard on the same name: the first one still answers, so the second must not listen.
    EXPECT_TRUE(SingleInstance::sendToRunning(name, {}));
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

    test::ProgramSandbox sandbox;
    QString exe;
    QProcessEnvironment environment;
    QProcess first;
    QProcess second;
};

}  // namespace

TEST_F(TwoProcesses, TheSecondHandsOverItsArgumentsAndExitsWhileTheFirstKeepsRunning)
{
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(exe, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return log().contains(QStringLiteral(" initAllFinish")); }, 60000))
        << log().toStdString();
    const int restoresBefore = int(log().count(QStringLiteral("onWindowRestore")));

    second.setProcessEnvironment(environment);
    // A restore link without its address: the first instance's link handler answers it with an error,
    // which its log names by scheme and host only.
    second.start(
        exe, {QStringLiteral("--launch_startup"), QStringLiteral("zelvin://restore-backup?token=secret")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_TRUE(test::waitUntil(
        [&] {
            return log().contains(QStringLiteral("onProtocolUrlReceived: zelvin://restore-backup")) &&
                   log().contains(QStringLiteral("SchemeHandler.handle failed for zelvin://restore-backup"));
        },
        10000))
        << log().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("secret")));
    EXPECT_GT(int(log().count(QStringLiteral("onWindowRestore"))), restoresBefore)
        << "the first instance brought its window back";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_FALSE(log().contains(QStringLiteral("launch failed"))) << log().toStdString();
}

// Each of the program's schemes reaches the first instance's link handler when the desktop starts a
// second instance with it, and the desktop entry hands all three to the program.
TEST_F(TwoProcesses, EachSchemeHandedToASecondStartReachesTheFirst)
{
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(exe, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return log().contains(QStringLiteral(" initAllFinish")); }, 60000))
        << log().toStdString();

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
            [&] {
                return log().contains(QStringLiteral("onProtocolUrlReceived: ") + shown) &&
                       log().contains(QStringLiteral("SchemeHandler.handle failed for ") + shown);
            },
            10000))
            << log().toStdString();
    }

    QFile entry(sandbox.root() + QStringLiteral("/data/applications/zelvin-url-handler.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    for (const char* type :
         {"x-scheme-handler/zelvin;", "x-scheme-handler/clash;", "x-scheme-handler/sing-box;"})
        EXPECT_TRUE(text.contains(QLatin1String(type))) << type << "\n" << text.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}
