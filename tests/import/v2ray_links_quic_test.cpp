// Hysteria, Hysteria2 and TUIC links against the outbound JSON the core gets.

#include "v2ray_link_case.h"

#include "qt_print.h"

namespace {

using test::DropCase;
using test::LinkCase;
using test::ProblemKind;

TEST(V2RayQuicLinks, HysteriaKeysGiveTheirOutbounds)
{
    test::expectLinkOutbounds({
        {"base64 auth, bandwidth, windows and TLS",
         "hysteria://"
         "h.example.com:443?auth=c2VjcmV0&upmbps=50&downmbps=100&recvwindowconn=1048576&recvwindow=4194304"
         "&obfs=xplus&insecure=1&sni=sni.example.com&alpn=h3,,%20h3-29#Hy%201",
         R"({"server": "h.example.com", "server_port": 443, "tag": "Hy 1", "type": "hysteria", "attach": "", "up_mbps": 50, "down_mbps": 100, "obfs": "xplus", "auth": "c2VjcmV0", "recv_window_conn": 1048576, "recv_window": 4194304, "tls": {"enabled": true, "server_name": "sni.example.com", "insecure": true, "alpn": ["h3", " h3-29"]}})"},
        {"plain auth with a blank is an auth text; no port gives 443 and the host name",
         "hy://h.example.com?auth=two+words&upmbps=10&downmbps=20",
         R"({"server": "h.example.com", "server_port": 443, "tag": "h.example.com:443", "type": "hysteria", "attach": "", "up_mbps": 10, "down_mbps": 20, "auth_str": "two words", "tls": {"enabled": true, "server_name": "h.example.com"}})"},
        {"port hopping and interval",
         "hysteria://h.example.com:443?auth=pw&ports=20000-30000&hop_interval=30#hop",
         R"({"server": "h.example.com", "server_port": 443, "tag": "hop", "type": "hysteria", "attach": "", "server_ports": ["20000:30000"], "hop_interval": "30s", "auth": "pw", "tls": {"enabled": true, "server_name": "h.example.com"}})"},
    });
}

TEST(V2RayQuicLinks, Hysteria2KeysGiveTheirOutbounds)
{
    test::expectLinkOutbounds({
        {"password with a colon, obfs, bandwidth",
         "hysteria2://"
         "us%3Aer@h.example.com:8443?obfs=salamander&obfs-password=ob&up=30%20Mbps&down=90%20Mbps&sni=s."
         "example.com#Hy2",
         R"({"server": "h.example.com", "server_port": 8443, "tag": "Hy2", "type": "hysteria2", "attach": "", "up_mbps": 30, "down_mbps": 90, "password": "us:er", "obfs": {"password": "ob", "type": "salamander"}, "tls": {"enabled": true, "server_name": "s.example.com"}})"},
        {"mport wins over ports", "hy2://pw@h.example.com:443?mport=1000-2000&ports=3000-4000#mp",
         R"({"server": "h.example.com", "server_port": 443, "tag": "mp", "type": "hysteria2", "attach": "", "server_ports": ["1000:2000"], "password": "pw", "tls": {"enabled": true, "server_name": "h.example.com"}})"},
        {"TURN relay",
         "hy2://pw@h.example.com:443?relay=turn%3A%2F%2Fu%3Ap%40relay.example.com%3A3478%3Frealm%3Dr#relay",
         R"({"server": "h.example.com", "server_port": 443, "tag": "relay", "type": "hysteria2", "attach": "", "password": "pw", "tls": {"enabled": true, "server_name": "h.example.com"}, "turn_relay": {"server": "relay.example.com", "server_port": 3478, "username": "u", "password": "p", "realm": "r"}})"},
    });
}

TEST(V2RayQuicLinks, TuicKeysGiveTheirOutbounds)
{
    test::expectLinkOutbounds({
        {"uuid and password, congestion control, relay mode",
         "tuic://"
         "2dd61d93-75d8-4da4-ac0e-6aece7eac365:pass@t.example.com:443?congestion_control=bbr&udp_relay_mode="
         "native"
         "&alpn=h3&allow_insecure=1&sni=sn%2520i.example.com#TUIC",
         R"({"server": "t.example.com", "server_port": 443, "tag": "TUIC", "type": "tuic", "attach": "", "uuid": "2dd61d93-75d8-4da4-ac0e-6aece7eac365", "password": "pass", "congestion_control": "bbr", "udp_relay_mode": "native", "tls": {"enabled": true, "server_name": "sn i.example.com", "insecure": true, "alpn": ["h3"]}})"},
        {"an escaped colon is decoded before the split",
         "tuic://"
         "2dd61d93-75d8-4da4-ac0e-6aece7eac365%3Apass@t.example.com:443?heartbeat_interval=10000&reduce_rtt="
         "true",
         R"({"server": "t.example.com", "server_port": 443, "tag": "t.example.com:443", "type": "tuic", "attach": "", "uuid": "2dd61d93-75d8-4da4-ac0e-6aece7eac365", "password": "pass", "zero_rtt_handshake": true, "heartbeat": "10000ms", "tls": {"enabled": true, "server_name": "t.example.com"}})"},
    });
}

TEST(V2RayQuicLinks, RefusedLinksLeaveOneProblemEach)
{
    test::expectDropped({
        {"hysteria not a URI", "hysteria://h.example.com:99999", ProblemKind::unsupported,
         "parse uri failed"},
        {"an undefined relay is handed on and refused", "hy2://pw@h.example.com:443?relay=undefined",
         ProblemKind::unsupported, "parse turn-relay failed: invalid turn scheme:"},
        {"a stun relay", "hysteria://h.example.com:443?relay=stun%3A%2F%2Fs.example.com%3A3478",
         ProblemKind::unsupported, "parse turn-relay failed: invalid turn scheme:stun"},
        {"a relay without port", "tuic://id:pw@t.example.com:443?relay=turn%3A%2F%2Fr.example.com",
         ProblemKind::unsupported, "parse turn-relay failed: invalid turn port"},
        {"tuic password with an unescaped colon", "tuic://id:pass:word@t.example.com:443",
         ProblemKind::unsupported, "invalid uuid"},
        {"tuic without colon", "tuic://onlyuuid@t.example.com:443", ProblemKind::unsupported, "invalid uuid"},
        {"hysteria2 user part that does not decode", "hy2://%E2%28@h.example.com:443", ProblemKind::exception,
         "the user part"},
    });
}

TEST(V2RayQuicLinks, ValuesTheParserKeepsAsWritten)
{
    // An empty "mport" is chosen over "ports" and reads as absent.
    auto emptyMport = test::parseLine("hy2://pw@h.example.com:443?mport=&ports=3000-4000");
    ASSERT_TRUE(emptyMport.accepted);
    EXPECT_EQ(emptyMport.entry.hysteria2->ports, std::nullopt);
    // "yes" is no flag word; a unit makes the interval no whole number.
    auto words = test::parseLine("hysteria://h.example.com:443?insecure=yes&hop_interval=30s");
    ASSERT_TRUE(words.accepted);
    EXPECT_EQ(words.entry.hysteria->tlsOptions.skipCertVerify, false);
    EXPECT_EQ(words.entry.hysteria->hopInterval, std::nullopt);
    auto upper = test::parseLine("hysteria://h.example.com:443?insecure=TRUE");
    EXPECT_EQ(upper.entry.hysteria->tlsOptions.skipCertVerify, true);
    // A plain password of letters whose length is not one over a multiple of four passes as base64.
    auto plain = test::parseLine("hysteria://h.example.com:443?auth=abcdef");
    EXPECT_EQ(plain.entry.hysteria->auth, QString("abcdef"));
    EXPECT_EQ(plain.entry.hysteria->authStr, std::nullopt);
}

}  // namespace
