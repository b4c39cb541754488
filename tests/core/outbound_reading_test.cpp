/*
 * Feeds small JSON texts to the outbound reader and checks how it treats values of the wrong kind,
 * which end in one of three ways: a TypeError naming the key, a value dropped in silence, or a
 * value dropped with a warning. Most tests go through read, which gives back the filled record, or
 * written, which gives the JSON made from it. Tests that need a prefilled record, or one that
 * outlives an exception, call fromJson on their own object. WarningCapture has to exist before the
 * read whose warnings are counted, since it only hears what is reported while it is registered.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/outbound/outbound_fields.h"
#include "core/outbound/singbox_outbound_options.h"
#include "outbound_test_util.h"

namespace {

using outbound_test::read;
using outbound_test::written;

// Collects the lenient readers' warnings for the length of one test.
class WarningCapture {
public:
    // The listener holds this object's address, so a capture must stay where it was built: a copy
    // or a move would leave the callback writing to the first object.
    WarningCapture()
        : id_(OutboundFields::addWarningListenerForTest([this](const QString& w) { warnings << w; }))
    {
    }
    // The body runs before the members are destroyed, so the listener is gone before the list it
    // appends to.
    ~WarningCapture() { OutboundFields::removeWarningListenerForTest(id_); }
    QStringList warnings;

private:
    // Declared after warnings on purpose of order: members are initialised in declaration order,
    // so the list already exists when the listener is registered.
    int id_;
};

}  // namespace

// A nested key is reported as a dotted path from the root, such as tls.enabled. Entries of a list
// add no index, so a bad port in the first peer is peers.server_port.
TEST(OutboundReading, TypeErrorsNameTheOffendingKey)
{
    // Besides values of the wrong kind, the rows cover required keys: a trojan without password or
    // a shadowsocks whose method is null fails just like a wrong type, under the name of the
    // absent key. A wrong kind inside a section names the inner key, while a section that is
    // itself wrong, such as tls given as a text, names the section.
    const struct {
        const char* json;
        const char* key;
    } cases[] = {
        {R"({"type":"vless","server_port":"443"})", "server_port"},
        {R"({"type":"vless","server":1})", "server"},
        {R"({"type":5})", "type"},
        {R"({"type":"direct","fallback_delay":true})", "fallback_delay"},
        {R"({"type":"direct","routing_mark":["0x1f"]})", "routing_mark"},
        {R"({"type":"socks","udp_over_tcp":"on"})", "udp_over_tcp"},
        {R"({"type":"hysteria","auth":{"a":1}})", "auth"},
        {R"({"type":"direct","tcp_fast_open":"true"})", "tcp_fast_open"},
        {R"({"type":"socks","version":5})", "version"},
        {R"({"type":"shadowsocks","password":"p"})", "method"},
        {R"({"type":"shadowsocks","method":"aes-128-gcm"})", "password"},
        {R"({"type":"shadowsocks","method":null,"password":"p"})", "method"},
        {R"({"type":"trojan"})", "password"},
        {R"({"type":"vmess","uuid":"u","alter_id":0.5})", "alter_id"},
        {R"({"type":"vless","tls":"on"})", "tls"},
        {R"({"type":"vless","tls":[]})", "tls"},
        {R"({"type":"vless","tls":{"enabled":"true"}})", "tls.enabled"},
        {R"({"type":"vless","tls":{"enabled":true,"ech":"x"}})", "tls.ech"},
        {R"({"type":"vless","tls":{"enabled":true,"server_name":1}})", "tls.server_name"},
        {R"({"type":"vless","multiplex":{"max_streams":"8"}})", "multiplex.max_streams"},
        {R"({"type":"vless","transport":"ws"})", "transport"},
        {R"({"type":"vless","transport":{"type":"ws","headers":5}})", "transport.headers"},
        {R"({"type":"vless","transport":{"type":"ws","headers":["a"]}})", "transport.headers"},
        {R"({"type":"vless","transport":{"type":"grpc","permit_without_stream":1}})",
         "transport.permit_without_stream"},
        {R"({"type":"vless","transport":{"type":"xhttp","sc_max_buffered_posts":"30"}})",
         "transport.sc_max_buffered_posts"},
        {R"({"type":"vless","transport":{"type":"xhttp","download":[]}})", "transport.download"},
        {R"({"type":"http","headers":true})", "headers"},
        {R"({"type":"tuic","turn_relay":{"realm":1}})", "turn_relay.realm"},
        {R"({"type":"hysteria2","obfs":"salamander"})", "obfs"},
        {R"({"type":"wireguard","peer_public_key":"x"})", "private_key"},
        {R"({"type":"wireguard","private_key":"k","peers":["x"]})", "peers"},
        {R"({"type":"wireguard","private_key":"k","peers":[{"server_port":"1"}]})", "peers.server_port"},
        {R"({"type":"mieru","transport":{}})", "transport"},
        {R"({"type":"tor","torrc":"x"})", "torrc"},
        {R"({"type":"naive","extra_headers":3})", "extra_headers"},
    };
    for (const auto& c : cases) {
        // ADD_FAILURE records the fault without leaving the loop, so one row that reads without an
        // error does not hide the rows after it.
        try {
            read(c.json);
            ADD_FAILURE() << "no type error for " << c.json;
        } catch (const TypeError& e) {
            EXPECT_EQ(e.key().toStdString(), c.key) << c.json;
            // The message must hold the whole path in double quotes, so for the tls.enabled row
            // the text contains "tls.enabled" and not just its last part.
            EXPECT_TRUE(e.text().contains(QStringLiteral("\"%1\"").arg(c.key))) << e.what();
        }
    }
}

TEST(OutboundReading, TypeErrorKeepsEarlierFieldsAndNeverQuotesTheValue)
{
    // A local record is used because the value read would return is lost when it throws. There is
    // no rollback: server is already stored when server_port fails, and tag still has the value
    // set here. A caller that catches the error is left with a partly updated record.
    SingboxOutboundOptions o;
    o.tag = QStringLiteral("before");
    EXPECT_THROW(o.fromJson(Json::parse(R"({"server":"s.example","server_port":"443","tag":"after"})")),
                 TypeError);
    EXPECT_EQ(o.server, QStringLiteral("s.example"));
    EXPECT_EQ(o.tag, QStringLiteral("before"));  // read after the failing key

    try {
        // The password is a number, so reading throws, and the digits must not show up in the
        // message, which may name the key but not repeat a secret.
        read(R"({"type":"trojan","password":123456789})");
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_FALSE(e.text().contains("123456789")) << e.what();
    }
}

TEST(OutboundReading, NullMapLeavesTheRecordAndUnknownTypesSetNoSlot)
{
    SingboxOutboundOptions o;
    o.tag = QStringLiteral("kept");
    // A default Json is null, which counts as nothing to read and not as an error: not even the
    // dialer slot is created.
    o.fromJson(Json());
    EXPECT_EQ(o.tag, QStringLiteral("kept"));
    EXPECT_FALSE(o.dialer.has_value());

    // The type is matched with case, so "VLESS" is as unknown as "mixed". Such a record still gets
    // its dialer but is not valid, and uuid is lost on writing because no protocol slot took it.
    for (const char* type : {"VLESS", "mixed", ""}) {
        SingboxOutboundOptions u;
        u.fromJson(Json{{"type", type}, {"uuid", "x"}});
        EXPECT_FALSE(u.isValid()) << type;
        EXPECT_FALSE(u.vless.has_value()) << type;
        EXPECT_TRUE(u.dialer.has_value()) << type;
        // Only the root keys come back.
        EXPECT_EQ(
            u.toJson().dump(),
            Json({{"server", ""}, {"server_port", 0}, {"tag", ""}, {"type", type}, {"attach", ""}}).dump());
    }

    // A map holding only the type gives an empty VLESS slot; null port reads as 0.
    const Json only = written(R"({"type":"vless","server_port":null})");
    // Comparing dumped text also fixes the order of the keys. The uuid is written though it was
    // never given, and a null port is taken as 0, whereas a port given as text throws.
    EXPECT_EQ(only.dump(), R"({"server":"","server_port":0,"tag":"","type":"vless","attach":"","uuid":""})");

    // Slots already set stay set.
    SingboxOutboundOptions twice = read(R"({"type":"vless","uuid":"u"})");
    // A second read adds the trojan slot without clearing vless, so one record read twice can hold
    // two protocols. Use a fresh record where just the slot of the new type may be set.
    twice.fromJson(Json::parse(R"({"type":"trojan","password":"p"})"));
    EXPECT_TRUE(twice.vless.has_value());
    EXPECT_TRUE(twice.trojan.has_value());
}

TEST(OutboundReading, TextListsAreLenient)
{
    // Neither fault throws here. The number given for alpn is no text and no list, so the key is
    // not written at all, while cipher_suites keeps its texts in order and loses 1 and null.
    const Json tls = written(
        R"({"type":"trojan","password":"p","tls":{"enabled":true,"alpn":7,"cipher_suites":["A",1,"B",null]}})")
        ["tls"];
    EXPECT_FALSE(tls.contains("alpn"));
    EXPECT_EQ(tls["cipher_suites"].dump(), R"(["A","B"])");

    // An object where a list belongs counts as absent: the optional address list stays unset and
    // the plain peer list stays empty. A real list holding something other than an object, such as
    // ["x"], throws instead.
    const auto wg = read(R"({"type":"wireguard","private_key":"k","local_address":{"a":1},"peers":{"a":1}})");
    EXPECT_FALSE(wg.wireguard->localAddress.has_value());
    EXPECT_TRUE(wg.wireguard->peers.isEmpty());
    EXPECT_FALSE(written(R"({"type":"wireguard","private_key":"k","peers":{"a":1}})").contains("peers"));
}

// Where the core takes a text or a list of texts, one text is a list of that text: it is read as a
// one-item list and written back in the form it had.
TEST(OutboundReading, OneTextWhereTheCoreTakesATextOrAList)
{
    // The held functions dereference the slot and the optional list directly, so each row has to
    // point at the slot its own type fills. They capture nothing, which is what lets a lambda
    // convert to a plain function pointer.
    const struct {
        const char* json;
        const char* pointer;  // where the value stands in the written map
        QStringList read;     // what the model holds
        QStringList (*held)(const SingboxOutboundOptions&);
    } cases[] = {
        {R"({"type":"ssh","private_key":"-----BEGIN KEY-----\nAAAA\n-----END KEY-----"})",
         "/private_key",
         {"-----BEGIN KEY-----\nAAAA\n-----END KEY-----"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.ssh->privateKey; }},
        {R"({"type":"ssh","host_key":"ssh-ed25519 AAAA"})",
         "/host_key",
         {"ssh-ed25519 AAAA"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.ssh->hostKey; }},
        {R"({"type":"ssh","host_key_algorithms":"ssh-ed25519"})",
         "/host_key_algorithms",
         {"ssh-ed25519"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.ssh->hostKeyAlgorithms; }},
        {R"({"type":"trojan","password":"p","tls":{"enabled":true,"alpn":"h2"}})",
         "/tls/alpn",
         {"h2"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.trojan->tls->alpn; }},
        {R"({"type":"trojan","password":"p","tls":{"enabled":true,"certificate":"-----BEGIN CERT-----"}})",
         "/tls/certificate",
         {"-----BEGIN CERT-----"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.trojan->tls->certificate; }},
        {R"({"type":"vless","tls":{"enabled":true,"cipher_suites":"TLS_AES_128_GCM_SHA256"}})",
         "/tls/cipher_suites",
         {"TLS_AES_128_GCM_SHA256"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.vless->tls->cipherSuites; }},
        {R"({"type":"vless","tls":{"enabled":true,"ech":{"enabled":true,"config":"AEX+"}}})",
         "/tls/ech/config",
         {"AEX+"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.vless->tls->ech->config; }},
        {R"({"type":"vless","transport":{"type":"http","host":"a.example"}})",
         "/transport/host",
         {"a.example"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.vless->transport->http->host; }},
        {R"({"type":"wireguard","private_key":"k","local_address":"10.0.0.2/32"})",
         "/local_address",
         {"10.0.0.2/32"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.wireguard->localAddress; }},
        {R"({"type":"wireguard","private_key":"k","peers":[{"server":"s","allowed_ips":"0.0.0.0/0"}]})",
         "/peers/0/allowed_ips",
         {"0.0.0.0/0"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.wireguard->peers[0].allowedIps; }},
        {R"({"type":"hysteria2","server_ports":"20000:30000"})",
         "/server_ports",
         {"20000:30000"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.hysteria2->serverPorts; }},
        {R"({"type":"hysteria","server_ports":"20000:30000"})",
         "/server_ports",
         {"20000:30000"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.hysteria->serverPorts; }},
        // A list stays a list, also of one item; items of other kinds are dropped.
        {R"({"type":"ssh","private_key":["a","b"]})",
         "/private_key",
         {"a", "b"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.ssh->privateKey; }},
        {R"({"type":"trojan","password":"p","tls":{"enabled":true,"alpn":["h2",3]}})",
         "/tls/alpn",
         {"h2"},
         [](const SingboxOutboundOptions& o) -> QStringList { return *o.trojan->tls->alpn; }},
    };
    for (const auto& c : cases) {
        const Json in = Json::parse(c.json);
        SingboxOutboundOptions o;
        o.fromJson(in);
        EXPECT_EQ(c.held(o), c.read) << c.json;
        const Json out = o.toJson();
        const Json::json_pointer at(c.pointer);
        // Stops the test with the written map in the message, because at() below would throw on a
        // missing path and say less.
        ASSERT_TRUE(out.contains(at)) << c.json << " wrote " << out.dump();
        Json expected = in.at(at);
        // The expected value comes from the input itself: a lone "h2" must come back as that text,
        // while ["h2",3] is filtered to ["h2"] and must stay a list.
        if (expected.is_array())
            expected.erase(std::remove_if(expected.begin(), expected.end(),
                                          [](const Json& v) { return !v.is_string(); }),
                           expected.end());
        EXPECT_EQ(out.at(at), expected) << c.json;
    }

    // An edit that makes one text several writes a list.
    auto o = read(R"({"type":"trojan","password":"p","tls":{"enabled":true,"alpn":"h2"}})");
    // The single-text form holds only as long as there is one item. With two, a text could not
    // carry both, so the writer has to switch to a list.
    o.trojan->tls->alpn->append(QStringLiteral("http/1.1"));
    EXPECT_EQ(o.toJson()["tls"]["alpn"].dump(), R"(["h2","http/1.1"])");
}

TEST(OutboundReading, HeaderMapsInBothShapes)
{
    // Lists of texts: a text becomes a one-item list, lists stay, other values are dropped.
    const auto http = read(R"({"type":"http","headers":{"A":"1","B":["2","3"],"C":4,"D":["5",6]}})");
    ASSERT_TRUE(http.http->headers.has_value());
    // C disappears with its name since 4 is no text, while D survives with "5" after losing the 6.
    const TextListMap expected{{"A", {"1"}}, {"B", {"2", "3"}}, {"D", {"5"}}};
    EXPECT_EQ(*http.http->headers, expected);

    // Each of these empty forms leaves the headers unset, not set to an empty map. An empty list
    // passes here although a list with an item, such as ["a"], is a type error.
    for (const char* empty : {"{}", "[]", "\"\"", "null"}) {
        const std::string text =
            std::string(R"({"type":"vless","transport":{"type":"ws","headers":)") + empty + "}}";
        EXPECT_FALSE(read(text.c_str()).vless->transport->ws->headers.has_value()) << empty;
    }

    // Name → text (xhttp): entries that are not texts are dropped, names keep case and order.
    const auto xhttp =
        read(R"({"type":"vless","transport":{"type":"xhttp","headers":{"Z-Up":"1","a":["x"],"M":"2"}}})");
    // The list under "a" is dropped with its name, because this map holds one text per name. In
    // the ws and http maps the same value would be kept.
    const TextMap expectedText{{"Z-Up", "1"}, {"M", "2"}};
    EXPECT_EQ(*xhttp.vless->transport->xhttp->headers, expectedText);

    const auto tor = read(R"({"type":"tor","torrc":{"B":"1","A":2,"C":"3"}})");
    const TextMap expectedTorrc{{"B", "1"}, {"C", "3"}};
    EXPECT_EQ(*tor.tor->torrc, expectedTorrc);
}

TEST(OutboundReading, WireGuardMtuAcceptsIntegerOrNumericText)
{
    // The mtu column is pasted into the JSON as raw text, so 1280 is a number there and the
    // escaped quotes make a string. Blanks around the digits are accepted, 1280.5 is not rounded,
    // and what cannot be used leaves the mtu unset without throwing.
    const struct {
        const char* mtu;
        std::optional<qint64> expected;
    } cases[] = {
        {"1280", 1280},           {"\"1280\"", 1280},     {"\" 1408 \"", 1408},   {"\"abc\"", std::nullopt},
        {"1280.5", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt}, {"[1280]", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text =
            std::string(R"({"type":"wireguard","private_key":"k","mtu":)") + c.mtu + R"(,"network":"udp"})";
        const auto o = read(text.c_str());
        EXPECT_EQ(o.wireguard->mtu, c.expected) << c.mtu;
        EXPECT_EQ(o.wireguard->network, QStringLiteral("udp")) << c.mtu;  // reading went on
    }
}

TEST(OutboundReading, PeerListSkipsNullsAndKeepsOrder)
{
    // The null entry leaves no gap: p2 stands third in the input but at index 1 in the record.
    const auto o = read(
        R"({"type":"wireguard","private_key":"k","peers":[{"public_key":"p1"},null,{"public_key":"p2"}]})");
    ASSERT_EQ(o.wireguard->peers.size(), 2);
    EXPECT_EQ(o.wireguard->peers[0].publicKey, QStringLiteral("p1"));
    EXPECT_EQ(o.wireguard->peers[1].publicKey, QStringLiteral("p2"));
    // A key inside the peer list does not spill into the record's own peer key. Qt compares a null
    // and an empty QString as equal, so this checks for empty.
    EXPECT_EQ(o.wireguard->peerPublicKey, QString());
}

TEST(OutboundReading, BadPortRangesAndHopIntervalsWarnAndReadingGoesOn)
{
    // One bad item costs the whole port list here, unlike the TLS lists, which keep their good
    // items: ["20000:30000",1] leaves serverPorts unset. The password still arrives, so the
    // warning does not end the read.
    WarningCapture capture;
    const auto hy2 =
        read(R"({"type":"hysteria2","server_ports":["20000:30000",1],"hop_interval":30,"password":"p"})");
    EXPECT_FALSE(hy2.hysteria2->serverPorts.has_value());
    EXPECT_FALSE(hy2.hysteria2->hopInterval.has_value());
    EXPECT_EQ(hy2.hysteria2->password, QStringLiteral("p"));
    ASSERT_EQ(capture.warnings.size(), 2);
    EXPECT_TRUE(capture.warnings[0].startsWith("parse Hysteria2.server_ports exception  "))
        << capture.warnings[0].toStdString();
    // Something must follow the fixed prefix, so that the warning carries the cause and not just
    // the key.
    EXPECT_GT(capture.warnings[0].size(), QString("parse Hysteria2.server_ports exception  ").size());
    EXPECT_TRUE(capture.warnings[1].startsWith("parse Hysteria2.hop_interval exception  "));

    // Cleared between reads so that each count belongs to one read.
    capture.warnings.clear();
    const auto mieru = read(R"({"type":"mieru","server_ports":["3000-3010",3011],"username":"u"})");
    EXPECT_FALSE(mieru.mieru->serverPorts.has_value());
    EXPECT_EQ(mieru.mieru->username, QStringLiteral("u"));
    ASSERT_EQ(capture.warnings.size(), 1);
    EXPECT_TRUE(capture.warnings[0].startsWith("parse Mieru.server_ports exception  "));

    capture.warnings.clear();
    // Both values have the wrong kind, an object and a list, and each gives its own warning, while
    // up_mbps is still read.
    const auto hy = read(R"({"type":"hysteria","server_ports":{"a":1},"hop_interval":["1s"],"up_mbps":10})");
    EXPECT_FALSE(hy.hysteria->serverPorts.has_value());
    EXPECT_EQ(hy.hysteria->upMbps, 10);
    EXPECT_EQ(capture.warnings.size(), 2);

    // Good values and absent ones warn nothing.
    capture.warnings.clear();
    const auto ok = read(R"({"type":"hysteria2","server_ports":["1:2"],"hop_interval":"10s"})");
    EXPECT_EQ(ok.hysteria2->serverPorts, QStringList{"1:2"});
    read(R"({"type":"hysteria2"})");
    EXPECT_TRUE(capture.warnings.isEmpty());
}
