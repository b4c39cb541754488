#include "core/outbound/singbox_outbound_multiplex.h"

#include <nlohmann/json.hpp>

using namespace OutboundJson;

std::optional<SingboxOutboundMultiplexOptions> SingboxOutboundMultiplexOptions::fromJsonStatic(
    const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundMultiplexOptions>(mapOrNull);
}

void SingboxOutboundMultiplexOptions::fromJson(const Json& map)
{
    readBool(map, "enabled", enabled);
    readText(map, "protocol", protocol);
    readInt(map, "max_connections", maxConnections);
    readInt(map, "min_streams", minStreams);
    readInt(map, "max_streams", maxStreams);
    readBool(map, "padding", padding);
}

Json SingboxOutboundMultiplexOptions::toJson() const
{
    Json out = Json::object();
    writeSet(out, "enabled", enabled);
    writeNonEmpty(out, "protocol", protocol);
    writeSet(out, "max_connections", maxConnections);
    writeSet(out, "min_streams", minStreams);
    writeSet(out, "max_streams", maxStreams);
    writeSet(out, "padding", padding);
    return out;
}

std::optional<SingboxOutboundUDPOverTCPOptions> SingboxOutboundUDPOverTCPOptions::fromJsonStatic(
    const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundUDPOverTCPOptions>(mapOrNull);
}

void SingboxOutboundUDPOverTCPOptions::fromJson(const Json& map)
{
    readBool(map, "enabled", enabled);
    readInt(map, "version", version);
}

Json SingboxOutboundUDPOverTCPOptions::toJson() const
{
    Json out = Json::object();
    writeSet(out, "enabled", enabled);
    writeSet(out, "version", version);
    return out;
}

std::optional<SingboxOutboundTurnRelayOptions> SingboxOutboundTurnRelayOptions::fromJsonStatic(
    const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundTurnRelayOptions>(mapOrNull);
}

void SingboxOutboundTurnRelayOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readText(map, "username", username);
    readText(map, "password", password);
    readText(map, "realm", realm);
}

Json SingboxOutboundTurnRelayOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "username", username);
    writeNonEmpty(out, "password", password);
    writeNonEmpty(out, "realm", realm);
    return out;
}

bool SingboxOutboundTurnRelayOptions::isNotEmpty() const
{
    return SingboxOutboundServerOptions::isNotEmpty() || nonEmpty(username) || nonEmpty(password) ||
           nonEmpty(realm);
}
