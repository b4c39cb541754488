// The WARP registration client and the WireGuard parameters made from a registration, against a
// loopback stand-in of the registration service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QDateTime>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "online/warp_api.h"
#include "online/warp_utils.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"
#include "support/wait.h"
#include "support/warp_service_stub.h"

namespace {

using test::StubRequest;
using test::StubResponse;

// Exactly 26 characters, the length at which a licence is accepted for binding; the licence tests
// below use 25 and 27 as the near misses.
constexpr const char* kLicense26 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The port appears in two places here: "host" carries 2408 while "v4" carries 0. The conversion
// test relies on this to show that the address is taken from "v4" and the port from "host".
const char* kRegistrationReply = R"({
  "id": "dev-1", "token": "tok-1",
  "account": {"account_type": "free", "premium_data": 0, "license": "free-license", "warp_plus": false},
  "config": {
    "client_id": "AQID",
    "peers": [{"public_key": "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=",
               "endpoint": {"host": "engage.example.com:2408", "v4": "162.159.192.1:0"}}],
    "interface": {"addresses": {"v4": "172.16.0.2", "v6": "2606:4700:110:8a36::2"}}
  }
})";

using test::warpJsonReply;

// The stub answers by kind of request: `registration` for the sign-up, `license` for the PUT that
// binds a licence and `account` for the GET that reads the account. Tests replace these members
// between calls to play refusals and malformed replies.
class WarpServiceTest : public test::WarpServiceStubTest {
protected:
    void SetUp() override
    {
        registration = warpJsonReply(200, kRegistrationReply);
        WarpServiceStubTest::SetUp();
    }
};

TEST_F(WarpServiceTest, RegistrationSendsTheDeviceAndReadsTheReply)
{
    // The first of the pair is the private key and the second the public one; only the second is
    // handed to the registration.
    const auto keys = CloudflareWarpApi::getNewKeyPair();
    const auto result = test::run(CloudflareWarpApi::registerAccount("installid0123456789abc", keys.second));
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    EXPECT_EQ(result.data->id, QString("dev-1"));
    EXPECT_EQ(result.data->token, QString("tok-1"));
    ASSERT_EQ(result.data->config.peers.size(), 1);
    EXPECT_EQ(result.data->config.peers.first().endpoint.host, QString("engage.example.com:2408"));
    EXPECT_EQ(result.data->config.interface_.addresses.v6, QString("2606:4700:110:8a36::2"));
    EXPECT_EQ(result.data->account.license, QString("free-license"));

    ASSERT_EQ(server.requests().size(), 1);
    const StubRequest& sent = server.requests().first();
    EXPECT_EQ(sent.target, QByteArray("/v0a2158/reg"));
    EXPECT_EQ(sent.header("CF-Client-Version"), QByteArray("a-6.10-2158"));
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json; charset=UTF-8"));
    EXPECT_EQ(sent.header("user-agent"), QByteArray("okhttp/3.12.1"));
    EXPECT_EQ(sent.header("accept"), QByteArray("*/*"));
    // The token comes with the reply to this request, so there is nothing to authorize with yet.
    EXPECT_TRUE(sent.header("authorization").isEmpty());

    const Json body = Json::parse(sent.body.toStdString());
    // The order of the keys is part of the check. It is not alphabetical ("tos" comes before
    // "locale"), so a JSON type that sorts its keys, as nlohmann's default one does, would fail
    // here.
    std::vector<std::string> keysInOrder;
    for (const auto& item : body.items())
        keysInOrder.push_back(item.key());
    EXPECT_EQ(keysInOrder, (std::vector<std::string>{"fcm_token", "install_id", "key", "referrer", "tos",
                                                     "locale", "type", "model", "name", "serial_number"}));
    EXPECT_EQ(body["install_id"], "installid0123456789abc");
    EXPECT_EQ(body["serial_number"], body["install_id"]);
    EXPECT_EQ(body["key"], keys.second.toStdString());
    EXPECT_EQ(body["referrer"], "");
    EXPECT_EQ(body["type"], "linux");
    EXPECT_EQ(body["name"], "Zelvin");
    const QString fcm = QString::fromStdString(body["fcm_token"].get<std::string>());
    EXPECT_TRUE(fcm.startsWith("installid0123456789abc:")) << fcm.toStdString();
    // After the install id and a colon come 140 characters: six that may include digits, then 134
    // letters.
    EXPECT_TRUE(
        QRegularExpression("^installid0123456789abc:[A-Za-z0-9]{6}[A-Za-z]{134}$").match(fcm).hasMatch());
    // The private key never leaves the program.
    EXPECT_FALSE(sent.body.contains(keys.first.toUtf8()));
}

TEST_F(WarpServiceTest, TermsTimeIsUtcWhateverTheLocalZone)
{
    // 2026-12-15 22:30:00.123456 at +05:00 local time.
    const qint64 usec =
        QDateTime(QDate(2026, 12, 15), QTime(17, 30), QTimeZone::utc()).toMSecsSinceEpoch() * 1000 + 123456;
    // The second value is the zone's offset in seconds, 18000. If it were added to the time, the
    // text would read 22:30 instead of 17:30.
    Clock::setSource([usec] { return LocalTime{usec, 5 * 3600}; });
    EXPECT_EQ(CloudflareWarpApi::registrationRequest("id", "key").tos,
              QString("2026-12-15T17:30:00.123456Z"));
    // Taking away 456 leaves whole milliseconds, and the fraction shrinks from six digits to
    // three.
    EXPECT_EQ(CloudflareWarpApi::tosText(usec - 456), QString("2026-12-15T17:30:00.123Z"));
    // Without an install id the token is empty, not a lone colon followed by random characters.
    EXPECT_EQ(CloudflareWarpApi::registrationRequest("", "key").fcm_token, QString());
}

TEST_F(WarpServiceTest, RepliesOfTheWrongShapeAndFailedRequestsAreErrors)
{
    struct Case {
        const char* label;
        StubResponse reply;
        const char* errorStart;
    };
    // Only the start of a message is compared, because for a field of the wrong kind more detail
    // follows the prefix. Text that is not JSON and JSON that is not an object give the same
    // message.
    const Case cases[] = {
        {"status", warpJsonReply(500, "{}"), "http statusCode: 500"},
        {"not an object", warpJsonReply(200, "[1, 2]"), "warp: the reply is not a JSON object"},
        {"not JSON", warpJsonReply(200, "<html>"), "warp: the reply is not a JSON object"},
        {"a field of another kind", warpJsonReply(200, R"({"id": 5})"), "warp: bad reply: "},
        {"a nested field of another kind", warpJsonReply(200, R"({"config": {"client_id": []}})"),
         "warp: bad reply: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        registration = c.reply;
        const auto result = test::run(CloudflareWarpApi::registerAccount("id", "key"));
        ASSERT_TRUE(result.error);
        EXPECT_TRUE(result.error->message.startsWith(c.errorStart)) << result.error->message.toStdString();
    }

    // Missing parts read as their defaults; a "peers" value that is no list gives no peers.
    registration = warpJsonReply(200, R"({"id": "x", "config": {"peers": "none"}})");
    const auto sparse = test::run(CloudflareWarpApi::registerAccount("id", "key"));
    ASSERT_FALSE(sparse.error);
    EXPECT_TRUE(sparse.data->config.peers.isEmpty());
    EXPECT_TRUE(sparse.data->config.client_id.isEmpty());
    // Comparing the dumps covers every serialized account field at once, so a field whose default
    // changes on one side only is noticed.
    EXPECT_EQ(sparse.data->account.toJson().dump(), WarpAccount().toJson().dump());
}

TEST_F(WarpServiceTest, LicenceAndAccountRequestsCarryTheDeviceToken)
{
    // An empty optional means success here; a failure carries the error, as the refused request
    // further down shows.
    EXPECT_EQ(test::run(CloudflareWarpApi::setAccountLicense("dev-1", "tok-1", kLicense26)), std::nullopt);
    const auto read = test::run(CloudflareWarpApi::getAccount("dev-1", "tok-1"));
    ASSERT_FALSE(read.error);
    EXPECT_EQ(read.data->account_type, QString("unlimited"));
    EXPECT_TRUE(read.data->warp_plus);

    const StubRequest put = requestsOf("PUT").first();
    EXPECT_EQ(put.target, QByteArray("/v0a2158/reg/dev-1/account"));
    EXPECT_EQ(put.body, QByteArray(R"({"license":"ABCDEFGHIJKLMNOPQRSTUVWXYZ"})"));
    EXPECT_EQ(put.header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(put.header("CF-Client-Version"), QByteArray("a-6.10-2158"));
    EXPECT_EQ(put.header("user-agent"), QByteArray("okhttp/3.12.1"));
    const StubRequest get = requestsOf("GET").first();
    EXPECT_EQ(get.target, QByteArray("/v0a2158/reg/dev-1/account"));
    EXPECT_EQ(get.header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(get.header("user-agent"), QByteArray("okhttp/3.12.1"));

    // An id of the reply cannot step out of its path segment.
    test::run(CloudflareWarpApi::getAccount("../x?y", "tok-1"));
    // The slash and the question mark are percent-encoded while the dots stay, so the id remains
    // one path segment and cannot start a query.
    EXPECT_EQ(server.requests().last().target, QByteArray("/v0a2158/reg/..%2Fx%3Fy/account"));

    license = warpJsonReply(403, "{}");
    const auto refused = test::run(CloudflareWarpApi::setAccountLicense("dev-1", "tok-1", kLicense26));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->message.startsWith("http statusCode:")) << refused->message.toStdString();
}

// The caller's licence is used if it has exactly 26 characters. Otherwise the stored one is used,
// provided the caller allows it and it has 26 characters too. With neither, the free account from
// the registration is kept.
TEST_F(WarpServiceTest, WhichLicenceIsBound)
{
    struct Case {
        const char* label;
        const char* given;
        const char* stored;
        bool useStored;
        const char* bound;  // null: no licence request
    };
    const Case cases[] = {
        {"26 characters of the caller", kLicense26, "", true, kLicense26},
        {"25 characters: the stored one", "ABCDEFGHIJKLMNOPQRSTUVWXY", "ZYXWVUTSRQPONMLKJIHGFEDCBA", true,
         "ZYXWVUTSRQPONMLKJIHGFEDCBA"},
        {"27 characters and a stored one of 25", "ABCDEFGHIJKLMNOPQRSTUVWXYZA", "ABCDEFGHIJKLMNOPQRSTUVWXY",
         true, nullptr},
        {"none given, the stored one not wanted", "", "ZYXWVUTSRQPONMLKJIHGFEDCBA", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SettingManager::getConfig().warp.license = c.stored;
        // The stub's requests add up over the rows, so a row looks only at how far the PUT count
        // has moved.
        const int before = int(requestsOf("PUT").size());
        const auto result = test::run(CloudflareWarpUtils::genFreeWarpConfig(c.given, c.useStored));
        ASSERT_FALSE(result.error) << result.error->message.toStdString();
        const auto puts = requestsOf("PUT");
        if (!c.bound) {
            EXPECT_EQ(int(puts.size()), before);
            // "free-license" is the value in the registration reply, so no later account read has
            // replaced it.
            EXPECT_EQ(result.data->second.license, QString("free-license"));
            continue;
        }
        ASSERT_EQ(int(puts.size()), before + 1);
        EXPECT_TRUE(puts.last().body.contains(c.bound));
        // The account read after binding replaces the registration's.
        EXPECT_EQ(result.data->second.license, QString("bound"));
    }
    // The stored licence is read, never changed.
    EXPECT_EQ(SettingManager::getConfig().warp.license, QString("ZYXWVUTSRQPONMLKJIHGFEDCBA"));
}

// Binding a licence is an extra step on top of a working registration. If it fails, the result is
// still a usable free configuration and the failure shows only as a warning in the log.
TEST_F(WarpServiceTest, BindingFailuresKeepTheFreeConfigurationAndLogNoKey)
{
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    struct Case {
        const char* label;
        int licenseStatus;
        int accountStatus;
        const char* warning;
    };
    // In the first row the PUT itself fails. In the second the PUT succeeds with 204 and an empty
    // body, but the account cannot be read afterwards; the registration's account is kept in both.
    const Case cases[] = {
        {"bind refused", 400, 200, "warp: bind license failed(make sure the license is valid): "},
        {"account read fails", 204, 500, "warp: getAccount failed(make sure the license is valid): "},
    };
    QStringList privateKeys;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        license = warpJsonReply(c.licenseStatus, "");
        account = warpJsonReply(c.accountStatus, "{}");
        const auto result = test::run(CloudflareWarpUtils::genFreeWarpConfig(kLicense26));
        ASSERT_FALSE(result.error);
        EXPECT_EQ(result.data->second.license, QString("free-license"));
        EXPECT_EQ(result.data->first.peer_public_key,
                  QString("bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo="));
        // Each call makes its own key pair, so the keys are gathered here and looked up in the log
        // once both rows have written to it.
        privateKeys.append(result.data->first.private_key);
        const QString warning = QString::fromUtf8(c.warning);
        // The warning may reach the file after the call has returned. Waiting for it also makes
        // sure that the log really has content when the absence of the keys is checked.
        ASSERT_TRUE(
            test::waitUntil([&] { return QString::fromUtf8(readFile("app.log")).contains(warning); }));
    }
    const QString log = QString::fromUtf8(readFile("app.log"));
    for (const QString& key : privateKeys)
        EXPECT_FALSE(log.contains(key));
    EXPECT_FALSE(log.contains(kLicense26));
    EXPECT_FALSE(log.contains("tok-1"));
    Log::uninit();
}

TEST_F(WarpServiceTest, FailedRegistrationIsTheOnlyError)
{
    registration = warpJsonReply(502, "");
    const auto failed = test::run(CloudflareWarpUtils::genFreeWarpConfig(kLicense26));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->message, QString("registerAccount:http statusCode: 502"));
    // A licence fit for binding was given, yet no PUT was sent: binding starts only after a
    // successful registration, which supplies the id and the token.
    EXPECT_TRUE(requestsOf("PUT").isEmpty());

    // The request succeeds and the reply parses, but without a peer there is no server or public
    // key to build a configuration from, so this counts as an error of the registration.
    registration = warpJsonReply(200, R"({"id": "x", "token": "t", "config": {"peers": []}})");
    const auto noPeer = test::run(CloudflareWarpUtils::genFreeWarpConfig(""));
    ASSERT_TRUE(noPeer.error);
    EXPECT_EQ(noPeer.error->message, QString("registerAccount:the registration names no peer"));
}

TEST(WarpConfiguration, TheRegistrationBecomesWireGuardParameters)
{
    WarpRegisterAccountResponse response;
    response.fromJson(Json::parse(kRegistrationReply));
    const auto config = CloudflareWarpUtils::convertTo(response, "cHJpdmF0ZQ==");
    ASSERT_FALSE(config.error);
    // The ":0" after the v4 address is dropped, 2408 is taken from the peer's host name, and the
    // client id goes into "reserved" unchanged. The given private key is passed on as it is.
    EXPECT_EQ(config.data->toJson().dump(),
              Json::parse(R"({"server": "162.159.192.1", "server_port": 2408, "ipv4": "172.16.0.2",
                              "ipv6": "2606:4700:110:8a36::2", "private_key": "cHJpdmF0ZQ==",
                              "peer_public_key": "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=", "mtu": 1120,
                              "reserved": "AQID"})")
                  .dump());

    // A missing, malformed or out-of-range port gives 0 rather than an error, so the rest of the
    // configuration is still returned. 65536 is one above the highest port, and 99999999999 does
    // not fit in 32 bits.
    for (const char* host :
         {"engage.example.com:", "engage.example.com:x:1", "engage.example.com", "engage.example.com:65536",
          "engage.example.com:-1", "engage.example.com:99999999999"}) {
        SCOPED_TRACE(host);
        response.config.peers.first().endpoint.host = host;
        EXPECT_EQ(CloudflareWarpUtils::convertTo(response, "k").data->server_port, 0);
    }
}

TEST(WarpConfiguration, KeyPairsAreX25519FromTheRandomSource)
{
    const auto first = CloudflareWarpApi::getNewKeyPair();
    const auto second = CloudflareWarpApi::getNewKeyPair();
    // X25519 keys are 32 bytes long; the pair holds them as base64 text, so they are decoded
    // before being measured.
    EXPECT_EQ(QByteArray::fromBase64(first.first.toLatin1()).size(), 32);
    EXPECT_EQ(QByteArray::fromBase64(first.second.toLatin1()).size(), 32);
    EXPECT_NE(first.first, second.first);
    // The public key must follow from the private one alone, as a stored private key is enough to
    // find it again.
    EXPECT_EQ(CloudflareWarpApi::publicKeyOf(first.first), first.second);
    // RFC 7748's test vector: Alice's key pair.
    const QByteArray alice =
        QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    EXPECT_EQ(CloudflareWarpApi::publicKeyOf(QString::fromLatin1(alice.toBase64())),
              QString::fromLatin1(
                  QByteArray::fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")
                      .toBase64()));
    // This text does not decode to 32 bytes, and the answer is an empty string instead of a key
    // made from padded or cut input.
    EXPECT_EQ(CloudflareWarpApi::publicKeyOf("short"), QString());

    const QString id = CloudflareWarpApi::getNewInstallId();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z]{22}$").match(id).hasMatch());
}

// The endpoint tables and the random source are static and replaced by some of these tests, so
// they are reset after each one to keep the changes out of the next.
class WarpEndpointTest : public ::testing::Test {
protected:
    void TearDown() override { CloudflareWarpUtils::resetForTest(); }
};

TEST_F(WarpEndpointTest, RandomEndpointsComeFromTheTables)
{
    // The picks are random, so 200 rounds make it likely that a pick outside the tables would show
    // up.
    for (int i = 0; i < 200; ++i) {
        const QString address = CloudflareWarpUtils::getRandomIP();
        const int port = CloudflareWarpUtils::generateRandomPort();
        ASSERT_TRUE(CloudflareWarpUtils::isTableEndpoint(address, port))
            << address.toStdString() << ":" << port;
    }
    EXPECT_EQ(CloudflareWarpUtils::getIPRang().size(), 8);
    EXPECT_EQ(CloudflareWarpUtils::endpointTable().ports.size(), 50);

    // The last part of the address has 255 values: the highest draw gives 254.
    CloudflareWarpUtils::setRandomForTest([](quint32 bound) { return bound - 1; });
    EXPECT_TRUE(CloudflareWarpUtils::getRandomIP().endsWith(".254"));
    EXPECT_EQ(CloudflareWarpUtils::generateRandomPort(), 8886);

    // An endpoint counts only if address and port both fit: a last part of 255 lies above the
    // highest draw, 254, and a host name is never a table address.
    EXPECT_FALSE(CloudflareWarpUtils::isTableEndpoint("162.159.192.255", 854));
    EXPECT_FALSE(CloudflareWarpUtils::isTableEndpoint("162.159.194.1", 854));
    EXPECT_FALSE(CloudflareWarpUtils::isTableEndpoint("162.159.192.1", 855));
    EXPECT_FALSE(CloudflareWarpUtils::isTableEndpoint("engage.example.com", 854));
}

TEST_F(WarpEndpointTest, TheProbeTakesTheFirstEndpointThatAnswers)
{
    // The listener never has to accept anything: the system completes the TCP handshake for a
    // listening socket, and that is enough for the probe to count as answered.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    CloudflareWarpUtils::endpointTable() = {{"127.0.0.0"}, {1, int(listener.serverPort())}};
    // Draws: the first probe goes to 127.0.0.2 at port 1 (refused), the second to 127.0.0.1 at the
    // listener's port.
    QList<quint32> draws = {0, 2, 0, 0, 1, 1};
    CloudflareWarpUtils::setRandomForTest([&](quint32) { return draws.isEmpty() ? 0 : draws.takeFirst(); });
    const auto endpoint = test::run(CloudflareWarpUtils::generateRandomWithTestAlive());
    EXPECT_EQ(endpoint.first, QString("127.0.0.1"));
    EXPECT_EQ(endpoint.second, int(listener.serverPort()));
}

TEST_F(WarpEndpointTest, WithoutAnAnswerASeventhPickIsReturnedUnprobed)
{
    // Port 1 on loopback refuses at once.
    CloudflareWarpUtils::endpointTable() = {{"127.0.0.0"}, {1}};
    int draws = 0;
    CloudflareWarpUtils::setRandomForTest([&](quint32) {
        ++draws;
        // This source ignores the bound: the first draw returns 1 although the table has one
        // prefix. The pick must still land inside the tables.
        return quint32(draws);
    });
    const auto endpoint = test::run(CloudflareWarpUtils::generateRandomWithTestAlive());
    EXPECT_TRUE(CloudflareWarpUtils::isTableEndpoint(endpoint.first, endpoint.second));
    // Three draws a pick (prefix, last part, port), seven picks.
    EXPECT_EQ(draws, 21);
}

}  // namespace
