// Commands to the core service: the exact request line and every failure text.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/vpn_service/http_request.h"
#include "core/vpn_service/process_list.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

// Sends three commands to a stub that records them, then compares the request lines byte for byte,
// since the service parses exactly this form.
TEST(HttpRequestTest, SendsTheCommandPathAndUserAgent)
{
    test::HttpStubServer server([](const test::StubRequest&) {
        test::StubResponse r;
        r.body = "{}";
        return r;
    });
    ASSERT_TRUE(server.listen());

    // Passing no query still leaves the question mark in the target, giving /stop? below.
    HttpResponseResult r =
        test::run(HttpRequest::request("stop", server.port(), std::nullopt, 1000ms, "s3cr3t"));
    EXPECT_FALSE(r.err.has_value());
    EXPECT_EQ(r.body.value_or(""), "{}");

    HttpRequest::Query reload;
    reload.append(std::pair<QString, QString>("timeout", "20"));
    test::run(HttpRequest::request("reload", server.port(), reload, 1000ms, "s3cr3t"));

    HttpRequest::Query odd;
    // Mixes characters that would break the query if sent raw with a non-ASCII letter. The second
    // pair holds punctuation that must pass through unescaped.
    odd.append(std::pair<QString, QString>("a", "x y/z&é"));
    odd.append(std::pair<QString, QString>("b", "(ok)!~*'"));
    test::run(HttpRequest::request("clashiApiConnections", server.port(), odd, 1000ms, "s3cr3t"));

    // Fatal, because the checks below index the recorded requests.
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/stop?");
    EXPECT_EQ(server.requests()[0].header("user-agent"), "vpn-service");
    EXPECT_EQ(server.requests()[0].header("host"), "127.0.0.1:" + QByteArray::number(server.port()));
    for (const test::StubRequest& req : server.requests())
        EXPECT_EQ(req.header("authorization"), "Bearer s3cr3t") << req.target.constData();
    // Each pair ends with an ampersand, including the last one.
    EXPECT_EQ(server.requests()[1].target, "/reload?timeout=20&");
    // The space becomes %20, the slash %2F and the ampersand %26, while é is escaped as its two
    // UTF-8 bytes, %C3%A9.
    EXPECT_EQ(server.requests()[2].target, "/clashiApiConnections?a=x%20y%2Fz%26%C3%A9&b=(ok)!~*'&");
}

// A failure must set the error and leave the body empty, so callers can tell success from failure
// by looking at either one.
TEST(HttpRequestTest, TurnsEveryFailureIntoItsText)
{
    using B = test::StubResponse::Behaviour;
    // The 503 row has a body to show that the status decides before the body is looked at. A
    // connection closed without an answer reports the same text as a timeout, and the bytes ff fe
    // can't occur in valid UTF-8.
    const struct {
        const char* name;
        int status;
        QByteArray body;
        B behaviour;
        QString expected;
    } cases[] = {
        {"other status", 503, "busy", B::normal, "http statusCode 503"},
        {"empty body", 200, "", B::normal, "stringData empty"},
        {"never answers", 200, "x", B::neverAnswer, "http timeout"},
        {"closes without a head", 200, "x", B::closeAtOnce, "http timeout"},
        {"malformed UTF-8", 200, "\xff\xfe{", B::normal, "http exception reload invalid UTF-8 in the body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures the row by reference, which works because the server lives no longer than this
        // pass of the loop.
        test::HttpStubServer server([&c](const test::StubRequest&) {
            test::StubResponse r;
            r.status = c.status;
            r.reason = "X";
            r.body = c.body;
            r.behaviour = c.behaviour;
            return r;
        });
        ASSERT_TRUE(server.listen());
        // The short limit of 400 ms keeps the row that never answers from slowing the test down.
        const HttpResponseResult r =
            test::run(HttpRequest::request("reload", server.port(), std::nullopt, 400ms, "s3cr3t"));
        // Fatal, since the next line dereferences the error.
        ASSERT_TRUE(r.err.has_value());
        EXPECT_EQ(r.err->err, c.expected);
        EXPECT_FALSE(r.body.has_value());
    }
}

TEST(HttpRequestTest, RefusedConnectionNamesTheCommand)
{
    // A port with no listener makes the connection fail at once, not by timeout, and the error
    // text must contain the command name.
    const quint16 port = test::freeLoopbackPort();
    const HttpResponseResult r =
        test::run(HttpRequest::request("stop", port, std::nullopt, 1000ms, "s3cr3t"));
    ASSERT_TRUE(r.err.has_value());
    EXPECT_EQ(r.err->err, "http exception stop Connection refused");
}

TEST(ProcessListTest, ListsRunningProcessesWithTheirExecutables)
{
    QProcess child;
    child.start(test::coreServiceStandInPath(), {"run2"});  // refuses its arguments, but only after a moment
    ASSERT_TRUE(child.waitForStarted());
    const QList<ProcessDetails> list = getWindowsProcesses();
    // Searching with just a process id works because ProcessDetails compares by id alone, as the
    // end of this test shows.
    const qsizetype self = list.indexOf(ProcessDetails{quint32(QCoreApplication::applicationPid())});
    ASSERT_GE(self, 0);
    EXPECT_EQ(list[self].exePath, QCoreApplication::applicationFilePath());
    EXPECT_EQ(list[self].name, "test_core_service");
    // The memory field isn't filled in on this platform and stays 0.
    EXPECT_EQ(list[self]._memory, 0);
    EXPECT_EQ(getWindowsProcessName(quint32(QCoreApplication::applicationPid())), "test_core_service");
    // Init has no readable executable for an ordinary user, or is ours when run as root.
    const QString init = getWindowsProcessName(1);
    EXPECT_TRUE(init == "<unknown>" || !init.isEmpty());
    child.waitForFinished();

    // The short list by executable names a running process of it, and only processes of it.
    QProcess sleeper;
    // Thirty seconds keeps the process alive through the checks below; it is killed as soon as
    // they are done.
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    // Canonical, because the executable of a running process is reported with symbolic links
    // resolved, and the path found by search may go through a link.
    const QString sleep =
        QFileInfo(QStandardPaths::findExecutable(QStringLiteral("sleep"))).canonicalFilePath();
    // Other sleep processes may be running on the machine, so the test looks for its own id and
    // doesn't compare the whole list.
    const QList<quint32> sleepers = processesRunning(sleep);
    EXPECT_TRUE(sleepers.contains(quint32(sleeper.processId()))) << sleep.toStdString();
    for (const quint32 pid : sleepers)
        EXPECT_EQ(processExePath(pid), sleep) << pid;
    EXPECT_FALSE(processesRunning(sleep + "-not-there").contains(quint32(sleeper.processId())));
    EXPECT_EQ(processOwner(quint32(sleeper.processId())), qint64(::geteuid()));
    sleeper.kill();
    // Waits for the killed child so that it is reaped before the QProcess object is destroyed.
    sleeper.waitForFinished();

    EXPECT_EQ((ProcessDetails{7, "a"}), (ProcessDetails{7, "b"}));
    // Ordered by id and not by name: 3 comes before 7 although z comes after a.
    EXPECT_LT((ProcessDetails{3, "z"}), (ProcessDetails{7, "a"}));
}

}  // namespace
