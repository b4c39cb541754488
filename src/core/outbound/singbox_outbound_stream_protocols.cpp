#include "core/outbound/singbox_outbound_stream_protocols.h"

#include <nlohmann/json.hpp>

using namespace OutboundJson;

namespace {

const QStringList& packetEncodings()
{
    static const QStringList values{QString(), QStringLiteral("packetaddr"), QStringLiteral("xudp")};
    return values;
}

}  // namespace

// SOCKS

SingboxOutboundSocksOptions SingboxOutboundSocksOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundSocksOptions>(map);
}

void SingboxOutboundSocksOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readText(map, "version", version);
    readText(map, "username", username);
    readText(map, "password", password);
    readText(map, "network", network);
    readObject(map, "udp_over_tcp", udpOverTcp);
}

Json SingboxOutboundSocksOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "version", version);
    writeNonEmpty(out, "username", username);
    writeNonEmpty(out, "password", password);
    writeNonEmpty(out, "network", network);
    writeEnabled(out, "udp_over_tcp", udpOverTcp);
    return out;
}

bool SingboxOutboundSocksOptions::isNotEmpty() const
{
    return SingboxOutboundServerOptions::isNotEmpty() || nonEmpty(username) || nonEmpty(password) ||
           nonEmpty(version) || nonEmpty(network) || (udpOverTcp && udpOverTcp->enabled.value_or(false));
}

// HTTP

SingboxOutboundHTTPOptions SingboxOutboundHTTPOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundHTTPOptions>(map);
}

void SingboxOutboundHTTPOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readText(map, "username", username);
    readText(map, "password", password);
    readText(map, "path", path);
    readObject(map, "tls", tls);
    readObject(map, "tls_fragment", tlsFragment);
    readHeaderListMap(map, "headers", headers);
}

Json SingboxOutboundHTTPOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "username", username);
    writeNonEmpty(out, "password", password);
    writeNonEmpty(out, "path", path);
    writeEnabled(out, "tls", tls);
    writeEnabled(out, "tls_fragment", tlsFragment);
    writeNonEmpty(out, "headers", headers);
    return out;
}

bool SingboxOutboundHTTPOptions::isNotEmpty() const
{
    return SingboxOutboundServerOptions::isNotEmpty() || nonEmpty(username) || nonEmpty(password) ||
           nonEmpty(path) || (tls && tls->enabled.value_or(false));
}

// Shadowsocks

SingboxOutboundShadowsocksOptions SingboxOutboundShadowsocksOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundShadowsocksOptions>(map);
}

void SingboxOutboundShadowsocksOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readStrictText(map, "method", method);
    readStrictText(map, "password", password);
    readText(map, "plugin", plugin);
    readText(map, "plugin_opts", pluginOpts);
    readText(map, "network", network);
    readObject(map, "udp_over_tcp", udpOverTcp);
    readObject(map, "multiplex", multiplex);
}

Json SingboxOutboundShadowsocksOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeAlways(out, "method", method);
    writeAlways(out, "password", password);
    writeNonEmpty(out, "plugin", plugin);
    writeNonEmpty(out, "plugin_opts", pluginOpts);
    writeNonEmpty(out, "network", network);
    writeEnabled(out, "udp_over_tcp", udpOverTcp);
    writeEnabled(out, "multiplex", multiplex);
    return out;
}

bool SingboxOutboundShadowsocksOptions::isNotEmpty() const
{
    return SingboxOutboundServerOptions::isNotEmpty() || !method.isEmpty() || !password.isEmpty() ||
           nonEmpty(plugin) || nonEmpty(pluginOpts) || nonEmpty(network) ||
           (udpOverTcp && udpOverTcp->enabled.value_or(false)) ||
           (multiplex && multiplex->enabled.value_or(false));
}

std::optional<QString> SingboxOutboundShadowsocksOptions::getRequired() const
{
    return getRequiredWith({{"method", &method}, {"password", &password}});
}

TextListMap SingboxOutboundShadowsocksOptions::getAttributes()
{
    return {{QStringLiteral("method"),
             {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305", "none",
              "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
              "xchacha20-ietf-poly1305", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb",
              "aes-192-cfb", "aes-256-cfb", "rc4-md5", "chacha20-ietf", "xchacha20"}}};
}

// ShadowsocksR

SingboxOutboundShadowsocksROptions SingboxOutboundShadowsocksROptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundShadowsocksROptions>(map);
}

void SingboxOutboundShadowsocksROptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readTextOrEmpty(map, "method", method);
    readTextOrEmpty(map, "password", password);
    readText(map, "obfs", obfs);
    readText(map, "obfs_param", obfsParam);
    readText(map, "protocol", protocol);
    readText(map, "protocol_param", protocolParam);
    readText(map, "network", network);
}

Json SingboxOutboundShadowsocksROptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeAlways(out, "method", method);
    writeAlways(out, "password", password);
    writeNonEmpty(out, "obfs", obfs);
    writeNonEmpty(out, "obfs_param", obfsParam);
    writeNonEmpty(out, "protocol", protocol);
    writeNonEmpty(out, "protocol_param", protocolParam);
    writeNonEmpty(out, "network", network);
    return out;
}

bool SingboxOutboundShadowsocksROptions::isNotEmpty() const
{
    return SingboxOutboundServerOptions::isNotEmpty() || !method.isEmpty() || !password.isEmpty() ||
           nonEmpty(obfs) || nonEmpty(obfsParam) || nonEmpty(network) || nonEmpty(protocol) ||
           nonEmpty(protocolParam);
}

std::optional<QString> SingboxOutboundShadowsocksROptions::getRequired() const
{
    return getRequiredWith({{"password", &password}});
}

TextListMap SingboxOutboundShadowsocksROptions::getAttributes()
{
    return {{QStringLiteral("method"),
             {"none", "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb",
              "aes-256-cfb", "rc4-md5", "chacha20-ietf", "xchacha20"}}};
}

// ShadowTLS

SingboxOutboundShadowTLSOptions SingboxOutboundShadowTLSOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundShadowTLSOptions>(map);
}

void SingboxOutboundShadowTLSOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readInt(map, "version", version);
    readText(map, "password", password);
    readObject(map, "tls", tls);
    readObject(map, "tls_fragment", tlsFragment);
}

Json SingboxOutboundShadowTLSOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeSet(out, "version", version);
    writeNonEmpty(out, "password", password);
    writeEnabled(out, "tls", tls);
    writeEnabled(out, "tls_fragment", tlsFragment);
    return out;
}

// Trojan

SingboxOutboundTrojanOptions SingboxOutboundTrojanOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundTrojanOptions>(map);
}

void SingboxOutboundTrojanOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readStrictText(map, "password", password);
    readText(map, "network", network);
    readObject(map, "tls", tls);
    readObject(map, "tls_fragment", tlsFragment);
    readObject(map, "multiplex", multiplex);
    readObject(map, "transport", transport);
}

Json SingboxOutboundTrojanOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeAlways(out, "password", password);
    writeNonEmpty(out, "network", network);
    writeEnabled(out, "tls", tls);
    writeEnabled(out, "tls_fragment", tlsFragment);
    writeEnabled(out, "multiplex", multiplex);
    writeTyped(out, "transport", transport);
    return out;
}

std::optional<QString> SingboxOutboundTrojanOptions::getRequired() const
{
    return getRequiredWith({{"password", &password}});
}

// VLESS

SingboxOutboundVLESSOptions SingboxOutboundVLESSOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundVLESSOptions>(map);
}

void SingboxOutboundVLESSOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readTextOrEmpty(map, "uuid", uuid);
    readText(map, "flow", flow);
    readText(map, "network", network);
    readObject(map, "tls", tls);
    readObject(map, "tls_fragment", tlsFragment);
    readObject(map, "multiplex", multiplex);
    readObject(map, "transport", transport);
    readText(map, "packet_encoding", packetEncoding);
}

Json SingboxOutboundVLESSOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeAlways(out, "uuid", uuid);
    writeNonEmpty(out, "flow", flow);
    writeNonEmpty(out, "packet_encoding", packetEncoding);
    writeSet(out, "network", network);
    writeEnabled(out, "tls", tls);
    writeEnabled(out, "tls_fragment", tlsFragment);
    writeEnabled(out, "multiplex", multiplex);
    writeTyped(out, "transport", transport);
    return out;
}

std::optional<QString> SingboxOutboundVLESSOptions::getRequired() const
{
    return getRequiredWith({{"uuid", &uuid}});
}

TextListMap SingboxOutboundVLESSOptions::getAttributes()
{
    return {{QStringLiteral("packet_encoding"), packetEncodings()},
            {QStringLiteral("flow"), {QString(), QStringLiteral("xtls-rprx-vision")}}};
}

// VMess

SingboxOutboundVMessOptions SingboxOutboundVMessOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundVMessOptions>(map);
}

void SingboxOutboundVMessOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readTextOrEmpty(map, "uuid", uuid);
    readTextOrEmpty(map, "security", security);
    readInt(map, "alter_id", alterId);
    readBool(map, "global_padding", globalPadding);
    readBool(map, "authenticated_length", authenticatedLength);
    readText(map, "packet_encoding", packetEncoding);
    readText(map, "network", network);
    readObject(map, "tls", tls);
    readObject(map, "tls_fragment", tlsFragment);
    readObject(map, "multiplex", multiplex);
    readObject(map, "transport", transport);
}

Json SingboxOutboundVMessOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeAlways(out, "uuid", uuid);
    writeAlways(out, "security", security);
    writeSet(out, "alter_id", alterId);
    writeSet(out, "global_padding", globalPadding);
    writeSet(out, "authenticated_length", authenticatedLength);
    writeNonEmpty(out, "packet_encoding", packetEncoding);
    writeNonEmpty(out, "network", network);
    writeEnabled(out, "tls", tls);
    writeEnabled(out, "tls_fragment", tlsFragment);
    writeEnabled(out, "multiplex", multiplex);
    writeTyped(out, "transport", transport);
    return out;
}

std::optional<QString> SingboxOutboundVMessOptions::getRequired() const
{
    return getRequiredWith({{"uuid", &uuid}});
}

TextListMap SingboxOutboundVMessOptions::getAttributes()
{
    return {{QStringLiteral("security"),
             {"auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305", "aes-128-ctr"}},
            {QStringLiteral("packet_encoding"), packetEncodings()}};
}
