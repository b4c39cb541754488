/*
 * Runs the Zashboard file server on a real loopback port and talks to it over plain sockets. The
 * fixture resets the shared settings and controller state, moves the program folder into a
 * temporary one, picks a port and fills the dashboard folder, with one more file beside it.
 * Starting the server is left to the tests, so they can take the port first or add files. They
 * check what is served, what is refused and which address start() returns.
 */
#include "core/zashboard.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/controller/clash_api.h"
#include "foundation/path_utils.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

struct RawReply {
    // Stays 0 when no connection was made or the head of the reply never ended, which is how a
    // test sees that nobody listens.
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// Written by hand so that the request target reaches the server exactly as typed: a client library
// would resolve "..", which is the very thing under test.
RawReply rawRequest(int port, const QByteArray& method, const QByteArray& target)
{
    RawReply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(3000))
        return reply;
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray data;
    // -1 means "not known yet" for both: the place of the blank line after the headers, and the
    // announced size of the body.
    qsizetype headEnd = -1;
    qsizetype length = -1;
    // The reply may arrive in pieces, so each poll appends what is there and tests again. The
    // headers are parsed once, on the poll where the blank line first turns up.
    test::waitUntil([&] {
        data += socket.readAll();
        if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray& line : data.left(headEnd).split('\n')) {
                // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() takes
                // off. Header names are compared in lower case, while the values keep their case.
                const QByteArray l = line.trimmed();
                if (l.toLower().startsWith("content-length:"))
                    length = l.mid(15).trimmed().toLongLong();
                if (l.toLower().startsWith("content-type:"))
                    reply.contentType = l.mid(13).trimmed();
            }
        }
        // The 4 is the length of the blank line: with headEnd at 100 and a length of 10, the reply
        // is complete at 114 bytes. Without a length the wait ends with the head, and the body is
        // whatever has arrived by then.
        return headEnd >= 0 && (length < 0 || data.size() - headEnd - 4 >= length);
    });
    if (headEnd < 0)
        return reply;
    // "HTTP/1.1 404 Not Found" splits at its spaces, so the status is part 1.
    const QList<QByteArray> statusLine = data.left(data.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2)
        reply.status = statusLine[1].toInt();
    // mid() with -1 takes everything to the end.
    reply.body = data.mid(headEnd + 4, length < 0 ? -1 : length);
    return reply;
}

class DashboardServer : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        ClashApi::resetForTest();
        PathUtils::setExeDirForTest(path() + QStringLiteral("/exe"));
        port_ = test::freeLoopbackPort();
        ASSERT_NE(port_, 0);
        SettingManager::getConfig().html_board_port = port_;
        put(QStringLiteral("index.html"), "<html>board</html>");
        put(QStringLiteral("assets/app.js"), "console.log(1)");
        put(QStringLiteral("assets/notes.zzunknown"), "plain");
        // Beside the dashboard folder, not in it.
        putOutside(QStringLiteral("secret.txt"), "do not serve");
    }
    void TearDown() override
    {
        // Stopped before the settings are reset and the base fixture is torn down. This also runs
        // after a test that has stopped the server itself, so stop() must bear a second call.
        Zashboard::stop();
        ClashApi::resetForTest();
        SettingManager::resetForTest();
        TempProfileDir::TearDown();
    }

    void put(const QString& relative, const QByteArray& content)
    {
        write(QDir(Zashboard::rootDir()).filePath(relative), content);
    }
    void putOutside(const QString& relative, const QByteArray& content)
    {
        // The parent of the dashboard folder, one ".." away from what is served.
        write(QDir(QFileInfo(Zashboard::rootDir()).absolutePath()).filePath(relative), content);
    }
    static void write(const QString& p, const QByteArray& content)
    {
        // mkpath() creates the missing parents and also succeeds when the folder is already there.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(p).absolutePath()));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    int port_ = 0;
};

TEST_F(DashboardServer, ServesFilesBelowItsFolderWithTheirType)
{
    const ReturnResult<QString> started = Zashboard::start();
    ASSERT_FALSE(started.error) << started.error->message.toStdString();

    struct Case {
        const char* target;
        // nullptr where only the charset suffix is compared and not the type before it.
        const char* contentType;
        const char* body;
    };
    // "/" stands for index.html, and a query is not part of the file name. An unknown suffix is
    // served as plain text. "./" and "%2E", an encoded dot, are resolved, so both rows reach
    // app.js.
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", "<html>board</html>"},
        {"/index.html?hostname=127.0.0.1&port=3057", "text/html; charset=utf-8", "<html>board</html>"},
        {"/assets/notes.zzunknown", "text/plain; charset=utf-8", "plain"},
        {"/assets/./app.js", nullptr, "console.log(1)"},
        {"/assets/app%2Ejs", nullptr, "console.log(1)"},
    };
    for (const Case& c : cases) {
        const RawReply r = rawRequest(port_, "GET", c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.body, QByteArray(c.body)) << c.target;
        if (c.contentType)
            EXPECT_EQ(r.contentType, QByteArray(c.contentType)) << c.target;
        else
            EXPECT_TRUE(r.contentType.endsWith("; charset=utf-8")) << c.target;
    }
}

TEST_F(DashboardServer, MissingFilesOtherMethodsAndPathsOutsideTheFolderAreRefused)
{
    ASSERT_FALSE(Zashboard::start().error);
    // The link lies inside the folder and leads out of it, so its own path looks allowed; only the
    // resolved target tells that it has to be refused.
    ASSERT_TRUE(QFile::link(QFileInfo(Zashboard::rootDir()).absolutePath() + QStringLiteral("/secret.txt"),
                            Zashboard::rootDir() + QStringLiteral("/link.txt")));

    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // "%2e" is a dot, "%2f" a slash and "%5c" a backslash, so "/..%2fsecret.txt" decodes to
    // "/../secret.txt". A folder such as "/assets" is no file and gets 404 too. The 405 rows name
    // targets that GET would serve, so the method alone is the reason.
    const Case cases[] = {
        {"GET", "/missing.html", 404},
        {"GET", "/assets", 404},
        {"GET", "/../secret.txt", 404},
        {"GET", "/assets/../../secret.txt", 404},
        {"GET", "/%2e%2e/secret.txt", 404},
        {"GET", "/..%2fsecret.txt", 404},
        {"GET", "/..%5csecret.txt", 404},
        {"GET", "//etc/passwd", 404},
        {"GET", "/%2fetc%2fpasswd", 404},
        {"GET", "/link.txt", 404},
        {"POST", "/", 405},
        {"PUT", "/index.html", 405},
    };
    for (const Case& c : cases) {
        const RawReply r = rawRequest(port_, c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_FALSE(r.body.contains("do not serve")) << c.target;
        EXPECT_TRUE(r.body.isEmpty()) << c.target;
    }
}

TEST_F(DashboardServer, AddressCarriesTheControllerAndASecondStartBindsNothingNew)
{
    const int control = test::freeLoopbackPort();
    SettingManager::getConfig().proxy.control_port = control;
    const ReturnResult<QString> first = Zashboard::start();
    ASSERT_TRUE(first.data);
    EXPECT_EQ(*first.data, QStringLiteral("http://127.0.0.1:") + QString::number(port_) +
                               QStringLiteral("?hostname=127.0.0.1&port=%1&secret=").arg(control) +
                               ClashApi::getSecret());
    const ReturnResult<QString> second = Zashboard::start();
    EXPECT_FALSE(second.error);
    // The same address without an error shows that the running server was kept; binding the port
    // again would fail, as in the test of a taken port.
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(rawRequest(port_, "GET", "/").status, 200);

    Zashboard::stop();
    EXPECT_FALSE(Zashboard::running());
    // With no listener the connection fails and the status keeps its 0.
    EXPECT_EQ(rawRequest(port_, "GET", "/").status, 0);
}

TEST_F(DashboardServer, ATakenPortIsReportedAndNoServerKept)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, static_cast<quint16>(port_)));
    const ReturnResult<QString> r = Zashboard::start();
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.error->message.isEmpty());
    EXPECT_FALSE(Zashboard::running());

    other.close();
    // The failed start left nothing behind that blocks the next one: once the port is free, the
    // same call succeeds.
    EXPECT_FALSE(Zashboard::start().error);
    EXPECT_TRUE(Zashboard::running());
}

}  // namespace
