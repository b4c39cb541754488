/*
 * Maps each stream protocol to JSON through one constant table per class, which pairs a key with a
 * member and, where needed, a policy for writing it or for its absence. The macro lines bind a
 * class to its table and so supply its JSON methods; a new setting therefore needs both a member
 * in the class and a row in the table. The handwritten methods tell whether anything is set, name
 * the first missing required key and list the choices for certain keys. Finally the keys of all
 * the tables are joined into one set.
 */
#include "core/outbound/singbox_outbound_stream_protocols.h"

#include "core/outbound/outbound_fields.h"

using namespace OutboundFields;

namespace {

using Socks = SingboxOutboundSocksOptions;
// serverTable brings the host and port rows itself, so just the protocol's own keys are listed.
// Under Write::nonEmpty an empty text and an unset one look the same in the output: {"username":
// ""} read and written again has no "username".
const auto kSocks = serverTable<Socks>(
    field("version", &Socks::version, Write::nonEmpty), field("username", &Socks::username, Write::nonEmpty),
    field("password", &Socks::password, Write::nonEmpty), field("network", &Socks::network, Write::nonEmpty),
    field("udp_over_tcp", &Socks::udpOverTcp, Write::enabled));

using Http = SingboxOutboundHTTPOptions;
const auto kHttp = serverTable<Http>(
    field("username", &Http::username, Write::nonEmpty), field("password", &Http::password, Write::nonEmpty),
    field("path", &Http::path, Write::nonEmpty), field("tls", &Http::tls, Write::enabled),
    field("tls_fragment", &Http::tlsFragment, Write::enabled), lenientField<Http, &Http::headers>("headers"));

using Shadowsocks = SingboxOutboundShadowsocksOptions;
// The map must carry "method" and "password", which is what Absent::fail marks. Write::set is
// spelled out because the absence policy is the argument after it; it also means that an empty
// password is still written.
const auto kShadowsocks =
    serverTable<Shadowsocks>(field("method", &Shadowsocks::method, Write::set, Absent::fail),
                             field("password", &Shadowsocks::password, Write::set, Absent::fail),
                             field("plugin", &Shadowsocks::plugin, Write::nonEmpty),
                             field("plugin_opts", &Shadowsocks::pluginOpts, Write::nonEmpty),
                             field("network", &Shadowsocks::network, Write::nonEmpty),
                             field("udp_over_tcp", &Shadowsocks::udpOverTcp, Write::enabled),
                             field("multiplex", &Shadowsocks::multiplex, Write::enabled));

using ShadowsocksR = SingboxOutboundShadowsocksROptions;
// "method" and "password" have no Absent::fail, unlike in Shadowsocks, so reading does not insist
// on them. An empty password is reported later, by getRequired.
const auto kShadowsocksR = serverTable<ShadowsocksR>(
    field("method", &ShadowsocksR::method), field("password", &ShadowsocksR::password),
    field("obfs", &ShadowsocksR::obfs, Write::nonEmpty),
    field("obfs_param", &ShadowsocksR::obfsParam, Write::nonEmpty),
    field("protocol", &ShadowsocksR::protocol, Write::nonEmpty),
    field("protocol_param", &ShadowsocksR::protocolParam, Write::nonEmpty),
    field("network", &ShadowsocksR::network, Write::nonEmpty));

using ShadowTls = SingboxOutboundShadowTLSOptions;
const auto kShadowTls = serverTable<ShadowTls>(
    field("version", &ShadowTls::version), field("password", &ShadowTls::password, Write::nonEmpty),
    // The core requires "tls" here: it is the handshake the protocol disguises itself as.
    JsonRecord::custom<ShadowTls>("tls", &JsonRecord::readValue<&ShadowTls::tls, Absent::clear>,
                                  [](Json& out, const char* key, const ShadowTls& r) {
                                      // The enabled flag is not consulted, so a TLS object that is
                                      // switched off still goes through toJson, and an unset one
                                      // gives "tls": {}. With Write::enabled, as the other
                                      // protocols use, the key could be left out.
                                      out[key] = r.tls ? r.tls->toJson() : Json::object();
                                  }),
    field("tls_fragment", &ShadowTls::tlsFragment, Write::enabled));

using Trojan = SingboxOutboundTrojanOptions;
const auto kTrojan = serverTable<Trojan>(field("password", &Trojan::password, Write::set, Absent::fail),
                                         field("network", &Trojan::network, Write::nonEmpty),
                                         field("tls", &Trojan::tls, Write::enabled),
                                         field("tls_fragment", &Trojan::tlsFragment, Write::enabled),
                                         field("multiplex", &Trojan::multiplex, Write::enabled),
                                         field("transport", &Trojan::transport, Write::nonEmpty));

using Vless = SingboxOutboundVLESSOptions;
// "network" has no nonEmpty policy here: an empty text that was read is written back as "network":
// "", whereas Trojan and VMess drop it.
const auto kVless = serverTable<Vless>(
    field("uuid", &Vless::uuid), field("flow", &Vless::flow, Write::nonEmpty),
    field("packet_encoding", &Vless::packetEncoding, Write::nonEmpty), field("network", &Vless::network),
    field("tls", &Vless::tls, Write::enabled), field("tls_fragment", &Vless::tlsFragment, Write::enabled),
    field("multiplex", &Vless::multiplex, Write::enabled),
    field("transport", &Vless::transport, Write::nonEmpty));

using Vmess = SingboxOutboundVMessOptions;
// "alter_id" and the two flags are written whenever they are set, so 0 and false reach the output.
// "uuid" and "security" are plain texts and are written even when empty.
const auto kVmess = serverTable<Vmess>(
    field("uuid", &Vmess::uuid), field("security", &Vmess::security), field("alter_id", &Vmess::alterId),
    field("global_padding", &Vmess::globalPadding),
    field("authenticated_length", &Vmess::authenticatedLength),
    field("packet_encoding", &Vmess::packetEncoding, Write::nonEmpty),
    field("network", &Vmess::network, Write::nonEmpty), field("tls", &Vmess::tls, Write::enabled),
    field("tls_fragment", &Vmess::tlsFragment, Write::enabled),
    field("multiplex", &Vmess::multiplex, Write::enabled),
    field("transport", &Vmess::transport, Write::nonEmpty));

// One list shared by VLESS and VMess and built at the first call. Its empty first choice fits the
// nonEmpty policy of both tables: picking it leaves "packet_encoding" out.
const QStringList& packetEncodings()
{
    static const QStringList values{QString(), QStringLiteral("packetaddr"), QStringLiteral("xudp")};
    return values;
}

}  // namespace

// The header just declares fromJson, toJson and printJson; these lines define them. A class
// without its line compiles here but fails to link where one of the three is used.
OUTBOUND_JSON_BY_TABLE(SingboxOutboundSocksOptions, kSocks)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundHTTPOptions, kHttp)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundShadowsocksOptions, kShadowsocks)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundShadowsocksROptions, kShadowsocksR)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundShadowTLSOptions, kShadowTls)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTrojanOptions, kTrojan)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundVLESSOptions, kVless)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundVMessOptions, kVmess)

bool SingboxOutboundSocksOptions::isNotEmpty() const
{
    // One setting is enough, but a host counts only together with a port. Host "h" with no port
    // and nothing else gives false; adding the username "u" gives true. An udpOverTcp object whose
    // enabled is unset or false adds nothing.
    return SingboxOutboundServerOptions::isNotEmpty() || nonEmpty(username) || nonEmpty(password) ||
           nonEmpty(version) || nonEmpty(network) || (udpOverTcp && udpOverTcp->enabled.value_or(false));
}

bool SingboxOutboundHTTPOptions::isNotEmpty() const
{
    // The base test must be called with its class name: unqualified, the call would enter this
    // same method again without end.
    return SingboxOutboundServerOptions::isNotEmpty() || nonEmpty(username) || nonEmpty(password) ||
           nonEmpty(path) || (tls && tls->enabled.value_or(false));
}

bool SingboxOutboundShadowsocksOptions::isNotEmpty() const
{
    // method and password are plain texts without an unset state, so isEmpty is asked directly;
    // nonEmpty serves the optional ones.
    return SingboxOutboundServerOptions::isNotEmpty() || !method.isEmpty() || !password.isEmpty() ||
           nonEmpty(plugin) || nonEmpty(pluginOpts) || nonEmpty(network) ||
           (udpOverTcp && udpOverTcp->enabled.value_or(false)) ||
           (multiplex && multiplex->enabled.value_or(false));
}

std::optional<QString> SingboxOutboundShadowsocksOptions::getRequired() const
{
    // Host and port are tested first, then these texts in the order given. Host "h", port 443,
    // method "none" and an empty password give "password"; with the method empty too, the answer
    // is "method".
    return getRequiredWith({{"method", &method}, {"password", &password}});
}

TextListMap SingboxOutboundShadowsocksOptions::getAttributes()
{
    // There is no empty choice because the method is required. The 2022 methods lead, followed by
    // "none", the AEAD methods and the older stream ciphers.
    return {{QStringLiteral("method"),
             {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305", "none",
              "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
              "xchacha20-ietf-poly1305", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb",
              "aes-192-cfb", "aes-256-cfb", "rc4-md5", "chacha20-ietf", "xchacha20"}}};
}

bool SingboxOutboundShadowsocksROptions::isNotEmpty() const
{
    return SingboxOutboundServerOptions::isNotEmpty() || !method.isEmpty() || !password.isEmpty() ||
           nonEmpty(obfs) || nonEmpty(obfsParam) || nonEmpty(network) || nonEmpty(protocol) ||
           nonEmpty(protocolParam);
}

std::optional<QString> SingboxOutboundShadowsocksROptions::getRequired() const
{
    // The method is not among the texts asked for, so an object with an empty method but a host,
    // port and password yields no key.
    return getRequiredWith({{"password", &password}});
}

TextListMap SingboxOutboundShadowsocksROptions::getAttributes()
{
    // Only "none" and stream ciphers are offered; the AEAD and 2022 methods of the Shadowsocks
    // list do not appear.
    return {{QStringLiteral("method"),
             {"none", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb",
              "aes-256-cfb", "rc4-md5", "chacha20-ietf", "xchacha20"}}};
}

std::optional<QString> SingboxOutboundTrojanOptions::getRequired() const
{
    return getRequiredWith({{"password", &password}});
}

std::optional<QString> SingboxOutboundVLESSOptions::getRequired() const
{
    return getRequiredWith({{"uuid", &uuid}});
}

TextListMap SingboxOutboundVLESSOptions::getAttributes()
{
    // Both lists open with the empty text, and choosing it removes the key from the output, since
    // both rows use Write::nonEmpty.
    return {{QStringLiteral("packet_encoding"), packetEncodings()},
            {QStringLiteral("flow"), {QString(), QStringLiteral("xtls-rprx-vision")}}};
}

std::optional<QString> SingboxOutboundVMessOptions::getRequired() const
{
    return getRequiredWith({{"uuid", &uuid}});
}

TextListMap SingboxOutboundVMessOptions::getAttributes()
{
    // "security" has no empty choice, which suits its row: that text is written whatever it holds.
    return {{QStringLiteral("security"),
             {"auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305", "aes-128-ctr"}},
            {QStringLiteral("packet_encoding"), packetEncodings()}};
}

const OutboundKnownKeys& OutboundFields::streamProtocolKeys()
{
    // Keys that several protocols share, such as "password", count once in the union. A new table
    // has to be added to this list, or its keys stay out of the set. The set is built at the first
    // call and the returned reference stays valid afterwards.
    static const OutboundKnownKeys keys = unionOf(
        protocolKeys(kSocks), protocolKeys(kHttp), protocolKeys(kShadowsocks), protocolKeys(kShadowsocksR),
        protocolKeys(kShadowTls), protocolKeys(kTrojan), protocolKeys(kVless), protocolKeys(kVmess));
    return keys;
}
