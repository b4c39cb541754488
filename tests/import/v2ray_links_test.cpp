// VLESS, VMess and Trojan links as other tools write them: each link against the exact outbound the
// core gets, the fields the parser fills for the finer rules, and the links that are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUrl>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "import/v2ray_txt_utils.h"
#include "qt_print.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"
#include "support/core_schema.h"
#include "support/wait.h"

namespace {

struct BasicLinkCase {
    const char* label;
    QString link;
    const char* json;  // the stored outbound; key order counts
};

// One link through the whole list import, so the outbound is what the profile stores.
Json importOneLink(const QString& link, TransExceptionAndUnsupport& problems)
{
    ServerConfigGroupItem profile;
    profile.groupid = QStringLiteral("g");
    const auto result = test::run(V2RayTxtUtils::tryConvertWithoutBase64(link, profile, problems));
    if (profile.servers.size() != 1) {
        ADD_FAILURE() << "no server: " << (result.error ? result.error->message.toStdString() : std::string())
                      << " "
                      << (problems.unsupports.isEmpty() ? std::string()
                                                        : problems.unsupports[0].reason.toStdString())
                      << (problems.exceptions.isEmpty() ? std::string()
                                                        : problems.exceptions[0].message.toStdString());
        return Json();
    }
    return *profile.servers[0]->raw();
}

// Compares every case and checks all the outbounds in one document against the core's schema.
void expectOutbounds(const std::vector<BasicLinkCase>& cases)
{
    Json config = Json::parse(R"({"outbounds": []})");
    for (const BasicLinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        TransExceptionAndUnsupport problems;
        const Json out = importOneLink(c.link, problems);
        EXPECT_TRUE(problems.unsupports.isEmpty() && problems.exceptions.isEmpty());
        if (out.is_null())
            continue;
        EXPECT_EQ(out.dump(), Json::parse(c.json).dump());
        ProxyConfig stored;
        stored.fromJson(out);
        const std::optional<Json> built = SingboxConfigBuilder::buildOutbound(stored);
        ASSERT_TRUE(built);
        config["outbounds"].push_back(*built);
    }
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
}

// The entry a parser fills, for rules that the outbound does not show.
struct BasicParsedLink {
    bool keep = false;
    ClashYamlOubboundOptions entry;
    TransExceptionAndUnsupport problems;
};

BasicParsedLink parseLink(const QString& line)
{
    BasicParsedLink out;
    const qsizetype marker = line.indexOf(QStringLiteral("://"));
    V2RayLink link;
    link.item = line;
    link.scheme = line.left(marker);
    link.rest = line.mid(marker + 3).trimmed();
    link.uri = UriUtils::parseUrlFixIPV6(line);
    const V2RayTxtUtils::Parser parser = V2RayTxtUtils::parserFor(link.scheme);
    EXPECT_TRUE(parser);
    out.keep = test::run(parser(link, out.entry, out.problems));
    return out;
}

QString linkBase64Of(const char* text)
{
    return QString::fromLatin1(QByteArray(text).toBase64());
}

const QString kUuid = QStringLiteral("bf000d23-0752-40b4-affe-68f7707a9661");

QString withUuid(const char* text)
{
    return QString::fromUtf8(text).replace(QStringLiteral("UUID"), kUuid);
}

}  // namespace

TEST(VLessLinkTest, LinksToOutbounds)
{
    expectOutbounds({
        {"ws, tls and early data",
         withUuid("vless://"
                  "UUID@Host.Example:8443?type=ws&security=tls&path=%2Fray%3Fed%3D2048&host=cdn-host&sni=sni-"
                  "host#My%20node"),
         R"({"server":"host.example","server_port":8443,"tag":"My node","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"sni-host","utls":{"enabled":true}},"transport":{"type":"ws","path":"/ray","headers":{"Host":["cdn-host"]},"max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"},"groupid":"g"})"},
        {"reality and flow",
         withUuid("vless://"
                  "UUID@r.example:443?security=reality&pbk=Fh5DCv2hpDTbWeyrcZLvYgr8XEw1uj2x_-nOkjk8fTo&sid="
                  "6ba85179e30d4fc2"
                  "&flow=xtls-rprx-vision&fp=chrome&sni=www.example.com&type=tcp#reality"),
         R"({"server":"r.example","server_port":443,"tag":"reality","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","flow":"xtls-rprx-vision","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"Fh5DCv2hpDTbWeyrcZLvYgr8XEw1uj2x_-nOkjk8fTo","short_id":"6ba85179e30d4fc2"}},"groupid":"g"})"},
        {"grpc",
         withUuid("vless://UUID@g.example:443?type=grpc&serviceName=svc&security=tls&alpn=h2,http/1.1#grpc"),
         R"({"server":"g.example","server_port":443,"tag":"grpc","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"g.example","alpn":["h2","http/1.1"],"utls":{"enabled":true}},"transport":{"type":"grpc","service_name":"svc"},"groupid":"g"})"},
        {"tcp with an http header",
         withUuid(
             "vless://UUID@t.example:80?type=tcp&headerType=http&path=/a&host=h.example&method=GET#http"),
         R"({"server":"t.example","server_port":80,"tag":"http","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","transport":{"type":"http","method":"GET","path":"/a","headers":{"Host":["h.example"]}},"groupid":"g"})"},
        {"httpupgrade",
         withUuid("vless://UUID@u.example:443?type=httpupgrade&path=/u&host=h.example&security=tls#up"),
         R"({"server":"u.example","server_port":443,"tag":"up","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"u.example","utls":{"enabled":true}},"transport":{"type":"httpupgrade","host":"h.example","path":"/u"},"groupid":"g"})"},
        {"h2",
         withUuid("vless://UUID@h2.example:443?type=h2&path=/h&host=h.example&security=tls#h2"), R"({"server":"h2.example","server_port":443,"tag":"h2","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"h2.example","utls":{"enabled":true}},"transport":{"type":"httpupgrade","host":"h.example","path":"/h"},"groupid":"g"})"},
        {"xhttp with extra",
         withUuid("vless://UUID@x.example:443?type=xhttp&mode=auto&path=/x&security=tls&extra=") +
             QString::fromLatin1(QUrl::toPercentEncoding(
                 R"({"host":"xh.example","xPaddingBytes":"100-1000","noGrpcHeader":true,"no_sse_header":false,"headers":{"X-A":1},"scMaxEachPostBytes":"1000000",)"
                 R"("xmux":{"maxConcurrency":"16-32","hKeepAlivePeriod":30}})")) +
             QStringLiteral("#xhttp"),
         R"({"server":"x.example","server_port":443,"tag":"xhttp","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"x.example","utls":{"enabled":true}},"transport":{"type":"xhttp","host":"xh.example","path":"/x","headers":{"X-A":"1"},"x_padding_bytes":"100-1000","no_grpc_header":true,"no_sse_header":false,"sc_max_each_post_bytes":"1000000","xmux":{"max_concurrency":"16-32","h_keep_alive_period":30}},"groupid":"g"})"},
        {"xhttp with download settings",
         withUuid("vless://UUID@x.example:443?type=xhttp&security=tls&extra=") +
             QString::fromLatin1(QUrl::toPercentEncoding(
                 R"({"downloadSettings":{"address":"d.example","port":8443,"network":"xhttp","security":"tls",)"
                 R"("tlsSettings":{"serverName":"dl.example","allowInsecure":true},"xhttpSettings":{"path":"/down"}}})")) +
             QStringLiteral("#down"),
         R"({"server":"x.example","server_port":443,"tag":"down","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"x.example","utls":{"enabled":true}},"transport":{"type":"xhttp","path":"/down","download":{"path":"/down","server":"d.example","server_port":8443,"tls":{"enabled":true,"server_name":"dl.example","insecure":true}}},"groupid":"g"})"},
        {"websocket by obfs",
         withUuid("vless://"
                  "UUID@o.example:443?type=tcp&obfs=websocket&obfsParam=%7B%22Host%22%3A%22oh.example%22%7D&"
                  "path=/p#obfs"),
         R"({"server":"o.example","server_port":443,"tag":"obfs","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","transport":{"type":"ws","path":"/p","headers":{"Host":["oh.example"]}},"groupid":"g"})"},
        {"base64 authority",
         QStringLiteral("vless://") +
             linkBase64Of("auto:bf000d23-0752-40b4-affe-68f7707a9661@b.example:443").remove(u'=') +
             QStringLiteral("?security=tls&remarks=From%20base64"),
         R"({"server":"b.example","server_port":443,"tag":"From base64","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"b.example","utls":{"enabled":true}},"groupid":"g"})"},
        {"no port, no name", withUuid("vless://UUID@Plain.Example?security=none&tls=1"),
         R"({"server":"plain.example","server_port":443,"tag":"plain.example:443","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp","groupid":"g"})"},
    });
}

TEST(VLessLinkTest, FieldRules)
{
    struct Case {
        const char* label;
        const char* query;  // after "vless://UUID@h.example:443?"
        std::function<void(const ClashYamlOutboundVlessOptions&)> check;
    };
    using Vless = ClashYamlOutboundVlessOptions;
    const Case cases[] = {
        {"flow kept", "flow=xtls-rprx-vision",
         [](const Vless& v) { EXPECT_EQ(v.flow, QStringLiteral("xtls-rprx-vision")); }},
        {"flow none is empty", "flow=none", [](const Vless& v) { EXPECT_EQ(v.flow, QString()); }},
        {"flow absent", "type=tcp", [](const Vless& v) { EXPECT_FALSE(v.flow); }},
        {"reality needs a security value", "pbk=key&sid=1",
         [](const Vless& v) {
             EXPECT_FALSE(v.realityOpts);
             EXPECT_FALSE(v.tls);
         }},
        {"pbk with tls security", "security=tls&pbk=key",
         [](const Vless& v) {
             ASSERT_TRUE(v.realityOpts);
             EXPECT_EQ(v.realityOpts->publicKey, QStringLiteral("key"));
             EXPECT_FALSE(v.realityOpts->shortId);
             EXPECT_EQ(v.tls, true);
         }},
        {"security none wins over tls=1", "tls=1&security=none",
         [](const Vless& v) { EXPECT_EQ(v.tls, false); }},
        {"unknown security keeps tls", "tls=tls&security=xtls",
         [](const Vless& v) { EXPECT_EQ(v.tls, true); }},
        {"empty sni counts", "sni=", [](const Vless& v) { EXPECT_EQ(v.tlsOptions.sni, QString()); }},
        {"fp undefined", "fp=undefined",
         [](const Vless& v) { EXPECT_FALSE(v.tlsOptions.clientFingerprint); }},
        {"fingerprint before fp", "fingerprint=chrome&fp=firefox",
         [](const Vless& v) { EXPECT_EQ(v.tlsOptions.clientFingerprint, QStringLiteral("chrome")); }},
        {"empty fingerprint hides fp", "fingerprint=&fp=firefox",
         [](const Vless& v) { EXPECT_FALSE(v.tlsOptions.clientFingerprint); }},
        {"ws drops h2 from alpn", "type=ws&alpn=h2,http/1.1",
         [](const Vless& v) { EXPECT_EQ(v.tlsOptions.alpn, QStringList({"http/1.1"})); }},
        {"grpc keeps alpn; the service name is no TLS name", "type=grpc&alpn=h2,%20,http/1.1&serviceName=svc",
         [](const Vless& v) {
             EXPECT_EQ(v.tlsOptions.alpn, QStringList({"h2", "http/1.1"}));
             ASSERT_TRUE(v.grpcOpts);
             EXPECT_EQ(v.grpcOpts->grpcServiceName, QStringLiteral("svc"));
             EXPECT_FALSE(v.servername);
         }},
        {"udp type", "type=udp", [](const Vless& v) { EXPECT_EQ(v.udp, true); }},
        {"allowInsecure", "allowInsecure=1",
         [](const Vless& v) { EXPECT_EQ(v.tlsOptions.skipCertVerify, true); }},
        {"ws type beats an obfs websocket",
         "type=ws&obfs=websocket&obfsParam=%7B%22Host%22%3A%22o%22%7D&host=w",
         [](const Vless& v) {
             ASSERT_TRUE(v.wsOpts);
             EXPECT_EQ(v.wsOpts->headers, TextMap({{"Host", "w"}}));
             // The obfs step named the server first, and a name once set stays.
             EXPECT_EQ(v.servername, QStringLiteral("o"));
         }},
        {"obfsParam that is no JSON", "obfs=websocket&obfsParam=oh.example",
         [](const Vless& v) {
             ASSERT_TRUE(v.wsOpts);
             EXPECT_EQ(v.wsOpts->headers, TextMap());
             EXPECT_FALSE(v.servername);
         }},
        {"xhttp mode only from the extra", "type=xhttp&mode=auto&path=/x&extra=%7B%22host%22%3A%22e%22%7D",
         [](const Vless& v) {
             ASSERT_TRUE(v.xhttpOpts);
             EXPECT_FALSE(v.xhttpOpts->mode);
             EXPECT_EQ(v.xhttpOpts->host, QStringLiteral("e"));
             EXPECT_EQ(v.xhttpOpts->path, QStringLiteral("/x"));
         }},
        {"xhttp by header type", "headerType=xhttp&path=/x",
         [](const Vless& v) {
             ASSERT_TRUE(v.xhttpOpts);
             EXPECT_EQ(v.xhttpOpts->path, QStringLiteral("/x"));
         }},
        {"path and host decoded again", "type=httpupgrade&path=%252Fu&host=h%2525",
         [](const Vless& v) {
             ASSERT_TRUE(v.h2Opts);
             EXPECT_EQ(v.h2Opts->path, QStringLiteral("/u"));
             EXPECT_EQ(v.h2Opts->host, QStringList({"h%"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BasicParsedLink parsed = parseLink(QStringLiteral("vless://") + kUuid +
                                           QStringLiteral("@h.example:443?") + QLatin1String(c.query));
        ASSERT_TRUE(parsed.keep);
        ASSERT_TRUE(parsed.entry.vless);
        EXPECT_TRUE(parsed.problems.unsupports.isEmpty());
        c.check(*parsed.entry.vless);
    }
}

TEST(VLessLinkTest, NamesHostsAndRefusals)
{
    {
        BasicParsedLink parsed = parseLink(withUuid("vless://x:UUID@UPPER.Example?remarks=From%20remarks"));
        EXPECT_EQ(parsed.entry.server, QStringLiteral("upper.example"));
        EXPECT_EQ(parsed.entry.port, QStringLiteral("443"));
        EXPECT_EQ(parsed.entry.name, QStringLiteral("From remarks"));
        EXPECT_EQ(parsed.entry.vless->uuid, kUuid);
    }
    {
        // A single-label host that is no base64 stays as it is.
        BasicParsedLink parsed = parseLink(withUuid("vless://UUID@intranet-box:8443"));
        EXPECT_EQ(parsed.entry.server, QStringLiteral("intranet-box"));
        EXPECT_EQ(parsed.entry.name, QStringLiteral("intranet-box:8443"));
    }
    {
        BasicParsedLink parsed = parseLink(withUuid("vless://UUID@[2001:db8::1]:443#v6"));
        EXPECT_EQ(parsed.entry.server, QStringLiteral("2001:db8::1"));
    }
    {
        BasicParsedLink parsed = parseLink(withUuid("vless://UUID@h.example:99999"));
        EXPECT_FALSE(parsed.keep);
        ASSERT_EQ(parsed.problems.unsupports.size(), 1);
        EXPECT_EQ(parsed.problems.unsupports[0].reason, QStringLiteral("parse uri failed"));
    }
    {
        // An extra whose download connection has no security: reported, and the server still made.
        BasicParsedLink parsed =
            parseLink(withUuid("vless://UUID@x.example:443?type=xhttp&mode=auto&path=/"
                               "x&host=q&extra=%7B%22downloadSettings%22%3A%7B"
                               "%22address%22%3A%22d%22%2C%22port%22%3A443%2C%22xhttpSettings%22%3A%7B%"
                               "22path%22%3A%22%2Fd%22%7D%7D%7D"));
        EXPECT_TRUE(parsed.keep);
        ASSERT_EQ(parsed.problems.unsupports.size(), 1);
        EXPECT_THAT(parsed.problems.unsupports[0].reason.toStdString(),
                    ::testing::StartsWith("parse extra failed:"));
        EXPECT_THAT(parsed.problems.unsupports[0].reason.toStdString(), ::testing::HasSubstr("security"));
        const ClashYamlXHttpOptions& xhttp = *parsed.entry.vless->xhttpOpts;
        EXPECT_EQ(xhttp.mode, QStringLiteral("auto"));
        EXPECT_EQ(xhttp.path, QStringLiteral("/x"));
        EXPECT_EQ(xhttp.host, QStringLiteral("q"));
        EXPECT_FALSE(xhttp.download);
    }
    {
        const char* broken[] = {"%7B", "%5B1%5D", "%7B%22mode%22%3A1%7D", "%7B%22xmux%22%3A%22a%22%7D"};
        for (const char* extra : broken) {
            SCOPED_TRACE(extra);
            BasicParsedLink parsed = parseLink(
                withUuid("vless://UUID@x.example:443?type=xhttp&mode=m&extra=") + QLatin1String(extra));
            EXPECT_TRUE(parsed.keep);
            ASSERT_EQ(parsed.problems.unsupports.size(), 1);
            EXPECT_THAT(parsed.problems.unsupports[0].reason.toStdString(),
                        ::testing::StartsWith("parse extra failed:"));
            EXPECT_EQ(parsed.entry.vless->xhttpOpts->mode, QStringLiteral("m"));
        }
    }
}

QString vmessJsonLink(const char* json)
{
    return QStringLiteral("vmess://") + linkBase64Of(withUuid(json).toUtf8().constData());
}

TEST(VMessLinkTest, LinksToOutbounds)
{
    expectOutbounds({
        {"json: ws with early data",
         vmessJsonLink(
             R"({"v":"2","ps":"ws node","add":"v.example","port":443,"id":"UUID","aid":0,"net":"ws",)"
             R"("type":"none","host":"cdn.example","path":"/ws?ed=2048","tls":"tls"})"),
         R"({"server":"v.example","server_port":443,"tag":"ws node","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","alter_id":0,"tls":{"enabled":true,"server_name":"cdn.example","utls":{"enabled":true}},"transport":{"type":"ws","path":"/ws","headers":{"Host":["cdn.example"]},"max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"},"groupid":"g"})"},
        {"json: no name, no cipher, grpc without path",
         vmessJsonLink(
             R"({"add":"g.example","port":"8443","id":"UUID","net":"grpc","tls":"TLS","sni":"s.example"})"),
         R"({"server":"g.example","server_port":8443,"tag":"g.example:8443","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","tls":{"enabled":true,"server_name":"s.example","utls":{"enabled":true}},"transport":{"type":"grpc","service_name":"/"},"groupid":"g"})"},
        {"json: net http is h2, the core's HTTP transport",
         vmessJsonLink(
             R"({"ps":"h2","add":"h.example","port":443,"id":"UUID","net":"http","host":"hh.example","path":"/p","tls":"1"})"),
         R"({"server":"h.example","server_port":443,"tag":"h2","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","tls":{"enabled":true,"server_name":"h.example","utls":{"enabled":true}},"transport":{"type":"http","host":["hh.example"],"path":"/p"},"groupid":"g"})"},
        {"json: type http is plain http",
         vmessJsonLink(
             R"({"ps":"http","add":"h.example","port":80,"id":"UUID","net":"tcp","type":"http","scy":"aes-128-gcm"})"),
         R"({"server":"h.example","server_port":80,"tag":"http","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"aes-128-gcm","transport":{"type":"http","path":"/","headers":{"Host":["h.example"]}},"groupid":"g"})"},
        {"json: httpupgrade",
         vmessJsonLink(
             R"({"ps":"up","add":"u.example","port":443,"id":"UUID","net":"httpupgrade","host":"uh.example","path":"/u","alpn":"h2,,http/1.1","fp":"chrome","tls":"tls"})"),
         R"({"server":"u.example","server_port":443,"tag":"up","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","tls":{"enabled":true,"server_name":"u.example","alpn":["h2","http/1.1"],"utls":{"enabled":true,"fingerprint":"chrome"}},"transport":{"type":"httpupgrade","host":"uh.example","path":"/u"},"groupid":"g"})"},
        {"json: xhttp", vmessJsonLink(R"({"ps":"x","add":"x.example","port":443,"id":"UUID","net":"xhttp","host":"xh.example","path":"/x","tls":"tls"})"), R"({"server":"x.example","server_port":443,"tag":"x","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","tls":{"enabled":true,"server_name":"x.example","utls":{"enabled":true}},"transport":{"type":"xhttp","host":"xh.example","path":"/x"},"groupid":"g"})"},
        {"json: a name with escapes",
         vmessJsonLink(R"({"ps":"caf%C3%A9","add":"c.example","port":443,"id":"UUID","aid":"2"})"),
         R"({"server":"c.example","server_port":443,"tag":"café","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","alter_id":2,"groupid":"g"})"},
        {"json: tls as a boolean falls back",
         vmessJsonLink(
             R"({"ps":"typed","add":"t.example","port":443,"id":"UUID","net":"ws","host":"th.example","tls":true,"sni":"ignored"})"),
         R"({"server":"t.example","server_port":443,"tag":"typed","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","transport":{"type":"ws","headers":{"Host":["th.example"]}},"groupid":"g"})"},
        {"url: ws with sni and fragment",
         withUuid("vmess://UUID@v.example:443?type=ws&path=/"
                  "p&host=hv.example&sni=s.example&security=tls&allowInsecure=1&alterId=0#Url%20node"),
         R"({"server":"v.example","server_port":443,"tag":"Url node","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","alter_id":0,"tls":{"enabled":true,"server_name":"s.example","utls":{"enabled":true}},"transport":{"type":"ws","path":"/p","headers":{"Host":["s.example"]}},"groupid":"g"})"},
        {"url: obfs websocket",
         withUuid("vmess://UUID@o.example:80?obfs=websocket&obfsParam=oh.example&remarks=obfs"),
         R"({"server":"o.example","server_port":80,"tag":"obfs","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","transport":{"type":"ws","path":"/","headers":{"Host":["oh.example"]}},"groupid":"g"})"},
        {"url: base64 authority",
         QStringLiteral("vmess://") +
             linkBase64Of("aes-128-gcm:bf000d23-0752-40b4-affe-68f7707a9661@b.example:443").remove(u'=') +
             QStringLiteral("?tls=1"),
         R"({"server":"b.example","server_port":443,"tag":"ywvzlteyoc1ny206ymywmdbkmjmtmdc1mi00mgi0lwfmzmutnjhmnzcwn2e5njyxqgiuzxhhbxbszto0ndm:0","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"aes-128-gcm","tls":{"enabled":true,"server_name":"b.example","utls":{"enabled":true}},"groupid":"g"})"},
        {"url: grpc gives no transport",
         withUuid("vmess://UUID@g.example:443?type=grpc&serviceName=svc&remark=grpc"),
         R"({"server":"g.example","server_port":443,"tag":"grpc","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto","groupid":"g"})"},
    });
}

// Most links hold a plain object of texts and numbers, which is read where it stands; every other
// object goes through the general JSON reader. A key the parser does not know, holding an object, sends
// a link down the general road without changing what it means, so both roads must give the same
// servers and the same refusals.
TEST(VMessLinkTest, AJsonObjectReadsTheSameOnEitherRoad)
{
    const auto outcome = [](const QString& json) {
        TransExceptionAndUnsupport problems;
        ServerConfigGroupItem profile;
        profile.groupid = QStringLiteral("g");
        const QString link = QStringLiteral("vmess://") + QString::fromLatin1(json.toUtf8().toBase64());
        test::run(V2RayTxtUtils::tryConvertWithoutBase64(link, profile, problems));
        QStringList out;
        for (const ProxyConfigPtr& server : profile.servers)
            out << QString::fromUtf8(server->rawText()) << server->tag() << server->server()
                << QString::number(server->server_port());
        for (const auto& u : problems.unsupports)
            out << QStringLiteral("unsupported: ") + u.reason;
        for (const auto& e : problems.exceptions)
            out << QStringLiteral("exception: ") + e.message;
        return out;
    };
    const char* const objects[] = {
        R"({"v":"2","ps":"a","add":"a.example","port":443,"id":"UUID","aid":0,"net":"ws","host":"h","path":"/w","tls":"tls"})",
        R"({"v":2,"ps":"numbers as texts","add":"a.example","port":"8443","id":"UUID","aid":"3"})",
        " \r\n\t{ \"ps\" : \"blanks\" ,\n\"add\":\"a.example\", \"port\" :\t0 , \"id\":\"UUID\" } \n",
        R"({"ps":"caf\u00e9 \"q\" \\","add":"a.example","port":443,"id":"UUID"})",
        R"({"ps":"caf\u00e9","add":"a.example","port":443,"id":"UUID","path":"\/w\\x","net":"ws"})",
        "{\"ps\":\"café ✓ 🙂 "
        "节点\",\"add\":\"a.example\",\"port\":443,\"id\":\"UUID\",\"sni\":\"ü.example\"}",
        R"({"ps":"twice","add":"a.example","port":443,"port":80,"id":"UUID"})",
        R"({"ps":"a","add":"a.example","port":443,"id":"UUID","ps":"b"})",
        R"({"ps":"null host","add":"a.example","port":443,"id":"UUID","host":null,"tls":true})",
        R"({"ps":"false tls","add":"a.example","port":443,"id":"UUID","tls":false})",
        R"({"ps":7,"add":"a.example","port":443,"id":"UUID"})",
        R"({"ps":"numeric host","add":"a.example","port":443,"id":"UUID","host":1})",
        R"({"ps":"signed","add":"a.example","port":-443,"id":"UUID","aid":-1})",
        R"({"ps":"fraction","add":"a.example","port":443.0,"id":"UUID","aid":1e2})",
        R"({"ps":"leading zero","add":"a.example","port":0443,"id":"UUID"})",
        R"({"ps":"large","add":"a.example","port":443,"aid":123456789012345678,"id":"UUID"})",
        R"({"ps":"too large","add":"a.example","port":443,"aid":99999999999999999999,"id":"UUID"})",
        R"({"ps":"trailing comma","add":"a.example","port":443,"id":"UUID",})",
        R"({"ps":"text after","add":"a.example","port":443,"id":"UUID"} x)",
        R"({"ps":"open","add":"a.example","port":443,"id":"UUID")",
        R"({"ps":"%E8%8A%82 %zz","add":"a.example","port":443,"id":"UUID","scy":"none"})",
        R"({"ps":"","add":"","port":443,"id":""})",
        R"({"ps":"tab	inside","add":"a.example","port":443,"id":"UUID"})",
        R"({"ps":"h2","add":"h.example","port":443,"id":"UUID","net":"http","host":"hh","path":"/p","alpn":"h2,http/1.1","fp":"chrome","tfo":"1","type":"none"})",
    };
    for (const char* object : objects) {
        SCOPED_TRACE(object);
        const QString plain = withUuid(object);
        const qsizetype open = plain.indexOf(u'{');
        const QString general = QString(plain).insert(open + 1, QStringLiteral(R"("zz":{"k":[1]},)"));
        const QStringList expected = outcome(general);
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(outcome(plain), expected);
    }
}

TEST(VMessLinkTest, Refusals)
{
    struct Case {
        const char* label;
        QString link;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"url without port, host not base64", QStringLiteral("vmess://id@not-base64-host?type=ws"),
         "not base64"},
        {"json without a port", vmessJsonLink(R"({"add":"a.example","id":"UUID"})"), "port"},
        {"json with a numeric id and no port before it", vmessJsonLink(R"({"id":5})"), "id"},
        {"json that is a list", vmessJsonLink(R"([1])"), "object"},
        {"no URI at all", QStringLiteral("vmess://a b@[x"), "parse uri failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransExceptionAndUnsupport problems;
        ServerConfigGroupItem profile;
        test::run(V2RayTxtUtils::tryConvertWithoutBase64(c.link, profile, problems));
        EXPECT_TRUE(profile.servers.isEmpty());
        ASSERT_EQ(problems.unsupports.size(), 1);
        EXPECT_THAT(problems.unsupports[0].reason.toStdString(), ::testing::HasSubstr(c.reasonPart));
    }
}

TEST(TrojanLinkTest, LinksToOutbounds)
{
    expectOutbounds({
        {"ws with tls",
         QStringLiteral("trojan://secret@t.example:443?security=tls&sni=s.example&type=ws&path=/"
                        "ws&host=h.example#Trojan%20ws"),
         R"({"server":"t.example","server_port":443,"tag":"Trojan ws","type":"trojan","attach":"","password":"secret","tls":{"enabled":true,"server_name":"s.example","utls":{"enabled":true}},"transport":{"type":"ws","path":"/ws","headers":{"Host":["h.example"]}},"groupid":"g"})"},
        {"security none", QStringLiteral("trojan://secret@t.example:8080?security=none#plain"),
         R"({"server":"t.example","server_port":8080,"tag":"plain","type":"trojan","attach":"","password":"secret","groupid":"g"})"},
        {"escaped password, no port, no name", QStringLiteral("trojan://p%40ss@T.Example"),
         R"({"server":"t.example","server_port":443,"tag":"t.example:443","type":"trojan","attach":"","password":"p@ss","tls":{"enabled":true,"server_name":"t.example","utls":{"enabled":true}},"groupid":"g"})"},
        {"early data path kept as written",
         QStringLiteral("trojan://secret@t.example:443?type=ws&path=ws%3Fed%3D2048#ed"),
         R"({"server":"t.example","server_port":443,"tag":"ed","type":"trojan","attach":"","password":"secret","tls":{"enabled":true,"server_name":"t.example","utls":{"enabled":true}},"transport":{"type":"ws","path":"/ws","headers":{"Host":["t.example"]},"max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"},"groupid":"g"})"},
        {"grpc",
         QStringLiteral(
             "trojan://"
             "secret@t.example:443?type=grpc&serviceName=svc&alpn=h2&fp=chrome&allowInsecure=1#grpc"),
         R"({"server":"t.example","server_port":443,"tag":"grpc","type":"trojan","attach":"","password":"secret","tls":{"enabled":true,"server_name":"t.example","insecure":true,"alpn":["h2"],"utls":{"enabled":true,"fingerprint":"chrome"}},"transport":{"type":"grpc","service_name":"svc"},"groupid":"g"})"},
    });
}

TEST(TrojanLinkTest, FieldRules)
{
    struct Case {
        const char* label;
        const char* link;
        std::function<void(const ClashYamlOubboundOptions&)> check;
    };
    const Case cases[] = {
        {"empty client-fingerprint wins", "trojan://p@h.example?client-fingerprint=&fp=chrome",
         [](const ClashYamlOubboundOptions& e) { EXPECT_FALSE(e.trojan->tlsOptions.clientFingerprint); }},
        {"fingerprint", "trojan://p@h.example?fingerprint=firefox",
         [](const ClashYamlOubboundOptions& e) {
             EXPECT_EQ(e.trojan->tlsOptions.clientFingerprint, QStringLiteral("firefox"));
         }},
        {"allowInsecure=0", "trojan://p@h.example?allowInsecure=0",
         [](const ClashYamlOubboundOptions& e) { EXPECT_EQ(e.trojan->tlsOptions.skipCertVerify, false); }},
        {"no allowInsecure", "trojan://p@h.example",
         [](const ClashYamlOubboundOptions& e) {
             EXPECT_FALSE(e.trojan->tlsOptions.skipCertVerify);
             EXPECT_FALSE(e.trojan->tls);
         }},
        {"serviceName without grpc", "trojan://p@h.example?serviceName=svc&type=tcp",
         [](const ClashYamlOubboundOptions& e) { EXPECT_FALSE(e.trojan->grpcOpts); }},
        {"h2 and http give only the network", "trojan://p@h.example?type=h2&path=/p",
         [](const ClashYamlOubboundOptions& e) {
             EXPECT_EQ(e.trojan->network, QStringLiteral("h2"));
             EXPECT_FALSE(e.trojan->wsOpts);
         }},
        {"lone percent in the password", "trojan://100%@h.example",
         [](const ClashYamlOubboundOptions& e) { EXPECT_EQ(e.trojan->password, QStringLiteral("100%")); }},
        {"early data path", "trojan://p@h.example?type=ws&path=ws%3Fed%3D2048",
         [](const ClashYamlOubboundOptions& e) {
             EXPECT_EQ(e.trojan->wsOpts->path, QStringLiteral("/ws"));
             EXPECT_EQ(e.trojan->wsOpts->maxEarlyData, 2048);
             EXPECT_EQ(e.trojan->wsOpts->earlyDataHeaderName, QStringLiteral("Sec-WebSocket-Protocol"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BasicParsedLink parsed = parseLink(QString::fromUtf8(c.link));
        ASSERT_TRUE(parsed.keep);
        ASSERT_TRUE(parsed.entry.trojan);
        c.check(parsed.entry);
    }

    TransExceptionAndUnsupport problems;
    ServerConfigGroupItem profile;
    test::run(V2RayTxtUtils::tryConvertWithoutBase64(QStringLiteral("trojan://%FF@h.example#bad"), profile,
                                                     problems));
    EXPECT_TRUE(profile.servers.isEmpty());
    ASSERT_EQ(problems.exceptions.size(), 1);
    EXPECT_EQ(problems.exceptions[0].item, QStringLiteral("trojan://%FF@h.example#bad"));
}
