/*
 * Feeds small YAML texts to ClashYamlOubboundOptions and JSON texts to ClashYamlError, and
 * compares the fields or the fault text that come out. Nearly every test is a table of cases: a
 * helper builds a one-line proxy map from a type and some extra keys, another parses it into a
 * fresh entry, and the loop checks the result against the table. Refused input is tested through
 * the text of the TypeError it raises, so that wording is part of the contract here. Cases share
 * no state, so rows can be added or reordered freely.
 */
#include <gtest/gtest.h>
#include "foundation/yaml_tree.h"

#include <functional>
#include <nlohmann/json.hpp>

#include "foundation/type_error.h"
#include "import/clash_yaml_oubbound_options.h"
#include "qt_print.h"

namespace {

// Starts from a default entry on each call, so nothing carries over between cases. A TypeError
// from fromYaml passes through to the caller, and a test that calls this directly then fails.
ClashYamlOubboundOptions read(const std::string& yaml)
{
    ClashYamlOubboundOptions entry;
    entry.fromYaml(YamlNode::parse(yaml));
    return entry;
}

// The fault's text, or nothing when the entry reads.
std::optional<QString> fault(const std::string& yaml)
{
    // Only a TypeError counts as a refusal. An exception of another type would leave this function
    // and fail the test, so it can't pass for an expected fault.
    try {
        read(yaml);
    } catch (const TypeError& e) {
        return e.text();
    }
    return std::nullopt;
}

// Lists the names of the protocol options that are present, in table order. Comparing the whole
// list, not one slot, also catches a second protocol being filled by mistake. A new protocol needs
// a row here, or a stray fill of it would go unseen.
QStringList setSlots(const ClashYamlOubboundOptions& e)
{
    QStringList out;
    const std::pair<const char*, bool> slots[] = {
        {"http", e.http.has_value()},
        {"socks", e.socks.has_value()},
        {"ss", e.ss.has_value()},
        {"ssr", e.ssr.has_value()},
        {"vmess", e.vmess.has_value()},
        {"vless", e.vless.has_value()},
        {"trojan", e.trojan.has_value()},
        {"hysteria", e.hysteria.has_value()},
        {"hysteria2", e.hysteria2.has_value()},
        {"tuic", e.tuic.has_value()},
        {"wireguard", e.wireguard.has_value()},
        {"ssh", e.ssh.has_value()},
        {"anytls", e.anytls.has_value()},
        {"mieru", e.mieru.has_value()},
        {"naive", e.naive.has_value()},
    };
    for (const auto& [name, set] : slots)
        if (set)
            out.append(QString::fromLatin1(name));
    return out;
}

// Puts the keys at the end of a one-line flow map, with the comma left out when there are none.
// For example "ss" and "cipher: ~" give {name: n, type: ss, server: s.example, port: 443, cipher:
// ~}. Since the text lands inside braces, commas in a value must be quoted or they start a new
// key.
std::string proxy(const char* type, const char* keys)
{
    return std::string("{name: n, type: ") + type + ", server: s.example, port: 443" + (*keys ? ", " : "") +
           keys + "}";
}

}  // namespace

// The match on the type is exact and case sensitive: "socks5" becomes "socks", but "Socks5" is
// kept as written and fills no slot. An unknown type such as "tor" is not a fault; the entry just
// ends up without protocol options.
TEST(ClashYamlModel, TypeChoosesOneProtocolAndAliasesAreRenamed)
{
    const struct {
        const char* type;
        const char* finalType;
        const char* slot;  // empty: no protocol options
    } cases[] = {
        {"ss", "ss", "ss"},
        {"ssr", "ssr", "ssr"},
        {"vmess", "vmess", "vmess"},
        {"vless", "vless", "vless"},
        {"trojan", "trojan", "trojan"},
        {"socks", "socks", "socks"},
        {"socks5", "socks", "socks"},
        {"http", "http", "http"},
        {"hy", "hysteria", "hysteria"},
        {"hysteria", "hysteria", "hysteria"},
        {"hy2", "hysteria2", "hysteria2"},
        {"hysteria2", "hysteria2", "hysteria2"},
        {"wg", "wireguard", "wireguard"},
        {"wireguard", "wireguard", "wireguard"},
        {"tuic", "tuic", "tuic"},
        {"ssh", "ssh", "ssh"},
        {"anytls", "anytls", "anytls"},
        {"mieru", "mieru", "mieru"},
        {"naive", "naive", "naive"},
        {"snell", "snell", ""},
        {"Socks5", "Socks5", ""},
        {"VMESS", "VMESS", ""},
        {"tor", "tor", ""},
    };
    for (const auto& c : cases) {
        const ClashYamlOubboundOptions e = read(proxy(c.type, ""));
        EXPECT_EQ(e.type, QString::fromLatin1(c.finalType)) << c.type;
        // The first character of the slot tells whether one is expected, so an empty text turns
        // into an empty list, not a list holding one empty name.
        EXPECT_EQ(setSlots(e), *c.slot ? QStringList{QString::fromLatin1(c.slot)} : QStringList()) << c.type;
    }
    // Without a type nothing more is read.
    const ClashYamlOubboundOptions none = read("{name: n, server: s, port: 1}");
    EXPECT_EQ(none.type, "");
    EXPECT_TRUE(setSlots(none).isEmpty());
}

// The name is trimmed, percent-decoded and has its emoji codes replaced. '%2541' becomes "%41" and
// then "A", so decoding goes on past the first round, while '% x' and '100%' hold no valid escape
// and stay. The port is kept as text, yet a hex number is first turned to decimal: 0x1BB is 256 +
// 176 + 11 = 443. A list of servers gives its first item, and a plain number as server gives the
// empty text, though a number as name is taken.
TEST(ClashYamlModel, CommonFields)
{
    const struct {
        const char* yaml;
        const char* name;
        const char* server;
        const char* port;
    } cases[] = {
        {"{name: '  HK 01 ', server: a.example, port: 443}", "HK 01", "a.example", "443"},
        {"{name: HK, server: a.example, port: '443'}", "HK", "a.example", "443"},
        {"{name: HK, server: a.example}", "HK", "a.example", ""},
        {"{name: HK, server: [a.example, b.example], port: 0x1BB}", "HK", "a.example", "443"},
        {"{name: HK, server: 12345, port: 1}", "HK", "", "1"},
        {"{name: HK, server: [], port: 1}", "HK", "", "1"},
        {"{name: 443, server: a}", "443", "a", ""},
        {"{server: a}", "", "a", ""},
        {"{name: '%F0%9F%87%AD%F0%9F%87%B0%20Hong%20Kong'}", "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 Hong Kong", "",
         ""},
        {"{name: '% x'}", "% x", "", ""},
        {"{name: '%2541'}", "A", "", ""},
        {"{name: '100%'}", "100%", "", ""},
        {"{name: '/smile/ HK'}", "\xF0\x9F\x98\x84 HK", "", ""},
        {"{name: '/no_such_code/'}", "/no_such_code/", "", ""},
    };
    for (const auto& c : cases) {
        const ClashYamlOubboundOptions e = read(c.yaml);
        // The expected names hold emoji as raw UTF-8 bytes, which fromLatin1 would turn into one
        // character per byte.
        EXPECT_EQ(e.name, QString::fromUtf8(c.name)) << c.yaml;
        EXPECT_EQ(e.server, QString::fromUtf8(c.server)) << c.yaml;
        EXPECT_EQ(e.port, QString::fromUtf8(c.port)) << c.yaml;
    }
}

// Both a default node and an explicit null must return without touching the fields, so a name set
// beforehand has to survive the two calls. A list or plain text in place of the map is a different
// matter and is refused.
TEST(ClashYamlModel, MissingOrNullMapLeavesTheEntryAlone)
{
    ClashYamlOubboundOptions e;
    e.name = "kept";
    e.fromYaml(YamlNode());
    e.fromYaml(YamlNode::parse("~"));
    EXPECT_EQ(e.name, "kept");
    EXPECT_THROW(e.fromYaml(YamlNode::parse("[a, b]")), TypeError);
    EXPECT_THROW(e.fromYaml(YamlNode::parse("just text")), TypeError);
}

// A lenient flag is true for a boolean true, the text "true" in any case, or a 1 in number or text
// form, 1.0 included. Other values, even lists and maps, read as false and don't fail the entry.
// Null leaves the flag unset, which is why the expected values are optional. The "tls" key also
// takes the word "tls" in any case.
TEST(ClashYamlModel, FlagRules)
{
    const struct {
        const char* value;
        std::optional<bool> flag;       // "skip-cert-verify" (flag)
        std::optional<bool> flagOrTls;  // "tls" (flag or "tls")
    } cases[] = {
        {"true", true, true},     {"false", false, false},
        {"TRUE", true, true},     {"'true'", true, true},
        {"1", true, true},        {"'1'", true, true},
        {"1.0", true, true},      {"tls", false, true},
        {"TLS", false, true},     {"yes", false, false},
        {"2", false, false},      {"0", false, false},
        {"''", false, false},     {"[true]", false, false},
        {"{a: 1}", false, false}, {"~", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The same value goes under both keys, so a single read shows where the two rules part:
        // "tls" gives false for the first key and true for the second.
        const std::string keys = std::string("skip-cert-verify: ") + c.value + ", tls: " + c.value;
        for (const char* type : {"ss", "vmess", "vless", "trojan", "http"}) {
            const ClashYamlOubboundOptions e = read(proxy(type, keys.c_str()));
            // These stay empty unless the type's own slot was filled. A missing slot therefore
            // shows up as a mismatch in the rows that expect true or false.
            std::optional<bool> tls;
            std::optional<bool> skip;
            if (e.ss)
                tls = e.ss->tls, skip = e.ss->tlsOptions.skipCertVerify;
            if (e.vmess)
                tls = e.vmess->tls, skip = e.vmess->tlsOptions.skipCertVerify;
            if (e.vless)
                tls = e.vless->tls, skip = e.vless->tlsOptions.skipCertVerify;
            if (e.trojan)
                tls = e.trojan->tls, skip = e.trojan->tlsOptions.skipCertVerify;
            if (e.http)
                tls = e.http->tls, skip = e.http->tlsOptions.skipCertVerify;
            EXPECT_EQ(skip, c.flag) << type << " " << c.value;
            EXPECT_EQ(tls, c.flagOrTls) << type << " " << c.value;
        }
        // The plugin's nested "tls" follows the same rule as the proxy's own. With a null value
        // the plugin options are still present and just the flag inside is unset.
        const std::string plugin = std::string("plugin: v2ray-plugin, plugin-opts: {tls: ") + c.value + "}";
        const ClashYamlOubboundOptions ss = read(proxy("ss", plugin.c_str()));
        // Must stop the test when the options are missing, since the next check reads through
        // them.
        ASSERT_TRUE(ss.ss->pluginOptsV2ray) << c.value;
        EXPECT_EQ(ss.ss->pluginOptsV2ray->tls, c.flagOrTls) << c.value;
    }
    // A socks entry reads its "tls" and keeps nothing of it.
    EXPECT_FALSE(fault(proxy("socks", "tls: [1]")));
}

// Pins the exact fault text. The path uses the spelling found in the input, so "hop_interval" is
// reported with its underscore, and nested keys are joined by dots. List items add no index: a bad
// item in a peer's list is at "peers.reserved". The kind found is that of the offending value, so
// "server: [1, a]" reports the integer in first place, not the array. Null counts as absent and is
// not a fault.
TEST(ClashYamlModel, WrongKindsFailTheEntryNamingKeyAndKind)
{
    const struct {
        const char* type;
        const char* keys;
        // The whole message is compared, so a changed wording, path or kind name fails the row.
        const char* error;  // nullptr: the entry reads
    } cases[] = {
        // text
        {"vmess", "uuid: {a: 1}", R"(type error at "uuid": expected string, found object)"},
        {"vmess", "uuid: '1234'", nullptr},
        {"anytls", "password: [s3cret]", R"(type error at "password": expected string, found array)"},
        {"vless", "flow: {a: b}", R"(type error at "flow": expected string, found object)"},
        {"trojan", "sni: true", R"(type error at "sni": expected string, found boolean)"},
        {"ss", "cipher: [1.5]", R"(type error at "cipher": expected string, found array)"},
        {"ss", "cipher: ~", nullptr},
        // text or empty takes any scalar, never a list or a map
        {"ss", "password: 123456", nullptr},
        {"trojan", "password: [a]", R"(type error at "password": expected string, found array)"},
        {"trojan", "password: {a: 1}", R"(type error at "password": expected string, found object)"},
        // the entry's own keys
        {"", "type: true", R"(type error at "type": expected string, found boolean)"},
        {"", "type: [ss]", R"(type error at "type": expected string, found array)"},
        {"", "server: [1, a]", R"(type error at "server": expected string, found integer)"},
        {"", "server: 1", nullptr},
        // strict flag
        {"vless", "mixedcase-sni: 'true'",
         R"(type error at "mixedcase-sni": expected boolean, found string)"},
        {"vless", "mixedcase_sni: 1", R"(type error at "mixedcase_sni": expected boolean, found integer)"},
        {"vless", "mixedcase-sni: true", nullptr},
        {"trojan", "fragment-enabled: 'yes'",
         R"(type error at "fragment-enabled": expected boolean, found string)"},
        // number
        {"hysteria", "recv-window: '1024'", nullptr},
        {"hysteria", "recv-window: 1.5",
         R"(type error at "recv-window": expected integer or string, found number)"},
        {"hysteria", "recv_window: [1]",
         R"(type error at "recv_window": expected integer or string, found array)"},
        {"vmess", "alterId: true", R"(type error at "alterId": expected integer or string, found boolean)"},
        // strict number
        {"hysteria", "hop-interval: '10'", R"(type error at "hop-interval": expected integer, found string)"},
        {"hysteria2", "hop_interval: '10'",
         R"(type error at "hop_interval": expected integer, found string)"},
        {"hysteria2", "hop-interval: 10", nullptr},
        {"wireguard", "mtu: '1280'", R"(type error at "mtu": expected integer, found string)"},
        {"", "type: mieru, port: '443'", R"(type error at "port": expected integer, found string)"},
        {"", "type: mieru, port: 443", nullptr},
        {"anytls", "min-idle-session: 1.0",
         R"(type error at "min-idle-session": expected integer, found number)"},
        // strict real
        {"vless", "xhttp-opts: {sc-max-buffered-posts: '30'}",
         R"(type error at "xhttp-opts.sc-max-buffered-posts": expected number, found string)"},
        {"vless", "xhttp-opts: {sc-max-buffered-posts: 30, xmux: {h-keep-alive-period: 1.5}}", nullptr},
        // text list: one value is not a list
        {"trojan", "alpn: h2", R"(type error at "alpn": expected array, found string)"},
        {"ssh", "private-key: '-----BEGIN KEY-----'",
         R"(type error at "private-key": expected array, found string)"},
        {"vmess", "h2-opts: {host: a.example}",
         R"(type error at "h2-opts.host": expected array, found string)"},
        // text map
        {"vmess", "ws-opts: {headers: 'Host: a'}",
         R"(type error at "ws-opts.headers": expected object, found string)"},
        // object
        {"vmess", "ws-opts: /ws", R"(type error at "ws-opts": expected object, found string)"},
        {"ss", "smux: true", R"(type error at "smux": expected object, found boolean)"},
        {"vless", "xhttp-opts: {download: {server_port: '443'}}",
         R"(type error at "xhttp-opts.download.server_port": expected integer, found string)"},
        // read and dropped, still checked
        {"http", "ip-version: true", R"(type error at "ip-version": expected string, found boolean)"},
        {"tuic", "request-timeout: '5000'",
         R"(type error at "request-timeout": expected integer, found string)"},
        {"ss", "udp-over-tcp-version: 2.0",
         R"(type error at "udp-over-tcp-version": expected integer or string, found number)"},
        {"wireguard", "dialer-proxy: [1]", R"(type error at "dialer-proxy": expected string, found array)"},
        {"wireguard", "dns: 1.1.1.1", nullptr},
        {"wireguard", "dns: [1.1.1.1, 2]", nullptr},
        {"snell", "version: '3'", R"(type error at "version": expected integer, found string)"},
        {"snell", "version: 3, psk: k", nullptr},
        {"vless", "fingerprint: false", R"(type error at "fingerprint": expected string, found boolean)"},
        // peers and reserved
        {"wireguard", "peers: {server: a}", R"(type error at "peers": expected array, found object)"},
        {"wireguard", "peers: [a]", R"(type error at "peers": expected object, found string)"},
        {"wireguard", "peers: [{reserved: [1, x]}]",
         R"(type error at "peers.reserved": expected array of integers, found string)"},
        {"wireguard", "reserved: 'not base64!'",
         R"(type error at "reserved": expected base64 string, found string)"},
        // a protocol key under another protocol's type is not read
        {"ssh", "hop-interval: '10'", nullptr},
        {"snell", "alpn: h2", nullptr},
    };
    for (const auto& c : cases) {
        // Without a type the keys are the entry's own.
        const std::optional<QString> got =
            fault(*c.type ? proxy(c.type, c.keys) : std::string("{name: n, ") + c.keys + "}");
        // An entry that reads gives no value, which differs from every expected text, so a fault
        // that no longer occurs fails the row just as a changed message does.
        if (c.error)
            EXPECT_EQ(got, QString::fromUtf8(c.error)) << c.type << " " << c.keys;
        else
            EXPECT_EQ(got, std::nullopt) << c.type << " " << c.keys;
    }
}

// Checks how accepted values are converted, with one small check function per row because each row
// looks at other fields. The v2ray-plugin "mux" is the least obvious: false leaves it unset, true
// becomes "1", and a number such as 4 keeps its own text.
TEST(ClashYamlModel, ValuesAsRead)
{
    using Check = std::function<void(const ClashYamlOubboundOptions&)>;
    const struct {
        const char* type;
        const char* keys;
        // Generic lambdas fit here since the function type fixes their argument to a const entry.
        Check check;
    } cases[] = {
        {"hysteria", "recv-window: '1024', recv_window_conn: 0x10, up: 100, down: '50 Mbps'",
         [](const auto& e) {
             // A quoted number is taken as an integer, and 0x10 in the underscore key below reads
             // as 16.
             EXPECT_EQ(e.hysteria->recvWindow, 1024);
             EXPECT_EQ(e.hysteria->recvWindowConn, 16);
             EXPECT_EQ(e.hysteria->up, "100");
             EXPECT_EQ(e.hysteria->down, "50 Mbps");
         }},
        {"hysteria", "recv-window: 'lots'",
         [](const auto& e) {
             // Text that is no number leaves the field unset and lets the entry read, unlike 1.5
             // or a list, which are faults for the same key.
             EXPECT_EQ(e.hysteria->recvWindow, std::nullopt);
             // "up" and "down" are the empty text when absent.
             EXPECT_EQ(e.hysteria->up, "");
         }},
        {"vless", "xhttp-opts: {sc-max-buffered-posts: 30, xmux: {h_keep_alive_period: 1.5}}",
         [](const auto& e) {
             // The whole number is compared as an integer and the period below as a real, so both
             // forms of a strict real are covered, along with the underscore spelling of the
             // nested key.
             EXPECT_EQ(e.vless->xhttpOpts->scMaxBufferedPosts, JsonNumber(qint64(30)));
             EXPECT_EQ(e.vless->xhttpOpts->xmux->hKeepAlivePeriod, JsonNumber(1.5));
         }},
        {"trojan", "alpn: [h2, 3, http/1.1]",
         [](const auto& e) {
             // The 3 is dropped because it is not text. A wrong kind inside this list is skipped,
             // while a single text in place of the list is a fault.
             EXPECT_EQ(e.trojan->tlsOptions.alpn, (QStringList{"h2", "http/1.1"}));
         }},
        {"vmess",
         "network: http, http-opts: {method: GET, path: [/a, /b], headers: {Host: [a.example, b.example]}}",
         [](const auto& e) {
             // A path list is kept whole, but a header given as a list keeps its first item only:
             // [a.example, b.example] ends up as a.example.
             EXPECT_EQ(e.vmess->httpOpts->path, (QStringList{"/a", "/b"}));
             EXPECT_EQ(e.vmess->httpOpts->headers, (TextMap{{"Host", "a.example"}}));
         }},
        {"vmess", "ws-opts: {headers: {X-Port: 8080, X-On: true}}",
         [](const auto& e) {
             // Scalar header values become text, so the number 8080 and the boolean true are both
             // kept.
             EXPECT_EQ(e.vmess->wsOpts->headers, (TextMap{{"X-Port", "8080"}, {"X-On", "true"}}));
         }},
        {"vmess", "grpc-opts: {grpc-service-name: 123}",
         [](const auto& e) { EXPECT_EQ(e.vmess->grpcOpts->grpcServiceName, "123"); }},
        // Aliases: the hyphenated key first, the other only while it is absent or null.
        {"vmess", "packet_encoding: xudp", [](const auto& e) { EXPECT_EQ(e.vmess->packetEncoding, "xudp"); }},
        {"vmess", "packet-encoding: packetaddr, packet_encoding: xudp",
         [](const auto& e) { EXPECT_EQ(e.vmess->packetEncoding, "packetaddr"); }},
        {"vmess", "packet-encoding: ~, packet_encoding: xudp",
         [](const auto& e) { EXPECT_EQ(e.vmess->packetEncoding, "xudp"); }},
        {"vmess", "alter_id: 2", [](const auto& e) { EXPECT_EQ(e.vmess->alterId, 2); }},
        {"ssr", "obfsparam: o, protocolparam: p",
         [](const auto& e) {
             EXPECT_EQ(e.ssr->obfsParam, "o");
             EXPECT_EQ(e.ssr->protocolParam, "p");
         }},
        {"hysteria", "auth_str: a, ca_str: c, disable_mtu_discovery: 1",
         [](const auto& e) {
             EXPECT_EQ(e.hysteria->authStr, "a");
             EXPECT_EQ(e.hysteria->caStr, "c");
             // The number 1 passes here because this key follows the lenient flag rule, not the
             // strict one that wants a boolean.
             EXPECT_EQ(e.hysteria->disableMtuDiscovery, true);
         }},
        // The TLS options are always there, read from the proxy's own map.
        {"tuic", "", [](const auto& e) { EXPECT_EQ(e.tuic->tlsOptions.sni, std::nullopt); }},
        {"naive", "sni: n.example, padding_mode: random",
         [](const auto& e) {
             EXPECT_EQ(e.naive->tlsOptions.sni, "n.example");
             EXPECT_EQ(e.naive->tlsOptions.tlsTricks.paddingMode, "random");
         }},
        // The xhttp download side has TLS options of its own, read from the download map.
        {"vless", "sni: up.example, xhttp-opts: {download: {sni: down.example, server: d, server_port: 443}}",
         [](const auto& e) {
             EXPECT_EQ(e.vless->tlsOptions.sni, "up.example");
             EXPECT_EQ(e.vless->xhttpOpts->download->tlsOptions.sni, "down.example");
             EXPECT_EQ(e.vless->xhttpOpts->download->serverPort, 443);
         }},
        // anytls durations keep the value's text and add the unit.
        {"anytls", "idle-session-timeout: 30, idle_session_check_interval: 30s",
         [](const auto& e) {
             EXPECT_EQ(e.anytls->idleSessionTimeout, "30s");
             EXPECT_EQ(e.anytls->idleSessionCheckInterval, "30ss");
         }},
        // The v2ray-plugin "mux".
        {"ss", "plugin: v2ray-plugin, plugin-opts: {mux: false}",
         [](const auto& e) { EXPECT_EQ(e.ss->pluginOptsV2ray->mux, std::nullopt); }},
        {"ss", "plugin: v2ray-plugin, plugin-opts: {mux: true}",
         [](const auto& e) { EXPECT_EQ(e.ss->pluginOptsV2ray->mux, "1"); }},
        {"ss", "plugin: v2ray-plugin, plugin-opts: {mux: 4}",
         [](const auto& e) { EXPECT_EQ(e.ss->pluginOptsV2ray->mux, "4"); }},
        // Plugin options only for the plugin named exactly.
        {"ss", "plugin: obfs, plugin-opts: {mode: tls, host: h}",
         [](const auto& e) {
             // The plugin's name picks which options are filled, and the ones for other plugins
             // must stay empty.
             EXPECT_EQ(e.ss->pluginOptsObfs->mode, "tls");
             EXPECT_FALSE(e.ss->pluginOptsV2ray);
         }},
        {"ss", "plugin: shadow-tls, plugin-opts: {host: h, password: 42, version: '3'}",
         [](const auto& e) {
             EXPECT_EQ(e.ss->pluginOptsShadowTls->password, "42");
             // The quoted '3' is read as a number here, although the snell "version" refuses the
             // same text.
             EXPECT_EQ(e.ss->pluginOptsShadowTls->version, 3);
         }},
        {"ss", "plugin: V2ray-plugin, plugin-opts: {mode: websocket}",
         [](const auto& e) {
             // A name that differs just in case matches no plugin, but is itself kept as written.
             // Options of an unmatched plugin are not read at all, which is why the kcptun row can
             // put plain text there without a fault.
             EXPECT_FALSE(e.ss->pluginOptsV2ray);
             EXPECT_EQ(e.ss->plugin, "V2ray-plugin");
         }},
        {"ss", "plugin: kcptun, plugin-opts: not-a-map",
         [](const auto& e) { EXPECT_FALSE(e.ss->pluginOptsObfs); }},
    };
    for (const auto& c : cases) {
        // The checks run inside lambdas that don't know their row, so the trace adds the type and
        // keys to a failure message.
        SCOPED_TRACE(std::string(c.type) + " " + c.keys);
        c.check(read(proxy(c.type, c.keys)));
    }
}

// Three keys can hold the multiplex map, and the first present one wins in the order smux, yamux,
// h2mux. A null smux counts as absent, so the search goes on to h2mux. The maps are not merged:
// whatever the later ones hold is ignored.
TEST(ClashYamlModel, MultiplexRule)
{
    const struct {
        const char* keys;
        std::optional<QString> protocol;  // absent: no multiplex options
    } cases[] = {
        {"smux: {protocol: smux}, yamux: {protocol: yamux}, h2mux: {protocol: h2mux}", QString("smux")},
        {"yamux: {protocol: yamux}, h2mux: {protocol: h2mux}", QString("yamux")},
        {"h2mux: {enabled: true, protocol: h2mux}", QString("h2mux")},
        // The protocol comes from the map's own key, not from where it was found.
        {"h2mux: {protocol: smux}", QString("smux")},
        {"yamux: {enabled: true}", std::nullopt},
        {"smux: ~, h2mux: {protocol: h2mux}", QString("h2mux")},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        for (const char* type : {"ss", "vmess", "vless", "trojan"}) {
            const ClashYamlOubboundOptions e = read(proxy(type, c.keys));
            // Points at the options of whichever protocol was read, so one set of checks serves
            // the four types. The last branch takes trojan without testing for it, so a type added
            // to the loop needs its own branch here.
            const std::optional<ClashYamlMuxOptions>* mux = e.ss      ? &e.ss->smux
                                                            : e.vmess ? &e.vmess->smux
                                                            : e.vless ? &e.vless->smux
                                                                      : &e.trojan->smux;
            // The protocol column can't tell whether options exist: "yamux: {enabled: true}"
            // expects no protocol, yet the options must be there. An opening brace in the keys
            // marks the rows that hold a map.
            const bool anyMap = QString(c.keys).contains("{");
            EXPECT_EQ(mux->has_value(), anyMap) << type << " " << c.keys;
            // The check above doesn't stop the test when it fails, so the options must be tested
            // again before they are read.
            if (*mux) {
                EXPECT_EQ((*mux)->protocol, c.protocol) << type << " " << c.keys;
            }
        }
    }
    const ClashYamlOubboundOptions e =
        read(proxy("vmess", "smux: {max-streams: '8', min-streams: 2, padding: 1}"));
    // The three values cover a quoted number, a plain number and a flag given as 1.
    EXPECT_EQ(e.vmess->smux->maxStreams, 8);
    EXPECT_EQ(e.vmess->smux->minStreams, 2);
    EXPECT_EQ(e.vmess->smux->padding, true);
}

// An "ed" number in the path's query is moved into the early data fields, and the whole query is
// then cut: '/a/b?x=1&ed=10' gives "/a/b" and 10, and x is lost. This needs a path that starts
// with "/" or is just a query, and a plain decimal number, so 0x10 and "lots" leave the path
// alone. An explicit limit, even 0, or an explicit header name also keeps the path as it is.
TEST(ClashYamlModel, EarlyDataInTheWebSocketPath)
{
    const struct {
        const char* wsOpts;
        // Unset and empty differ here. An empty path or the word "undefined" reads as no path,
        // while '?ed=10' leaves an empty one once its query is cut.
        std::optional<QString> path;
        std::optional<qint64> maxEarlyData;
        // Filled in along with a number taken from the path. A limit given by its own key, as in
        // the '512' row, doesn't set it.
        std::optional<QString> header;
    } cases[] = {
        {"{path: '/ws?ed=2048'}", QString("/ws"), 2048, QString("Sec-WebSocket-Protocol")},
        {"{path: '/a/b?x=1&ed=10'}", QString("/a/b"), 10, QString("Sec-WebSocket-Protocol")},
        {"{path: '?ed=10'}", QString(""), 10, QString("Sec-WebSocket-Protocol")},
        {"{path: '/ws?ed=2048', max-early-data: 0}", QString("/ws?ed=2048"), 0, std::nullopt},
        {"{path: '/ws?ed=2048', early-data-header-name: X}", QString("/ws?ed=2048"), std::nullopt,
         QString("X")},
        {"{path: 'ws?ed=2048'}", QString("ws?ed=2048"), std::nullopt, std::nullopt},
        {"{path: '/ws?ed=lots'}", QString("/ws?ed=lots"), std::nullopt, std::nullopt},
        {"{path: '/ws?ed=0x10'}", QString("/ws?ed=0x10"), std::nullopt, std::nullopt},
        {"{path: '/ws?other=1'}", QString("/ws?other=1"), std::nullopt, std::nullopt},
        {"{path: '/ws?redirect=%26ed%3D2048'}", QString("/ws?redirect=%26ed%3D2048"), std::nullopt,
         std::nullopt},
        {"{path: '/ws'}", QString("/ws"), std::nullopt, std::nullopt},
        {"{path: ''}", std::nullopt, std::nullopt, std::nullopt},
        {"{path: undefined}", std::nullopt, std::nullopt, std::nullopt},
        {"{max-early-data: '512'}", std::nullopt, 512, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string keys = std::string("ws-opts: ") + c.wsOpts;
        const ClashYamlOubboundOptions e = read(proxy("trojan", keys.c_str()));
        // The options must exist even in rows where the path comes out unset, and the checks below
        // read through them.
        ASSERT_TRUE(e.trojan->wsOpts) << c.wsOpts;
        EXPECT_EQ(e.trojan->wsOpts->path, c.path) << c.wsOpts;
        EXPECT_EQ(e.trojan->wsOpts->maxEarlyData, c.maxEarlyData) << c.wsOpts;
        EXPECT_EQ(e.trojan->wsOpts->earlyDataHeaderName, c.header) << c.wsOpts;
    }
}

// A Host header supplies the server name when none is given. The key must be spelled "Host"
// exactly. When several transports are present a later one decides, so an h2-opts without headers
// clears the name that ws-opts had offered. The two types use different transports: xhttp-opts
// counts for vmess but not for vless, and http-opts the other way round.
TEST(ClashYamlModel, ServerNameFromTheHostHeader)
{
    const struct {
        const char* type;
        const char* keys;
        std::optional<QString> servername;
    } cases[] = {
        {"vmess", "ws-opts: {headers: {Host: ws.example}}", QString("ws.example")},
        {"vless", "ws-opts: {headers: {Host: ws.example}}", QString("ws.example")},
        {"vmess", "ws-opts: {headers: {host: ws.example}}", std::nullopt},
        {"vmess", "servername: given.example, ws-opts: {headers: {Host: ws.example}}",
         QString("given.example")},
        {"vmess", "ws-opts: {headers: {Host: ws.example}}, h2-opts: {headers: {Host: h2.example}}",
         QString("h2.example")},
        // A later transport that is present replaces the choice even without headers.
        {"vmess", "ws-opts: {headers: {Host: ws.example}}, h2-opts: {path: /}", std::nullopt},
        {"vmess", "xhttp-opts: {headers: {Host: x.example}}", QString("x.example")},
        {"vmess", "http-opts: {headers: {Host: [h.example]}}", std::nullopt},
        {"vless", "http-opts: {headers: {Host: [h.example]}}", QString("h.example")},
        {"vless", "xhttp-opts: {headers: {Host: x.example}}", std::nullopt},
        {"vless", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const ClashYamlOubboundOptions e = read(proxy(c.type, c.keys));
        // The table holds only vmess and vless rows, so an entry without the first has the second.
        // A row of another type would need its own branch.
        const std::optional<QString> got = e.vmess ? e.vmess->servername : e.vless->servername;
        EXPECT_EQ(got, c.servername) << c.type << " " << c.keys;
    }
}

// The reserved bytes come as a list of integers or as base64 text. '/wA=' decodes to the bytes 255
// and 0, which shows that they are read unsigned. An empty list stays an empty list, while an
// empty text, a boolean, a number or a map leaves the field unset without a fault.
TEST(ClashYamlModel, WireguardReservedAndPeers)
{
    const struct {
        const char* value;
        std::optional<QList<qint64>> reserved;
    } cases[] = {
        {"AQID", QList<qint64>{1, 2, 3}},
        {"[1, 2, 3]", QList<qint64>{1, 2, 3}},
        {"'/wA='", QList<qint64>{255, 0}},
        {"[]", QList<qint64>{}},
        {"''", std::nullopt},
        {"true", std::nullopt},
        {"7", std::nullopt},
        {"{a: 1}", std::nullopt},
    };
    for (const auto& c : cases) {
        // Puts the same value on the entry and inside one peer, so both places are held to the
        // same rule.
        const std::string keys =
            std::string("reserved: ") + c.value + ", peers: [{server: p, reserved: " + c.value + "}]";
        const ClashYamlOubboundOptions e = read(proxy("wg", keys.c_str()));
        EXPECT_EQ(e.wireguard->reserved, c.reserved) << c.value;
        // Guards the access to the first peer below.
        ASSERT_EQ(e.wireguard->peers->size(), 1) << c.value;
        EXPECT_EQ(e.wireguard->peers->at(0).reserved, c.reserved) << c.value;
    }

    const ClashYamlOubboundOptions e = read(
        proxy("wireguard",
              "peers: [{server: a.example, port: '51820', public-key: pk, allowed-ips: [0.0.0.0/0, 1]}, ~]"));
    // The null item still counts as a peer, so positions in the list match those in the input.
    ASSERT_EQ(e.wireguard->peers->size(), 2);
    const ClashYamlWireguardPeerOptions& first = e.wireguard->peers->at(0);
    EXPECT_EQ(first.server, "a.example");
    EXPECT_EQ(first.port, 51820);
    // The bare 1 is dropped because it is not text, as in the alpn list.
    EXPECT_EQ(first.allowedIps, QStringList{"0.0.0.0/0"});
    const ClashYamlWireguardPeerOptions& empty = e.wireguard->peers->at(1);
    // Tests presence, not content, so a field set to an empty text or an empty list would fail
    // here too.
    EXPECT_FALSE(empty.server || empty.port || empty.publicKey || empty.allowedIps || empty.reserved);
    // Without the key the list itself is unset, which is not the same as an empty list.
    EXPECT_FALSE(read(proxy("wireguard", "")).wireguard->peers);
}

TEST(ClashYamlModel, FaultsNeverCarryTheValue)
{
    // Passwords, keys and ids in every refused spot: the fault names where and what kind, nothing else.
    const char* cases[] = {
        "type: vmess, uuid: [hunter2-secret]",
        "type: anytls, password: {hunter2-secret: 1}",
        "type: ss, plugin: shadow-tls, plugin-opts: {host: [hunter2-secret]}",
        "type: wireguard, reserved: hunter2-secret",
        "type: wireguard, peers: [{pre-shared-key: [hunter2-secret]}]",
        "type: vless, reality-opts: {public-key: [hunter2-secret]}",
        "type: hysteria2, obfs-password: [hunter2-secret]",
        "type: ssh, private-key: hunter2-secret",
    };
    for (const char* keys : cases) {
        const std::optional<QString> got = fault(std::string("{name: n, server: s, port: 1, ") + keys + "}");
        // Each row must really be refused. An entry that reads would prove nothing about the
        // message, and the next check needs a text to look into.
        ASSERT_TRUE(got) << keys;
        // Looks for the first part of the secret only, so a shortened copy of it in the message is
        // caught as well.
        EXPECT_FALSE(got->contains("hunter2")) << keys << ": " << got->toStdString();
    }
}

// Unlike the lenient YAML numbers, "ret" must be a JSON integer: "1" and 1.5 are both refused, and
// so is a "msg" that is not text. Unknown keys are ignored and a null document leaves both fields
// unset, but a list is refused.
TEST(ClashYamlError, ReadsRetAndMsgStrictly)
{
    const struct {
        const char* json;
        std::optional<qint64> ret;
        std::optional<QString> msg;
        bool fails;
        // The text expected when the fields are written back. It stays null in the rows that fail,
        // where nothing is written.
        const char* written;
    } cases[] = {
        {R"({"ret":0,"msg":"expired"})", 0, QString("expired"), false, R"({"ret":0,"msg":"expired"})"},
        {R"({"msg":"m","extra":1})", std::nullopt, QString("m"), false, R"({"ret":null,"msg":"m"})"},
        {"null", std::nullopt, std::nullopt, false, R"({"ret":null,"msg":null})"},
        {R"({"ret":"1","msg":"m"})", std::nullopt, std::nullopt, true, nullptr},
        {R"({"ret":1.5})", std::nullopt, std::nullopt, true, nullptr},
        {R"({"ret":1,"msg":2})", 1, std::nullopt, true, nullptr},
        {R"([1])", std::nullopt, std::nullopt, true, nullptr},
    };
    for (const auto& c : cases) {
        ClashYamlError error;
        bool failed = false;
        try {
            error.fromJson(Json::parse(c.json));
        } catch (const TypeError&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails) << c.json;
        // A refused document has its fields left unchecked, so nothing is promised about what was
        // read before the fault. The row with "msg":2 lists a ret of 1, but that value is not
        // compared. Going on would also compare a string with a null pointer.
        if (c.fails)
            continue;
        EXPECT_EQ(error.ret, c.ret) << c.json;
        EXPECT_EQ(error.msg, c.msg) << c.json;
        // Pins the compact output, with "ret" before "msg". Unset fields are written as null and
        // not left out, and the "extra" key does not come back.
        EXPECT_EQ(error.toJson().dump(), c.written) << c.json;
    }
}
