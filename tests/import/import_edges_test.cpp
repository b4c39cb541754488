// Contents at the edges of what the import reads, through its entry as a paste or a picked file is
// read: every server that can start is stored as an outbound the core takes, whose references all
// name servers the build has; every one left out is named, with why, in the answer's left-out list
// and in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/config/singbox_config_builder.h"
#include "foundation/log.h"
#include "import/auto_conf.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"
#include "support/config_references.h"
#include "support/core_schema.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

const char* const kPrivateKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const char* const kPublicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

QString withKeys(const char* text)
{
    return QString::fromUtf8(text)
        .replace(QLatin1String("PRIVATE"), QLatin1String(kPrivateKey))
        .replace(QLatin1String("PUBLIC"), QLatin1String(kPublicKey));
}

struct EdgeCase {
    const char* label;
    QString content;
    const char* fileName;  // the content is a picked file of this name; pasted when null
    QStringList kept;      // the tags stored, in order
    std::vector<std::pair<QString, const char*>> leftOut;  // a name and its reason
    // Values of the first stored server's outbound, by JSON pointer.
    std::vector<std::pair<const char*, Json>> values;
};

class ImportEdgesTest : public test::TempProfileDir {};

TEST_F(ImportEdgesTest, EveryServerThatCanStartIsKeptAndEveryOtherNamed)
{
    const EdgeCase cases[] = {
        {"a socks remark that begins with U+FEFF keeps it in the tag",
         QStringLiteral("socks://user:pass@192.0.2.1:1080#") + QChar(0xFEFF) + QStringLiteral("name"),
         nullptr,
         {QChar(0xFEFF) + QStringLiteral("name")},
         {},
         {{"/server", "192.0.2.1"}, {"/username", "user"}}},
        {"a Clash text field given as a list, an alias of one or a map leaves its proxy out",
         QStringLiteral("nodes: &nodes\n"
                        "  - alpha\n"
                        "  - beta\n"
                        "proxies:\n"
                        "  - {name: good, type: ss, server: 192.0.2.1, port: 8388, cipher: aes-128-gcm, "
                        "password: pw}\n"
                        "  - {name: aliased, type: ss, server: 192.0.2.2, port: 8388, cipher: aes-128-gcm, "
                        "password: *nodes}\n"
                        "  - {name: mapped, type: trojan, server: 192.0.2.3, port: 443, password: {a: 1}}\n"
                        "  - {name: listed-user, type: socks5, server: 192.0.2.5, port: 1080, username: [u], "
                        "password: p}\n"
                        "  - {name: [x, y], type: ss, server: 192.0.2.4, port: 8388, cipher: aes-128-gcm, "
                        "password: pw}\n"),
         nullptr,
         {QStringLiteral("good")},
         {{QStringLiteral("aliased"), R"(type error at "password": expected string, found array)"},
          {QStringLiteral("mapped"), R"(type error at "password": expected string, found object)"},
          {QStringLiteral("listed-user"), R"(type error at "username": expected string, found array)"},
          {QStringLiteral("#4"), R"(type error at "name": expected string, found array)"}},
         {{"/password", "pw"}}},
        {"a WireGuard file: the local port, a keep-alive glued to a drawn frame, a tunnel without a peer",
         withKeys("[Interface]\nPrivateKey = PRIVATE\nAddress = 10.8.0.2/32\nListenPort = 51821\n"
                  "[Peer]\nPublicKey = PUBLIC\nAllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.1:51820\n"
                  "PersistentKeepalive = 25\u2550\u2550\u2550\u2550\u2550\n"
                  "[Interface]\nPrivateKey = PRIVATE\nAddress = 10.9.0.2/32\n"),
         "office.conf",
         {QStringLiteral("office")},
         {{QStringLiteral("10.9.0.2/32"), "a WireGuard server without a peer"}},
         {{"/listen_port", 51821}, {"/persistent_keepalive_interval", 25}}},
        {"a sing-box profile's WireGuard server without a peer, and the servers that go through it",
         withKeys(R"({"outbounds": [{"type": "socks", "tag": "s", "server": "192.0.2.1", "server_port": 1080},
             {"type": "socks", "tag": "s", "server": "192.0.2.2", "server_port": 1080, "detour": "s"},
             {"type": "socks", "tag": "via-gone", "server": "192.0.2.3", "server_port": 1080, "detour": "wg-empty"},
             {"type": "socks", "tag": "via-via", "server": "192.0.2.4", "server_port": 1080, "detour": "via-gone"},
             {"type": "wireguard", "tag": "wg-empty", "private_key": "PRIVATE", "local_address": ["10.0.0.2/32"]},
             {"type": "wireguard", "tag": "wg", "server": "192.0.2.7", "server_port": 51820,
              "private_key": "PRIVATE", "peer_public_key": "PUBLIC", "local_address": ["10.0.0.2/32"],
              "listen_port": 51822}]})"),
         nullptr,
         {QStringLiteral("s"), QStringLiteral("s-1"), QStringLiteral("wg")},
         {{QStringLiteral("wg-empty"), "a WireGuard server without a peer"},
          {QStringLiteral("via-gone"), R"(it goes through "wg-empty", which is left out)"},
          {QStringLiteral("via-via"), R"(it goes through "via-gone", which is left out)"}},
         {{"/server_port", 1080}}},
    };

    ASSERT_EQ(Log::init(), std::nullopt);
    Json config = Json::parse(R"({"outbounds": []})");
    QStringList namedLeftOut;
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.label);
        ImportOutcome outcome;
        ServerDiversionGroupItem diversion;
        QList<ServerDiversionGroupRuleSetItem> ruleSets;
        ServerConfigGroupItem profile;
        profile.groupid = QStringLiteral("g1");
        QString text = c.content;
        if (c.fileName) {
            writeFile(QString::fromUtf8(c.fileName), c.content.toUtf8());
            text = file(QString::fromUtf8(c.fileName));
        }
        const auto error = test::run(AutoConfUtils::tryConvert(text, c.fileName != nullptr, profile, ruleSets,
                                                               &diversion, nullptr, &outcome));
        ASSERT_FALSE(error) << error->message.toStdString();

        QStringList tags;
        std::vector<Json> outbounds;
        for (const ProxyConfigPtr& server : profile.servers) {
            tags.append(server->tag());
            const std::optional<Json> built = SingboxConfigBuilder::buildOutbound(*server);
            ASSERT_TRUE(built);
            EXPECT_EQ(JsonUtils::fromStd(built->value("tag", "")), server->tag());
            outbounds.push_back(*built);
            config["outbounds"].push_back(*built);
        }
        EXPECT_EQ(tags, c.kept);
        EXPECT_THAT(test::importedReferenceFaults(outbounds), ::testing::IsEmpty());
        ASSERT_FALSE(outbounds.empty());
        for (const auto& [pointer, value] : c.values)
            EXPECT_EQ(outbounds.front().value(Json::json_pointer(pointer), Json()), value) << pointer;

        std::vector<std::pair<QString, QString>> leftOut;
        for (const ImportLeftOut& entry : outcome.leftOut)
            leftOut.emplace_back(entry.name, entry.reason);
        std::vector<std::pair<QString, QString>> expected;
        for (const auto& [name, reason] : c.leftOut) {
            expected.emplace_back(name, QString::fromUtf8(reason));
            namedLeftOut.append(name + QStringLiteral(": ") + QString::fromUtf8(reason));
        }
        EXPECT_EQ(leftOut, expected);
    }
    // One outbound per server: the tags differ from case to case.
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());

    // Each left-out server is named in the log with its reason.
    ASSERT_TRUE(test::waitUntil([&] {
        const QString log = QString::fromUtf8(readFile(QStringLiteral("app.log")));
        return std::all_of(namedLeftOut.cbegin(), namedLeftOut.cend(),
                           [&](const QString& line) { return log.contains(line); });
    })) << readFile(QStringLiteral("app.log")).toStdString();
}

// A configuration file of one tunnel and no peer at all, as a tunnel tool writes one before a peer is
// added: nothing can be stored, and the answer, the left-out list and the log say why, for a picked
// file as for pasted content.
TEST_F(ImportEdgesTest, ATunnelWithoutAnyPeerIsNamedAsLeftOut)
{
    ASSERT_EQ(Log::init(), std::nullopt);
    const QString content =
        withKeys("[Interface]\nPrivateKey = PRIVATE\nAddress = 10.9.0.2/32\nListenPort = 51822\n");
    writeFile(QStringLiteral("lonely.conf"), content.toUtf8());
    for (const bool isFile : {true, false}) {
        SCOPED_TRACE(isFile ? "a picked file" : "pasted content");
        ImportOutcome outcome;
        QList<ServerDiversionGroupRuleSetItem> ruleSets;
        ServerConfigGroupItem profile;
        profile.groupid = QStringLiteral("g1");
        const auto error =
            test::run(AutoConfUtils::tryConvert(isFile ? file(QStringLiteral("lonely.conf")) : content,
                                                isFile, profile, ruleSets, nullptr, nullptr, &outcome));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->message.startsWith(QLatin1String("a WireGuard server without a peer")))
            << error->message.toStdString();
        EXPECT_FALSE(error->message.contains(QLatin1String(kPrivateKey))) << "the key is never shown";
        EXPECT_TRUE(profile.servers.isEmpty());
        ASSERT_EQ(outcome.leftOut.size(), 1);
        EXPECT_EQ(outcome.leftOut[0].name, QStringLiteral("10.9.0.2/32"));
        EXPECT_EQ(outcome.leftOut[0].reason, QStringLiteral("a WireGuard server without a peer"));
    }
    ASSERT_TRUE(test::waitUntil([&] {
        return readFile(QStringLiteral("app.log"))
                   .count("left out\n  10.9.0.2/32: a WireGuard server without a peer") == 2;
    })) << readFile(QStringLiteral("app.log")).toStdString();
    EXPECT_FALSE(readFile(QStringLiteral("app.log")).contains(kPrivateKey));
}

}  // namespace
