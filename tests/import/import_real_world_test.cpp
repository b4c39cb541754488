// Profiles as other clients, converters and subscription pages write them: every server either
// becomes one the core can run, or a problem entry that says why; nothing is lost without a word and
// no credential reaches the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "import/auto_conf.h"
#include "import/clash_yaml_import.h"
#include "import/singbox_json.h"
#include "import/v2ray_txt_utils.h"
#include "qt_print.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"
#include "support/core_schema.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"
#include "v2ray_link_case.h"

namespace {

using test::LinkCase;

const char* const kUuid = "bf000d23-0752-40b4-affe-68f7707a9661";

QString withUuid(const char* text)
{
    return QString::fromUtf8(text).replace(QLatin1String("UUID"), QLatin1String(kUuid));
}

// One import through the entry, as a pasted content or a picked file is read.
class RealWorldImport : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        profile.groupid = QStringLiteral("g1");
        diversion.groupid = QStringLiteral("g1");
    }
    std::optional<QString> importContent(const QString& content)
    {
        const auto answer =
            test::run(AutoConfUtils::tryConvert(content, false, profile, ruleSets, &diversion, nullptr));
        return answer ? std::optional<QString>(answer->message) : std::nullopt;
    }
    QStringList tags() const
    {
        QStringList out;
        for (const ProxyConfigPtr& s : profile.servers)
            out.append(s->tag());
        return out;
    }
    Json outbound(qsizetype i) const { return profile.servers.at(i)->toJson(); }

    ServerConfigGroupItem profile;
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    ServerDiversionGroupItem diversion;
};

// The list reader's answer for a content, with the problems it recorded.
struct ListRun {
    ServerConfigGroupItem profile;
    TransExceptionAndUnsupport problems;
    ReturnResult<bool> result;

    explicit ListRun(const QString& content)
    {
        profile.groupid = QStringLiteral("g1");
        result = test::run(V2RayTxtUtils::tryConvertWithoutBase64(content, profile, problems, true));
    }
    QStringList texts() const
    {
        QStringList out;
        for (const TransUnsupport& u : problems.unsupports)
            out.append(u.reason);
        for (const TransException& e : problems.exceptions)
            out.append(e.message);
        return out;
    }
};

TEST(RealWorldLinks, LinksFromOtherClientsKeepWhatTheServerNeeds)
{
    test::expectLinkOutbounds({
        {"a 2022 key percent-encoded in the user part reaches the core decoded",
         "ss://2022-blake3-aes-128-gcm:AAAAAAAAAAAAAAAAAAAA%2Bw%3D%3D@h.example:443#k",
         R"({"server":"h.example","server_port":443,"tag":"k","type":"shadowsocks","attach":"","method":"2022-blake3-aes-128-gcm","password":"AAAAAAAAAAAAAAAAAAAA+w=="})"},
        {"the older base64 form splits at the first colon, so the password keeps its own",
         "ss://YWVzLTEyOC1nY206cGE6c3NANS42LjcuODo4MDgw#old",
         R"({"server":"5.6.7.8","server_port":8080,"tag":"old","type":"shadowsocks","attach":"","method":"aes-128-gcm","password":"pa:ss"})"},
        {"reality over gRPC keeps uTLS and its server name",
         "vless://bf000d23-0752-40b4-affe-68f7707a9661@r.example:443?security=reality&pbk=PUBKEY&sid=ab"
         "&sni=www.example.com&fp=chrome&type=grpc&serviceName=svc#r",
         R"({"server":"r.example","server_port":443,"tag":"r","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"PUBKEY","short_id":"ab"}},"transport":{"type":"grpc","service_name":"svc"}})"},
        {"a WebSocket path keeps its query beside the early data",
         "vless://bf000d23-0752-40b4-affe-68f7707a9661@w.example:443?type=ws&security=tls"
         "&path=%2Fws%3Fed%3D2048%26token%3Dabc#w",
         R"({"server":"w.example","server_port":443,"tag":"w","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"w.example","utls":{"enabled":true}},"transport":{"type":"ws","path":"/ws?token=abc","headers":{"Host":["w.example"]},"max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"}})"},
        {"an early-data parameter escaped inside a query value stays in that value",
         "vless://bf000d23-0752-40b4-affe-68f7707a9661@w.example:443?type=ws&security=tls"
         "&path=%2Fws%3Fredirect%3D%2526ed%253D2048#e",
         R"({"server":"w.example","server_port":443,"tag":"e","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"w.example","utls":{"enabled":true}},"transport":{"type":"ws","path":"/ws?redirect=%26ed%3D2048","headers":{"Host":["w.example"]}}})"},
        {"HTML-escaped ampersands keep Reality, flow and server name",
         "vless://bf000d23-0752-40b4-affe-68f7707a9661@a.example:443?security=reality&amp;pbk=PUBKEY"
         "&amp;sid=ab&amp;sni=www.example.com&amp;flow=xtls-rprx-vision&amp;fp=chrome#amp",
         R"({"server":"a.example","server_port":443,"tag":"amp","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","flow":"xtls-rprx-vision","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"PUBKEY","short_id":"ab"}}})"},
    });
}

TEST(RealWorldLinks, ServersTheCoreCannotRunBecomeProblemEntries)
{
    struct Case {
        const char* what;
        const char* link;
        const char* reason;
    };
    const Case cases[] = {
        {"a VLESS transport the core does not have", "vless://UUID@k.example:443?type=kcp#k",
         "unsupported transport [kcp]"},
        {"a VMess transport the core does not have",
         "vmess://"
         "eyJhZGQiOiAiay5leGFtcGxlIiwgInBvcnQiOiAiNDQzIiwgImlkIjogImJmMDAwZDIzLTA3NTItNDBiNC1hZmZlLTY4Zjc3MD"
         "dhOTY2MSIsICJuZXQiOiAia2NwIiwgInBzIjogImtjcCJ9",
         "unsupported transport [kcp]"},
        {"a VLESS link without a user id", "vless://@h.example:443?security=tls#e", "uuid is empty"},
        {"a TUIC id that is no UUID", "tuic://not-a-uuid:pw@t.example:443#t", "uuid is not a UUID"},
        {"anytls without a host", "anytls://pw@:443#a", "server address is empty"},
        {"hysteria2 without anything", "hysteria2://", "server address is empty"},
        {"hysteria without a host", "hysteria://:443?protocol=udp#h", "server address is empty"},
        {"tuic without a host", "tuic://UUID:pw@:443#t", "server address is empty"},
        {"trojan-go without a host", "trojan-go://pw@:443#t", "server address is empty"},
        {"naive without a host", "naive+https://u:p@:443#n", "server address is empty"},
        {"ss without a host", "ss://YWVzLTI1Ni1nY206cGFzcw@:8388#s", "server address is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ListRun run(withUuid(c.link));
        EXPECT_TRUE(run.profile.servers.isEmpty());
        EXPECT_THAT(run.texts(), ::testing::ElementsAre(QString::fromUtf8(c.reason)));
    }
    // VLESS and VMess take any text as their id: the core derives a UUID from it.
    const ListRun textId(QStringLiteral("vless://my-text-id@h.example:443?security=tls#t"));
    EXPECT_EQ(textId.profile.servers.size(), 1);
}

TEST(RealWorldLinks, BarsFrameEntriesOnlyInAList)
{
    struct Case {
        const char* what;
        QString content;
        QStringList lines;
    };
    const QString a = withUuid("vless://UUID@a.example:443?security=tls#Fast | DE");
    const QString b = withUuid("vless://UUID@b.example:443?security=tls#b");
    const Case cases[] = {
        {"one link whose name holds bars", a, {a}},
        {"a list of two, one name with a bar", a + u'|' + b, {a, b}},
        {"a piece that starts with no scheme joins the link before",
         b + QStringLiteral("|x|") + a,
         {b + QStringLiteral("|x"), a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(V2RayTxtUtils::splitLines(c.content), c.lines);
    }
    const ListRun run(a);
    ASSERT_EQ(run.profile.servers.size(), 1);
    EXPECT_EQ(run.profile.servers.first()->tag(), QStringLiteral("Fast | DE"));
}

TEST(RealWorldLinks, KeyFilesNamedByALinkAreLeftOutWithANote)
{
    const ListRun run(
        QStringLiteral("ssh://cm9vdDpwdzpLRVlURVhUOi9ob21lL3UvLnNzaC9pZDpzc2guZXhhbXBsZS5jb206MjI=#key"));
    ASSERT_EQ(run.profile.servers.size(), 1);
    const Json out = run.profile.servers.first()->toJson();
    EXPECT_FALSE(out.contains("private_key_path")) << out.dump();
    EXPECT_EQ(out.value("private_key", Json()).dump(), R"(["KEYTEXT"])");
    EXPECT_THAT(run.texts(),
                ::testing::ElementsAre("private key file left out: set the key file in the server editor"));
}

TEST_F(RealWorldImport, ClashTextValuesWrittenAsBareNumbersReadAsWritten)
{
    TransExceptionAndUnsupport problems;
    const ReturnResult<bool> result = test::run(ClashYamlUtils::tryConvert(
        QStringLiteral("proxies:\n"
                       "  - {name: r, type: vless, server: r.example, port: 443, uuid: %1, tls: true,\n"
                       "     servername: www.example.com, client-fingerprint: chrome,\n"
                       "     reality-opts: {public-key: PUBKEY, short-id: 08}}\n"
                       "  - {name: t, type: trojan, server: t.example, port: 443, password: 1e3,\n"
                       "     network: ws, ws-opts: {path: 0x10}}\n"
                       "  - {name: s, type: ssh, server: s.example, port: 22, username: u,\n"
                       "     private-key-path: /home/u/.ssh/id}\n")
            .arg(QLatin1String(kUuid)),
        profile, nullptr, problems, false));
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    ASSERT_EQ(profile.servers.size(), 3);
    EXPECT_EQ(outbound(0)["tls"]["reality"]["short_id"], "08");
    EXPECT_EQ(outbound(1)["password"], "1e3");
    EXPECT_EQ(outbound(1)["transport"]["path"], "0x10");
    EXPECT_FALSE(outbound(2).contains("private_key_path"));
    ASSERT_EQ(problems.unsupports.size(), 1);
    EXPECT_EQ(problems.unsupports.first().reason,
              QStringLiteral("private key file left out: set the key file in the server editor"));
    Json config = Json::parse(R"({"outbounds": []})");
    for (const ProxyConfigPtr& server : profile.servers)
        config["outbounds"].push_back(*SingboxConfigBuilder::buildOutbound(*server));
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
}

TEST_F(RealWorldImport, NoEntryIsLostWithoutAWord)
{
    const QString wireguard = QStringLiteral(
        "[Interface]\nPrivateKey = cHJpdmF0ZWtleXByaXZhdGVrZXlwcml2YXRla2V5MDA=\nAddress = 10.0.0.2/32\n"
        "[Peer]\nPublicKey = cHVibGlja2V5cHVibGlja2V5cHVibGlja2V5cHViMDA=\nEndpoint = wg.example:51820\n");
    struct Case {
        const char* what;
        QString content;
        int servers;
    };
    const Case cases[] = {
        {"a WireGuard configuration followed by share links",
         wireguard + u'\n' + withUuid("vless://UUID@a.example:443?security=tls#a") + u'\n' +
             QStringLiteral("trojan://pw@t.example:443#t"),
         3},
        {"a SIP008 document with comments",
         QStringLiteral("{\n  // hand-kept\n  \"version\": 1,\n  \"servers\": [\n    /* one */ {\"server\": "
                        "\"s.example\", \"server_port\": 8388, \"method\": \"aes-256-gcm\", \"password\": "
                        "\"pw\", \"remarks\": \"s\"}\n  ]\n}"),
         1},
        {"a sing-box outbound without a tag",
         QStringLiteral(R"({"outbounds":[{"type":"socks","server":"h.example","server_port":1080}]})"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        profile.servers.clear();
        const std::optional<QString> error = importContent(c.content);
        EXPECT_EQ(error, std::nullopt);
        EXPECT_EQ(profile.servers.size(), c.servers) << tags().join(u',').toStdString();
    }
    EXPECT_EQ(tags(), QStringList({"h.example:1080"}));
}

// The same servers written as share links, as "ulink" lines carrying core outbounds and as a Clash
// document are stored alike: the same tags (repeated names made unique the same way, across the lines of
// a list too) and the same outbounds. Mixed in between, a line of each other kind keeps its place.
TEST_F(RealWorldImport, LinksCoreOutboundLinesAndClashStoreTheSameServers)
{
    struct Server {
        QString name;
        QString host;
        int port;
        QString method;
        QString password;
    };
    QList<Server> servers;
    for (int i = 0; i < 40; ++i) {
        // Every fourth repeats the name before it; one name holds a space and a bracket.
        const int n = i - (i % 4 == 3 ? 1 : 0);
        servers.append({n == 6 ? QStringLiteral("HK [6]") : QStringLiteral("node%1").arg(n),
                        QStringLiteral("s%1.example").arg(i), 8000 + i,
                        i % 2 ? QStringLiteral("aes-128-gcm") : QStringLiteral("chacha20-ietf-poly1305"),
                        QStringLiteral("pw%1").arg(i)});
    }
    QStringList links;
    QStringList ulinks;
    QString clash = QStringLiteral("proxies:\n");
    for (const Server& s : servers) {
        const QByteArray user = (s.method + u':' + s.password)
                                    .toUtf8()
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        links.append(QStringLiteral("ss://") + QString::fromLatin1(user) + u'@' + s.host + u':' +
                     QString::number(s.port) + u'#' + QString::fromLatin1(QUrl::toPercentEncoding(s.name)));
        const Json outbound = {{"type", "shadowsocks"},
                               {"tag", s.name.toStdString()},
                               {"server", s.host.toStdString()},
                               {"server_port", s.port},
                               {"method", s.method.toStdString()},
                               {"password", s.password.toStdString()}};
        const QByteArray content = QByteArray::fromStdString(Json::array({outbound}).dump()).toBase64();
        ulinks.append(QStringLiteral("ulink://install/?content=") +
                      QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(content))) +
                      QStringLiteral("&format=json#") + QString::fromLatin1(QUrl::toPercentEncoding(s.name)));
        clash +=
            QStringLiteral("  - {name: \"%1\", type: ss, server: %2, port: %3, cipher: %4, password: %5}\n")
                .arg(s.name, s.host)
                .arg(s.port)
                .arg(s.method, s.password);
    }
    const auto stored = [this](const QString& content) {
        profile.servers.clear();
        const std::optional<QString> error = importContent(content);
        EXPECT_EQ(error, std::nullopt) << error.value_or(QString()).toStdString();
        // Compared as values: a core outbound keeps the key order it was written in.
        QStringList out;
        for (const ProxyConfigPtr& server : profile.servers)
            out.append(QString::fromStdString(nlohmann::json::parse(server->toJson().dump()).dump()));
        return out;
    };
    const QStringList fromLinks = stored(links.join(u'\n'));
    ASSERT_EQ(fromLinks.size(), servers.size());
    EXPECT_EQ(tags().mid(0, 8),
              QStringList({"node0", "node1", "node2", "node2-1", "node4", "node5", "HK [6]", "HK [6]-1"}));
    EXPECT_EQ(stored(ulinks.join(u'\n')), fromLinks);
    EXPECT_EQ(stored(clash), fromLinks);
    // Lines of both kinds in one list, alternating, still give the same servers in line order.
    QStringList mixed;
    for (qsizetype i = 0; i < links.size(); ++i)
        mixed.append(i % 2 ? ulinks.at(i) : links.at(i));
    EXPECT_EQ(stored(mixed.join(u'\n')), fromLinks);
}

TEST(RealWorldSingbox, OnlyKeysNamingLocalFilesAreDropped)
{
    ServerConfigGroupItem profile;
    profile.groupid = QStringLiteral("g1");
    TransExceptionAndUnsupport problems;
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    Json config =
        Json::parse(R"({"outbounds":[{"type":"vless","tag":"v","server":"h.example","server_port":443,
        "uuid":"bf000d23-0752-40b4-affe-68f7707a9661","tcp_multi_path":true,
        "tls":{"enabled":true,"certificate_path":"/etc/ca.pem","client_certificate_path":"/c","client_key_path":"/k",
               "ech":{"enabled":true,"config_path":"/ech"}},
        "transport":{"type":"http","headers":{"x_path":["/a"]}}}]})");
    const ReturnResult<bool> result =
        SingboxJsonUtils::tryJsonConvert(config, {profile, ruleSets, nullptr, problems});
    ASSERT_FALSE(result.error);
    ASSERT_EQ(profile.servers.size(), 1);
    const Json out = profile.servers.first()->toJson();
    EXPECT_EQ(out["tcp_multi_path"], true);
    EXPECT_EQ(out["transport"]["headers"]["x_path"].dump(), R"(["/a"])");
    EXPECT_EQ(out["tls"].dump(), R"({"enabled":true,"ech":{"enabled":true}})");
}

TEST_F(RealWorldImport, TheLogMasksCredentialsQuotedByProblemReasons)
{
    // Each line is refused with a reason that quotes a credential taken from the wrong place.
    const char* const lines[] = {
        "socks://admin:s3cret@h.example#nport",
        "ss://YWVzLTI1Ni1nY206czNjcmV0QGguZXhhbXBsZQ==#old",
        "s3cret-token vless://x@h.example:443",
        "user:s3cret@h.example://x",
        "vless://UUID@h.example:443?type=s3cret@h.example#t",
    };
    QString content;
    for (const char* line : lines)
        content += withUuid(line) + u'\n';
    const ListRun run(content);
    ASSERT_EQ(run.texts().size(), std::size(lines)) << run.texts().join(u'\n').toStdString();
    for (const QString& text : run.texts()) {
        SCOPED_TRACE(text.toStdString());
        // Each reason quotes the credential, or masking it would prove nothing.
        EXPECT_TRUE(text.contains(QLatin1String("s3cret")));
        EXPECT_FALSE(TransLogText::masked(text).contains(QLatin1String("s3cret")))
            << TransLogText::masked(text).toStdString();
    }
    // Plain values stay readable.
    for (const char* plain :
         {"unsupported transport [kcp]", "unsupport scheme: foo",
          "unsupport scheme: warp (only a link you enter registers a device)", "invalid port [99999]"})
        EXPECT_EQ(TransLogText::masked(QString::fromUtf8(plain)), QString::fromUtf8(plain));
    // A plain-looking value is plain only as a whole: a line break after it is not.
    EXPECT_EQ(TransLogText::masked(QStringLiteral("invalid port [s3cret\n]")),
              QStringLiteral("invalid port [***]"));
    EXPECT_EQ(TransLogText::masked(QStringLiteral("unsupport scheme: s3cret\n")),
              QStringLiteral("unsupport scheme: ***"));

    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    const std::optional<QString> error = importContent(content);
    ASSERT_TRUE(error);
    // The user sees the reasons as they are.
    EXPECT_TRUE(error->contains(QLatin1String("s3cret")));
    ASSERT_TRUE(test::waitUntil([&] { return readFile(QStringLiteral("app.log")).contains("left out"); }));
    const QString written = QString::fromUtf8(readFile(QStringLiteral("app.log")));
    EXPECT_FALSE(written.contains(QLatin1String("s3cret"))) << written.toStdString();
}

}  // namespace

namespace {

// The core removed ShadowsocksR: in every format an import reads, such a server is a problem entry
// saying so, and the servers beside it import.
TEST(RealWorldImportProblems, ShadowsocksRIsAProblemEntryInEveryFormat)
{
    const QString good = QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@h.example.com:8388#good");
    const struct {
        const char* what;
        QString content;
    } cases[] = {
        {"a share link list",
         QStringLiteral("ssr://MS4yLjMuNDo0NDM6b3JpZ2luOmFlcy0yNTYtY2ZiOnBsYWluOmNIYy8_cmVtYXJrcz1lQQ\n") +
             good},
        {"a sing-box profile",
         QStringLiteral(
             R"({"outbounds":[{"type":"shadowsocksr","tag":"old","server":"1.2.3.4","server_port":443,
            "method":"aes-256-cfb","password":"pw","obfs":"plain","protocol":"origin"},
            {"type":"shadowsocks","tag":"good","server":"h.example.com","server_port":8388,"method":"aes-256-gcm","password":"pass"}]})")},
        {"a Clash profile",
         QStringLiteral(
             "proxies:\n"
             "  - {name: old, type: ssr, server: 1.2.3.4, port: 443, cipher: aes-256-cfb, password: pw, "
             "obfs: plain, protocol: origin}\n"
             "  - {name: good, type: ss, server: h.example.com, port: 8388, cipher: aes-256-gcm, "
             "password: pass}\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerConfigGroupItem profile;
        profile.groupid = QStringLiteral("g1");
        QList<ServerDiversionGroupRuleSetItem> ruleSets;
        TransExceptionAndUnsupport problems;
        const auto error = test::run(
            AutoConfUtils::_tryconvertFromContent(c.content, {profile, ruleSets, nullptr, problems}));
        EXPECT_EQ(error, std::nullopt);
        ASSERT_EQ(profile.servers.size(), 1);
        EXPECT_EQ(profile.servers[0]->type(), "shadowsocks");
        ASSERT_EQ(problems.unsupports.size(), 1);
        EXPECT_EQ(problems.unsupports[0].reason, QStringLiteral("ShadowsocksR is not supported by the core"));
        EXPECT_TRUE(problems.exceptions.isEmpty());
    }
}

}  // namespace

namespace {

// What an import tells of the servers it left out: in a sing-box profile, a Clash profile and a list
// of share links alike, each is named (by its tag, its name, a link's fragment or address) with its
// reason, in the order the content holds them, and the log names them the same way.
class LeftOutServers : public test::TempProfileDir {};

TEST_F(LeftOutServers, EachIsNamedWithItsReasonInEveryFormat)
{
    const auto fixture = [](const char* name) {
        QFile file(test::testDataDir() + QStringLiteral("/import/fixtures/left_out/") +
                   QString::fromLatin1(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return QString::fromUtf8(file.readAll());
    };
    const QString ssr = QStringLiteral("ShadowsocksR is not supported by the core");
    const struct {
        const char* what;
        QString content;
        QStringList kept;
        QList<ImportLeftOut> leftOut;
    } cases[] = {
        {"a sing-box profile",
         fixture("singbox.json"),
         {"good-1", "good-2"},
         {{"old-ssr", ssr}, {"onion", "unsupport type [tor2]"}}},
        {"a Clash profile",
         fixture("clash.yaml"),
         {"good-1", "good-2"},
         {{"old-ssr", ssr}, {"fast-snell", "unsupported type [snell]"}}},
        {"a share-link list",
         fixture("links.txt"),
         {"good-1", "good-2"},
         {{"old-ssr", ssr},
          {"fast-snell", "unsupport scheme: snell"},
          {"juicity://j.example.com:443", "unsupport scheme: juicity"},
          {"no-uuid", "invalid uuid"}}},
    };
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerConfigGroupItem profile;
        profile.groupid = QStringLiteral("g1");
        profile.remark = QString::fromUtf8(c.what);
        QList<ServerDiversionGroupRuleSetItem> ruleSets;
        ImportOutcome outcome;
        const auto error = test::run(
            AutoConfUtils::tryConvert(c.content, false, profile, ruleSets, nullptr, nullptr, &outcome));
        EXPECT_EQ(error, std::nullopt);
        QStringList kept;
        for (const ProxyConfigPtr& server : profile.servers)
            kept << server->tag();
        EXPECT_EQ(kept, c.kept);
        ASSERT_EQ(outcome.leftOut.size(), c.leftOut.size());
        for (qsizetype i = 0; i < c.leftOut.size(); ++i) {
            EXPECT_EQ(outcome.leftOut[i].name, c.leftOut[i].name) << i;
            EXPECT_EQ(outcome.leftOut[i].reason, c.leftOut[i].reason) << i;
        }
        // The log line names the profile and every server it left out, never a link's user part.
        const QString line =
            QStringLiteral("%1 [content]: %2 left out").arg(profile.remark).arg(c.leftOut.size());
        ASSERT_TRUE(
            test::waitUntil([&] { return readFile(QStringLiteral("app.log")).contains(line.toUtf8()); }));
        const QString log = QString::fromUtf8(readFile(QStringLiteral("app.log")));
        for (const ImportLeftOut& entry : c.leftOut)
            EXPECT_TRUE(log.contains(entry.name + QStringLiteral(": "))) << entry.name.toStdString();
        EXPECT_FALSE(log.contains(QLatin1String("secret")));
    }
}

// A list of thousands of links the core cannot run is named whole to the user; the log names the
// first ones and counts the rest, so one import cannot flood it.
TEST_F(LeftOutServers, TheLogNamesTheFirstAndCountsTheRest)
{
    QString content = QStringLiteral("socks://h.example.com:1080#good\n");
    for (int i = 0; i < 1000; ++i)
        content += QStringLiteral("snell://k@5.6.7.8:443#s%1\n").arg(i);
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    ServerConfigGroupItem profile;
    profile.remark = QStringLiteral("many");
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    ImportOutcome outcome;
    ASSERT_EQ(
        test::run(AutoConfUtils::tryConvert(content, false, profile, ruleSets, nullptr, nullptr, &outcome)),
        std::nullopt);
    EXPECT_EQ(outcome.leftOut.size(), 1000);
    EXPECT_EQ(outcome.leftOut.last().name, "s999");
    ASSERT_TRUE(
        test::waitUntil([&] { return readFile(QStringLiteral("app.log")).contains("and 800 more"); }));
    const QString log = QString::fromUtf8(readFile(QStringLiteral("app.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("  s199: unsupport scheme: snell")));
    EXPECT_FALSE(log.contains(QStringLiteral("  s200: ")));
}

}  // namespace
