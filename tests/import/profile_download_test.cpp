/*
 * Runs profile imports against loopback HTTP servers and checks what they leave behind: parsed
 * servers, the message for the user, the kept text, the cache folder and the log. A fixture test
 * gives its stub server a reply, sets the core's state, ports and profile choices where they
 * matter, then calls importFrom, or lets ServerManager update a stored group. Imports in one test
 * share the profile and remoteContent members, so a test that needs a fresh result assigns an
 * empty profile first. The plain tests need no server: they check the user agent, the logged
 * address and RemoteContent's compact form.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_platform.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "import/auto_conf.h"
#include "import/import_hooks.h"
#include "import/profile_download.h"
#include "import/remote_content.h"
#include "qt_print.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/free_ports.h"
#include "support/http_stub_server.h"
#include "support/small_volume.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace {

// EXPECT is used because gtest's ASSERT macros cannot return from a function that yields a value.
// A missing fixture therefore marks the test failed and goes on with an empty array.
QByteArray downloadFixture(const char* name)
{
    QFile f(
        QDir(test::testDataDir()).filePath(QStringLiteral("import/fixtures/") + QString::fromLatin1(name)));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// The core's state as the test sets it; the rest is the real channel.
class DownloadStatePlatform : public VpnServiceChannel {
public:
    // The pointer is borrowed, so a state assigned after SetUp is seen by the next currentState
    // call. The pointed-to variable must outlive this object: it is a fixture member, and TearDown
    // resets the instance while that member still exists.
    explicit DownloadStatePlatform(VpnServiceState* state) : state_(state) {}
    VpnServiceState currentState() override { return *state_; }

private:
    VpnServiceState* state_;
};

// A port nothing listens on.
quint16 closedPort()
{
    return test::freeLoopbackPort();
}

// One complete socks entry, which is why a successful import of this body adds exactly one server.
// The address lies in a range reserved for documentation.
const char* kProfileBody =
    R"({"outbounds":[{"type":"socks","tag":"dl","server":"192.0.2.9","server_port":1080}]})";

class ProfileDownloadTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        // The platform object is handed over here, but the state it reads stays in the fixture,
        // where a test can change it at any time before importing.
        ASSERT_TRUE(VpnServicePlatform::setInstance(std::make_unique<DownloadStatePlatform>(&state)));
        HttpUtils::setHwidHeadersSource([] {
            return QList<QPair<QString, QString>>{{QStringLiteral("x-hwid"), QStringLiteral("device-1")}};
        });
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that is not listening.
        ASSERT_TRUE(origin.listen());
    }
    void TearDown() override
    {
        origin.close();
        VpnServicePlatform::resetInstanceForTest();
        SettingManager::resetForTest();
        TempProfileDir::TearDown();
    }

    // Runs the conversion to its end and keeps only the message: nullopt means there was nothing
    // to report. Results arrive through the members, as tryConvert fills profile, ruleSets and
    // remoteContent in place.
    std::optional<QString> importFrom(const QString& link)
    {
        const auto answer =
            test::run(AutoConfUtils::tryConvert(link, false, profile, ruleSets, nullptr, &remoteContent));
        return answer ? std::optional<QString>(answer->message) : std::nullopt;
    }
    // The path is appended as given, so callers start it with a slash and may add a query.
    QString originUrl(const char* path) const
    {
        return QString::fromLatin1(origin.baseUrl()) + QLatin1String(path);
    }
    // Lists plain files only. An empty list after an import shows that the downloaded body was not
    // left in the cache folder.
    QStringList cacheEntries() const
    {
        return QDir(PathUtils::cacheDir()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    // Starts as disconnected, where the import goes straight to the origin. Tests of the local
    // ports set it to connected first.
    VpnServiceState state = VpnServiceState::disconnected;
    test::HttpStubServer origin;
    // Both input and output: its strategy, agents and password steer the download, and its
    // servers, type, link and traffic are written by the import.
    ServerConfigGroupItem profile;
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    RemoteContent remoteContent;
};

}  // namespace

TEST_F(ProfileDownloadTest, DirectWhileTheCoreIsStoppedWithTheProfilesHeaders)
{
    origin.setHandler([](const test::StubRequest&) {
        test::StubResponse r;
        r.body = kProfileBody;
        // The first test's quota sum: 100 up and 200 down make 300 used of 1000, so over_quota
        // must stay false.
        r.headers = {{"Subscription-Userinfo", "upload=100; download=200; total=1000; expire=0"}};
        return r;
    });
    profile.userAgentAppend = false;
    // With appending off, the profile's agents replace the program's own and are joined by a
    // semicolon, giving "agent-a;agent-b" in the request.
    profile.userAgentCompatibles = {"agent-a", "agent-b"};
    profile.xhwid = true;
    profile.proxyStrategy = ProxyStrategy::onlyProxy;  // no core: the route does not matter

    EXPECT_EQ(importFrom(originUrl("/sub?token=t")), std::nullopt);
    ASSERT_EQ(origin.requests().size(), 1);
    const test::StubRequest& sent = origin.requests()[0];
    EXPECT_EQ(sent.target, "/sub?token=t");
    EXPECT_EQ(sent.header("user-agent"), "agent-a;agent-b");
    EXPECT_EQ(sent.header("x-hwid"), "device-1");

    EXPECT_EQ(profile.type, SubscriptionLinkType::singbox);
    ASSERT_EQ(profile.servers.size(), 1);
    EXPECT_EQ(remoteContent.text(), QString::fromLatin1(kProfileBody));
    // The link is stored whole, query included, since a later update has to ask for the same
    // address.
    EXPECT_EQ(profile.urlOrPath, originUrl("/sub?token=t"));
    ASSERT_TRUE(profile.traffic);
    EXPECT_EQ(profile.traffic->upload, "100 B");
    EXPECT_EQ(profile.traffic->total, "1000 B");
    EXPECT_FALSE(profile.traffic->over_quota);
    // The body's file is gone after the attempt.
    EXPECT_TRUE(cacheEntries().isEmpty());
}

TEST_F(ProfileDownloadTest, ThroughTheLocalPortsInTheRoutesOrder)
{
    // The fake core's forward port is a proxy that answers for a host no resolver knows: an answer proves
    // the request went through it.
    test::HttpStubServer proxy([](const test::StubRequest&) {
        test::StubResponse r;
        r.body = kProfileBody;
        return r;
    });
    ASSERT_TRUE(proxy.listen());
    SettingManager::getConfig().proxy.mixed_forword_port = proxy.port();
    SettingManager::getConfig().proxy.mixed_direct_port = closedPort();
    state = VpnServiceState::connected;

    const QString link = QStringLiteral("http://profile.invalid/sub");
    // The refusal on the direct port must not surface: once the forward port delivers the body,
    // the import reports nothing.
    profile.proxyStrategy = ProxyStrategy::preferDirect;  // the closed direct port first
    EXPECT_EQ(importFrom(link), std::nullopt);
    ASSERT_EQ(proxy.requests().size(), 1);
    // A client talking to an HTTP proxy puts the full URL in the request line, while an origin
    // server gets only the path. The absolute form is thus a second sign that the proxy was used.
    EXPECT_EQ(proxy.requests()[0].target, "http://profile.invalid/sub");
    EXPECT_EQ(profile.servers.size(), 1);

    // Only the closed port: its failure is the one that stands.
    profile = {};
    // This strategy allows no second way, so the refused connection ends the import although the
    // proxy still listens and would answer.
    profile.proxyStrategy = ProxyStrategy::onlyDirect;
    const auto failed = importFrom(link);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->startsWith("download profile failed: http exception: ")) << failed->toStdString();
    EXPECT_TRUE(profile.servers.isEmpty());
    proxy.close();
}

TEST_F(ProfileDownloadTest, ASelectedServerThatNeverAnswersGivesWaySoonAndIsNamed)
{
    // Behind the forward port the chosen server is down: the hop takes the request and says nothing.
    test::HttpStubServer deadHop([](const test::StubRequest&) {
        test::StubResponse r;
        // Two minutes is far beyond the 10 seconds named in the expected log line, so the import
        // has to give up on this hop by itself to reach the direct one.
        r.delayMs = 120000;
        return r;
    });
    test::HttpStubServer directHop([](const test::StubRequest&) {
        test::StubResponse r;
        r.body = kProfileBody;
        return r;
    });
    ASSERT_TRUE(deadHop.listen());
    ASSERT_TRUE(directHop.listen());
    // A reference into the live configuration: the ports set through it are the ones the import
    // uses, and the expected messages below read them back.
    auto& proxy = SettingManager::getConfig().proxy;
    proxy.mixed_forword_port = deadHop.port();
    proxy.mixed_direct_port = directHop.port();
    state = VpnServiceState::connected;
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);

    const QString link = QStringLiteral("http://profile.invalid/sub?token=secret-token");
    profile.proxyStrategy = ProxyStrategy::preferProxy;
    EXPECT_EQ(importFrom(link), std::nullopt);
    // Exactly one request shows that the silent hop is not retried before the next way is tried.
    EXPECT_EQ(deadHop.requests().size(), 1);
    ASSERT_EQ(directHop.requests().size(), 1);
    EXPECT_EQ(profile.servers.size(), 1);
    // The log file is polled, as its lines may reach the disk after the import has returned.
    ASSERT_TRUE(test::waitUntil([&] { return readFile("app.log").contains("trying the next way"); }));
    const QString log = QString::fromUtf8(readFile("app.log"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("through the selected server (port %1): http no answer within 10 seconds")
                         .arg(deadHop.port())))
        << log.toStdString();
    EXPECT_FALSE(log.contains("secret-token"));

    // When no way works, each one's reason is told, the first not hidden behind the last.
    profile = {};
    profile.proxyStrategy = ProxyStrategy::preferProxy;
    deadHop.close();
    directHop.close();  // both ports stay distinct and now refuse
    const auto failed = importFrom(link);
    ASSERT_TRUE(failed);
    // Reasons are joined in the order of the attempts: the selected server's port opens the
    // message, and the direct port's reason follows after "; ".
    EXPECT_TRUE(
        failed->startsWith(QStringLiteral("download profile failed: through the selected server (port %1): "
                                          "http exception: ")
                               .arg(proxy.mixed_forword_port)))
        << failed->toStdString();
    EXPECT_TRUE(failed->contains(
        QStringLiteral("; direct through the core (port %1): http exception: ").arg(proxy.mixed_direct_port)))
        << failed->toStdString();
    EXPECT_TRUE(profile.servers.isEmpty());
}

TEST_F(ProfileDownloadTest, EncryptedBodies)
{
    const QByteArray encrypted = downloadFixture("encrypted_profile.txt");
    // An empty error means the import must succeed. The first row's header has spaces around the
    // value, which must be ignored, while the last row shows that case counts: "TRUE" leaves the
    // body unencrypted, so it is read as it stands without a password.
    const struct {
        const char* what;
        QByteArray headerValue;
        QByteArray body;
        QString password;
        std::optional<QString> error;
    } cases[] = {
        {"decrypted with the profile's password", " true ", encrypted, "zelvin-secret", {}},
        {"no password", "true", encrypted, "",
         QStringLiteral("profile is encrypted but no password provided")},
        {"a wrong password breaks the padding", "true", encrypted, "other",
         QStringLiteral("decrypt profile failed")},
        {"a ciphertext cut short", "true", downloadFixture("encrypted_bad_length.txt"), "zelvin-secret",
         QStringLiteral("decrypt profile failed")},
        {"TRUE in capitals is not the mark", "TRUE", kProfileBody, "", {}},
    };
    for (const auto& c : cases) {
        // The handler captures the case by reference, which holds because each import finishes
        // within its own loop turn.
        origin.setHandler([&](const test::StubRequest&) {
            test::StubResponse r;
            r.body = c.body;
            r.headers = {{"subscription-encryption", c.headerValue}};
            return r;
        });
        // The reset comes before the password is set, as it would otherwise wipe it. It also
        // clears servers from the previous case, which the emptiness check relies on.
        profile = {};
        profile.decryptPassword = c.password;
        EXPECT_EQ(importFrom(originUrl("/enc")), c.error) << c.what;
        EXPECT_EQ(profile.servers.isEmpty(), bool(c.error)) << c.what;
    }
    // Looks at the last case only: the plain body with its single server.
    EXPECT_EQ(profile.servers.size(), 1);
}

TEST_F(ProfileDownloadTest, ABodyAboveTheCapImportsNothing)
{
    origin.setHandler([](const test::StubRequest&) {
        test::StubResponse r;
        // One byte over the limit is the smallest body that must be refused.
        r.body = QByteArray(ProfileDownload::kMaxBodyBytes + 1, 'a');
        return r;
    });
    // Text from an earlier import is put in place so the test can see that a failed download does
    // not replace it.
    remoteContent.setText(QStringLiteral("shown before"));
    const auto answer = importFrom(originUrl("/big"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->startsWith("download profile failed: ")) << answer->toStdString();
    // The cap in the units a person reads, not a count of bytes.
    EXPECT_TRUE(answer->contains("response body above 32 MB")) << answer->toStdString();
    EXPECT_TRUE(profile.servers.isEmpty());
    EXPECT_FALSE(profile.traffic);
    EXPECT_EQ(remoteContent.text(), "shown before");
    EXPECT_TRUE(cacheEntries().isEmpty());
}

TEST_F(ProfileDownloadTest, ServerRepliesAndEmptyBodies)
{
    // The prefix tells the two kinds of failure apart. A bad status or an empty body is a failed
    // download, whereas a reply that arrived with content but holds no profile is reported as the
    // server's response.
    const struct {
        const char* what;
        int status;
        QByteArray body;
        QString error;
    } cases[] = {
        {"an error page", 404, "<html>not found</html>", "download profile failed: http statusCode: 404"},
        {"an empty body", 200, "", "download profile failed: http response is empty"},
        {"a reply telling why", 200, R"({"ret":0,"msg":"subscription expired"})",
         "server response: subscription expired"},
        {"an HTML page with status 200", 200, "<!DOCTYPE html><html><body>login</body></html>",
         "server response: an HTML page instead of a profile"},
    };
    for (const auto& c : cases) {
        origin.setHandler([&](const test::StubRequest&) {
            test::StubResponse r;
            r.status = c.status;
            r.body = c.body;
            return r;
        });
        profile = {};
        const auto answer = importFrom(originUrl("/s"));
        // A missing answer turns into an empty string here, which matches none of the expected
        // errors and so fails the check.
        EXPECT_EQ(answer.value_or(QString()), c.error) << c.what;
        EXPECT_TRUE(profile.servers.isEmpty()) << c.what;
    }
}

// A reply that cannot be kept for reading names the disk, as a restore or a connect on a full disk
// does, in place of a body that seems empty; nothing is imported and nothing stays behind.
TEST_F(ProfileDownloadTest, ABodyThatCannotBeWrittenNamesTheFullDisk)
{
    // A volume of 1 << 20 bytes, 1 MiB, at the test's own folder, so that filling it affects only
    // this test.
    test::SmallVolume volume(path(), 1 << 20);
    if (!volume.mounted())
        GTEST_SKIP() << "cannot mount a small volume here";
    PathUtils::cacheDir();  // the folder exists before the disk fills, as it does after a first download
    origin.setHandler([](const test::StubRequest&) {
        test::StubResponse r;
        r.body = kProfileBody;
        return r;
    });
    // Filled last, after the folder and the handler are ready, so that the write of the downloaded
    // body is what meets the full disk.
    ASSERT_TRUE(volume.fillLeaving(0));
    const auto answer = importFrom(originUrl("/s"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->startsWith("download profile failed: ")) << answer->toStdString();
    EXPECT_TRUE(answer->contains(FileUtils::diskFullText())) << answer->toStdString();
    EXPECT_TRUE(profile.servers.isEmpty());
    volume.release();
    EXPECT_TRUE(cacheEntries().isEmpty());
}

TEST_F(ProfileDownloadTest, SubAndOwnSchemeLinksDownloadTheirAddress)
{
    origin.setHandler([](const test::StubRequest&) {
        test::StubResponse r;
        r.body = kProfileBody;
        return r;
    });
    const QString address = originUrl("/wrapped");
    EXPECT_EQ(importFrom(QStringLiteral("sub://") + QString::fromLatin1(address.toUtf8().toBase64())),
              std::nullopt);
    // The address is percent-encoded so that its own colon and slashes stay inside the url
    // parameter.
    EXPECT_EQ(importFrom(QStringLiteral("zelvin://install-config?url=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(address))),
              std::nullopt);
    ASSERT_EQ(origin.requests().size(), 2);
    EXPECT_EQ(origin.requests()[1].target, "/wrapped");
    EXPECT_EQ(profile.type, SubscriptionLinkType::singbox);
    // The profile is deliberately not reset between the two imports: each adds its one server,
    // which makes two.
    EXPECT_EQ(profile.servers.size(), 2);
}

// Walks through the choice step by step on one profile: no agents gives the program's own, a list
// without appending replaces it, and with appending only agents the program knows are added, so
// "mine/1" is dropped in the last step.
TEST(ProfileDownloadUserAgent, FromTheProfilesChoice)
{
    ServerConfigGroupItem profile;
    profile.userAgentAppend = false;
    EXPECT_EQ(ProfileDownload::userAgentFor(profile), HttpUtils::getUserAgent());
    profile.userAgentCompatibles = {"mine/1"};
    EXPECT_EQ(ProfileDownload::userAgentFor(profile), "mine/1");
    profile.userAgentAppend = true;
    // None of the profile's agents is known: every known agent follows the program's own.
    EXPECT_EQ(ProfileDownload::userAgentFor(profile), HttpUtils::getUserAgent());
    profile.userAgentCompatibles = {"ClashMeta", "mine/1"};
    EXPECT_EQ(ProfileDownload::userAgentFor(profile), HttpUtils::getUserAgentAppend() + " ClashMeta");
}

TEST(ProfileDownloadLog, AddressesAreShownAsSchemeAndHost)
{
    // User, password, port, path, query and fragment all disappear, and the host comes out in
    // lower case.
    EXPECT_EQ(ProfileDownload::addressForLog("https://user:pw@Sub.Example:8443/p/token?k=secret#f"),
              "https://sub.example");
    EXPECT_EQ(ProfileDownload::addressForLog(""), "");
}

TEST_F(ProfileDownloadTest, TheLogCarriesReasonsNeverEntriesOrTokens)
{
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    origin.setHandler([](const test::StubRequest&) {
        test::StubResponse r;
        // Both entries fail for different reasons, an unknown type and a port that is not a
        // number. Each carries a value starting with "secret", as does the link's token, so one
        // search of the log for that word covers all three.
        r.body = R"({"outbounds":[{"type":"tor2","tag":"t","password":"secret-pw"},
                                  {"type":"socks","tag":"s","server":"h","server_port":"secret-port"}]})";
        return r;
    });
    const auto answer = importFrom(originUrl("/sub?token=secret-token"));
    ASSERT_TRUE(answer);
    // The user is shown the entries, so they can tell which servers are missing.
    EXPECT_TRUE(answer->contains("secret-pw"));

    // The origin listens on a port of its own, yet the logged address leaves it out.
    const QString host = QStringLiteral("[http://127.0.0.1]");
    ASSERT_TRUE(
        test::waitUntil([&] { return readFile("app.log").contains("AutoConfUtils.tryConvert error"); }));
    const QString log = QString::fromUtf8(readFile("app.log"));
    // Each server left out is named with its reason, after the link's scheme and host.
    EXPECT_TRUE(log.contains(host + ": 2 left out")) << log.toStdString();
    EXPECT_TRUE(log.contains("  t: unsupport type [tor2]")) << log.toStdString();
    EXPECT_TRUE(log.contains("  s: ")) << log.toStdString();
    EXPECT_FALSE(log.contains("secret")) << log.toStdString();
}

namespace {

// The periodic subscription update is an import like the first one: the log names the profile and
// each server the new download left out, with its reason.
TEST_F(ProfileDownloadTest, ASubscriptionUpdateLogsTheServersItLeftOut)
{
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    ImportHooks::install();
    QFile fixture(test::testDataDir() + QStringLiteral("/import/fixtures/left_out/singbox.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray body = fixture.readAll();
    // The body is captured by value, so the handler keeps its own hold on the bytes however long
    // the server uses it.
    origin.setHandler([body](const test::StubRequest&) {
        test::StubResponse r;
        r.body = body;
        return r;
    });
    auto group = std::make_shared<ServerConfigGroupItem>();
    group->groupid = QStringLiteral("r1");
    group->remark = QStringLiteral("Provider");
    group->urlOrPath = originUrl("/sub?token=secret-token");
    group->updateDuration = std::chrono::seconds(3600);
    ServerManager::getConfig().items.append(group);

    test::run(ServerManager::updateSubscription());
    ASSERT_TRUE(test::waitUntil([&] {
        return readFile("app.log").contains("Provider [http://127.0.0.1]: 2 left out");
    })) << readFile("app.log").toStdString();
    const QString log = QString::fromUtf8(readFile("app.log"));
    EXPECT_TRUE(log.contains("  old-ssr: ShadowsocksR is not supported by the core")) << log.toStdString();
    EXPECT_TRUE(log.contains("  onion: unsupport type [tor2]")) << log.toStdString();
    EXPECT_FALSE(log.contains("secret")) << log.toStdString();
    // The group began with no servers, so these two are the entries of the fixture that the update
    // kept beside the two it left out.
    EXPECT_EQ(ServerManager::getByGroupId(QStringLiteral("r1"))->servers.size(), 2);
}

}  // namespace

// The shown text, once kept as UTF-8, reads back as it was given: it is encoded a piece at a time, and a
// character of two UTF-16 units may stand across two pieces.
TEST(RemoteContentText, ReadsAsGivenOnceKeptCompact)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5");  // two surrogate pairs
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"plain", QStringLiteral("ss://a@b:1#x\nss://c@d:2#y")},
        {"pair across pieces", QString(64 * 1024 - 1, u'a') + emoji + QStringLiteral("tail")},
        {"wide text over pieces", QString::fromUtf8("\xE8\x8A\x82\xE7\x82\xB9 ").repeated(70000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteContent content;
        content.setText(c.text);
        content.keepCompact();
        EXPECT_FALSE(content.isEmpty());
        // Compared inside EXPECT_TRUE, so that a mismatch does not print texts of many thousands
        // of characters.
        EXPECT_TRUE(content.text() == c.text);
        // A second call on text that is already compact must change nothing.
        content.keepCompact();
        EXPECT_TRUE(content.text() == c.text) << "kept twice";
    }
    RemoteContent empty;
    empty.keepCompact();
    EXPECT_TRUE(empty.isEmpty());
}
