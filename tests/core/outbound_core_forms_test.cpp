// Stored servers written by other tools use every form the core accepts for a key; the editor must open
// them, write them back as they were, write edits in a form the core takes, and keep what it was not
// asked to change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "core/outbound/singbox_outbound_options.h"
#include "stores/proxy_config.h"
#include "support/core_schema.h"

namespace {

// One stored form and what should become of it. The texts are plain pointers, so the strings they
// come from must live as long as the case.
struct FormCase {
    const char* what;
    const char* stored;
    std::function<void(const SingboxOutboundOptions&)> check;  // what the editor shows
    std::function<void(SingboxOutboundOptions&)> edit;
    // Compared key by key, so only the keys of interest need to be listed; the others are not
    // looked at in this comparison.
    const char* edited;  // the map written back after the edit
};

// A piece of an object without braces, to be placed between the type and the remaining keys.
const char* const kHead = R"("tag":"t","server":"h.example","server_port":443)";

// A comma is written before the rest, so the rest must hold at least one key or the text is not
// valid JSON.
std::string outboundText(const char* type, const char* rest)
{
    return std::string(R"({"type":")") + type + R"(",)" + kHead + "," + rest + "}";
}

TEST(OutboundCoreForms, EveryFormTheCoreTakesOpensAndWritesBack)
{
    // These strings are locals of the test because the cases below keep only their c_str()
    // pointers; a temporary would be gone before the loop parses it.
    const std::string socksBool = outboundText("socks", R"("udp_over_tcp":true)");
    const std::string ssFalse =
        outboundText("shadowsocks", R"("method":"aes-128-gcm","password":"p","udp_over_tcp":false)");
    const std::string delayText = outboundText("socks", R"("fallback_delay":"300ms","routing_mark":"0x1f")");
    const std::string networkList =
        outboundText("vless", R"("uuid":"bf000d23-0752-40b4-affe-68f7707a9661","network":["udp"])");
    const std::string bothNetworks = outboundText("trojan", R"("password":"p","network":["tcp","udp"])");
    // The key is stored as a list of byte values, while the editor shows base64 text: 97, 98, 99
    // appears as YWJj.
    const std::string authList = outboundText("hysteria", R"("auth":[97,98,99],"up_mbps":10,"down_mbps":10)");
    // Here the direction is reversed: the base64 text AQID is shown as the numbers 1, 2, 3, and an
    // edit is written as a list of numbers.
    const std::string reservedText = outboundText(
        "wireguard",
        R"("private_key":"k","peer_public_key":"p","local_address":["10.0.0.2/32"],"reserved":"AQID")");
    const std::string peerReserved = outboundText(
        "wireguard",
        R"("private_key":"k","local_address":["10.0.0.2/32"],"peers":[{"server":"p.example","server_port":1,"public_key":"k","allowed_ips":["0.0.0.0/0"],"reserved":"BAUG"}],"peer_public_key":"p")");
    const std::vector<FormCase> cases = {
        {"udp_over_tcp as true", socksBool.c_str(),
         [](const SingboxOutboundOptions& o) { EXPECT_EQ(o.socks->udpOverTcp->enabled, true); },
         [](SingboxOutboundOptions& o) { o.socks->udpOverTcp->version = 2; },
         R"({"udp_over_tcp":{"enabled":true,"version":2}})"},
        {"udp_over_tcp as false", ssFalse.c_str(),
         [](const SingboxOutboundOptions& o) { EXPECT_EQ(o.shadowsocks->udpOverTcp->enabled, false); },
         [](SingboxOutboundOptions& o) { o.shadowsocks->udpOverTcp->enabled = true; },
         R"({"udp_over_tcp":{"enabled":true}})"},
        {"a duration text and a mark text", delayText.c_str(),
         [](const SingboxOutboundOptions& o) {
             // The value keeps its text form and is not turned into a number, so the mark that is
             // not edited can go back as "0x1f".
             EXPECT_EQ(o.dialer->fallbackDelay, WholeOrText(QStringLiteral("300ms")));
             EXPECT_EQ(o.dialer->routingMark, WholeOrText(QStringLiteral("0x1f")));
         },
         [](SingboxOutboundOptions& o) { o.dialer->fallbackDelay = WholeOrText(QStringLiteral("1s")); },
         R"({"fallback_delay":"1s","routing_mark":"0x1f"})"},
        {"one network as a list", networkList.c_str(),
         [](const SingboxOutboundOptions& o) { EXPECT_EQ(o.vless->network, QStringLiteral("udp")); },
         [](SingboxOutboundOptions& o) { o.vless->network = QStringLiteral("tcp"); }, R"({"network":"tcp"})"},
        {"both networks as a list", bothNetworks.c_str(),
         [](const SingboxOutboundOptions& o) { EXPECT_EQ(o.trojan->network, QString()); },
         [](SingboxOutboundOptions& o) { o.trojan->network = QStringLiteral("udp"); },
         R"({"network":"udp"})"},
        {"hysteria auth as byte values", authList.c_str(),
         [](const SingboxOutboundOptions& o) { EXPECT_EQ(o.hysteria->auth, QStringLiteral("YWJj")); },
         [](SingboxOutboundOptions& o) { o.hysteria->auth = QStringLiteral("ZA=="); }, R"({"auth":"ZA=="})"},
        {"WireGuard reserved as base64", reservedText.c_str(),
         [](const SingboxOutboundOptions& o) {
             // The parentheses around the braces keep the commas from being read as further macro
             // arguments.
             EXPECT_EQ(o.wireguard->reserved, QList<qint64>({1, 2, 3}));
         },
         [](SingboxOutboundOptions& o) {
             o.wireguard->reserved = QList<qint64>({0, 0, 1});
         },
         R"({"reserved":[0,0,1]})"},
        {"a peer's reserved as base64", peerReserved.c_str(),
         [](const SingboxOutboundOptions& o) {
             EXPECT_EQ(o.wireguard->peers.first().reserved, QList<qint64>({4, 5, 6}));
         },
         [](SingboxOutboundOptions& o) {
             o.wireguard->peers.first().reserved = QList<qint64>({7, 8, 9});
         },
         R"({"peers":[{"reserved":[7,8,9]}]})"},
    };
    // Collects the outbounds of all cases so that the core's check runs once, over everything, at
    // the end.
    Json config = Json::parse(R"({"outbounds": []})");
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Json stored = Json::parse(c.stored);
        SingboxOutboundOptions o;
        // Opening is the first thing that could go wrong with an unusual form, and a throw would
        // make the steps below meaningless, so the test stops here.
        ASSERT_NO_THROW(o.fromJson(stored));
        // Looks at the values before the edit changes the same object.
        c.check(o);
        // Unchanged, the stored map comes back as it was (the model's own "attach" aside).
        Json unchanged = o.toJsonOver(stored);
        // The model adds this key by itself, so it has to go before the texts are compared.
        unchanged.erase("attach");
        EXPECT_EQ(unchanged.dump(), stored.dump());

        c.edit(o);
        // Written over the stored map again and not over the unchanged copy, so the edit is the
        // only difference from what was stored.
        const Json out = o.toJsonOver(stored);
        const Json expected = Json::parse(c.edited);
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // The expected peer holds nothing but its reserved value, so comparing the whole list
            // would fail on the peer's other keys.
            if (it.key() == "peers") {
                EXPECT_EQ(out["peers"][0]["reserved"].dump(), (*it)[0]["reserved"].dump());
                continue;
            }
            // A key absent from the output reads as null and shows up as a plain mismatch under
            // its name.
            EXPECT_EQ(out.value(it.key(), Json()).dump(), it->dump()) << it.key();
        }
        // Both the stored form and the edited one must build, so each of the eight cases adds two
        // outbounds.
        for (const Json& map : {stored, out}) {
            ProxyConfig server;
            server.fromJson(map);
            const std::optional<Json> built = SingboxConfigBuilder::buildOutbound(server);
            // Guards the dereference below, since the builder may return nothing.
            ASSERT_TRUE(built);
            config["outbounds"].push_back(*built);
        }
    }
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
}

TEST(OutboundCoreForms, ASwitchedOffPartKeepsWhatTheModelDoesNotKnow)
{
    // The multiplex part is switched off by its flag, while the tls part has no such flag at all.
    // Each holds a key the model does not know.
    const Json stored = Json::parse(
        R"({"type":"vless","tag":"t","server":"h.example","server_port":443,"uuid":"u",
            "multiplex":{"enabled":false,"protocol":"h2mux","x_future":{"a":1}},
            "tls":{"server_name":"s.example","x_pin":"abc"}})");
    SingboxOutboundOptions o;
    o.fromJson(stored);
    // The change lies outside both parts, so the map is really rewritten and the parts are not
    // kept merely because nothing was edited.
    o.vless->uuid = QStringLiteral("v");  // an edit elsewhere
    const Json out = o.toJsonOver(stored);
    EXPECT_EQ(out["uuid"], "v");
    // A part that was off when stored and is still off goes back as stored, unknown keys included,
    // and not through the model's rule that would leave it out.
    EXPECT_EQ(out["multiplex"].dump(), stored["multiplex"].dump());
    EXPECT_EQ(out["tls"].dump(), stored["tls"].dump());

    // Switched on in the editor, the part is written by the model, unknown keys still in place.
    o.vless->multiplex->enabled = true;
    // The same object and the same stored map as before; only the flag differs, which is enough to
    // make the model write the part.
    const Json on = o.toJsonOver(stored);
    EXPECT_EQ(on["multiplex"]["enabled"], true);
    EXPECT_EQ(on["multiplex"]["x_future"].dump(), R"({"a":1})");

    // Switched off by the user from an enabled stored part: the model's rule leaves it out.
    const Json enabled = Json::parse(
        R"({"type":"vless","tag":"t","server":"h.example","server_port":443,"uuid":"u",
            "multiplex":{"enabled":true,"protocol":"smux","x_future":1}})");
    SingboxOutboundOptions off;
    off.fromJson(enabled);
    off.vless->multiplex->enabled = false;
    // What counts is the change from on to off: this part goes together with its unknown key,
    // while the one that was off from the start was kept.
    EXPECT_FALSE(off.toJsonOver(enabled).contains("multiplex"));
}

}  // namespace
