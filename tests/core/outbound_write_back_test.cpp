#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/outbound/singbox_outbound_options.h"
#include "foundation/type_error.h"
#include "outbound_test_util.h"

using outbound_test::read;

// The editor's road: a stored map read into the model, maybe edited, and written back over the map.
TEST(OutboundWriteBack, KeysTheModelDoesNotKnowSurviveInTheirPlace)
{
    const struct {
        const char* stored;
        const char* expected;  // the map written back without any edit
    } cases[] = {
        // Dialer keys of the core that the model does not hold.
        {R"({"type":"socks","tag":"s","netns":"/run/netns/a","server":"h","server_port":1,"network_strategy":"fallback"})",
         R"({"type":"socks","tag":"s","netns":"/run/netns/a","server":"h","server_port":1,"network_strategy":"fallback"})"},
        // Inside nested objects: TLS, multiplex, transport.
        {R"({"type":"trojan","password":"p","server":"h","server_port":1,"tls":{"enabled":true,"fragment":true,"server_name":"a","record_fragment":false}})",
         R"({"type":"trojan","password":"p","server":"h","server_port":1,"tls":{"enabled":true,"fragment":true,"server_name":"a","record_fragment":false}})"},
        {R"({"type":"vless","uuid":"u","server":"h","server_port":1,"multiplex":{"enabled":true,"brutal":{"enabled":true,"up_mbps":10}}})",
         R"({"type":"vless","uuid":"u","server":"h","server_port":1,"multiplex":{"enabled":true,"brutal":{"enabled":true,"up_mbps":10}}})"},
        {R"({"type":"vmess","uuid":"u","security":"auto","server":"h","server_port":1,"transport":{"type":"grpc","idle_timeout":"15s","service_name":"g","ping_timeout":"15s"}})",
         R"({"type":"vmess","uuid":"u","security":"auto","server":"h","server_port":1,"transport":{"type":"grpc","idle_timeout":"15s","service_name":"g","ping_timeout":"15s"}})"},
        // WireGuard keys the model does not hold; and a peer's own unknown key.
        {R"({"type":"wireguard","server":"h","server_port":1,"system_interface":true,"private_key":"k","peer_public_key":"p","gso":true,"local_address":["10.0.0.2/32"],"peers":[{"server":"s","x_note":1}]})",
         R"({"type":"wireguard","server":"h","server_port":1,"system_interface":true,"private_key":"k","peer_public_key":"p","gso":true,"local_address":["10.0.0.2/32"],"peers":[{"server":"s","x_note":1}]})"},
        // The store's own keys around the outbound.
        {R"({"groupid":"g","latency":"120","type":"http","tag":"t","server":"h","server_port":8080})",
         R"({"groupid":"g","latency":"120","type":"http","tag":"t","server":"h","server_port":8080})"},
    };
    for (const auto& c : cases) {
        const Json stored = Json::parse(c.stored);
        SingboxOutboundOptions o;
        o.fromJson(stored);
        const Json out = o.toJsonOver(stored);
        EXPECT_EQ(out.dump(), Json::parse(c.expected).dump()) << c.stored;
        // A second round changes nothing.
        SingboxOutboundOptions again;
        again.fromJson(out);
        EXPECT_EQ(again.toJsonOver(out).dump(), out.dump()) << c.stored;
    }
}

TEST(OutboundWriteBack, EditsWinOverTheStoredMap)
{
    const Json stored = Json::parse(
        R"({"type":"vless","tag":"t","server":"h","server_port":1,"uuid":"u","flow":"xtls-rprx-vision",
            "netns":"n","transport":{"type":"ws","path":"/a","x_future":1}})");
    SingboxOutboundOptions o;
    o.fromJson(stored);
    o.vless->serverPort = 2;
    o.vless->flow.reset();  // cleared in the editor: gone, not restored from the map
    o.vless->transport = SingboxOutboundTransportOptions::fromJsonStatic(Json::parse(R"({"type":"grpc"})"));
    o.vless->tls = SingboxOutboundTLSOptions::fromJsonStatic(Json::parse(R"({"enabled":true})"));
    const Json out = o.toJsonOver(stored);
    EXPECT_EQ(out.dump(), Json::parse(R"({"type":"vless","tag":"t","server":"h","server_port":2,"uuid":"u",
                                          "netns":"n","transport":{"type":"grpc","x_future":1},
                                          "tls":{"enabled":true}})")
                              .dump());
    EXPECT_FALSE(out["transport"].contains("path"));  // a key of the old transport the model knows
}

// A whole number written with a zero fraction is the same whole number; other reals still fail.
TEST(OutboundWriteBack, WholeNumbersWithAZeroFraction)
{
    const auto o =
        read(R"({"type":"wireguard","server":"h","server_port":443.0,"private_key":"k","mtu":1280.0,
                            "reserved":[1,2.0,3],"peers":[{"server":"s","reserved":[0.0,1,2]}]})");
    EXPECT_EQ(o.wireguard->serverPort, 443);
    EXPECT_EQ(o.wireguard->mtu, 1280);
    EXPECT_EQ(o.wireguard->reserved, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(o.wireguard->peers[0].reserved, (QList<qint64>{0, 1, 2}));
    SingboxOutboundOptions w = o;
    EXPECT_EQ(w.toJson()["server_port"].dump(), "443");

    for (const char* bad : {R"({"type":"vmess","alter_id":0.5})", R"({"type":"vless","server_port":1e300})"})
        EXPECT_THROW(read(bad), TypeError) << bad;
    EXPECT_EQ(read(R"({"type":"wireguard","private_key":"k","reserved":[1,2.5,3]})").wireguard->reserved,
              (QList<qint64>{1, 3}));
}
