/*
 * Checks how WireGuard configuration text becomes server entries, from splitting it into sections
 * up to the outbound the core receives. The import cases pass fixture or inline text to
 * WireguardConfUtils::tryConvert, which adds servers to the given group and puts peers it cannot
 * use into the problem list. Two of the tests go further: they turn an imported server into an
 * outbound with SingboxConfigBuilder and expect the core's configuration check to accept it. A
 * fresh group is used wherever a case must not see earlier servers, since a second import into the
 * same group appends to it and affects the names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "import/wireguard_conf_utils.h"
#include "qt_print.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"
#include "support/core_schema.h"
#include "support/test_paths.h"

namespace {

// Reads a fixture as UTF-8 with its line endings untouched, since the file is not opened in text
// mode. A file that cannot be opened is reported by name and gives an empty string; a fatal ASSERT
// cannot stand here because it returns void while the function returns a value.
QString wgFixture(const char* name)
{
    QFile file(test::testDataDir() + QStringLiteral("/import/fixtures/wireguard/") +
               QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

TEST(ConfParserTest, SectionsAndKeys)
{
    // The second [A] replaces the first one whole instead of merging with it, so k2 is gone and k
    // holds the later value. Orphan stands before the first section and [] opens none, so neither
    // adds an entry. The count stays at two: A and " B ", whose inner spaces are part of its name.
    const auto sections =
        ConfParser::parse(QStringLiteral("Orphan = 1\n"
                                         "[A]\n"
                                         "  k = v = w  \r\n"
                                         "# comment = no\n"
                                         "=nokey\n"
                                         "plain line\n"
                                         "k2=\n"
                                         "[ B ]\n"
                                         "x = 1\n"
                                         "[A]\n"
                                         "k = replaced\n"
                                         "[]\n"
                                         "lost = 1\n"));
    EXPECT_EQ(sections.size(), 2);
    EXPECT_EQ(sections.value(QStringLiteral("A")),
              (ConfParser::Section{{QStringLiteral("k"), QStringLiteral("replaced")}}));
    const ConfParser::Section spaced = sections.value(QStringLiteral(" B "));
    EXPECT_EQ(spaced.value(QStringLiteral("x")), QStringLiteral("1"));

    // With a single [A] the keys replaced above can be seen. The line is split at its first =
    // sign, so k holds "v = w", and k2 is kept as a key though nothing follows its sign.
    const auto first = ConfParser::parse(QStringLiteral("[A]\nk = v = w\nk2=\n"));
    EXPECT_EQ(first.value(QStringLiteral("A")).value(QStringLiteral("k")), QStringLiteral("v = w"));
    EXPECT_TRUE(first.value(QStringLiteral("A")).contains(QStringLiteral("k2")));
}

TEST(WireguardImportTest, ImportsAServerForEveryPeer)
{
    ServerConfigGroupItem group;
    group.groupid = QStringLiteral("g1");
    TransExceptionAndUnsupport problems;
    const QString content = wgFixture("client.conf");
    const ReturnResult<bool> result = WireguardConfUtils::tryConvert(content, group, problems);
    // ASSERT stops the test before the servers are indexed below. The message is read only when
    // the assertion fails, which is when error is set.
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    EXPECT_TRUE(result.formatMatched);
    ASSERT_EQ(group.servers.size(), 2) << "one server for each of the two peers";

    // Two peers, neither with a comment of its own: each is named after its endpoint.
    EXPECT_EQ(group.servers[0]->tag(), "203.0.113.1:51820");
    // The IPv6 host is bracketed in the name to part it from the port, while the server field in
    // the JSON below holds the bare address.
    EXPECT_EQ(group.servers[1]->tag(), "[2001:db8::5]:51820");
    EXPECT_EQ(group.servers[0]->raw()->value("server", ""), "203.0.113.1");
    EXPECT_EQ(group.servers[0]->raw()->value("peer_public_key", ""), "first-peer-replaced");
    const Json out = *group.servers[1]->raw();
    // The whole object is compared, so an extra or a missing key fails as well. Dumped text is
    // stricter than comparing values: 25 and 25.0 are equal as JSON numbers but print differently.
    // The groupid comes from the group set up above, not from the configuration.
    EXPECT_EQ(out.dump(),
              Json::parse(R"({"server":"2001:db8::5","server_port":51820,"tag":"[2001:db8::5]:51820",
        "type":"wireguard","attach":"",
        "private_key":"yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=",
        "peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
        "pre_shared_key":"uOp0mQkxyWkpZQkxD+9MhD6W3sFjOqrrdTGFULJJq8c=","mtu":1380,
        "local_address":["10.8.0.2/24","fd86:ea04:1115::2/64"],
        "persistent_keepalive_interval":25,"allowed_ips":["0.0.0.0/0","::/0"],"groupid":"g1"})")
                  .dump());
    EXPECT_TRUE(problems.exceptions.isEmpty());
    EXPECT_TRUE(problems.unsupports.isEmpty());

    Json config = Json::parse(R"({"outbounds": []})");
    // The second server carries a pre-shared key, an MTU and two local addresses, so the builder
    // is given these optional fields too. An empty result from the check means the core's side had
    // no objection.
    config["outbounds"].push_back(*SingboxConfigBuilder::buildOutbound(*group.servers[1]));
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
}

// A list of configurations one after the other: each peer of each gives a server with its own
// interface's keys, and a peer that gives none is a problem entry naming it while the others import.
TEST(WireguardImportTest, SeveralConfigurationsInOneList)
{
    const QString content = QStringLiteral(
        "[Interface]\nPrivateKey = a2V5LW9uZQ==\nAddress = 10.0.0.1/32\n"
        "[Peer]\nPublicKey = cGVlci1vbmU=\nEndpoint = one.example:51820\n"
        "[Interface]\nPrivateKey = a2V5LXR3bw==\nAddress = 10.0.0.2/32\n"
        "[Peer]\nPublicKey = cGVlci10d28=\nEndpoint = two.example:51821\n"
        "[Peer]\nPublicKey = cGVlci10aHJlZQ==\nEndpoint = three.example\n");
    ServerConfigGroupItem group;
    TransExceptionAndUnsupport problems;
    const ReturnResult<bool> result = WireguardConfUtils::tryConvert(content, group, problems);
    // One unusable peer among good ones does not make the import fail. The error is set when no
    // server results, as in the broken configurations further down.
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    ASSERT_EQ(group.servers.size(), 2);
    EXPECT_EQ(group.servers[0]->raw()->value("server", ""), "one.example");
    EXPECT_EQ(group.servers[0]->raw()->value("private_key", ""), "a2V5LW9uZQ==");
    EXPECT_EQ(group.servers[1]->raw()->value("server", ""), "two.example");
    EXPECT_EQ(group.servers[1]->raw()->value("private_key", ""), "a2V5LXR3bw==");
    EXPECT_EQ(group.servers[1]->raw()->value("local_address", Json()), Json::parse(R"(["10.0.0.2/32"])"));
    ASSERT_EQ(problems.unsupports.size(), 1);
    // The entry quotes the failing line under its section, which is enough to find the peer in a
    // long list.
    EXPECT_EQ(problems.unsupports[0].item, QStringLiteral("[Peer] Endpoint = three.example"));
    EXPECT_EQ(problems.unsupports[0].reason, QStringLiteral("wg: invalid Endpoint format"));
}

// A server is named as the user knows the tunnel: after the file of one tunnel, else after the
// comment that names the peer, else after its endpoint; the same file again gives the same name,
// made unique in the profile.
TEST(WireguardImportTest, NamesComeFromTheFileThePeerOrItsEndpoint)
{
    // This fixture has one peer, with the endpoint vpn.example:51821, so the source name alone
    // makes the difference between the first three cases.
    const QString onePeer = wgFixture("crlf_no_psk.conf");
    // Three positions of a comment: above the [Peer] line, where the "Name =" part is dropped and
    // laptop remains; inside the section before its keys; and after the last key, where it names
    // nothing and the endpoint is used.
    const QString named = QStringLiteral(
        "[Interface]\nPrivateKey = a2V5LW9uZQ==\nAddress = 10.0.0.1/32\n"
        "# Name = laptop\n[Peer]\nPublicKey = cGVlci1vbmU=\nEndpoint = one.example:51820\n"
        "[Peer]\n# phone\nPublicKey = cGVlci10d28=\nEndpoint = two.example:51821\n"
        "[Peer]\nPublicKey = cGVlci10aHJlZQ==\nEndpoint = three.example:51822\n# not a name of the next\n");
    // Only the last suffix is cut from the file name, so home.vpn.conf gives home.vpn. An empty
    // sourceName stands for pasted text. With three peers all.conf is passed over, as one file
    // name could not tell them apart.
    const struct {
        const char* what;
        QString content;
        QString sourceName;
        QStringList tags;
    } cases[] = {
        {"one peer from a file", onePeer, "office.conf", {"office"}},
        {"a file name with dots", onePeer, "home.vpn.conf", {"home.vpn"}},
        {"one peer pasted", onePeer, {}, {"vpn.example:51821"}},
        {"peers named by comments, else by endpoint",
         named,
         "all.conf",
         {"laptop", "phone", "three.example:51822"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerConfigGroupItem group;
        TransExceptionAndUnsupport problems;
        ASSERT_FALSE(WireguardConfUtils::tryConvert(c.content, group, problems, c.sourceName).error);
        QStringList tags;
        for (const ProxyConfigPtr& server : group.servers)
            tags << server->tag();
        // Comparing whole lists checks the number of servers, their order and their names at once.
        EXPECT_EQ(tags, c.tags);
    }

    ServerConfigGroupItem group;
    TransExceptionAndUnsupport problems;
    // The group is kept between these two calls, so the second import meets the office tag of the
    // first and has to take office-1.
    ASSERT_FALSE(WireguardConfUtils::tryConvert(onePeer, group, problems, "office.conf").error);
    ASSERT_FALSE(WireguardConfUtils::tryConvert(onePeer, group, problems, "office.conf").error);
    ASSERT_EQ(group.servers.size(), 2);
    EXPECT_EQ(group.servers[0]->tag(), "office");
    EXPECT_EQ(group.servers[1]->tag(), "office-1");

    const Json out = *group.servers[0]->raw();
    EXPECT_EQ(out.value("server", ""), "vpn.example");
    EXPECT_EQ(out.value("server_port", 0), 51821);
    // Settings that the configuration does not give leave no key behind, rather than an empty or
    // zero value.
    EXPECT_FALSE(out.contains("pre_shared_key"));
    EXPECT_FALSE(out.contains("mtu"));
    EXPECT_EQ(out["local_address"], Json::parse(R"(["10.9.0.2/32"])"));
}

// The peer's keep-alive and the addresses it carries reach the core's configuration as the core takes
// them; values the core could not read are left out rather than failing its start.
TEST(WireguardImportTest, KeepaliveAndAllowedAddressesReachTheConfiguration)
{
    // Imports one peer with the given extra lines and returns a core configuration around it.
    // EXPECT is used because a fatal ASSERT does not work in a lambda that returns a value. When
    // nothing was imported, outbounds stays empty and the size check in the loop reports it before
    // the first element is read.
    const auto configured = [](const QString& peerLines) {
        const QString content = QStringLiteral(
                                    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
                                    "Address = 10.8.0.2/32\n[Peer]\n"
                                    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                                    "Endpoint = 203.0.113.1:51820\n") +
                                peerLines;
        ServerConfigGroupItem group;
        TransExceptionAndUnsupport problems;
        EXPECT_FALSE(WireguardConfUtils::tryConvert(content, group, problems, "office.conf").error);
        Json config = Json::parse(R"({"outbounds": []})");
        if (!group.servers.isEmpty())
            config["outbounds"].push_back(*SingboxConfigBuilder::buildOutbound(*group.servers[0]));
        return config;
    };
    const struct {
        const char* what;
        QString peerLines;
        Json keepalive;
        Json allowed;
    } cases[] = {
        {"five seconds", "PersistentKeepalive = 5\nAllowedIPs = 0.0.0.0/0, ::/0\n", 5,
         Json::parse(R"(["0.0.0.0/0","::/0"])")},
        {"off", "PersistentKeepalive = off\nAllowedIPs = 10.0.0.0/8\n", nullptr,
         Json::parse(R"(["10.0.0.0/8"])")},
        {"out of range, a host and a broken prefix",
         "PersistentKeepalive = 70000\nAllowedIPs = 10.1.2.3, nonsense, fd00::/300\n", nullptr,
         Json::parse(R"(["10.1.2.3/32"])")},
        {"neither", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json config = configured(c.peerLines);
        ASSERT_EQ(config["outbounds"].size(), 1u);
        const Json& outbound = config["outbounds"][0];
        EXPECT_EQ(outbound.value("tag", ""), "office");
        // value() returns its default, a null here, when the key is missing, and that equals the
        // null in the table.
        EXPECT_EQ(outbound.value("persistent_keepalive_interval", Json()), c.keepalive);
        EXPECT_EQ(outbound.value("allowed_ips", Json()), c.allowed);
        EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
    }
}

TEST(WireguardImportTest, BrokenConfigurationsImportNothing)
{
    // formatMatched parts text that is not WireGuard at all from WireGuard text that cannot be
    // used. Both set an error, so a caller needs the flag to tell them apart.
    struct Case {
        const char* label;
        QString content;
        bool formatMatched;
        const char* error;
    };
    // An interface with a private key and no peer is still recognised, while one with an address
    // alone is not. Section names are matched with their case. The port 80000 is above the limit
    // of 65535, and the message quotes it as it was written.
    const Case cases[] = {
        {"sections in the wrong case", wgFixture("lower_case.conf"), false, "wg: unknown format"},
        {"not a configuration", QStringLiteral("vless://abc@h:1"), false, "wg: unknown format"},
        {"no private key", wgFixture("no_key.conf"), true, "wg: invalid format"},
        {"endpoint without a port", wgFixture("no_port.conf"), true, "wg: invalid Endpoint format"},
        {"port out of range", wgFixture("bad_port.conf"), true, "invalid port [80000]"},
        // A tunnel of its own with no peer at all is this format, and says why nothing came.
        {"a tunnel without a peer", QStringLiteral("[Interface]\nPrivateKey = k\nAddress = 10.9.0.2/32\n"),
         true, "a WireGuard server without a peer"},
        {"an interface without a key or a peer", QStringLiteral("[Interface]\nAddress = 10.9.0.2/32\n"),
         false, "wg: unknown format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ServerConfigGroupItem group;
        TransExceptionAndUnsupport problems;
        const ReturnResult<bool> result = WireguardConfUtils::tryConvert(c.content, group, problems);
        // The message is read through error below, so a missing error must end the test here.
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.formatMatched, c.formatMatched);
        EXPECT_EQ(result.error->message, QString::fromUtf8(c.error));
        EXPECT_TRUE(group.servers.isEmpty());
    }

    ServerConfigGroupItem group;
    TransExceptionAndUnsupport problems;
    WireguardConfUtils::tryConvert(wgFixture("bad_port.conf"), group, problems);
    ASSERT_EQ(problems.unsupports.size(), 1);
    // Here the item is the whole text, unlike the list of several configurations above, where the
    // entry quotes one peer's line.
    EXPECT_EQ(problems.unsupports[0].item, wgFixture("bad_port.conf"));
}

}  // namespace
