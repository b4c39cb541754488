#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/outbound/singbox_outbound_options.h"
#include "outbound_test_util.h"

namespace {

using outbound_test::read;
using outbound_test::written;

std::string protocolPart(const char* text, const char* key)
{
    const Json out = written(text);
    return out.contains(key) ? out[key].dump() : std::string("<absent>");
}

}  // namespace

TEST(OutboundWriting, NestedObjectsOnlyUnderTheirOwnersCondition)
{
    const struct {
        const char* json;
        const char* key;
        const char* expected;
    } cases[] = {
        // TLS: only when enabled; its nested parts only when they are switched on.
        {R"({"type":"vless","tls":{"enabled":false,"server_name":"a"}})", "tls", "<absent>"},
        {R"({"type":"vless","tls":{"server_name":"a"}})", "tls", "<absent>"},
        {R"({"type":"vless","tls":{"enabled":true,"reality":{"public_key":"k"}}})", "tls",
         R"({"enabled":true})"},
        {R"({"type":"vless","tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":""}}})", "tls",
         R"({"enabled":true,"utls":{"enabled":true,"fingerprint":""}})"},
        // A padding size without a mode is kept: written as an empty object, it would be lost.
        {R"({"type":"vless","tls":{"enabled":true,"tls_tricks":{"padding_size":"1-2"}}})", "tls",
         R"({"enabled":true,"tls_tricks":{"padding_size":"1-2"}})"},
        {R"({"type":"vless","tls":{"enabled":true,"tls_tricks":{"padding_size":"1-2","padding_mode":"m"}}})",
         "tls", R"({"enabled":true,"tls_tricks":{"padding_mode":"m","padding_size":"1-2"}})"},
        {R"({"type":"vless","tls":{"enabled":true,"tls_tricks":{"mixedcase_sni":false}}})", "tls",
         R"({"enabled":true})"},
        {R"({"type":"vless","tls":{"enabled":true,"ech":{"enabled":true,"config":[]}}})", "tls",
         R"({"enabled":true,"ech":{"enabled":true}})"},
        {R"({"type":"vless","tls_fragment":{"enabled":false,"size":"1"}})", "tls_fragment", "<absent>"},
        // Transport: only when it names a type; members that are set stand flat beside it.
        {R"({"type":"vless","transport":{"type":""}})", "transport", "<absent>"},
        {R"({"type":"vless","transport":{"path":"/x"}})", "transport", "<absent>"},
        {R"({"type":"vless","transport":{"type":"ws"}})", "transport", R"({"type":"ws"})"},
        {R"({"type":"vless","transport":{"type":"quic","path":"/x"}})", "transport", R"({"type":"quic"})"},
        {R"({"type":"vless","transport":{"type":"kcp","path":"/x"}})", "transport", R"({"type":"kcp"})"},
        {R"({"type":"vmess","transport":{"type":"ws","max_early_data":0,"headers":{"H":"v"}}})", "transport",
         R"({"type":"ws","headers":{"H":["v"]},"max_early_data":0})"},
        {R"({"type":"vless","transport":{"type":"xhttp","xmux":{},"download":{"tls":{"server_name":"a"}}}})",
         "transport", R"({"type":"xhttp","xmux":{},"download":{}})"},
        // Multiplex and UDP over TCP: only when enabled; 0 and false are written.
        {R"({"type":"trojan","password":"p","multiplex":{"enabled":false,"protocol":"smux"}})", "multiplex",
         "<absent>"},
        {R"({"type":"trojan","password":"p","multiplex":{"enabled":true}})", "multiplex",
         R"({"enabled":true})"},
        {R"({"type":"trojan","password":"p","multiplex":{"enabled":true,"protocol":"","min_streams":0}})",
         "multiplex", R"({"enabled":true,"min_streams":0})"},
        {R"({"type":"socks","udp_over_tcp":{"version":2}})", "udp_over_tcp", "<absent>"},
        // TURN relay: only when it holds something beyond a host without a port.
        {R"({"type":"tuic","turn_relay":{"server":"t.example"}})", "turn_relay", "<absent>"},
        {R"({"type":"tuic","turn_relay":{"realm":"r"}})", "turn_relay", R"({"realm":"r"})"},
        {R"({"type":"tuic","turn_relay":{"realm":"r","server_port":1,"server":"t"}})", "turn_relay",
         R"({"server":"t","server_port":1,"realm":"r"})"},
        // Hysteria2 obfs: whenever present, even empty.
        {R"({"type":"hysteria2","obfs":{}})", "obfs", "{}"},
        {R"({"type":"hysteria2"})", "obfs", "<absent>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(protocolPart(c.json, c.key), c.expected) << c.json;
}

TEST(OutboundWriting, EmptyTextsFlagsAndNumbers)
{
    const struct {
        const char* json;
        const char* key;
        const char* expected;
    } cases[] = {
        {R"({"type":"vless","network":""})", "network", R"("")"},
        {R"({"type":"vmess","network":""})", "network", "<absent>"},
        {R"({"type":"trojan","password":"p","network":""})", "network", "<absent>"},
        {R"({"type":"socks","network":""})", "network", "<absent>"},
        {R"({"type":"vmess","alter_id":0})", "alter_id", "0"},
        {R"({"type":"vmess"})", "alter_id", "<absent>"},
        {R"({"type":"vmess","global_padding":false})", "global_padding", "false"},
        {R"({"type":"vmess","authenticated_length":false})", "authenticated_length", "false"},
        {R"({"type":"vmess"})", "security", R"("")"},
        {R"({"type":"shadowsocksr"})", "method", R"("")"},
        {R"({"type":"tuic","heartbeat":""})", "heartbeat", R"("")"},
        {R"({"type":"wireguard","private_key":"k"})", "peer_public_key", R"("")"},
        {R"({"type":"direct","connect_timeout":""})", "connect_timeout", R"("")"},
        {R"({"type":"direct","detour":""})", "detour", "<absent>"},
        {R"({"type":"direct","fallback_delay":0})", "fallback_delay", "0"},
        {R"({"type":"hysteria","up":"10 Mbps","up_mbps":10})", "up_mbps", "10"},
        {R"({"type":"hysteria","up":"10 Mbps","up_mbps":10})", "up", R"("10 Mbps")"},
        {R"({"type":"vless","flow":""})", "flow", "<absent>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(protocolPart(c.json, c.key), c.expected) << c.json << " " << c.key;
}

TEST(OutboundWriting, RootKeysComeFirstAndMirrorTheProtocolServer)
{
    // The protocol object's host and port win and land in the root's places.
    auto o = read(R"({"type":"trojan","password":"p","tag":"t","server":"a.example","server_port":443})");
    o.server = QStringLiteral("stale");
    o.serverPort = 1;
    const Json out = o.toJson();
    EXPECT_EQ(
        out.dump(),
        R"({"server":"a.example","server_port":443,"tag":"t","type":"trojan","attach":"","password":"p"})");
    EXPECT_EQ(o.server, QStringLiteral("a.example"));
    EXPECT_EQ(o.serverPort, 443);

    // A protocol object without a host leaves the map's root value, but empties the record's own.
    o.trojan->server.reset();
    o.trojan->serverPort.reset();
    o.server = QStringLiteral("root.example");
    o.serverPort = 8443;
    const Json kept = o.toJson();
    EXPECT_EQ(kept["server"], "root.example");
    EXPECT_EQ(kept["server_port"], 8443);
    EXPECT_EQ(o.server, QString());
    EXPECT_EQ(o.serverPort, 0);

    // Without a protocol slot only the root and dialer keys are written and the record keeps its server.
    SingboxOutboundOptions bare;
    bare.server = QStringLiteral("h");
    bare.serverPort = 5;
    bare.type = QStringLiteral("direct");
    bare.dialer =
        SingboxOutboundDialerOptions::fromJsonStatic(Json::parse(R"({"detour":"x","reuse_addr":true})"));
    EXPECT_EQ(
        bare.toJson().dump(),
        R"({"server":"h","server_port":5,"tag":"","type":"direct","attach":"","detour":"x","reuse_addr":true})");
    EXPECT_EQ(bare.server, QStringLiteral("h"));

    // A dialer read from a map without dialer keys writes nothing.
    EXPECT_EQ(SingboxOutboundDialerOptions::fromJsonStatic(Json::parse(R"({"type":"x"})")).toJson().dump(),
              "{}");
}

TEST(OutboundWriting, NewProtocolObjectsWriteOnlyTheirRequiredTexts)
{
    EXPECT_EQ(SingboxOutboundTrojanOptions().toJson().dump(), R"({"password":""})");
    EXPECT_EQ(SingboxOutboundShadowsocksOptions().toJson().dump(), R"({"method":"","password":""})");
    EXPECT_EQ(SingboxOutboundVMessOptions().toJson().dump(), R"({"uuid":"","security":""})");
    EXPECT_EQ(SingboxOutboundTUICOptions().toJson().dump(), "{}");
}

// Keys the core requires are written as it wants them, also when empty, absent or switched off.
TEST(OutboundWriting, KeysTheCoreRequiresAreAlwaysWritten)
{
    EXPECT_EQ(SingboxOutboundWireGuardOptions().toJson().dump(),
              R"({"private_key":"","peer_public_key":"","local_address":[]})");
    EXPECT_EQ(SingboxOutboundAnyTlsOptions().toJson().dump(), R"({"password":""})");
    EXPECT_EQ(SingboxOutboundShadowTLSOptions().toJson().dump(), R"({"tls":{}})");

    const struct {
        const char* json;
        const char* key;
        const char* expected;
    } cases[] = {
        {R"({"type":"shadowtls","tls":{"enabled":false,"server_name":"a"}})", "tls",
         R"({"enabled":false,"server_name":"a"})"},
        {R"({"type":"shadowtls","tls":{}})", "tls", "{}"},
        {R"({"type":"anytls","password":""})", "password", R"("")"},
        {R"({"type":"wireguard","private_key":"k","local_address":[]})", "local_address", "[]"},
        {R"({"type":"wireguard","private_key":"k","peers":[{"public_key":"p"}]})", "peers",
         R"([{"server":"","public_key":"p"}])"},
        {R"({"type":"wireguard","private_key":"k","peers":[{"server":""}]})", "peers", R"([{"server":""}])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(protocolPart(c.json, c.key), c.expected) << c.json;
}

// Keys a type does not have are not written: the tor outbound has no server.
TEST(OutboundWriting, TorHasNoServerKeys)
{
    auto o = read(R"({"type":"tor","tag":"t","server":"","server_port":0,"executable_path":"/bin/tor"})");
    const Json out = o.toJson();
    EXPECT_EQ(out.dump(), R"({"tag":"t","type":"tor","attach":"","executable_path":"/bin/tor"})");
    EXPECT_EQ(SingboxOutboundTorOptions().toJson().dump(), "{}");
    // Other types keep the root's server keys, empty or not.
    EXPECT_TRUE(written(R"({"type":"socks"})").contains("server_port"));
}
