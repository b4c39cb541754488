// The WebDAV client against a real WebDAV server on 127.0.0.1: the folder, a file's round trip, and
// what each kind of failure says.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "online/webdav_utils.h"
#include "support/core_service_launcher.h"
#include "support/http_stub_server.h"
#include "support/small_volume.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/webdav_server.h"

namespace {

// Each test has its own temporary profile directory and its own server, so whatever one test
// leaves in the server's folder is not seen by the next.
class WebdavClientTest : public test::TempProfileDir {
protected:
    // Skipping here keeps the test body from running, but TearDown still runs, so stop() is also
    // called on a server that did not start.
    void SetUp() override
    {
        TempProfileDir::SetUp();
        if (!server.start())
            GTEST_SKIP() << server.whyNot().toStdString();
    }
    void TearDown() override
    {
        server.stop();
        TempProfileDir::TearDown();
    }

    // Two blanks are put before the account name, so each connection made here also exercises the
    // trimming that the first test checks. The 0 stands where the proxy test passes its proxy's
    // port.
    ReturnResult<WebdavConnection> connect(const QString& url,
                                           const QString& password = test::WebdavServer::kPassword)
    {
        return test::run(
            WebdavUtils::connect(0, url, QStringLiteral("  ") + test::WebdavServer::kUser, password));
    }
    // EXPECT is used because ASSERT cannot return from a function that has a result. After a
    // failure the test goes on with an empty connection, so the first message printed is the one
    // to read.
    WebdavConnection connected()
    {
        auto result = connect(server.url());
        EXPECT_FALSE(result.error) << result.error->message.toStdString();
        return result.data.value_or(WebdavConnection{});
    }
    // The file is flushed and closed when f goes out of scope, so an upload of the returned path
    // reads the whole content.
    QString local(const QString& name, const QByteArray& content) const
    {
        const QString path = file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    test::WebdavServer server;
};

TEST_F(WebdavClientTest, ConnectMakesTheFolderAndEitherFormOfTheAddressFindsIt)
{
    // Without this check a folder already there would let the test pass even if connect() made
    // nothing.
    ASSERT_FALSE(QDir(server.root() + QStringLiteral("/zelvin")).exists());
    const WebdavConnection first = connected();
    EXPECT_TRUE(QDir(server.root() + QStringLiteral("/zelvin")).exists());
    // The connection keeps the address as given, without the folder. remoteUrl() puts the folder
    // and the file name after it.
    EXPECT_EQ(first.server.toString(), server.url());
    EXPECT_EQ(first.user, test::WebdavServer::kUser) << "the blanks around the account are dropped";

    // With a trailing slash the same folder, found without making it again.
    const auto again = connect(QStringLiteral(" ") + server.url() + QStringLiteral("/ "));
    ASSERT_FALSE(again.error) << again.error->message.toStdString();
    // Blanks and the trailing slash are gone from the stored address, so remoteUrl() below yields
    // one slash before the folder, not two.
    EXPECT_EQ(again.data->server.toString(), server.url());
    EXPECT_EQ(WebdavUtils::remoteUrl(*again.data, QStringLiteral("a.zip")).toString(),
              server.url() + QStringLiteral("/zelvin/a.zip"));
}

TEST_F(WebdavClientTest, AFileGoesUpIsListedComesBackWholeAndIsDeleted)
{
    const WebdavConnection client = connected();
    // A name that is no plain path segment: blanks, a hash, a question mark, letters beyond ASCII.
    const QString name = QStringLiteral("Zelvin 1.0 #2?ü.backup.zip");
    // The numbers run 0, 7919, 5831, 3743 and so on. As 10007 is prime, none comes twice within
    // 10007 steps, so a lost or swapped block shows in the comparison. The whole is roughly 78,000
    // bytes.
    QByteArray content;
    for (int i = 0; i < 20000; ++i)
        content += QByteArray::number(i * 7919 % 10007);
    // A false result means success: upload, download and remove give back an error only when there
    // is one.
    ASSERT_FALSE(test::run(WebdavUtils::upload(client, local(QStringLiteral("up.zip"), content), name)));
    ASSERT_FALSE(
        test::run(WebdavUtils::upload(client, local(QStringLiteral("b.zip"), "b"), QStringLiteral("b.zip"))));
    // Made directly on the server's disk, so that the listing has a sub-folder to leave out.
    QDir(server.root()).mkpath(QStringLiteral("zelvin/a folder"));

    const auto listed = test::run(WebdavUtils::list(client));
    ASSERT_FALSE(listed.error) << listed.error->message.toStdString();
    QStringList names = *listed.data;
    // The order of a server's listing is not promised, so both lists are sorted the same way
    // before they are compared.
    names.sort();
    QStringList expected{QStringLiteral("b.zip"), name};
    expected.sort();
    EXPECT_EQ(names, expected) << "files only, the folder and sub-folders left out";
    // Left unescaped in a URL, the question mark would start the query and the hash the fragment,
    // and the file would be stored under a shortened name.
    EXPECT_EQ(QDir(server.root() + QStringLiteral("/zelvin")).entryList(QDir::Files).size(), 2)
        << "the name stays one file in the folder";

    const QString back = file(QStringLiteral("back.zip"));
    ASSERT_FALSE(test::run(WebdavUtils::download(client, back, name)));
    QFile got(back);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), content);

    ASSERT_FALSE(test::run(WebdavUtils::remove(client, name)));
    const auto after = test::run(WebdavUtils::list(client));
    ASSERT_FALSE(after.error);
    // The other file is still there, so the removal took the named one alone.
    EXPECT_EQ(*after.data, QStringList{QStringLiteral("b.zip")});

    // A file that is not there: the server's answer, and nothing written locally.
    const auto missing = test::run(WebdavUtils::download(client, file(QStringLiteral("none.zip")), name));
    ASSERT_TRUE(missing);
    // The operation, the status and its reason, in one line: never the server's error page.
    EXPECT_EQ(missing->message, QStringLiteral("download: Not Found (status 404)"));
    // Neither the final name nor the partial one may remain, or a failed download could later pass
    // for a real file.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("none.zip"))));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("none.zip.part"))));
    // This time the local file is the one missing, and the error still begins with the operation's
    // name.
    const auto gone = test::run(WebdavUtils::upload(client, file(QStringLiteral("no-such.zip")), name));
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->message.startsWith(QStringLiteral("upload: ")));
}

TEST_F(WebdavClientTest, RefusalsCarryTheMarkerAndUnreachableServersDoNot)
{
    const auto refused = connect(server.url(), QStringLiteral("wrong"));
    ASSERT_TRUE(refused.error);
    // The marker stands at the very front, before the operation, and the reason is followed by the
    // status.
    EXPECT_EQ(refused.error->message,
              QStringLiteral("!continue:createDirectory: Authentication failed: Unauthorized (status 401)"));
    EXPECT_FALSE(QDir(server.root() + QStringLiteral("/zelvin")).exists());

    const quint16 closed = test::freeLoopbackPort();
    const auto unreachable = connect(QStringLiteral("http://127.0.0.1:%1/dav").arg(closed));
    ASSERT_TRUE(unreachable.error);
    // Matching from the first character also proves that the marker is absent.
    EXPECT_TRUE(unreachable.error->message.startsWith(QStringLiteral("createDirectory: ")))
        << unreachable.error->message.toStdString();

    // Through the connected core, a server that refuses comes back as the proxy's own answer: said as
    // a server out of reach, with the proxy's words after it.
    for (const int status : {502, 504}) {
        // The stub answers each request with the status under test, so the closed port behind it
        // is not contacted.
        test::HttpStubServer proxy([status](const test::StubRequest&) {
            test::StubResponse response;
            response.status = status;
            response.reason = status == 502 ? "Bad Gateway" : "Gateway Timeout";
            return response;
        });
        ASSERT_TRUE(proxy.listen());
        const auto viaProxy = test::run(
            WebdavUtils::connect(proxy.port(), QStringLiteral("http://127.0.0.1:%1/dav").arg(closed),
                                 test::WebdavServer::kUser, test::WebdavServer::kPassword));
        ASSERT_TRUE(viaProxy.error) << status;
        EXPECT_EQ(viaProxy.error->message,
                  QStringLiteral("!continue:createDirectory: The server could not be reached: %1 (status %2)")
                      .arg(QString::fromLatin1(status == 502 ? "Bad Gateway" : "Gateway Timeout"))
                      .arg(status));
    }
}

TEST_F(WebdavClientTest, AServerThatStopsAnsweringIsGivenUp)
{
    // The connection is made before the limit is shortened and the server frozen, so that only the
    // listing can run into the timeout.
    const WebdavConnection client = connected();
    // Given in milliseconds: 500 becomes the "0.5 seconds" of the message.
    WebdavUtils::setInactivityTimeoutForTest(500);
    server.freeze();
    const auto listed = test::run(WebdavUtils::list(client));
    // Thawed before the assertions, because a failing ASSERT leaves the test at once and TearDown
    // would then have to stop a frozen server.
    server.thaw();
    ASSERT_TRUE(listed.error);
    EXPECT_EQ(listed.error->message, QStringLiteral("list: no answer for 0.5 seconds"));
    WebdavUtils::resetForTest();
}

TEST_F(WebdavClientTest, AFullServerSaysSoAndKeepsWhatItHad)
{
    const WebdavConnection client = connected();
    ASSERT_FALSE(test::run(
        WebdavUtils::upload(client, local(QStringLiteral("old.zip"), "old"), QStringLiteral("old.zip"))));
    const QString folder = server.root() + QStringLiteral("/zelvin");
    // Mounting over the folder hides what it holds, so the old file is set aside first and copied
    // onto the volume afterwards.
    QFile::copy(folder + QStringLiteral("/old.zip"), file(QStringLiteral("kept")));
    QFile::remove(folder + QStringLiteral("/old.zip"));
    // The volume has 64 KiB and the upload below 512 KiB, eight times as much, so it cannot fit.
    test::SmallVolume volume(folder, 64 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << "no right to mount a small volume here";
    // The mounted volume's own root now stands in the folder's place, so the server needs its
    // write access given anew.
    test::WebdavServer::letServerWrite(folder);
    ASSERT_TRUE(QFile::copy(file(QStringLiteral("kept")), folder + QStringLiteral("/old.zip")));
    QFile::setPermissions(folder + QStringLiteral("/old.zip"),
                          QFileDevice::ReadOwner | QFileDevice::ReadOther);

    const auto full = test::run(WebdavUtils::upload(
        client, local(QStringLiteral("big.zip"), QByteArray(512 * 1024, 'x')), QStringLiteral("big.zip")));
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->message.startsWith(QStringLiteral("upload: "))) << full->message.toStdString();
    // 507 is WebDAV's status for insufficient storage.
    EXPECT_TRUE(full->message.contains(QStringLiteral("507"))) << full->message.toStdString();
    const auto listed = test::run(WebdavUtils::list(client));
    ASSERT_FALSE(listed.error);
    EXPECT_TRUE(listed.data->contains(QStringLiteral("old.zip")));
}

TEST(WebdavListingTest, NamesAreFilesOnlyAndBrokenAnswersAreRefused)
{
    // Five entries: the folder itself, a file with a full URL and an escaped blank, a folder known
    // only by its content type, a sub-folder, and a file with no properties at all, which still
    // counts as a file.
    const QByteArray listing = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:">
  <D:response><D:href>/dav/zelvin/</D:href>
    <D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>
  <D:response><D:href>http://h/dav/zelvin/b%20c.zip</D:href>
    <D:propstat><D:prop><D:resourcetype/><D:getcontenttype>application/zip</D:getcontenttype></D:prop></D:propstat></D:response>
  <D:response><D:href>/dav/zelvin/old-style/</D:href>
    <D:propstat><D:prop><D:getcontenttype>httpd/unix-directory</D:getcontenttype></D:prop></D:propstat></D:response>
  <D:response><D:href>/dav/zelvin/sub/</D:href>
    <D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>
  <D:response><D:href>/dav/zelvin/a.zip</D:href><D:propstat><D:prop/></D:propstat></D:response>
</D:multistatus>)";
    // The names come back decoded and in the order of the document: "b%20c.zip" becomes "b c.zip"
    // and stays ahead of "a.zip".
    EXPECT_EQ(WebdavUtils::parseListing(listing),
              (QStringList{QStringLiteral("b c.zip"), QStringLiteral("a.zip")}));

    // The half listing still holds at least one whole entry before the cut, yet it must be refused
    // rather than returned as a shorter list. The last case has the right element names but lacks
    // the DAV: namespace.
    const struct {
        const char* name;
        QByteArray xml;
    } broken[] = {
        {"not XML", "not xml at all"},
        {"cut short", listing.left(listing.size() / 2)},
        {"another document", R"(<html><body>login</body></html>)"},
        {"the element without its namespace",
         R"(<multistatus><response><href>/x</href></response></multistatus>)"},
    };
    for (const auto& c : broken) {
        QString error;
        EXPECT_FALSE(WebdavUtils::parseListing(c.xml, &error)) << c.name;
        EXPECT_TRUE(error.startsWith(QStringLiteral("unreadable answer: "))) << c.name;
    }
}

}  // namespace
