// WARP links register a device with a loopback stand-in of the registration service and become
// WireGuard outbounds; endpoints are drawn from a loopback table.

#include <QTcpServer>
#include <optional>

#include "import/auto_conf.h"
#include "import/v2ray_links_warp.h"
#include "online/warp_utils.h"
#include "qt_print.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"
#include "support/warp_service_stub.h"
#include "v2ray_link_case.h"

namespace {

using test::StubRequest;
using test::StubResponse;

using test::warpJsonReply;

// Feeds warp links to the import and checks the servers that come out, with the registration
// service answered by a local stub. The fixture holds one canned registration reply, a loopback
// endpoint table and a fixed random draw, so the endpoint a link ends up with can be foretold. A
// link goes through the parser, which registers a device over HTTP, then through the conversion to
// an outbound and on to a core config. Tests replace the reply or the table after SetUp and before
// the parse that should see it, and count POST requests to learn how many devices were registered.
class WarpLinkTest : public test::WarpServiceStubTest {
protected:
    void SetUp() override
    {
        // The expected outbounds below are built from this reply: "AQID" is base64 for the bytes
        // 1, 2, 3 and comes back as "reserved", the v4 address gains "/32", and the empty v6
        // address adds no entry to "local_address".
        registration = warpJsonReply(200, R"({
          "id": "dev-1", "token": "tok-1", "account": {"premium_data": 0},
          "config": {"client_id": "AQID",
                     "peers": [{"public_key": "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=",
                                "endpoint": {"host": "engage.example.com:2408", "v4": "162.159.192.1:0"}}],
                     "interface": {"addresses": {"v4": "172.16.0.2", "v6": ""}}}})");
        WarpServiceStubTest::SetUp();
        // Loopback endpoints only; port 1 refuses at once, so every random probe fails and the seventh
        // pick (always 127.0.0.1 here) is taken.
        CloudflareWarpUtils::endpointTable() = {{"127.0.0.0"}, {1}};
        CloudflareWarpUtils::setRandomForTest([](quint32 bound) { return bound > 1 ? 1u : 0u; });
    }

    // Binding a licence goes out as a PUT, so it does not add to this count.
    int registrations() const { return int(requestsOf("POST").size()); }
};

// The private key is new for every registration: the expected JSON names it by this placeholder.
Json withKeyPlaceholder(Json outbound)
{
    // An outbound without a key is left as it is, and then fails the comparison with the
    // placeholder.
    if (outbound.contains("private_key"))
        outbound["private_key"] = "<new key>";
    return outbound;
}

TEST_F(WarpLinkTest, AnEnteredLinkRegistersADeviceAndBecomesAWireGuardServer)
{
    struct Case {
        const char* label;
        const char* link;
        const char* json;
    };
    const Case cases[] = {
        {"auto endpoint, fake packets, detour",
         "warp://auto?ifp=10-20&ifps=40-100&ifpd=20-250&ifpm=m4&detour=previous#W1",
         R"({"server": "127.0.0.1", "server_port": 1, "tag": "W1", "type": "wireguard", "attach": "", "detour": "previous", "private_key": "<new key>", "peer_public_key": "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=", "mtu": 1120, "local_address": ["172.16.0.2/32"], "reserved": [1, 2, 3], "fake_packets": "10-20", "fake_packets_size": "40-100", "fake_packets_delay": "20-250", "fake_packets_mode": "m4"})"},
        {"a licence of 26 characters is bound; premium data becomes the note",
         "warp://ABCDEFGHIJKLMNOPQRSTUVWXYZ@random",
         R"({"server": "127.0.0.1", "server_port": 1, "tag": "random:1", "type": "wireguard", "attach": "1 GB", "private_key": "<new key>", "peer_public_key": "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=", "mtu": 1120, "local_address": ["172.16.0.2/32"], "reserved": [1, 2, 3]})"},
        {"an address outside the endpoint table is used as given, unprobed", "warp://127.0.1.5:7777#given",
         R"({"server": "127.0.1.5", "server_port": 7777, "tag": "given", "type": "wireguard", "attach": "", "private_key": "<new key>", "peer_public_key": "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=", "mtu": 1120, "local_address": ["172.16.0.2/32"], "reserved": [1, 2, 3]})"},
        {"a table address that does not answer is replaced by a random one", "warp://127.0.0.3:1#dead",
         R"({"server": "127.0.0.1", "server_port": 1, "tag": "dead", "type": "wireguard", "attach": "", "private_key": "<new key>", "peer_public_key": "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=", "mtu": 1120, "local_address": ["172.16.0.2/32"], "reserved": [1, 2, 3]})"},
    };
    Json config = Json::parse(R"({"outbounds": []})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::ParsedLink parsed = test::parseLine(c.link, true);
        // A refused line need not have left an "unsupport" entry, so the list is checked before
        // first() is called on it.
        ASSERT_TRUE(parsed.accepted) << (parsed.problems.unsupports.isEmpty()
                                             ? std::string()
                                             : parsed.problems.unsupports.first().reason.toStdString());
        const Json out = test::convertEntry(parsed.entry);
        EXPECT_EQ(withKeyPlaceholder(out).dump(), Json::parse(c.json).dump());
        // A WireGuard private key is 32 bytes long; a missing key falls back to "" and decodes to
        // 0 bytes, which fails here.
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(out.value("private_key", ""))).size(), 32);
        ProxyConfig stored;
        stored.fromJson(out);
        const auto built = SingboxConfigBuilder::buildOutbound(stored);
        ASSERT_TRUE(built);
        config["outbounds"].push_back(*built);
    }
    // The one detour names an outbound of the same document, as a chain would.
    config["outbounds"].push_back(Json::parse(R"({"type": "direct", "tag": "previous"})"));
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
    // One POST for each case: a link that names its own endpoint still needs a device.
    EXPECT_EQ(registrations(), 4);
}

TEST_F(WarpLinkTest, ATableEndpointThatAnswersIsKept)
{
    // listen() without a port takes a free one from the system, so the number has to be read back
    // before the table and the link can be built from it.
    QTcpServer endpoint;
    ASSERT_TRUE(endpoint.listen(QHostAddress::LocalHost));
    const int port = endpoint.serverPort();
    CloudflareWarpUtils::endpointTable() = {{"127.0.0.0"}, {1, port}};
    const QByteArray line = "warp://127.0.0.1:" + QByteArray::number(port);
    const test::ParsedLink parsed = test::parseLine(line.constData(), true);
    ASSERT_TRUE(parsed.accepted);
    EXPECT_EQ(parsed.entry.server, QString("127.0.0.1"));
    EXPECT_EQ(parsed.entry.port, QString::number(port));
    EXPECT_EQ(parsed.entry.name, QString("127.0.0.1:%1").arg(port));
}

TEST_F(WarpLinkTest, DownloadedLinksFailedRegistrationsAndTheBudget)
{
    // A downloaded list cannot register devices in the user's name.
    const test::ParsedLink downloaded = test::parseLine("warp://auto#W", false);
    EXPECT_FALSE(downloaded.accepted);
    ASSERT_EQ(downloaded.problems.unsupports.size(), 1);
    EXPECT_TRUE(downloaded.problems.unsupports.first().reason.startsWith("unsupport scheme: warp"));
    // The refusal has to come before a device is asked for, not after.
    EXPECT_EQ(registrations(), 0);

    registration = warpJsonReply(500, "{}");
    const test::ParsedLink failed = test::parseLine("warp://auto#W", true);
    EXPECT_FALSE(failed.accepted);
    ASSERT_EQ(failed.problems.unsupports.size(), 1);
    EXPECT_EQ(failed.problems.unsupports.first().reason,
              QString("genFreeWarpConfig failed:registerAccount:http statusCode: 500"));

    // One import registers at most a few devices; another import has its own count.
    registration =
        warpJsonReply(200, R"({"config": {"peers": [{"public_key": "k", "endpoint": {"host": "h:1"}}]}})");
    // The budget is counted per problem collector, so sharing this one across the loop is what
    // makes the links count as one import.
    TransExceptionAndUnsupport oneImport;
    int accepted = 0;
    // With a limit of 5 this makes 7 turns: 5 links are accepted and the last 2 are refused.
    for (int i = 0; i < WarpImportBudget::kDefaultLimit + 2; ++i) {
        ClashYamlOubboundOptions entry;
        accepted +=
            test::run(V2RayTxtUtils::_parseWarp(test::linkOf("warp://auto#W"), entry, oneImport)) ? 1 : 0;
    }
    EXPECT_EQ(accepted, WarpImportBudget::kDefaultLimit);
    ASSERT_EQ(oneImport.unsupports.size(), 2);
    EXPECT_EQ(oneImport.unsupports.first().reason,
              QString("genFreeWarpConfig failed:at most 5 devices are registered per import"));
    TransExceptionAndUnsupport nextImport;
    ClashYamlOubboundOptions entry;
    EXPECT_TRUE(test::run(V2RayTxtUtils::_parseWarp(test::linkOf("warp://auto#W"), entry, nextImport)));

    // A later import whose collector takes the very memory of a spent one still has its own count.
    std::optional<TransExceptionAndUnsupport> slot;
    // emplace() builds the value inside the optional's own storage, so a reset and a second
    // emplace() give a new collector at the old address.
    slot.emplace();
    const void* const firstAddress = &*slot;
    for (int i = 0; i < WarpImportBudget::kDefaultLimit; ++i)
        EXPECT_TRUE(WarpImportBudget::take(*slot));
    EXPECT_FALSE(WarpImportBudget::take(*slot));
    slot.reset();
    slot.emplace();
    // Without the same address the check below would prove nothing about reused memory.
    ASSERT_EQ(&*slot, firstAddress);
    ClashYamlOubboundOptions reused;
    EXPECT_TRUE(test::run(V2RayTxtUtils::_parseWarp(test::linkOf("warp://auto#W"), reused, *slot)));
}

TEST_F(WarpLinkTest, TheStoredLicenceServesAnEnteredLinkThatNamesNone)
{
    // This licence has 26 characters; the "short" of the link has 5 and does not count as one, so
    // the stored licence steps in.
    SettingManager::getConfig().warp.license = "ZYXWVUTSRQPONMLKJIHGFEDCBA";
    const test::ParsedLink parsed = test::parseLine("warp://short@auto#W", true);
    ASSERT_TRUE(parsed.accepted);
    bool bound = false;
    for (const StubRequest& r : server.requests())
        bound = bound || (r.method == QByteArray("PUT") && r.body.contains("ZYXWVUTSRQPONMLKJIHGFEDCBA"));
    EXPECT_TRUE(bound);
}

TEST_F(WarpLinkTest, AFileTheUserPickedRegistersWithTheStoredLicenceAndADownloadDoesNot)
{
    SettingManager::getConfig().warp.license = "ZYXWVUTSRQPONMLKJIHGFEDCBA";
    writeFile(QStringLiteral("picked.txt"), "warp://auto#W\n");
    ServerConfigGroupItem profile;
    profile.groupid = QStringLiteral("g");
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    const auto answer = test::run(AutoConfUtils::tryConvert(file(QStringLiteral("picked.txt")), true, profile,
                                                            ruleSets, nullptr, nullptr));
    // What is streamed into EXPECT_FALSE is evaluated on failure alone, so the message is not read
    // from an empty optional.
    EXPECT_FALSE(answer) << answer->message.toStdString();
    ASSERT_EQ(profile.servers.size(), 1);
    EXPECT_EQ(registrations(), 1);
    bool bound = false;
    for (const StubRequest& r : server.requests())
        bound = bound || (r.method == QByteArray("PUT") && r.body.contains("ZYXWVUTSRQPONMLKJIHGFEDCBA"));
    EXPECT_TRUE(bound);

    // The same line in downloaded content registers nothing.
    const test::ParsedLink downloaded = test::parseLine("warp://auto#W", false);
    EXPECT_FALSE(downloaded.accepted);
    // The count runs on from the picked file above: still that one device and no second.
    EXPECT_EQ(registrations(), 1);
}

}  // namespace
