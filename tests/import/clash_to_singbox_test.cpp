// Entries of the intermediate model, written as the Clash proxy maps they are read from, against the
// exact outbound JSON the core gets (keys and their order), and the refusals with their texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "foundation/yaml_tree.h"

#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "import/clash_to_singbox.h"
#include "qt_print.h"
#include "stores/proxy_config.h"
#include "support/core_schema.h"

namespace {

// One accepted proxy map and the outbound expected from it. The expected text is parsed and dumped
// again before the comparison, so the line breaks and blanks that lay it out in the raw literals
// do not count.
struct ConvertCase {
    const char* label;
    const char* yaml;
    const char* json;  // the outbound's JSON; key order counts
};

// One proxy map that must be refused. The text is compared as a whole with the error message,
// including the offending value in its brackets, so rewording a message means changing the rows
// here too.
struct RefusalCase {
    const char* label;
    const char* yaml;
    const char* text;
};

// Parses one flow-style map into a fresh entry. It returns the entry by value so that a test can
// set further fields by hand, such as a detour or a relay, before converting it.
ClashYamlOubboundOptions entryOf(const char* yaml)
{
    ClashYamlOubboundOptions entry;
    entry.fromYaml(YamlNode::parse(yaml));
    return entry;
}

// The schema has no definition of these two, so their outbounds are checked by their JSON alone.
bool schemaKnows(const Json& outbound)
{
    // An outbound without a type yields "" here and therefore still goes to the schema check
    // instead of being skipped.
    return outbound.value("type", "") != "mieru" && outbound.value("type", "") != "naive";
}

// Converts every case, compares the JSON and checks all the outbounds the core would get in one
// document (the validator's cost is per document).
void expectConversions(const std::vector<ConvertCase>& cases)
{
    // Collects the built outbounds of the whole table. The two types the schema does not know are
    // left out, so the array can hold fewer entries than there are cases.
    Json config = Json::parse(R"({"outbounds": []})");
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.label);
        ClashYamlOubboundOptions entry = entryOf(c.yaml);
        SingboxOutboundOptions outbound;
        const auto error = ClashToSingbox::convert(entry, outbound);
        // A fatal failure returns from this helper, not from the calling test: the remaining cases
        // and the schema check at the end are skipped, while the test body goes on after the call.
        ASSERT_FALSE(error) << error->message.toStdString();
        const Json out = outbound.toJson();
        // Compares dumped text rather than JSON values, which is what makes the key order part of
        // the check.
        EXPECT_EQ(out.dump(), Json::parse(c.json).dump());

        // Takes the JSON through the stored form before it is built, as the schema is to see what
        // comes out of buildOutbound and not the converter's direct output. A key lost when
        // ProxyConfig reads the JSON would not show in the comparison above, which looks at the
        // converter alone.
        ProxyConfig stored;
        stored.fromJson(out);
        const std::optional<Json> built = SingboxConfigBuilder::buildOutbound(stored);
        ASSERT_TRUE(built);
        if (schemaKnows(*built))
            config["outbounds"].push_back(*built);
    }
    // Runs after the loop, when the traces with the case labels have gone out of scope. A schema
    // failure is therefore reported for the whole table and has to be matched to its case by the
    // outbound it names.
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
}

void expectRefusals(const std::vector<RefusalCase>& cases)
{
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        ClashYamlOubboundOptions entry = entryOf(c.yaml);
        SingboxOutboundOptions outbound;
        const auto error = ClashToSingbox::convert(entry, outbound);
        // Must be fatal, because the next line dereferences the error.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, QString::fromUtf8(c.text));
    }
}

TEST(ClashToSingboxTest, DispatchAndCommonFields)
{
    // Both "socks5" and "socks" come out as type "socks", and the quoted port '1080' becomes the
    // number 1080. With udp: false the outbound gets "network":"tcp"; without the key no network
    // is written. Mieru passes with no port at all: server_port is then 0 and the range goes to
    // server_ports with its dash kept, next to a default transport of TCP.
    expectConversions({
        {"port and detour", "{name: a, type: socks5, server: h.example, port: '1080'}",
         R"({"server":"h.example","server_port":1080,"tag":"a","type":"socks","attach":""})"},
        {"socks with credentials and udp off",
         "{name: a, type: socks, server: h.example, port: 1080, username: u, password: p, udp: false}",
         R"({"server":"h.example","server_port":1080,"tag":"a","type":"socks","attach":"","username":"u","password":"p",
             "network":"tcp"})"},
        {"mieru without a port", "{name: m, type: mieru, server: h.example, port-range: 2090-2099}",
         R"({"server":"h.example","server_port":0,"tag":"m","type":"mieru","attach":"","server_ports":["2090-2099"],
             "transport":"TCP"})"},
    });
}

TEST(ClashToSingboxTest, DetourWinsOverFastOpen)
{
    // The map asks for tfo: true, which on its own would give "tcp_fast_open":true as in the vmess
    // case of VlessAndVmess. With the detour set below, that key must not appear in the result.
    ClashYamlOubboundOptions entry = entryOf(
        "{name: a, type: ss, server: h.example, port: 8388, cipher: aes-128-gcm, password: p, tfo: true}");
    // Set on the entry directly, after the YAML has been read. The detour ends up right after the
    // attach text in the expected JSON, ahead of the protocol's own keys.
    entry.detour = QStringLiteral("front");
    entry.attach = QStringLiteral("note");
    SingboxOutboundOptions outbound;
    ASSERT_FALSE(ClashToSingbox::convert(entry, outbound));
    EXPECT_EQ(outbound.toJson().dump(),
              Json::parse(
                  R"({"server":"h.example","server_port":8388,"tag":"a","type":"shadowsocks","attach":"note",
                              "detour":"front","method":"aes-128-gcm","password":"p"})")
                  .dump());
}

TEST(ClashToSingboxTest, DispatchRefusals)
{
    // The brackets hold the value as it was given, which is why "abc" and "-1" appear in the
    // messages unchanged, and an absent type leaves them empty. The values 0 and 65536 lie just
    // outside the valid port range of 1 to 65535. The vless rows carry a proper uuid, so the port
    // is the one thing left to refuse.
    expectRefusals({
        {"snell", "{name: a, type: snell, server: h, port: 1}", "unsupported type [snell]"},
        {"no type", "{name: a, server: h, port: 1}", "unsupported type []"},
        {"port 0", "{name: a, type: vless, server: h, port: 0, uuid: bf000d23-0752-40b4-affe-68f7707a9661}",
         "invalid port [0]"},
        {"port too big",
         "{name: a, type: vless, server: h, port: 65536, uuid: bf000d23-0752-40b4-affe-68f7707a9661}",
         "invalid port [65536]"},
        {"port text",
         "{name: a, type: vless, server: h, port: abc, uuid: bf000d23-0752-40b4-affe-68f7707a9661}",
         "invalid port [abc]"},
        {"negative port",
         "{name: a, type: vless, server: h, port: -1, uuid: bf000d23-0752-40b4-affe-68f7707a9661}",
         "invalid port [-1]"},
    });
}

TEST(ClashToSingboxTest, TlsServerNameFingerprintAndTricks)
{
    // The server name is taken from sni first, then servername, then the server itself:
    // "x.example" beats "s" in the third case, and "h.example" fills in when neither is given.
    // Vmess asks for tls: true, while trojan has TLS unless tls: false takes the whole block away.
    // For these types utls is enabled even without a fingerprint, and the fingerprint key is then
    // simply left out.
    expectConversions({
        {"servername is the fallback",
         "{name: a, type: vmess, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "tls: true, servername: s.example}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto",
             "tls":{"enabled":true,"server_name":"s.example","utls":{"enabled":true}}})"},
        {"server when neither", "{name: a, type: trojan, server: h.example, port: 443, password: p}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"trojan","attach":"","password":"p",
             "tls":{"enabled":true,"server_name":"h.example","utls":{"enabled":true}}})"},
        {"sni first, alpn, insecure",
         "{name: a, type: trojan, server: h.example, port: 443, password: p, sni: x.example, servername: s, "
         "alpn: [h2], skip-cert-verify: true, client-fingerprint: firefox}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"trojan","attach":"","password":"p",
             "tls":{"enabled":true,"server_name":"x.example","insecure":true,"alpn":["h2"],
                    "utls":{"enabled":true,"fingerprint":"firefox"}}})"},
        {"tricks need all four",
         "{name: a, type: trojan, server: h.example, port: 443, password: p, tls: false, "
         "mixedcase-sni: true}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"trojan","attach":"","password":"p"})"},
    });

    ClashYamlOubboundOptions entry =
        entryOf("{name: a, type: trojan, server: h.example, port: 443, password: p}");
    // The map has no client-fingerprint of its own, so this global one must end up in the utls
    // block.
    entry.globalClientFingerprint = QStringLiteral("chrome");
    // The first member is the mixed-case switch; the three null strings stand for tricks that are
    // not set. One active trick is enough for the block to be written.
    entry.trojan->tlsOptions.tlsTricks = {true, QString(), QString(), QString()};
    SingboxOutboundOptions outbound;
    ASSERT_FALSE(ClashToSingbox::convert(entry, outbound));
    EXPECT_EQ(outbound.trojan->tls->utls->fingerprint, QStringLiteral("chrome"));
    // Fatal so that the next line does not dereference an absent block.
    ASSERT_TRUE(outbound.trojan->tls->tlsTricks);
    EXPECT_EQ(outbound.trojan->tls->tlsTricks->mixedcaseSni, true);

    // With the switch off and the strings null, nothing is left to say, and the block must be
    // absent rather than present with a false in it.
    entry.trojan->tlsOptions.tlsTricks = {false, QString(), QString(), QString()};
    // A second outbound, so that the block written by the first conversion cannot be mistaken for
    // a result of this one.
    SingboxOutboundOptions quiet;
    ASSERT_FALSE(ClashToSingbox::convert(entry, quiet));
    EXPECT_FALSE(quiet.trojan->tls->tlsTricks);

    expectRefusals({
        {"unknown fingerprint",
         "{name: a, type: vless, server: h, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, tls: "
         "true, client-fingerprint: chrome_120}",
         "unsupported fingerprint [chrome_120]"},
    });
}

// The transport depends on the network key, on the option maps and on the protocol. The same
// http-opts give vless an http transport but leave vmess without one when no method is set, and h2
// turns into httpupgrade for vless while trojan gets no transport from it.
TEST(ClashToSingboxTest, Transports)
{
    // Header values become arrays, and HOST is rewritten to Host. When a ws entry has no such
    // header, Host is filled from the sni, or from the server if there is none, as in the vmess
    // case with "h.example". A ws path outranks network: grpc. Where the YAML holds a list, the
    // first element is used: "u.example" of the two h2 hosts and "/a" of the two http paths. The
    // http case also shows that servername serves as Host although the entry has no TLS.
    expectConversions({
        {"ws headers: HOST becomes Host",
         "{name: a, type: vless, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "network: ws, "
         "ws-opts: {path: /p, headers: {HOST: w.example, X-A: b}}}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp",
             "transport":{"type":"ws","path":"/p","headers":{"Host":["w.example"],"X-A":["b"]}}})"},
        {"ws by network alone takes the sni as host",
         "{name: a, type: trojan, server: h.example, port: 443, password: p, network: ws, sni: s.example}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"trojan","attach":"","password":"p",
             "tls":{"enabled":true,"server_name":"s.example","utls":{"enabled":true}},
             "transport":{"type":"ws","headers":{"Host":["s.example"]}}})"},
        {"ws path wins over network grpc",
         "{name: a, type: vmess, server: h.example, port: 80, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "network: grpc, ws-opts: {path: /w}}",
         R"({"server":"h.example","server_port":80,"tag":"a","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto",
             "transport":{"type":"ws","path":"/w","headers":{"Host":["h.example"]}}})"},
        {"grpc with tls keeps utls and the server name",
         "{name: a, type: vless, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "tls: true, sni: s.example, "
         "client-fingerprint: chrome, network: grpc, grpc-opts: {grpc-service-name: svc}}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp",
             "tls":{"enabled":true,"server_name":"s.example","utls":{"enabled":true,"fingerprint":"chrome"}},"transport":{"type":"grpc","service_name":"svc"}})"},
        {"h2 becomes httpupgrade",
         "{name: a, type: vless, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "network: h2, "
         "h2-opts: {host: [u.example, v.example], path: /up}}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp",
             "transport":{"type":"httpupgrade","host":"u.example","path":"/up"}})"},
        {"vless http-opts alone picks http",
         "{name: a, type: vless, server: h.example, port: 80, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "servername: s.example, "
         "http-opts: {path: [/a, /b]}}",
         R"({"server":"h.example","server_port":80,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp",
             "transport":{"type":"http","path":"/a","headers":{"Host":["s.example"]}}})"},
        {"vmess http-opts without method: no transport",
         "{name: a, type: vmess, server: h.example, port: 80, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "http-opts: {path: [/a]}}",
         R"({"server":"h.example","server_port":80,"tag":"a","type":"vmess","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","security":"auto"})"},
        {"quic",
         "{name: a, type: vless, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "network: quic}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp",
             "transport":{"type":"quic"}})"},
        {"trojan h2: no transport",
         "{name: a, type: trojan, server: h.example, port: 443, password: p, network: h2}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"trojan","attach":"","password":"p",
             "tls":{"enabled":true,"server_name":"h.example","utls":{"enabled":true}}})"},
    });
}

TEST(ClashToSingboxTest, XhttpWithDownload)
{
    // The download part takes over mode "auto" from the outer options, since it has none of its
    // own, but keeps its own path "/own". The outer host and xmux are not copied into it. Its sni
    // brings a tls block of its own, even though the outer entry has no TLS. The concurrency
    // "16-32" stays a text and is not split into two numbers.
    expectConversions({
        {"xhttp",
         "{name: a, type: vless, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "network: xhttp, "
         "xhttp-opts: {path: /x, mode: auto, host: x.example, "
         "xmux: {max-concurrency: 16-32}, "
         "download: {server: d.example, server_port: 8443, path: /own, sni: d.example}}}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp",
             "transport":{"type":"xhttp","mode":"auto","host":"x.example","path":"/x",
                          "xmux":{"max_concurrency":"16-32"},
                          "download":{"mode":"auto","path":"/own","server":"d.example","server_port":8443,
                                      "tls":{"enabled":true,"server_name":"d.example"}}}})"},
    });
}

TEST(ClashToSingboxTest, Multiplex)
{
    // Puts one smux map into an otherwise fixed trojan entry and returns the multiplex block as
    // text, or "none" when there is no block. TLS is off to keep the entry small.
    const auto mux = [](const char* smux) {
        const std::string yaml =
            std::string("{name: a, type: trojan, server: h, port: 443, password: p, tls: false, smux: ") +
            smux + "}";
        ClashYamlOubboundOptions entry = entryOf(yaml.c_str());
        SingboxOutboundOptions outbound;
        // Not a fatal assertion, because those return without a value and this lambda has to
        // return a string.
        EXPECT_FALSE(ClashToSingbox::convert(entry, outbound));
        const auto& m = outbound.trojan->multiplex;
        return m ? m->toJson().dump() : std::string("none");
    };
    // Without max-streams in the map, the given 8 connections are not written.
    EXPECT_EQ(mux("{enabled: true, max-connections: 8}"), R"({"enabled":true})");
    // Here max-streams is present, and its 0 is written as it stands. The connections, not given,
    // become 4, and min-streams: 2 comes out as 4.
    EXPECT_EQ(
        mux("{enabled: true, max-streams: 0, min-streams: 2, protocol: h2mux, padding: true}"),
        R"({"enabled":true,"protocol":"h2mux","max_connections":4,"min_streams":4,"max_streams":0,"padding":true})");
    // A given count of 9 connections is kept, and min_streams is 4 although the map does not
    // mention it.
    EXPECT_EQ(mux("{enabled: true, max-streams: 0, max-connections: 9}"),
              R"({"enabled":true,"max_connections":9,"min_streams":4,"max_streams":0})");
    // A disabled map gives no block at all, not one with enabled set to false.
    EXPECT_EQ(mux("{enabled: false, max-streams: 4}"), "none");
}

TEST(ClashToSingboxTest, VlessAndVmess)
{
    // For vless an absent packet-encoding becomes "xudp", an empty one removes the key, and
    // "packetaddr" is passed on; the vmess cases in Transports show no such default. Reality
    // options are written inside the tls block, so without tls: true they are dropped silently and
    // the entry still converts. For vmess the cipher becomes "security" and alterId becomes
    // "alter_id".
    expectConversions({
        {"vless flow, udp off, packetaddr",
         "{name: a, type: vless, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "flow: xtls-rprx-vision, udp: false, "
         "packet-encoding: packetaddr, tls: true}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","flow":"xtls-rprx-vision",
             "packet_encoding":"packetaddr","network":"tcp",
             "tls":{"enabled":true,"server_name":"h.example","utls":{"enabled":true}}})"},
        {"vless empty packet encoding clears the default",
         "{name: a, type: vless, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "packet-encoding: ''}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661"})"},
        {"vless reality",
         "{name: a, type: vless, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "tls: true, "
         "reality-opts: {public-key: pk, short-id: '01'}}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp",
             "tls":{"enabled":true,"server_name":"h.example","utls":{"enabled":true},
                    "reality":{"enabled":true,"public_key":"pk","short_id":"01"}}})"},
        {"vless reality without tls is not written",
         "{name: a, type: vless, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "reality-opts: {public-key: pk}}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vless","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","packet_encoding":"xudp"})"},
        {"vmess alter id, cipher, fast open, packet encoding",
         "{name: a, type: vmess, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "alterId: 2, cipher: zero, tfo: true, "
         "packet-encoding: xudp}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"vmess","attach":"","tcp_fast_open":true,"uuid":"bf000d23-0752-40b4-affe-68f7707a9661",
             "security":"zero","alter_id":2,"packet_encoding":"xudp"})"},
    });
    // Vless refuses the word "none" as a packet encoding, although the empty string is accepted
    // above as a way to have none. The last message shows security=[auto] for a map without a
    // cipher, so the default is filled in before the uuid is checked.
    expectRefusals({
        {"vless flow",
         "{name: a, type: vless, server: h, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, flow: "
         "xtls-rprx-vision-udp443}",
         "unsupported flow [xtls-rprx-vision-udp443]"},
        {"vless packet encoding",
         "{name: a, type: vless, server: h, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "packet-encoding: none}",
         "unsupported vless packet_encoding [none]"},
        {"vmess security",
         "{name: a, type: vmess, server: h, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, cipher: "
         "aes-256-gcm}",
         "unsupported vmess security [aes-256-gcm]"},
        {"vmess packet encoding",
         "{name: a, type: vmess, server: h, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "packet-encoding: x}",
         "unsupported vmess packet_encoding [x]"},
        {"vmess without uuid", "{name: a, type: vmess, server: h, port: 443}",
         "uuid or security not set uuid=[] security=[auto]"},
    });
}

// A plugin may change more than the plugin keys: with shadow-tls the outbound is no longer of type
// shadowsocks. It becomes a shadowtls outbound with the plugin's password and host, and the
// entry's own cipher and password do not appear in it.
TEST(ClashToSingboxTest, ShadowsocksAndShadowsocksr)
{
    // In plugin options "=" and ";" within a value are escaped with a backslash, which the JSON
    // literals show doubled: host a=b is sent as a\=b. A true tls flag is written as the bare word
    // "tls", mux: true as "mux=1" and skip-cert-verify with its value. The plugin "obfs" is
    // renamed to "obfs-local". The cipher "x" passes in the shadow-tls case, as the method is not
    // part of that outbound, and without a version the key is left out.
    expectConversions({
        {"udp over tcp, udp off",
         "{name: a, type: ss, server: h.example, port: 8388, cipher: 2022-blake3-aes-128-gcm, password: "
         "cA==, "
         "udp: false, udp-over-tcp: true}",
         R"({"server":"h.example","server_port":8388,"tag":"a","type":"shadowsocks","attach":"","method":"2022-blake3-aes-128-gcm",
             "password":"cA==","network":"tcp","udp_over_tcp":{"enabled":true}})"},
        {"v2ray plugin, escaped",
         "{name: a, type: ss, server: h.example, port: 8388, cipher: aes-256-gcm, password: p, plugin: "
         "v2ray-plugin, "
         "plugin-opts: {mode: websocket, tls: true, host: a=b, mux: true, skip-cert-verify: false}}",
         R"({"server":"h.example","server_port":8388,"tag":"a","type":"shadowsocks","attach":"","method":"aes-256-gcm",
             "password":"p","plugin":"v2ray-plugin",
             "plugin_opts":"tls;host=a\\=b;mode=websocket;mux=1;skip-cert-verify=false"})"},
        {"obfs plugin",
         "{name: a, type: ss, server: h.example, port: 8388, cipher: none, password: p, plugin: obfs, "
         "plugin-opts: {mode: tls, host: o;x.example}}",
         R"({"server":"h.example","server_port":8388,"tag":"a","type":"shadowsocks","attach":"","method":"none","password":"p",
             "plugin":"obfs-local","plugin_opts":"obfs=tls;obfs-host=o\\;x.example"})"},
        {"shadow-tls",
         "{name: a, type: ss, server: h.example, port: 443, cipher: aes-128-gcm, password: p, "
         "plugin: shadow-tls, plugin-opts: {host: cover.example, password: st, version: 3}}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"shadowtls","attach":"","version":3,"password":"st",
             "tls":{"enabled":true,"server_name":"cover.example"}})"},
        {"shadow-tls without version",
         "{name: a, type: ss, server: h.example, port: 443, cipher: x, password: p, "
         "plugin: shadow-tls, plugin-opts: {host: cover.example}}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"shadowtls","attach":"",
             "tls":{"enabled":true,"server_name":"cover.example"}})"},
        {"ssr",
         "{name: a, type: ssr, server: h.example, port: 8388, cipher: aes-256-cfb, password: p, obfs: plain, "
         "protocol: origin, obfs-param: op, protocol-param: pp, udp: false}",
         R"({"server":"h.example","server_port":8388,"tag":"a","type":"shadowsocksr","attach":"","method":"aes-256-cfb",
             "password":"p","obfs":"plain","obfs_param":"op","protocol":"origin","protocol_param":"pp",
             "network":"tcp"})"},
    });

    // A plugin that needs options but has none (the YAML model fills none for "simple-obfs").
    ClashYamlOubboundOptions bare =
        entryOf("{name: a, type: ss, server: h, port: 1, cipher: none, password: p, plugin: simple-obfs}");
    SingboxOutboundOptions bareOut;
    const auto bareError = ClashToSingbox::convert(bare, bareOut);
    // Guards the dereference below. The message names the plugin as the entry spells it,
    // "simple-obfs", and not by the "obfs-local" used in the outbound.
    ASSERT_TRUE(bareError);
    EXPECT_EQ(bareError->message, QStringLiteral("missing shadowsocks plugin options [simple-obfs]"));

    // A "simple-obfs" entry with its options, as the Shadowsocks JSON importer could hand it over.
    ClashYamlOubboundOptions simple = bare;
    // The host comes first and the mode second, the reverse of the order in the resulting text
    // "obfs=tls;obfs-host=H".
    simple.ss->pluginOptsObfs = ClashYamlPluginObfsOptions{QStringLiteral("H"), QStringLiteral("tls")};
    SingboxOutboundOptions simpleOut;
    ASSERT_FALSE(ClashToSingbox::convert(simple, simpleOut));
    EXPECT_EQ(simpleOut.shadowsocks->plugin, QStringLiteral("obfs-local"));
    EXPECT_EQ(simpleOut.shadowsocks->pluginOpts, QStringLiteral("obfs=tls;obfs-host=H"));

    // The two protocols accept different ciphers: aes-128-gcm is fine for the ss entries above but
    // refused for ssr, which takes aes-256-cfb. An empty cipher is refused with empty brackets
    // rather than replaced by a default. The obfs mode must be tls or http, so "websocket", valid
    // for v2ray-plugin, is turned down here.
    expectRefusals({
        {"empty cipher", "{name: a, type: ss, server: h, port: 1, cipher: '', password: p}",
         "unsupported shadowsocks method []"},
        {"unknown cipher", "{name: a, type: ss, server: h, port: 1, cipher: aes-256-cfb8, password: p}",
         "unsupported shadowsocks method [aes-256-cfb8]"},
        {"obfs mode",
         "{name: a, type: ss, server: h, port: 1, cipher: none, password: p, plugin: obfs, "
         "plugin-opts: {mode: websocket}}",
         "invalid shadowsocks plugin mode [websocket], should be tls or http"},
        {"unknown plugin",
         "{name: a, type: ss, server: h, port: 1, cipher: none, password: p, plugin: kcptun}",
         "unsupported shadowsocks plugin [kcptun]"},
        {"shadow-tls version",
         "{name: a, type: ss, server: h, port: 1, cipher: none, password: p, "
         "plugin: shadow-tls, plugin-opts: {version: 4}}",
         "invalid shadowtls version [4]"},
        {"obfs-local from yaml has no options",
         "{name: a, type: ss, server: h, port: 1, cipher: none, password: p, plugin: obfs-local, "
         "plugin-opts: {mode: tls}}",
         "missing shadowsocks plugin options [obfs-local]"},
        {"ssr method", "{name: a, type: ssr, server: h, port: 1, cipher: aes-128-gcm, password: p}",
         "unsupported shadowsocksr method [aes-128-gcm]"},
    });
}

// Hysteria and hysteria2 read the same bandwidth texts differently. The first accepts a bare '50'
// as down_mbps 50 and passes "100 Mbps" on as the text "100 Mb"; the second converts to a number,
// so "1 Gbps" becomes 1024, and it leaves out a bare '100'.
TEST(ClashToSingboxTest, HttpAndQuicProtocols)
{
    // Port lists become ranges with a colon, a single 443 turning into "443:443", and a hop
    // interval of 90 seconds becomes "1m30s". The ca-str text is split into lines with the
    // carriage returns removed and no empty last line. A recv-window of 0 is left out, while
    // hysteria without rates still gets both as 0. Hysteria2 writes obfs when there is a password,
    // even without a type, and drops it when there is a type but no password. The tuic heartbeat
    // stays in milliseconds, "10000ms".
    expectConversions({
        {"http with tls",
         "{name: a, type: http, server: h.example, port: 443, username: u, password: p, tls: true}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"http","attach":"","username":"u","password":"p",
             "tls":{"enabled":true,"server_name":"h.example"}})"},
        {"hysteria rates with units, ports, ca-str lines",
         "{name: a, type: hysteria, server: h.example, port: 443, auth-str: s, obfs: o, protocol: udp, "
         "up: 100 Mbps, down: '50', recv-window: 0, recv-window-conn: 9, ca: /etc/ca.pem, "
         "ca-str: \"-----BEGIN CERTIFICATE-----\\r\\nQUJD\\r\\n-----END CERTIFICATE-----\\n\", "
         "ports: '20000-30000,443', hop-interval: 90}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"hysteria","attach":"","server_ports":["20000:30000","443:443"],
             "hop_interval":"1m30s","up":"100 Mb","down_mbps":50,"obfs":"o","auth_str":"s","recv_window_conn":9,
             "tls":{"enabled":true,"server_name":"h.example",
                    "certificate":["-----BEGIN CERTIFICATE-----","QUJD","-----END CERTIFICATE-----"]}})"},
        {"hysteria without up; a ca file path is not a certificate",
         "{name: a, type: hysteria, server: h.example, port: 443, ca: /etc/ca.pem}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"hysteria","attach":"","up_mbps":0,"down_mbps":0,
             "tls":{"enabled":true,"server_name":"h.example"}})"},
        {"hysteria2 rates and obfs",
         "{name: a, type: hysteria2, server: h.example, port: 443, password: p, up: 1 Gbps, down: '100', "
         "obfs-password: op, ports: '443'}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"hysteria2","attach":"","server_ports":["443:443"],
             "up_mbps":1024,"password":"p","obfs":{"password":"op"},
             "tls":{"enabled":true,"server_name":"h.example"}})"},
        {"hysteria2 salamander without password: no obfs",
         "{name: a, type: hysteria2, server: h.example, port: 443, password: p, obfs: salamander}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"hysteria2","attach":"","password":"p",
             "tls":{"enabled":true,"server_name":"h.example"}})"},
        {"tuic",
         "{name: a, type: tuic, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "password: p, "
         "congestion-controller: bbr, udp-relay-mode: quic, reduce-rtt: true, heartbeat-interval: 10000}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"tuic","attach":"","uuid":"bf000d23-0752-40b4-affe-68f7707a9661","password":"p",
             "congestion_control":"bbr","udp_relay_mode":"quic","zero_rtt_handshake":true,"heartbeat":"10000ms",
             "tls":{"enabled":true,"server_name":"h.example"}})"},
    });
    // Hysteria accepts protocol udp above without writing it to the outbound, and refuses faketcp.
    // The unknown hysteria2 obfs type comes with a password, because a type without one is dropped
    // in the salamander case above.
    expectRefusals({
        {"hysteria protocol", "{name: a, type: hysteria, server: h, port: 443, protocol: faketcp}",
         "unsupported protocol [faketcp]"},
        {"hysteria2 obfs", "{name: a, type: hysteria2, server: h, port: 443, obfs: x, obfs-password: p}",
         "unsupported obfs type [x]"},
        {"tuic congestion",
         "{name: a, type: tuic, server: h, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, "
         "congestion-controller: bbr2}",
         "unsupported tuic congestion_control [bbr2]"},
        {"http fingerprint is never asked", "{name: a, type: http, server: h, port: 0}", "invalid port [0]"},
    });
}

TEST(ClashToSingboxTest, WireguardAndTheRest)
{
    expectConversions({
        {"wireguard",
         "{name: a, type: wg, server: 192.0.2.9, port: 51820, private-key: cHJpdg==, "
         "public-key: cHVi, ip: 192.0.2.1, ipv6: 2001:db8::1/128, mtu: 1280, udp: false, "
         "reserved: [1, 2, 3], peers: [{server: 192.0.2.10, port: 51821, public-key: cGVlcg==, "
         "allowed-ips: [0.0.0.0/0]}]}",
         R"({"server":"192.0.2.9","server_port":51820,"tag":"a","type":"wireguard","attach":"","private_key":"cHJpdg==",
             "peer_public_key":"cHVi","mtu":1280,"network":"tcp","local_address":["192.0.2.1/32","2001:db8::1/128"],
             "peers":[{"server":"192.0.2.10","server_port":51821,"public_key":"cGVlcg==","allowed_ips":["0.0.0.0/0"]}],
             "reserved":[1,2,3]})"},
        {"ssh",
         "{name: a, type: ssh, server: h.example, port: 22, username: root, password: p, "
         "host-key: [k1], client-version: SSH-2.0-x}",
         R"({"server":"h.example","server_port":22,"tag":"a","type":"ssh","attach":"","user":"root","password":"p",
             "host_key":["k1"],"client_version":"SSH-2.0-x"})"},
        {"anytls",
         "{name: a, type: anytls, server: h.example, port: 443, password: p, "
         "idle-session-check-interval: 30, min-idle-session: 2, client-fingerprint: chrome_120}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"anytls","attach":"","password":"p",
             "idle_session_check_interval":"30s","min_idle_session":2,
             "tls":{"enabled":true,"server_name":"h.example"}})"},
        {"mieru own port",
         "{name: a, type: mieru, server: h.example, port: 2999, username: u, password: p, "
         "port-range: '2090', multiplexing: MULTIPLEXING_LOW}",
         R"({"server":"h.example","server_port":2999,"tag":"a","type":"mieru","attach":"","server_ports":["2090-2090"],
             "username":"u","password":"p","multiplexing":"MULTIPLEXING_LOW","transport":"TCP"})"},
        {"naive",
         "{name: a, type: naive, server: h.example, port: 443, username: u, password: p, quic: true, "
         "udp-over-tcp: true}",
         R"({"server":"h.example","server_port":443,"tag":"a","type":"naive","attach":"","username":"u","password":"p",
             "udp_over_tcp":{"enabled":true},"quic":true,"tls":{"enabled":true,"server_name":"h.example"}})"},
    });
    // Each map leaves out one of the three required values and supplies the other two, so the
    // message does not depend on the order of the checks. The address counts as absent when ip is
    // an empty string.
    expectRefusals({
        {"no peer key", "{name: a, type: wireguard, server: h, port: 1, private-key: k, ip: 10.0.0.1}",
         "peer_public_key is empty"},
        {"no private key", "{name: a, type: wireguard, server: h, port: 1, public-key: k, ip: 10.0.0.1}",
         "private_key is empty"},
        {"no address",
         "{name: a, type: wireguard, server: h, port: 1, public-key: k, private-key: k, ip: ''}",
         "local_address is empty"},
    });
}

TEST(ClashToSingboxTest, TurnRelay)
{
    ClashYamlOubboundOptions entry = entryOf(
        "{name: a, type: tuic, server: h.example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661}");
    HiddifyTurnRelayOptions relay;
    relay.server = QStringLiteral("turn.example");
    relay.port = 3478;
    relay.username = QStringLiteral("tu");
    relay.password = QStringLiteral("tp");
    // The relay belongs to the options of one protocol, here tuic, and not to the entry as a
    // whole.
    entry.tuic->turnRelay = relay;
    SingboxOutboundOptions outbound;
    ASSERT_FALSE(ClashToSingbox::convert(entry, outbound));
    ASSERT_TRUE(outbound.tuic->turnRelay);
    // Compared with the literal directly, without parsing it first as the tables do, so a blank or
    // line break added to this text would make the test fail.
    EXPECT_EQ(outbound.tuic->turnRelay->toJson().dump(),
              R"({"server":"turn.example","server_port":3478,"username":"tu","password":"tp"})");
}

TEST(ClashToSingboxTest, BandwidthTexts)
{
    // Each step between units is a factor of 1024, not 1000: 1 Tbps is 1024 * 1024 = 1048576 Mbps.
    // Kbps are divided and cut toward zero, so 1500 gives 1, -1500 gives -1 and 512 gives 0, which
    // is a value and not a refusal. The number and the unit must be separated by exactly one
    // blank. 9000000000000 Pbps would need about 9.7e21, beyond the 64-bit limit of about 9.2e18.
    const std::pair<std::optional<QString>, std::optional<qint64>> cases[] = {
        {QStringLiteral("100 Mbps"), 100},
        {QStringLiteral("1 Gbps"), 1024},
        {QStringLiteral("2 Gbps"), 2048},
        {QStringLiteral("1 Tbps"), 1048576},
        {QStringLiteral("1 Pbps"), 1073741824},
        {QStringLiteral("512 Kbps"), 0},
        {QStringLiteral("1500 Kbps"), 1},
        {QStringLiteral("-1500 Kbps"), -1},
        {QStringLiteral("100"), std::nullopt},
        {QStringLiteral("100Mbps"), std::nullopt},
        {QStringLiteral("x Mbps"), std::nullopt},
        {QStringLiteral("100  Mbps"), std::nullopt},
        // No unit after the blank, a unit in the wrong case, or a rate beyond the integer range: no
        // value rather than a made-up one.
        {QStringLiteral("100 "), std::nullopt},
        {QStringLiteral("100 mbps"), std::nullopt},
        {QStringLiteral("9000000000000 Pbps"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, mbps] : cases)
        EXPECT_EQ(ClashToSingbox::convertToMbps(text), mbps)
            << text.value_or(QStringLiteral("<absent>")).toStdString();

    // The quotes around '100 ' keep the trailing blank, which YAML would strip from a plain value.
    // Rates that cannot be read do not make the conversion fail; the two fields are just left
    // unset.
    ClashYamlOubboundOptions entry =
        entryOf("{name: a, type: hysteria2, server: h.example, port: 443, up: '100 ', down: 10 mbps}");
    SingboxOutboundOptions outbound;
    ASSERT_FALSE(ClashToSingbox::convert(entry, outbound));
    EXPECT_FALSE(outbound.hysteria2->upMbps);
    EXPECT_FALSE(outbound.hysteria2->downMbps);
}

TEST(ClashToSingboxTest, PortHoppingAndIntervals)
{
    using Hop = SingboxOutboundHysteriaHopConvertHelper;
    // A single port becomes a range with equal ends, and the colon is the default separator.
    EXPECT_EQ(Hop::convertPorts(QStringLiteral("1000-2000,3000")), QStringList({"1000:2000", "3000:3000"}));
    // The second argument replaces the colon; the dash gives the form seen in mieru's
    // server_ports.
    EXPECT_EQ(Hop::convertPorts(QStringLiteral("1000-2000,3000"), QStringLiteral("-")),
              QStringList({"1000-2000", "3000-3000"}));
    EXPECT_EQ(Hop::convertPorts(std::nullopt), std::nullopt);

    // Parts that are zero are left out, so 3600 is "1h" and not "1h0m0s", and hours are the
    // largest unit: 90000 / 3600 = 25 gives "25h". Zero seconds yield a present but empty text,
    // which differs from the absent result for an absent interval. The largest 64-bit value also
    // gives no result.
    const std::pair<std::optional<qint64>, std::optional<QString>> intervals[] = {
        {59, QStringLiteral("59s")},    {90, QStringLiteral("1m30s")},
        {3600, QStringLiteral("1h")},   {3661, QStringLiteral("1h1m1s")},
        {90000, QStringLiteral("25h")}, {0, QString()},
        {std::nullopt, std::nullopt},   {std::numeric_limits<qint64>::max(), std::nullopt},
    };
    // The -1 just labels the row without an interval in a failure message; it is not passed to the
    // conversion.
    for (const auto& [seconds, text] : intervals)
        EXPECT_EQ(Hop::convertInterval(seconds), text) << seconds.value_or(-1);
}

}  // namespace
