#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "core/outbound/singbox_outbound_options.h"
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

    // What was written reads back to the same form.
    SingboxOutboundOptions again;
    again.fromJson(written);
    EXPECT_EQ(again.toJson().dump(2), written.dump(2));

    // A copy is deep: changing it leaves the original's output alone.
    SingboxOutboundOptions copy = outbound;
    copy.tag = QStringLiteral("changed");
    EXPECT_EQ(outbound.toJson().dump(2), written.dump(2));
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
