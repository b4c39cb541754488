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

QString wgFixture(const char* name)
{
    QFile file(test::testDataDir() + QStringLiteral("/import/fixtures/wireguard/") +
               QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

TEST(ConfParserTest, SectionsAndKeys)
{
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
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    EXPECT_TRUE(result.formatMatched);
    ASSERT_EQ(group.servers.size(), 2) << "one server for each of the two peers";

    const QString tag = WireguardConfUtils::serverName(content);
    EXPECT_EQ(group.servers[0]->tag(), tag);
    EXPECT_EQ(group.servers[0]->raw()->value("server", ""), "203.0.113.1");
    EXPECT_EQ(group.servers[0]->raw()->value("peer_public_key", ""), "first-peer-replaced");
    const Json out = *group.servers[1]->raw();
    EXPECT_EQ(out.dump(),
              Json::parse(R"({"server":"2001:db8::5","server_port":51820,"tag":")" + tag.toStdString() +
                          R"(-1","type":"wireguard","attach":"",
        "private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
        "peer_public_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
        "pre_shared_key":"uOp0mQkxyWkpZQkxD+9MhD6W3sFjOqrrdTGFULJJq8c=","mtu":1380,
        "local_address":["10.8.0.2/24","fd86:ea04:1115::2/64"],"groupid":"g1"})")
                  .dump());
    EXPECT_TRUE(problems.exceptions.isEmpty());
    EXPECT_TRUE(problems.unsupports.isEmpty());

    Json config = Json::parse(R"({"outbounds": []})");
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
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    ASSERT_EQ(group.servers.size(), 2);
    EXPECT_EQ(group.servers[0]->raw()->value("server", ""), "one.example");
    EXPECT_EQ(group.servers[0]->raw()->value("private_key", ""), "a2V5LW9uZQ==");
    EXPECT_EQ(group.servers[1]->raw()->value("server", ""), "two.example");
    EXPECT_EQ(group.servers[1]->raw()->value("private_key", ""), "a2V5LXR3bw==");
    EXPECT_EQ(group.servers[1]->raw()->value("local_address", Json()), Json::parse(R"(["10.0.0.2/32"])"));
    ASSERT_EQ(problems.unsupports.size(), 1);
    EXPECT_EQ(problems.unsupports[0].item, QStringLiteral("[Peer] Endpoint = three.example"));
    EXPECT_EQ(problems.unsupports[0].reason, QStringLiteral("wg: invalid Endpoint format"));
}

TEST(WireguardImportTest, NameIsAStableHashAndTagsStayUnique)
{
    const QString content = wgFixture("crlf_no_psk.conf");
    // The same text gives the same name in every run and build; another text another one.
    EXPECT_EQ(WireguardConfUtils::serverName(content), QStringLiteral("wireguard:9483019602718520350"));
    EXPECT_NE(WireguardConfUtils::serverName(content + QLatin1Char('\n')),
              WireguardConfUtils::serverName(content));

    ServerConfigGroupItem group;
    TransExceptionAndUnsupport problems;
    ASSERT_FALSE(WireguardConfUtils::tryConvert(content, group, problems).error);
    ASSERT_FALSE(WireguardConfUtils::tryConvert(content, group, problems).error);
    ASSERT_EQ(group.servers.size(), 2);
    EXPECT_EQ(group.servers[1]->tag(), group.servers[0]->tag() + QStringLiteral("-1"));

    const Json out = *group.servers[0]->raw();
    EXPECT_EQ(out.value("server", ""), "vpn.example");
    EXPECT_EQ(out.value("server_port", 0), 51821);
    EXPECT_FALSE(out.contains("pre_shared_key"));
    EXPECT_FALSE(out.contains("mtu"));
    EXPECT_EQ(out["local_address"], Json::parse(R"(["10.9.0.2/32"])"));
}

TEST(WireguardImportTest, BrokenConfigurationsImportNothing)
{
    struct Case {
        const char* label;
        QString content;
        bool formatMatched;
        const char* error;
    };
    const Case cases[] = {
        {"sections in the wrong case", wgFixture("lower_case.conf"), false, "wg: unknown format"},
        {"not a configuration", QStringLiteral("vless://abc@h:1"), false, "wg: unknown format"},
        {"no private key", wgFixture("no_key.conf"), true, "wg: invalid format"},
        {"endpoint without a port", wgFixture("no_port.conf"), true, "wg: invalid Endpoint format"},
        {"port out of range", wgFixture("bad_port.conf"), true, "invalid port [80000]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ServerConfigGroupItem group;
        TransExceptionAndUnsupport problems;
        const ReturnResult<bool> result = WireguardConfUtils::tryConvert(c.content, group, problems);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.formatMatched, c.formatMatched);
        EXPECT_EQ(result.error->message, QString::fromUtf8(c.error));
        EXPECT_TRUE(group.servers.isEmpty());
    }

    ServerConfigGroupItem group;
    TransExceptionAndUnsupport problems;
    WireguardConfUtils::tryConvert(wgFixture("bad_port.conf"), group, problems);
    ASSERT_EQ(problems.unsupports.size(), 1);
    EXPECT_EQ(problems.unsupports[0].item, wgFixture("bad_port.conf"));
}

}  // namespace
