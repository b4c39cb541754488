// The local-network sync between two of the program's sync screens on loopback, with the test as the
// peer that reads each QR link: a backup sent by one is restored by the other, and requests without
// the link's token, of the wrong kind or too large are refused.
#include <gtest/gtest.h>
#include <quazip/quazip.h>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "backup_screen_support.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "foundation/path_utils.h"
#include "online/lan_sync_server.h"
#include "platform/vpn_service_platform_native.h"
#include "screens/online/backup_and_sync_lan_sync_screen.h"
#include "screens/online/online_routes.h"
#include "stores/server_manager.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/navigator.h"
#include "ui/ui_routes.h"

namespace {

using backup_test::addProfile;
using backup_test::groupIds;

// The status stays 0 when no HTTP answer arrived, because the reply then has no status attribute
// and toInt() turns that into 0. The first test relies on it to tell a stopped server from one
// that refuses.
struct PeerAnswer {
    int status = 0;
    QByteArray body;
};

// The fixture holds both ends of the sync: the screens run in the harness window with their own
// server, and `peer` plays the other device. `native` stays at hand so that a test can read which
// firewall rules the screens have open.
class LanSyncScreenTest : public backup_test::BackupScreenTest {
protected:
    void SetUp() override
    {
        BackupScreenTest::SetUp();
        native = std::make_shared<VpnServiceNativeLinux>(file(QStringLiteral("autostart")));
        VpnServiceNativeCalls::setNativeChannel(native);
        // The requests go to loopback and have to reach the screen's server directly, whatever
        // proxy the machine or the application has set.
        peer.setProxy(QNetworkProxy::NoProxy);
    }

    // The link is filled in some time after the page is pushed, hence the wait. EXPECT_TRUE does
    // not stop the test, and the result is null when another page is on top, so the callers assert
    // on the pointer before they use it.
    BackupAndSyncLanSyncScreen* open(const QString& title, bool receive)
    {
        navigator->push(OnlineRoutes::backupAndSyncLanSyncScreen, LanSyncScreenArgs{title, receive});
        test::drainPostedEvents();
        auto* screen = qobject_cast<BackupAndSyncLanSyncScreen*>(navigator->currentPage());
        EXPECT_TRUE(screen && test::waitUntil([&] { return !screen->link().isEmpty(); }));
        return screen;
    }
    // Where the link tells the peer to go, on loopback, with the link's own query keys.
    static QUrl address(const QString& link, const QString& path, bool withToken = true)
    {
        const QUrlQuery query(QUrl(link).query());
        QUrl url(
            QStringLiteral("http://127.0.0.1:%1%2").arg(query.queryItemValue(QStringLiteral("port")), path));
        if (withToken)
            url.setQuery(QStringLiteral("token=") + query.queryItemValue(QStringLiteral("token")));
        return url;
    }
    // The verb is passed as bytes so that one helper covers GET, POST and PUT. The reply completes
    // through this thread's event loop, so the body is read only after the wait, and the reply is
    // released with deleteLater().
    PeerAnswer send(const QByteArray& verb, const QUrl& url, const QByteArray& contentType = {},
                    const QByteArray& body = {})
    {
        QNetworkRequest request(url);
        if (!contentType.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        QNetworkReply* reply = peer.sendCustomRequest(request, verb, body);
        EXPECT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
        PeerAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                          reply->readAll()};
        reply->deleteLater();
        return answer;
    }
    // The boundary is fixed to XyZ, so the content type sent along has to name the same one. An
    // empty list would leave only the closing "--XyZ--", which is the body the "no file" case
    // writes out by hand.
    static QByteArray multipart(const QList<std::pair<QByteArray, QByteArray>>& parts)
    {
        QByteArray body;
        for (const auto& [disposition, content] : parts)
            body += "--XyZ\r\nContent-Disposition: " + disposition +
                    "\r\nContent-Type: application/zip\r\n\r\n" + content + "\r\n";
        return body + "--XyZ--\r\n";
    }

    QNetworkAccessManager peer;
    std::shared_ptr<VpnServiceNativeLinux> native;
};

TEST_F(LanSyncScreenTest, ABackupSentByOneScreenIsRestoredByTheOther)
{
    addProfile(QStringLiteral("sent"));
    auto* sender = open(QStringLiteral("Send"), false);
    ASSERT_NE(sender, nullptr);
    const QString sendLink = sender->link();
    EXPECT_TRUE(sendLink.startsWith(QStringLiteral("zelvin://sync-download/?ips=")))
        << sendLink.toStdString();
    const QUrlQuery sendQuery(QUrl(sendLink).query());
    EXPECT_TRUE(sendQuery.queryItemValue(QStringLiteral("filename")).endsWith(QStringLiteral(".backup.zip")));
    EXPECT_EQ(sendQuery.queryItemValue(QStringLiteral("token")).size(), 32);
    const int port = sendQuery.queryItemValue(QStringLiteral("port")).toInt();
    EXPECT_GT(port, 0);
    // The server must not sit on a port that the program's own proxy is configured to use, or the
    // two would compete for it.
    for (int taken : SettingManager::getConfig().proxy.configuredPorts())
        EXPECT_NE(port, taken);
    EXPECT_TRUE(harness.inTop<QLabel>(QStringLiteral("lanSyncQrCode"))->isVisible());
    ASSERT_EQ(native->firewallRules().size(), 1) << "the port is opened for the program";
    EXPECT_EQ(native->firewallRules().first().ports, QString::number(port));
    harness.grabBoth(QStringLiteral("backup_and_sync_lan_sync"));

    const PeerAnswer reachable = send("GET", address(sendLink, QStringLiteral("/")));
    EXPECT_EQ(reachable.status, 200);
    const PeerAnswer downloaded = send("GET", address(sendLink, QStringLiteral("/sync-download")));
    ASSERT_EQ(downloaded.status, 200);
    ASSERT_TRUE(downloaded.body.startsWith("PK"));

    // This installation goes on; the other side sends the backup back.
    ServerManager::getConfig().items.clear();
    addProfile(QStringLiteral("changed"));
    // The receiving page is pushed over the sending one, which stays open beneath it. That is why
    // the cache still holds the sender's archive after the restore, and why two pops are needed at
    // the end.
    auto* receiver = open(QStringLiteral("Receive"), true);
    ASSERT_NE(receiver, nullptr);
    const QString receiveLink = receiver->link();
    EXPECT_TRUE(receiveLink.startsWith(QStringLiteral("zelvin://sync-upload/?ips=")));
    EXPECT_FALSE(receiveLink.contains(QStringLiteral("filename=")));
    EXPECT_NE(QUrlQuery(QUrl(receiveLink).query()).queryItemValue(QStringLiteral("token")),
              sendQuery.queryItemValue(QStringLiteral("token")));

    // The bytes just downloaded are sent back under a file name with parent directories in it.
    // Only the last part of such a name counts, so no outside.zip may appear next to the profile
    // directory.
    const PeerAnswer uploaded = send(
        "POST", address(receiveLink, QStringLiteral("/sync-upload")), "multipart/form-data; boundary=XyZ",
        multipart({{R"(form-data; name="file"; filename="../../../outside.zip")", downloaded.body}}));
    EXPECT_EQ(uploaded.status, 200);
    // An empty error is what marks success. The status alone does not, since an upload with two
    // files or none is answered with 200 as well.
    EXPECT_EQ(uploaded.body, R"({"error":""})");
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("showImportConfirmDialog"); }));
    harness.clickInTop(QStringLiteral("okButton"));
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == UiRoutes::showAlertDialog; }));
    EXPECT_EQ(harness.inTop<QLabel>(QStringLiteral("messageLabel"))->text(),
              QStringLiteral("Import Success"));
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("sent")});
    EXPECT_FALSE(QFile::exists(QDir(path()).filePath(QStringLiteral("../outside.zip"))));
    const QStringList cached = QDir(PathUtils::cacheDir()).entryList(QDir::Files);
    EXPECT_EQ(cached.size(), 1) << "only the sender's archive; the upload is gone after the restore";
    harness.clickInTop(QStringLiteral("okButton"));

    // Leaving the sending screen deletes its archive and stops its server.
    navigator->pop();
    navigator->pop();
    test::drainPostedEvents();
    EXPECT_TRUE(QDir(PathUtils::cacheDir()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(send("GET", address(sendLink, QStringLiteral("/"))).status, 0) << "no server any more";
    EXPECT_TRUE(native->firewallRules().isEmpty()) << "both screens took their rules back";
}

TEST_F(LanSyncScreenTest, RequestsWithoutTheTokenOfTheWrongKindOrTooLargeAreRefused)
{
    auto* receiver = open(QStringLiteral("Receive"), true);
    ASSERT_NE(receiver, nullptr);
    const QString link = receiver->link();
    QUrl wrongToken = address(link, QStringLiteral("/sync-upload"), false);
    // The token has the right length of 32 characters, so it is refused for its value and not for
    // its size.
    wrongToken.setQuery(QStringLiteral("token=") + QString(32, QLatin1Char('0')));
    const QByteArray type = "multipart/form-data; boundary=XyZ";
    const QByteArray one = multipart({{R"(form-data; name="f"; filename="a.zip")", "PK"}});

    // The cases run from the outside in: 403 for the token, 405 for a method the server does not
    // take, 404 for a route this side does not offer, 400 for a form that cannot be split. A form
    // that can be split but holds the wrong parts gets 200 with the reason in the JSON body. GET
    // on the upload route is a 404, while PUT on it is a 405.
    const struct {
        const char* name;
        QByteArray verb;
        QUrl url;
        QByteArray contentType;
        QByteArray body;
        int status;
        QByteArray answer;  // empty: not checked
    } cases[] = {
        {"no token", "POST", address(link, QStringLiteral("/sync-upload"), false), type, one, 403, {}},
        {"wrong token", "POST", wrongToken, type, one, 403, {}},
        {"no token on the reachability check",
         "GET",
         address(link, QStringLiteral("/"), false),
         {},
         {},
         403,
         {}},
        {"another method", "PUT", address(link, QStringLiteral("/sync-upload")), type, one, 405, {}},
        {"the upload route read", "GET", address(link, QStringLiteral("/sync-upload")), {}, {}, 404, {}},
        {"the other side's route", "GET", address(link, QStringLiteral("/sync-download")), {}, {}, 404, {}},
        {"two files", "POST", address(link, QStringLiteral("/sync-upload")), type,
         multipart({{R"(form-data; name="a"; filename="a.zip")", "1"},
                    {R"(form-data; name="b"; filename="b.zip")", "2"}}),
         200, R"({"error":"too much files"})"},
        {"no file", "POST", address(link, QStringLiteral("/sync-upload")), type, "--XyZ--\r\n", 200,
         R"({"error":"too much files"})"},
        {"no file name", "POST", address(link, QStringLiteral("/sync-upload")), type,
         multipart({{R"(form-data; name="a")", "1"}}), 200, R"({"error":"filename is empty"})"},
        {"no boundary",
         "POST",
         address(link, QStringLiteral("/sync-upload")),
         "multipart/form-data",
         one,
         400,
         {}},
    };
    // The same screen and link serve every case, so a refusal must also leave the server able to
    // answer the next request.
    for (const auto& c : cases) {
        const PeerAnswer got = send(c.verb, c.url, c.contentType, c.body);
        EXPECT_EQ(got.status, c.status) << c.name;
        if (!c.answer.isEmpty()) {
            EXPECT_EQ(got.body, c.answer) << c.name;
        }
    }

    // The limit is lowered only after the table has run, so that those cases are judged by their
    // own fault. The 4096 bytes of content alone exceed 1024.
    LanSyncServer::setMaxUploadBytesForTest(1024);
    const PeerAnswer big =
        send("POST", address(link, QStringLiteral("/sync-upload")), type,
             multipart({{R"(form-data; name="f"; filename="a.zip")", QByteArray(4096, 'x')}}));
    EXPECT_EQ(big.status, 413);
    test::drainPostedEvents();
    EXPECT_EQ(harness.topName(), OnlineRoutes::backupAndSyncLanSyncScreen.name) << "nothing to restore";
    EXPECT_TRUE(QDir(PathUtils::cacheDir()).entryList(QDir::Files).isEmpty()) << "no refused upload is kept";
}

// These call the server's static helpers directly, without a screen or a socket. The quotes, the
// backslash and the line break would make invalid JSON if they were pasted in unescaped, so the
// answer is parsed and compared with the original text.
TEST(LanSyncUploadTest, AnswersAreJsonWhateverTheTextAndOnlyTheFirstFileNameCounts)
{
    const QByteArray answer = LanSyncServer::uploadAnswer(QStringLiteral("a \"quoted\" \\ text\n"));
    const auto parsed = nlohmann::json::parse(answer.toStdString());
    EXPECT_EQ(parsed.at("error").get<std::string>(), "a \"quoted\" \\ text\n");

    // The boundary is quoted and contains a space, so the delimiter in the body is "--q q". Of the
    // two file names the first wins and loses its directories: dir/sub/x.zip becomes x.zip. The
    // line break before the closing delimiter is not part of the content.
    const auto upload =
        LanSyncServer::parseUpload("multipart/form-data; boundary=\"q q\"",
                                   "--q q\r\nContent-Disposition: form-data; filename=\"dir/sub/x.zip\"; "
                                   "filename=\"y.zip\"\r\n\r\nBYTES\r\n--q q--");
    EXPECT_TRUE(upload.error.isEmpty()) << upload.error.toStdString();
    EXPECT_EQ(upload.fileName, QStringLiteral("x.zip"));
    EXPECT_EQ(upload.content, "BYTES");
}

}  // namespace
