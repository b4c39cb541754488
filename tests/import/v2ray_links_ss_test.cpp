// Shadowsocks and ShadowsocksR links against the outbound JSON the core gets.

#include "v2ray_link_case.h"

#include "qt_print.h"

namespace {

using test::DropCase;
using test::LinkCase;
using test::ProblemKind;

TEST(V2RayShadowsocksLinks, FormsAndPluginsGiveTheirOutbounds)
{
    test::expectLinkOutbounds({
        {"SIP002 with URL-safe base64 without padding",
         "ss://YWVzLTI1Ni1nY206cGFzcw@1.2.3.4:8388#My%20Server",
         R"({"server": "1.2.3.4", "server_port": 8388, "tag": "My Server", "type": "shadowsocks", "attach": "", "method": "aes-256-gcm", "password": "pass"})"},
        {"plain user part is percent-decoded, then splits at the first colon",
         "ss://chacha20-ietf-poly1305:pa:ss%25w@Example.COM:443#plain",
         R"({"server": "example.com", "server_port": 443, "tag": "plain", "type": "shadowsocks", "attach": "", "method": "chacha20-ietf-poly1305", "password": "pa:ss%w"})"},
        {"obfs-local plugin",
         "ss://YWVzLTI1Ni1nY206cGFzcw@h.example.com:8388/"
         "?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example.com#obfs",
         R"({"server": "h.example.com", "server_port": 8388, "tag": "obfs", "type": "shadowsocks", "attach": "", "method": "aes-256-gcm", "password": "pass", "plugin": "obfs-local", "plugin_opts": "obfs=http;obfs-host=cdn.example.com"})"},
        {"v2ray-plugin with a bare tls flag",
         "ss://YWVzLTI1Ni1nY206cGFzcw@h.example.com:443/"
         "?plugin=v2ray-plugin%3Btls%3Bhost%3Dcdn.example.com%3Bpath%3D%2Fws%3Bmode%3Dwebsocket#v2",
         R"({"server": "h.example.com", "server_port": 443, "tag": "v2", "type": "shadowsocks", "attach": "", "method": "aes-256-gcm", "password": "pass", "plugin": "v2ray-plugin", "plugin_opts": "tls;host=cdn.example.com;path=/ws;mode=websocket"})"},
        {"shadow-tls plugin with a version",
         "ss://YWVzLTI1Ni1nY206cGFzcw@h.example.com:443/"
         "?plugin=shadow-tls%3Bhost%3Dcloud.example.com%3Bpassword%3Dstp%3Bversion%3D3#stls",
         R"({"server": "h.example.com", "server_port": 443, "tag": "stls", "type": "shadowtls", "attach": "", "version": 3, "password": "stp", "tls": {"enabled": true, "server_name": "cloud.example.com"}})"},
        {"an undefined plugin sets none",
         "ss://YWVzLTI1Ni1nY206cGFzcw@h.example.com:443/?plugin=undefined#none",
         R"({"server": "h.example.com", "server_port": 443, "tag": "none", "type": "shadowsocks", "attach": "", "method": "aes-256-gcm", "password": "pass"})"},
        {"older form: base64 of the whole body", "ss://YWVzLTEyOC1nY206c2VjcmV0QDUuNi43Ljg6ODA4MA==#Legacy",
         R"({"server": "5.6.7.8", "server_port": 8080, "tag": "Legacy", "type": "shadowsocks", "attach": "", "method": "aes-128-gcm", "password": "secret"})"},
        {"older form, plain body splits cipher at the last colon",
         "ss://aes-128-gcm:se:cret@5.6.7.8:8080#plainold",
         R"({"server": "5.6.7.8", "server_port": 8080, "tag": "plainold", "type": "shadowsocks", "attach": "", "method": "aes-128-gcm", "password": "se:cret"})"},
        {"ssr six fields with base64 remarks",
         "ssr://"
         "MS4yLjMuNDo0NDM6YXV0aF9hZXMxMjhfbWQ1OmFlcy0yNTYtY2ZiOnRsczEuMl90aWNrZXRfYXV0aDpjSGMvP29iZnNwYXJhbT0"
         "mcmVtYXJrcz1VMU5TSUc1dlpHVQ",
         R"({"server": "1.2.3.4", "server_port": 443, "tag": "SSR node", "type": "shadowsocksr", "attach": "", "method": "aes-256-cfb", "password": "pw", "obfs": "tls1.2_ticket_auth", "protocol": "auth_aes128_md5"})"},
    });
}

TEST(V2RayShadowsocksLinks, RefusedLinksLeaveOneProblemEach)
{
    test::expectDropped({
        {"not a URI", "ss://YWVz@h.example.com:99999", ProblemKind::unsupported, "parse uri failed"},
        {"explicit port 0 is the older form, whose body is not base64", "ss://YWVz@h.example.com:0",
         ProblemKind::exception, "base64 decode exception"},
        {"SIP002 user part that is not base64", "ss://not*base64@h.example.com:443", ProblemKind::exception,
         "base64 decode exception"},
        {"ssr not a URI", "ssr://a b:99999", ProblemKind::unsupported, "parse uri failed"},
        {"ssr with an IPv6 server has more than six fields",
         "ssr://MjAwMTpkYjg6OjE6NDQzOm9yaWdpbjphZXMtMjU2LWNmYjpwbGFpbjpjSGMvP3JlbWFya3M9ZUE",
         ProblemKind::unsupported, "length != 6"},
    });
}

TEST(V2RayShadowsocksLinks, EntryFieldsTheConversionDoesNotShow)
{
    // A remarks value that is not base64 is the name as written; no remarks leaves the name empty.
    auto named =
        test::parseLine("ssr://MS4yLjMuNDo0NDM6b3JpZ2luOmFlcy0yNTYtY2ZiOnBsYWluOmNIYy8_cmVtYXJrcz1ub3QqYjY0");
    ASSERT_TRUE(named.accepted);
    EXPECT_EQ(named.entry.name, QString("not*b64"));
    EXPECT_EQ(named.entry.ssr->password, QString("pw"));
    auto unnamed =
        test::parseLine("ssr://MS4yLjMuNDo0NDM6b3JpZ2luOmFlcy0yNTYtY2ZiOnBsYWluOmNIYy8_b2Jmc3BhcmFtPXg");
    ASSERT_TRUE(unnamed.accepted);
    EXPECT_TRUE(unnamed.entry.name.isEmpty());

    // Without a query separator nothing but the type is read; the conversion refuses the empty port.
    auto bare = test::parseLine("ssr://MS4yLjMuNDo0NDM6b3JpZ2luOmFlcy0yNTYtY2ZiOnBsYWluOmNIYw");
    ASSERT_TRUE(bare.accepted);
    EXPECT_TRUE(bare.entry.port.isEmpty());

    // A plugin value of a shadow-tls version that is no number gives no version.
    auto noVersion =
        test::parseLine("ss://YWVzLTI1Ni1nY206cGFzcw@h.example.com:443/?plugin=shadow-tls%3Bversion%3Dthree");
    ASSERT_TRUE(noVersion.accepted);
    ASSERT_TRUE(noVersion.entry.ss->pluginOptsShadowTls);
    EXPECT_EQ(noVersion.entry.ss->pluginOptsShadowTls->version, std::nullopt);

    // Without the bare "tls" piece the v2ray plugin's tls is false.
    auto noTls = test::parseLine(
        "ss://YWVzLTI1Ni1nY206cGFzcw@h.example.com:443/?plugin=v2ray-plugin%3Bmode%3Dwebsocket");
    ASSERT_TRUE(noTls.accepted);
    EXPECT_EQ(noTls.entry.ss->pluginOptsV2ray->tls, false);
}

}  // namespace
