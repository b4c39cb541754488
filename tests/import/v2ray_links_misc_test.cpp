// WireGuard, SOCKS, SSH, AnyTLS, Naive and Trojan-Go links against the outbound JSON the core gets.

#include "v2ray_link_case.h"

#include "qt_print.h"

namespace {

using test::DropCase;
using test::LinkCase;
using test::ProblemKind;

TEST(V2RayOtherLinks, WireGuardKeysAddressesAndReserved)
{
    test::expectLinkOutbounds({
        {"private key in the user part, address list, reserved, mtu",
         "wg://"
         "yAnz5TF-lXXJte14tji3zlMNq-hd2rYUIgJBgB3fBmk@wg.example.com:51820?publicKey="
         "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg%3D"
         "&address=10.0.0.2/32,fd00::2/128&reserved=1,2,3&mtu=1280#WG",
         R"({"server": "wg.example.com", "server_port": 51820, "tag": "WG", "type": "wireguard", "attach": "", "private_key": "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "peer_public_key": "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", "mtu": 1280, "local_address": ["10.0.0.2/32", "fd00::2/128"], "reserved": [1, 2, 3]})"},
        {"keys in the query lose their plus signs to blanks and get them back",
         "wireguard://"
         "wg.example.com:51820?privateKey=yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=&publickey="
         "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="
         "&ip=10.0.0.2&presharedkey=FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=&udp=1#plus",
         R"({"server": "wg.example.com", "server_port": 51820, "tag": "plus", "type": "wireguard", "attach": "", "private_key": "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "peer_public_key": "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=", "pre_shared_key": "FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=", "local_address": ["10.0.0.2/32"]})"},
    });
}

TEST(V2RayOtherLinks, SocksSshAnyTlsNaiveTrojanGo)
{
    test::expectLinkOutbounds({
        {"socks with base64 user part split at its last colon", "socks://dXNlcjpwYTpzcw@1.2.3.4:1080#S%201",
         R"({"server": "1.2.3.4", "server_port": 1080, "tag": "S 1", "type": "socks", "attach": "", "username": "user:pa", "password": "ss"})"},
        {"socks5 with a plain user part", "socks5://user:pw@1.2.3.4:1080#plain",
         R"({"server": "1.2.3.4", "server_port": 1080, "tag": "plain", "type": "socks", "attach": "", "username": "user", "password": "pw"})"},
        {"ssh URI form with client version, key and host keys",
         "ssh://"
         "ro%40ot:p%40ss@ssh.example.com:22?cv=SSH-2.0-Zelvin&pk="
         "LS0tLS1CRUdJTiBLRVktLS0tLQphYmMKLS0tLS1FTkQgS0VZLS0tLS0%3D"
         "&hk=[\"ssh-ed25519 AAAAkey\",1]#SSH",
         R"({"server": "ssh.example.com", "server_port": 22, "tag": "SSH", "type": "ssh", "attach": "", "user": "ro@ot", "password": "p%40ss", "private_key": ["-----BEGIN KEY-----\nabc\n-----END KEY-----"], "host_key": ["ssh-ed25519 AAAAkey"], "client_version": "SSH-2.0-Zelvin"})"},
        {"ssh URI form without port or fragment", "ssh://root@ssh.example.com",
         R"({"server": "ssh.example.com", "server_port": 443, "tag": "ssh.example.com:443", "type": "ssh", "attach": "", "user": "root"})"},
        {"ssh base64 form", "ssh://cm9vdDpwdzpLRVlURVhUOi9rOnNzaC5leGFtcGxlLmNvbToyMg==#B64",
         R"({"server": "ssh.example.com", "server_port": 22, "tag": "B64", "type": "ssh", "attach": "", "user": "root", "password": "pw", "private_key": ["KEYTEXT"]})"},
        {"anytls: underscore interval and dash timeout win, kept without unit",
         "anytls://"
         "pass@a.example.com:443?sni=a.example.com&insecure=1&fp=chrome&idle_session_check_interval=30s"
         "&idle-session-check-interval=99s&idle-session-timeout=60s&idle_session_timeout=99s&min-idle-"
         "session=2#Any",
         R"({"server": "a.example.com", "server_port": 443, "tag": "Any", "type": "anytls", "attach": "", "password": "pass", "idle_session_check_interval": "30s", "idle_session_timeout": "60s", "min_idle_session": 2, "tls": {"enabled": true, "server_name": "a.example.com", "insecure": true}})"},
        {"naive+https with header lines",
         "naive+https://"
         "us%20er:pw@n.example.com:443?header=X-A%3A%20one%0D%0AX-B%3Atwo%3Athree%0AX-A%3Aagain&uot=1#Naive",
         R"({"server": "n.example.com", "server_port": 443, "tag": "Naive", "type": "naive", "attach": "", "username": "us er", "password": "pw", "extra_headers": {"X-A": ["again"]}, "udp_over_tcp": {"enabled": true}, "quic": false, "tls": {"enabled": true, "server_name": "n.example.com"}})"},
        {"naive+quic", "naive+quic://u:p@n.example.com:443?quic-congestion-control=bbr&sni=s.example.com",
         R"({"server": "n.example.com", "server_port": 443, "tag": "n.example.com:443", "type": "naive", "attach": "", "username": "u", "password": "p", "quic": true, "quic_congestion_control": "bbr", "tls": {"enabled": true, "server_name": "s.example.com"}})"},
        {"trojan-go over ws with early data in the path",
         "trojan-go://"
         "pa%20ss@tg.example.com:443?sni=tg.example.com&type=ws&path=ws%3Fed%3D2048&host=cdn.example.com#TG",
         R"({"server": "tg.example.com", "server_port": 443, "tag": "TG", "type": "trojan", "attach": "", "password": "pa ss", "tls": {"enabled": true, "server_name": "tg.example.com", "utls": {"enabled": true}}, "transport": {"type": "ws", "path": "/ws", "headers": {"Host": ["cdn.example.com"]}, "max_early_data": 2048, "early_data_header_name": "Sec-WebSocket-Protocol"}})"},
        {"trojan-go over grpc without TLS or service name",
         "trojan-go://pw@tg.example.com?type=grpc&security=none#g",
         R"({"server": "tg.example.com", "server_port": 443, "tag": "g", "type": "trojan", "attach": "", "password": "pw", "transport": {"type": "grpc"}})"},
    });
}

TEST(V2RayOtherLinks, RefusedLinksLeaveOneProblemEach)
{
    test::expectDropped({
        {"wg user part that is not base64", "wg://not*b64@wg.example.com:51820", ProblemKind::unsupported,
         "base64 decode exception"},
        {"socks not a URI", "socks://1.2.3.4:99999", ProblemKind::unsupported, "parse uri failed"},
        {"ssh host keys with the bracket after its close", "ssh://u:p@s.example.com:22?hk=]x[",
         ProblemKind::unsupported, "hk: bad pos"},
        {"ssh key that is not base64", "ssh://u:p@s.example.com:22?pk=***", ProblemKind::unsupported,
         "base64 decode exception"},
        {"ssh host keys that are no JSON", "ssh://u:p@s.example.com:22?hk=[not json]", ProblemKind::exception,
         "hk:"},
        {"ssh single-label host that is not base64", "ssh://notbase64host:22", ProblemKind::unsupported,
         "base64 decode exception"},
        {"ssh base64 form of five fields", "ssh://YTpiOmM6ZDpl:22", ProblemKind::unsupported, "length != 6"},
        {"trojan-go user part that does not decode", "trojan-go://%E2%28@tg.example.com:443",
         ProblemKind::exception, "the user part"},
        {"anytls host that does not decode", "anytls://pw@a%E2%28.example.com:443", ProblemKind::exception,
         "the host"},
    });
}

TEST(V2RayOtherLinks, FieldsTheParsersLeaveToTheConversion)
{
    // SOCKS takes everything after the last ":" as the port text: the conversion refuses it.
    auto slash = test::parseLine("socks://user:pw@1.2.3.4:1080/");
    ASSERT_TRUE(slash.accepted);
    EXPECT_EQ(slash.entry.port, QString("1080/"));
    SingboxOutboundOptions outbound;
    EXPECT_TRUE(ClashToSingbox::convert(slash.entry, outbound));

    // Without "@" only server and port; an IPv6 server keeps its brackets.
    auto bare = test::parseLine("socks://[2001:db8::1]:1080");
    ASSERT_TRUE(bare.accepted);
    EXPECT_EQ(bare.entry.server, QString("[2001:db8::1]"));
    EXPECT_EQ(bare.entry.socks->username, std::nullopt);

    // A Naive link without port has port 0; trojan-go with "security=tls" leaves tls to the conversion.
    EXPECT_EQ(test::parseLine("naive://u:p@n.example.com").entry.port, QString("0"));
    EXPECT_EQ(test::parseLine("trojan-go://pw@tg.example.com?security=tls").entry.trojan->tls, std::nullopt);

    // An "ed" that is no number leaves the path with its query.
    auto ed = test::parseLine("trojan-go://pw@tg.example.com?type=ws&path=%2Fws%3Fed%3Dmany");
    EXPECT_EQ(ed.entry.trojan->wsOpts->path, QString("/ws?ed=many"));
    EXPECT_EQ(ed.entry.trojan->wsOpts->maxEarlyData, std::nullopt);

    // One item of "reserved" that is no number leaves it absent; a blank after the comma of "address"
    // spoils the IPv6 item.
    auto wg = test::parseLine("wg://wg.example.com:51820?reserved=1,x,3&address=10.0.0.2/32,%20fd00::2/128");
    ASSERT_TRUE(wg.accepted);
    EXPECT_EQ(wg.entry.wireguard->reserved, std::nullopt);
    EXPECT_EQ(wg.entry.wireguard->ip, QString("10.0.0.2/32"));
    EXPECT_EQ(wg.entry.wireguard->ipv6, std::nullopt);
    EXPECT_EQ(wg.entry.wireguard->privateKey, QString());
}

}  // namespace
