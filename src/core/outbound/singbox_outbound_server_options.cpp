#include "core/outbound/singbox_outbound_server_options.h"

#include <nlohmann/json.hpp>

#include "core/outbound/outbound_json.h"

using namespace OutboundJson;

void SingboxOutboundServerOptions::fromJson(const Json& map)
{
    readText(map, "server", server);
    readInt(map, "server_port", serverPort);
}

Json SingboxOutboundServerOptions::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "server", server);
    writeSet(out, "server_port", serverPort);
    return out;
}

bool SingboxOutboundServerOptions::isNotEmpty() const
{
    return nonEmpty(server) && serverPort.has_value();
}

std::optional<QString> SingboxOutboundServerOptions::getRequired() const
{
    if (!nonEmpty(server))
        return QStringLiteral("server");
    if (serverPort.value_or(0) == 0)
        return QStringLiteral("server_port");
    return std::nullopt;
}

std::optional<QString> SingboxOutboundServerOptions::getRequiredWith(
    std::initializer_list<std::pair<const char*, const QString*>> texts) const
{
    if (auto key = getRequired())
        return key;
    for (const auto& [key, value] : texts)
        if (value->isEmpty())
            return QString::fromLatin1(key);
    return std::nullopt;
}

SingboxOutboundDialerOptions SingboxOutboundDialerOptions::fromJsonStatic(const Json& map)
{
    SingboxOutboundDialerOptions d;
    d.fromJson(map);
    return d;
}

void SingboxOutboundDialerOptions::fromJson(const Json& map)
{
    readText(map, "detour", detour);
    readText(map, "bind_interface", bindInterface);
    readText(map, "inet4_bind_address", inet4BindAddress);
    readText(map, "inet6_bind_address", inet6BindAddress);
    readText(map, "protect_path", protectPath);
    readInt(map, "routing_mark", routingMark);
    readBool(map, "reuse_addr", reuseAddr);
    readText(map, "connect_timeout", connectTimeout);
    readBool(map, "tcp_fast_open", tcpFastOpen);
    readBool(map, "tcp_multi_path", tcpMultiPath);
    readBool(map, "udp_fragment", udpFragment);
    readText(map, "domain_strategy", domainStrategy);
    readInt(map, "fallback_delay", fallbackDelay);
}

Json SingboxOutboundDialerOptions::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "detour", detour);
    writeNonEmpty(out, "bind_interface", bindInterface);
    writeNonEmpty(out, "inet4_bind_address", inet4BindAddress);
    writeNonEmpty(out, "inet6_bind_address", inet6BindAddress);
    writeNonEmpty(out, "protect_path", protectPath);
    writeSet(out, "routing_mark", routingMark);
    writeSet(out, "reuse_addr", reuseAddr);
    writeSet(out, "connect_timeout", connectTimeout);
    writeSet(out, "tcp_fast_open", tcpFastOpen);
    writeSet(out, "tcp_multi_path", tcpMultiPath);
    writeSet(out, "udp_fragment", udpFragment);
    writeNonEmpty(out, "domain_strategy", domainStrategy);
    writeSet(out, "fallback_delay", fallbackDelay);
    return out;
}
