// The stand-in core service itself: what it accepts, refuses and answers.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <nlohmann/json.hpp>

#include "support/core_service_launcher.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// What a call got back; the status stays 0 when there was no HTTP answer.
struct Reply {
    int status = 0;
    QByteArray body;
};

// Makes one blocking request by running the event loop until the reply has finished. The target is
// taken as already encoded, so %20 in a proxy name reaches the service unchanged.
Reply httpCall(quint16 port, const QByteArray& target, const QByteArray& bearer = {},
               const QByteArray& method = "GET", const QByteArray& body = {})
{
    QNetworkAccessManager nam;
    // Keeps loopback requests direct even if the environment has a proxy configured.
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + target));
    // An empty secret leaves the header out altogether, which is how the tests send a request
    // without credentials.
    if (!bearer.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + bearer);
    QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
    test::waitUntil([reply] { return reply->isFinished(); });
    Reply r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    // The manager is the reply's parent, so the reply is deleted here, after its status and body
    // were copied and before the manager goes away.
    delete reply;
    return r;
}

// Installs a copy of the service executable in the temporary profile of each test, next to the
// files it will read.
class StandInTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        exe = test::installCoreServiceStandIn(path());
        ASSERT_FALSE(exe.isEmpty());
    }
    QString exe;
};

TEST_F(StandInTest, RefusesConfigurationsThatAreNotACoreDocument)
{
    // Each row breaks a different rule: the top level type, the syntax, the known section names,
    // the type of outbounds and its presence. The expected text is a fragment, so the full message
    // may say more.
    const struct {
        const char* name;
        QByteArray core;
        const char* stderrPart;
    } cases[] = {
        {"array", "[]", "not a JSON object"},
        {"broken", "{\"outbounds\": [", "decode"},
        {"unknown section", R"({"outbounds": [], "proxies": []})", "unknown field \"proxies\""},
        {"outbounds not a list", R"({"outbounds": {}})", "wrong type"},
        {"no outbounds", R"({"log": {}})", "missing field \"outbounds\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::StandInFiles files = test::writeStandInFiles(path(), 0, "s", c.core);
        test::CoreServiceLauncher launcher;
        EXPECT_FALSE(launcher.start(exe, files, 5000));
        // The launcher can report failure before the process has ended, and the exit code means
        // something only after that.
        ASSERT_TRUE(test::waitUntil([&] { return launcher.process().state() == QProcess::NotRunning; }));
        EXPECT_EQ(launcher.process().exitCode(), 1);
        EXPECT_TRUE(launcher.standardError().contains(c.stderrPart)) << launcher.standardError().constData();
    }
}

TEST_F(StandInTest, RefusesACommandLineWithoutItsArguments)
{
    QProcess p;
    // Both the command word and the argument list are wrong here. Exit code 2 marks bad usage, as
    // opposed to 1 for a refused configuration.
    p.start(exe, {QStringLiteral("run"), QStringLiteral("--service-config=x")});
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("usage: zelvinService run2"));
}

TEST_F(StandInTest, AnswersCommandsAndStops)
{
    const test::StandInFiles files = test::writeStandInFiles(path());
    test::CoreServiceLauncher launcher;
    ASSERT_TRUE(launcher.start(exe, files));

    const QByteArray secret = files.secret.toUtf8();
    // The service announces that it is ready by printing its secret and a newline on a line of its
    // own.
    EXPECT_EQ(launcher.readinessLine(), secret + "\n");
    Reply r = httpCall(launcher.commandPort(), "/reload?timeout=20&", secret);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");

    // Without the connection list the snapshot must still contain the totals.
    r = httpCall(launcher.commandPort(), "/clashiApiConnections?includeConnections=false&", secret);
    EXPECT_EQ(r.status, 200);
    const auto snapshot = nlohmann::json::parse(r.body.toStdString());
    EXPECT_TRUE(snapshot.contains("downloadTotal"));
    EXPECT_FALSE(snapshot.contains("connections"));

    // A configuration broken after the start makes the reload answer an error, and the core keeps running.
    QFile core(files.corePath);
    ASSERT_TRUE(core.open(QIODevice::WriteOnly | QIODevice::Truncate));
    core.write("[1]");
    core.close();
    r = httpCall(launcher.commandPort(), "/reload?timeout=5&", secret);
    // The failure is reported inside the body: the HTTP status stays 200, so callers have to look
    // at err to notice it.
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(nlohmann::json::parse(r.body.toStdString()).value("err", ""), "");

    r = httpCall(launcher.commandPort(), "/stop?", secret);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.body.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return launcher.process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(launcher.process().exitCode(), 0);

    // Read after the process has exited, so the final stopped entry is already in the file.
    QFile log(files.logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("reload timeout=20"));
    EXPECT_TRUE(text.contains("stopped"));
}

// Sends three commands with three bad credentials, nine requests in all, and then checks that none
// of them had an effect.
TEST_F(StandInTest, CommandPortRefusesRequestsWithoutTheSecret)
{
    const test::StandInFiles files = test::writeStandInFiles(path(), 0, "0123456789abcdef");
    test::CoreServiceLauncher launcher;
    ASSERT_TRUE(launcher.start(exe, files));

    for (const char* target :
         {"/stop?", "/reload?timeout=20&", "/clashiApiConnections?includeConnections=false&"})
        for (const QByteArray& bearer :
             {QByteArray(), QByteArray("0123456789abcdeX"), QByteArray("0123456789abcde")}) {
            SCOPED_TRACE(target);
            SCOPED_TRACE(bearer.constData());
            const Reply r = httpCall(launcher.commandPort(), target, bearer);
            EXPECT_EQ(r.status, 401);
            EXPECT_TRUE(r.body.isEmpty());
        }
    // Gives a wrongly accepted stop time to take effect before the state is checked.
    test::spin(100);
    EXPECT_EQ(launcher.process().state(), QProcess::Running) << "a refused stop does nothing";
    QFile log(files.logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_FALSE(text.contains("reload")) << "a refused reload does nothing";
    EXPECT_FALSE(text.contains("stop requested"));
}

TEST_F(StandInTest, ControllerChecksTheBearerSecret)
{
    // The controller listens on a port of its own, separate from the command port, and gets the
    // same secret.
    const quint16 control = test::freeLoopbackPort();
    const test::StandInFiles files = test::writeStandInFiles(path(), control, "0123456789abcdef");
    test::CoreServiceLauncher launcher;
    ASSERT_TRUE(launcher.start(exe, files));

    EXPECT_EQ(httpCall(control, "/zelvin/mainStack").status, 401);
    EXPECT_EQ(httpCall(control, "/zelvin/mainStack", "0123456789abcdeX").status, 401);

    Reply r = httpCall(control, "/zelvin/mainStack", "0123456789abcdef");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(nlohmann::json::parse(r.body.toStdString())["result"].is_string());

    // The name is escaped in the path, so HK%2001 must be decoded to HK 01 before it is looked up
    // among the outbounds.
    r = httpCall(control, "/proxies/HK%2001/delay?timeout=5&url=http%3A%2F%2Fx", "0123456789abcdef");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(nlohmann::json::parse(r.body.toStdString())["delay"], 50);
    // An authorised request for an unknown name gives 404, which separates it from the 401 of a
    // missing secret.
    EXPECT_EQ(httpCall(control, "/proxies/nope/delay?timeout=5", "0123456789abcdef").status, 404);

    r = httpCall(control, "/group/urltest_out", "0123456789abcdef");
    EXPECT_EQ(nlohmann::json::parse(r.body.toStdString())["now"], "HK 01");

    r = httpCall(
        control, "/zelvin/dnsQuery", "0123456789abcdef", "POST",
        R"({"servers":[{"tag":"dns_direct_out","type":"udp"}],"tag":"dns_direct_out","domain":"a.b"})");
    EXPECT_EQ(nlohmann::json::parse(r.body.toStdString())["latency"], 1);
    // A successful delete answers 204, meaning there is no content.
    EXPECT_EQ(httpCall(control, "/connections", "0123456789abcdef", "DELETE").status, 204);
}

// The delay calls name outbounds of the configuration read last, and a slow core's answers are never
// early.
TEST_F(StandInTest, DelayCallsFollowTheReloadedOutbounds)
{
    // Set before the launch, because a child process receives its environment when it starts.
    test::ScopedEnv late("ZELVIN_STANDIN_CALL_DELAY_MS", "150");
    const quint16 control = test::freeLoopbackPort();
    const test::StandInFiles files = test::writeStandInFiles(path(), control);
    const QByteArray secret = files.secret.toUtf8();
    test::CoreServiceLauncher launcher;
    ASSERT_TRUE(launcher.start(exe, files));
    // Returns the status and, for a successful call, also checks that the answer took at least the
    // configured 150 ms. A 404 isn't timed.
    const auto delayStatus = [&](const QByteArray& tag) {
        QElapsedTimer clock;
        clock.start();
        const int status = httpCall(control, "/proxies/" + tag + "/delay?timeout=5", secret).status;
        if (status == 200) {
            EXPECT_GE(clock.elapsed(), 150) << tag.toStdString();
        }
        return status;
    };
    EXPECT_EQ(delayStatus("HK%2001"), 200);
    // JP 02 isn't in the first configuration; this is the baseline for the reversed result after
    // the reload.
    EXPECT_EQ(delayStatus("JP%2002"), 404);

    QFile core(files.corePath);
    ASSERT_TRUE(core.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Drops HK 01 and names JP 02 twice, so the reload also has to accept a repeated tag.
    core.write(R"({"outbounds":[{"type":"vless","tag":"JP 02"},{"type":"vless","tag":"JP 02"}]})");
    core.close();
    // Rewriting the file isn't enough; the service reads it again on this command. The check is
    // fatal because the statuses below depend on the reload having worked.
    ASSERT_EQ(httpCall(launcher.commandPort(), "/reload?timeout=5&", secret).body, "{}");
    EXPECT_EQ(delayStatus("HK%2001"), 404);
    EXPECT_EQ(delayStatus("JP%2002"), 200);
}

// Each block sets its variables before the launcher is created, so the launcher is destroyed first
// and the variables don't leak into the next block.
TEST_F(StandInTest, MisbehavesWhenToldByItsEnvironment)
{
    const test::StandInFiles files = test::writeStandInFiles(path());
    const QByteArray secret = files.secret.toUtf8();
    {
        test::ScopedEnv code("ZELVIN_STANDIN_EXIT_CODE", "1");
        test::ScopedEnv text("ZELVIN_STANDIN_STDERR", "boom");
        test::CoreServiceLauncher launcher;
        EXPECT_FALSE(launcher.start(exe, files));
        ASSERT_TRUE(test::waitUntil([&] { return launcher.process().state() == QProcess::NotRunning; }));
        EXPECT_EQ(launcher.process().exitCode(), 1);
        // Compared in full, so nothing but the requested text may appear on standard error.
        EXPECT_EQ(launcher.standardError(), "boom");
    }
    {
        test::ScopedEnv close("ZELVIN_STANDIN_RELOAD_CLOSE", "1");
        test::ScopedEnv ignore("ZELVIN_STANDIN_IGNORE_STOP", "1");
        test::CoreServiceLauncher launcher;
        ASSERT_TRUE(launcher.start(exe, files));
        const auto reply = nlohmann::json::parse(
            httpCall(launcher.commandPort(), "/reload?timeout=3&", secret).body.toStdString());
        // The flag is the string true and not a JSON boolean, so readers have to compare text.
        EXPECT_EQ(reply["extra"]["is_close_error"], "true");
        // The reply is left unchecked; what matters is that the next request is still answered.
        httpCall(launcher.commandPort(), "/stop?", secret);
        // Still answering after the ignored stop.
        EXPECT_EQ(httpCall(launcher.commandPort(), "/clashiApiConnections?", secret).status, 200);
    }
}

}  // namespace
