// A new user's first start of the built program on a real window system, as the user it runs as (CI
// runs as root, where the web engine refuses its sandbox): the first-run pages walked with the keys a
// user presses, to the end, where the tutorial opens in the in-app page and the program goes on.
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <iostream>

#include "support/http_stub_server.h"
#include "support/program_sandbox.h"
#include "support/test_paths.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace {

// Runs xdotool on `display`; its output, or none when it failed.
std::optional<QString> xdotool(const QString& display, const QStringList& arguments, int timeoutMs = 10000)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(timeoutMs) || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished(1000);
        return std::nullopt;
    }
    return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
}

// A virtual X display of its own that answers a client. The display number is drawn at random from a
// high range rather than taken as the lowest free one: a display server of another suite or session
// (in a folder view of its own, where its lock file is not seen) holds the low numbers, and its socket
// would answer in place of this one's. The odd screen size tells this server from any other. The server
// does not reset when its last client leaves: the check's client leaves just before the program comes,
// and a program that connects while the server resets is turned away.
class VirtualDisplay {
public:
    ~VirtualDisplay() { stop(); }
    // Empty once the display is up; else what failed.
    QString start()
    {
        QString error;
        for (int attempt = 0; attempt < 5; ++attempt) {
            error = startOnce();
            if (error.isEmpty()) {
                const auto geometry = xdotool(name_, {QStringLiteral("getdisplaygeometry")});
                if (geometry && *geometry == QStringLiteral("1284 1020"))
                    return QString();
                error = QStringLiteral("display %1 answers as another server (%2)")
                            .arg(name_, geometry.value_or(QStringLiteral("no answer")));
            }
            stop();
        }
        return error;
    }
    QString name() const { return name_; }
    // What the server is doing now, for a failure's message.
    std::string describe()
    {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X") + name_.mid(1);
        return "display " + name_.toStdString() +
               (server_.state() == QProcess::Running ? ": server running" : ": server ended") +
               (QFile::exists(socket) ? ", socket file present" : ", socket file gone") +
               (xdotool(name_, {QStringLiteral("getdisplaygeometry")}) ? ", answers" : ", does not answer") +
               "\nserver output:\n" + server_.readAllStandardError().toStdString();
    }

private:
    QString startOnce()
    {
        const int number = QRandomGenerator::global()->bounded(1000, 30000);
        server_.start(
            QStringLiteral("Xvfb"),
            {QLatin1Char(':') + QString::number(number), QStringLiteral("-displayfd"), QStringLiteral("1"),
             QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1284x1020x24"),
             QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!server_.waitForStarted(10000))
            return QStringLiteral("Xvfb did not start");
        QByteArray ready;
        test::waitUntil(
            [&] {
                ready += server_.readAllStandardOutput();
                return ready.contains('\n') || server_.state() == QProcess::NotRunning;
            },
            30000);
        if (!ready.contains('\n'))
            return QStringLiteral("Xvfb did not take display :%1").arg(number);
        name_ = QLatin1Char(':') + QString::number(number);
        return QString();
    }
    void stop()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(5000))
                server_.kill();
            server_.waitForFinished(5000);
        }
    }

    QProcess server_;
    QString name_;
};

}  // namespace

TEST(FirstRunWindow, TheLastPageOpensTheTutorialInTheInAppPageAndTheProgramGoesOn)
{
    if (!QFile::exists(test::binDir() + QStringLiteral("/libzelvin_webview.so")))
        GTEST_SKIP() << "the in-app web view module is not built";
    for (const char* tool : {"Xvfb", "xdotool"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            << tool << " is installed by scripts/install-deps.sh";

    QList<QByteArray> fetched;
    test::HttpStubServer site([&fetched](const test::StubRequest& request) {
        fetched << request.target;
        test::StubResponse response;
        response.headers << std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=utf-8");
        response.body = "<!doctype html><html><head><title>Quick start</title></head><body>go</body></html>";
        return response;
    });
    ASSERT_TRUE(site.listen());

    VirtualDisplay display;
    const QString displayError = display.start();
    ASSERT_TRUE(displayError.isEmpty()) << displayError.toStdString();

    test::ProgramSandbox sandbox;
    const QString error = sandbox.create();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // A profile with a server, so the sequence ends in the tutorial rather than in the add-profile page;
    // the tutorial lies on the loopback site.
    ASSERT_TRUE(sandbox.writeProfileFile(QStringLiteral("zelvin_subscribe.json"), R"({"items":[
          {"groupid":"p1","type":"singbox","remark":"one","servers":[
            {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":1081}]}]})"));
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    ASSERT_TRUE(sandbox.writeProfileFile(QStringLiteral("remote_config.json"),
                                         "{\"latest_check\": \"" + now.toUtf8() + "\", \"tutorial\": \"" +
                                             site.baseUrl() + "/quickstart/\"}"));

    QProcess program;
    QProcessEnvironment environment = sandbox.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    const auto describe = [&] {
        output += program.readAll();
        return "program output:\n" + output.toStdString() + "\nlog:\n" + sandbox.log().toStdString() + "\n" +
               display.describe();
    };

    // A program the display turned away is started once more (seen under load on a busy machine, with
    // the display answering other clients before and after); what the display did is in the message.
    std::optional<QString> window;
    for (int start = 0; start < 2; ++start) {
        program.start(sandbox.exe(), {});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                window =
                    xdotool(display.name(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(program.processId())});
                return (window && !window->isEmpty()) || program.state() == QProcess::NotRunning;
            },
            60000));
        if (window && !window->isEmpty())
            break;
        output += program.readAll();
        if (!output.contains("could not connect to display"))
            break;
        std::cerr << "the display turned the program away; starting it once more:\n" << describe() << "\n";
        output.clear();
    }
    ASSERT_TRUE(window && !window->isEmpty()) << describe();
    const QString windowId = window->section(QLatin1Char('\n'), 0, 0);

    // Enter takes the agreement; on each later page the right arrow reaches the forward control and
    // Enter uses it. The keys go again until the tutorial has been asked for: a page that is still
    // coming up may miss them.
    const auto tutorialAsked = [&] {
        return std::any_of(fetched.begin(), fetched.end(),
                           [](const QByteArray& target) { return target.startsWith("/quickstart/"); });
    };
    for (int round = 0; round < 30 && !tutorialAsked() && program.state() == QProcess::Running; ++round) {
        xdotool(display.name(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowId,
                                 QStringLiteral("key"), QStringLiteral("Right"), QStringLiteral("Return")});
        test::waitUntil(tutorialAsked, 1500);
    }
    EXPECT_TRUE(tutorialAsked()) << describe();
    EXPECT_TRUE(sandbox.readProfileFile(QStringLiteral("zelvin_storage.json")).contains("\"true\""))
        << "the agreement is stored";
    EXPECT_FALSE(sandbox.log().contains(QStringLiteral("in-app view unavailable"))) << describe();

    // The page has come up in the engine; the program outlives it.
    EXPECT_FALSE(program.waitForFinished(3000)) << describe();
    ASSERT_EQ(program.state(), QProcess::Running) << describe();
    program.terminate();
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished(5000);
        FAIL() << "did not end on SIGTERM\n" << describe();
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << describe();
}
