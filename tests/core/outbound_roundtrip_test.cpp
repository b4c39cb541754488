#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "core/outbound/singbox_outbound_options.h"
#include "stores/compact_json.h"
#include "stores/proxy_config.h"
#include "support/core_schema.h"
#include "support/temp_profile_dir.h"

namespace {

struct RoundTripCase {
    const char* fixture;
    const char* type;
};

// Which slot a read filled, so a test can tell that exactly the slot of the type was set.
QStringList filledSlots(const SingboxOutboundOptions& o)
{
    QStringList slots;
    const std::pair<const char*, bool> all[] = {
        {"socks", o.socks.has_value()},
        {"http", o.http.has_value()},
        {"shadowsocks", o.shadowsocks.has_value()},
        {"shadowsocksr", o.shadowsocksr.has_value()},
        {"shadowtls", o.shadowtls.has_value()},
        {"hysteria", o.hysteria.has_value()},
        {"hysteria2", o.hysteria2.has_value()},
        {"trojan", o.trojan.has_value()},
        {"vless", o.vless.has_value()},
        {"vmess", o.vmess.has_value()},
        {"wireguard", o.wireguard.has_value()},
        {"tuic", o.tuic.has_value()},
        {"tor", o.tor.has_value()},
        {"ssh", o.ssh.has_value()},
        {"anytls", o.anytls.has_value()},
        {"mieru", o.mieru.has_value()},
        {"naive", o.naive.has_value()},
    };
    for (const auto& [name, set] : all)
        if (set)
            slots << QString::fromLatin1(name);
    return slots;
}

std::string printedCompact(SingboxOutboundOptions& outbound)
{
    CompactObject printed;
    outbound.printJson(printed);
    std::string text;
    printed.appendTo(text);
    return text;
}

// The shapes the printers note as they print give the size the store writer prints, and so does the
// size an import counts for the server made of the printed object.
void expectCountedAsStored(SingboxOutboundOptions& outbound)
{
    CompactObject printed;
    outbound.printJson(printed);
    std::string compact;
    CompactObject(printed).appendTo(compact);
    // Values whose printers note no shape (kept forms, lists of records) leave the object without one.
    if (const std::optional<CompactObject::Shape> shape = printed.shape()) {
        for (const int indent : {0, 6}) {
            EXPECT_EQ(qsizetype(compact.size() + shape->extra + size_t(indent) * shape->lines),
                      CompactJson::indentedSize(compact, indent));
        }
    }
    qsizetype counted = -1;
    const ProxyConfigPtr made =
        ProxyConfig::ofMadeText(printed, QStringLiteral("g"), outbound.type, outbound.tag, outbound.attach,
                                outbound.server, &counted, 6);
    QByteArray stored;
    ProxyConfig::appendStoreText(stored, made->storeForm(), 6);
    EXPECT_EQ(counted, stored.size()) << stored.toStdString();
}

const RoundTripCase kFixtures[] = {{"shadowsocks", "shadowsocks"},
                                   {"shadowsocksr", "shadowsocksr"},
                                   {"shadowtls", "shadowtls"},
                                   {"vmess", "vmess"},
                                   {"vless", "vless"},
                                   {"vless_xhttp", "vless"},
                                   {"trojan", "trojan"},
                                   {"socks", "socks"},
                                   {"http", "http"},
                                   {"hysteria", "hysteria"},
                                   {"hysteria2", "hysteria2"},
                                   {"wireguard", "wireguard"},
                                   {"tuic", "tuic"},
                                   {"tor", "tor"},
                                   {"ssh", "ssh"},
                                   {"anytls", "anytls"},
                                   {"mieru", "mieru"},
                                   {"naive", "naive"}};

class OutboundRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

}  // namespace

// Each fixture holds a realistic outbound ("in") and, where reading drops or reshapes something, the
// expected written form ("out"); otherwise the outbound must come back byte for byte, key order included.
TEST_P(OutboundRoundTrip, ReadThenWriteGivesTheCoreForm)
{
    const auto& param = GetParam();
    const QByteArray text =
        test::fixture(QStringLiteral("core/fixtures/outbound/%1.json").arg(param.fixture));
    ASSERT_FALSE(text.isEmpty()) << param.fixture;
    const Json doc = Json::parse(text.constData());
    const Json& in = doc.at("in");
    const Json& expected = doc.contains("out") ? doc.at("out") : in;

    SingboxOutboundOptions outbound;
    outbound.fromJson(in);
    EXPECT_TRUE(outbound.isValid());
    EXPECT_EQ(filledSlots(outbound), QStringList{QString::fromLatin1(param.type)});

    const Json written = outbound.toJson();
    EXPECT_EQ(written.dump(2), expected.dump(2));
    // A type without server keys (tor) leaves the record's own empty.
    EXPECT_EQ(outbound.server.toStdString(), expected.value("server", std::string()));
    EXPECT_EQ(outbound.serverPort, expected.value("server_port", qint64(0)));

    // Printed straight from a record read the same way, as an import stores its servers, it is the
    // compact text of that map, and the record mirrors the same server.
    SingboxOutboundOptions direct;
    direct.fromJson(in);
    EXPECT_EQ(printedCompact(direct), written.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(direct.server, outbound.server);
    EXPECT_EQ(direct.serverPort, outbound.serverPort);
    expectCountedAsStored(direct);

    // What was written reads back to the same form.
    SingboxOutboundOptions again;
    again.fromJson(written);
    EXPECT_EQ(again.toJson().dump(2), written.dump(2));

    // A copy is deep: changing it leaves the original's output alone.
    SingboxOutboundOptions copy = outbound;
    copy.tag = QStringLiteral("changed");
    EXPECT_EQ(outbound.toJson().dump(2), written.dump(2));
}

// Texts the compact writer escapes or copies beyond ASCII, numbers it prints in its own forms, values
// kept in the form they were read in, and a protocol server that replaces the root's: printed straight
// from the record, each outbound is the compact text of its map.
TEST(OutboundPrinting, PrintedOutboundsAreTheCompactTextOfTheirMaps)
{
    const char* const cases[] = {
        R"({"type":"trojan","tag":"q\"uote\\ back\u0001\u001f\t\n\r\b\f \u007f","server":"h.example",)"
        R"("server_port":443,"password":"p\u00e9\ud83d\ude00","tls":{"enabled":true,"alpn":"h2"}})",
        R"({"type":"vmess","tag":"n","server":"root.example","server_port":1,"uuid":"u","alter_id":0,)"
        R"("network":["udp"],"transport":{"type":"ws","path":"/p","max_early_data":2048,)"
        R"("headers":{"Host":"a","X":["b","c"]}},"multiplex":{"enabled":true,"max_streams":4}})",
        R"({"type":"hysteria","tag":"h","server":"h","server_port":2,"up_mbps":10,"auth":[1,2,3],)"
        R"("hop_interval":"10s","server_ports":["1000:2000"],"recv_window":15})",
        R"({"type":"wireguard","tag":"w","server":"w","server_port":3,"reserved":"AQID","mtu":1408,"private_key":"pk",)"
        R"("local_address":["10.0.0.2/32"],"peers":[{"server":"p","server_port":4,"public_key":"k"}]})",
        R"({"type":"tor","tag":"t","server":"x","server_port":5,"executable_path":"/t"})",
        R"({"type":"shadowsocks","tag":"s","server":"","server_port":0,"method":"aes-128-gcm",)"
        R"("password":"p","udp_over_tcp":true,"detour":"d","tcp_fast_open":false})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        SingboxOutboundOptions mapped;
        mapped.fromJson(Json::parse(text));
        SingboxOutboundOptions direct = mapped;
        const Json written = mapped.toJson();
        EXPECT_EQ(printedCompact(direct), written.dump(-1, ' ', false, Json::error_handler_t::replace));
        EXPECT_EQ(direct.server, mapped.server);
        EXPECT_EQ(direct.serverPort, mapped.serverPort);
        expectCountedAsStored(direct);
    }
}

// Header maps are printed entry by entry, except those the map writer alone prints as it does: a name
// given twice keeps its first place with the last value, and names that are no valid UTF-16 may meet
// in one UTF-8 form.
TEST(OutboundPrinting, HeaderMapsPrintAsTheirMaps)
{
    const QString lone = QString(QChar(0xd800)) + QStringLiteral("x");
    const TextListMap cases[] = {
        {{QStringLiteral("Host"), {QStringLiteral("a.example")}}, {QStringLiteral("X"), {"b", "c"}}},
        {{QStringLiteral("X"), {"1"}}, {QStringLiteral("Y"), {"2"}}, {QStringLiteral("X"), {"3"}}},
        {{lone, {"1"}}, {QString(QChar(0xdc00)) + QStringLiteral("x"), {"2"}}},
        {{QStringLiteral("K\"é\u0001"), {QStringLiteral("v\"\\"), QString()}}, {QStringLiteral("E"), {}}},
    };
    for (const TextListMap& headers : cases) {
        SingboxOutboundOptions mapped;
        mapped.fromJson(Json::parse(R"({"type":"vless","tag":"v","server":"h","server_port":1,"uuid":"u",)"
                                    R"("transport":{"type":"ws","path":"/p"}})"));
        mapped.vless->transport->ws->headers = headers;
        SingboxOutboundOptions direct = mapped;
        const std::string written = mapped.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
        SCOPED_TRACE(written);
        EXPECT_EQ(printedCompact(direct), written);
        expectCountedAsStored(direct);
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, OutboundRoundTrip, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             return std::string(info.param.fixture);
                         });

// What the model writes from each fixture, stored as an importer stores it, is what the core gets
// (through the builder's copy): it passes the schema check, the keys of the program's own core being
// listed deviations.
TEST(OutboundRoundTripSchema, WrittenFixturesPassTheSchemaCheck)
{
    Json config = Json::parse(R"({"outbounds": []})");
    for (const RoundTripCase& c : kFixtures) {
        const Json doc = Json::parse(
            test::fixture(QStringLiteral("core/fixtures/outbound/%1.json").arg(c.fixture)).constData());
        SingboxOutboundOptions outbound;
        outbound.fromJson(doc.at("in"));
        ProxyConfig stored;
        stored.fromJson(outbound.toJson());
        const std::optional<Json> built = SingboxConfigBuilder::buildOutbound(stored);
        ASSERT_TRUE(built) << c.fixture;
        config["outbounds"].push_back(*built);
    }
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
}
