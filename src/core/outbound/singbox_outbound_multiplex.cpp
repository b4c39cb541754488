/*
 * Ties the multiplex, UDP-over-TCP and TURN relay records to their JSON keys with one table each.
 * The table given to OUTBOUND_JSON_BY_TABLE is also the one that knownKeys turns into the key set
 * for `overlay`, so a key added to a table reaches both. The remaining methods supply the protocol
 * choices and the relay's emptiness test.
 */
#include "core/outbound/singbox_outbound_multiplex.h"

#include "core/outbound/outbound_fields.h"

using namespace OutboundFields;

namespace {

using Multiplex = SingboxOutboundMultiplexOptions;
// Picking the empty choice of getAttributes leaves "protocol" out of the written map.
const auto kMultiplex = JsonRecord::table<Multiplex>(
    field("enabled", &Multiplex::enabled), field("protocol", &Multiplex::protocol, Write::nonEmpty),
    field("max_connections", &Multiplex::maxConnections), field("min_streams", &Multiplex::minStreams),
    field("max_streams", &Multiplex::maxStreams), field("padding", &Multiplex::padding));

using UdpOverTcp = SingboxOutboundUDPOverTCPOptions;
const auto kUdpOverTcp = JsonRecord::table<UdpOverTcp>(field("enabled", &UdpOverTcp::enabled),
                                                       field("version", &UdpOverTcp::version));

using TurnRelay = SingboxOutboundTurnRelayOptions;
const auto kTurnRelay = serverTable<TurnRelay>(field("username", &TurnRelay::username, Write::nonEmpty),
                                               field("password", &TurnRelay::password, Write::nonEmpty),
                                               field("realm", &TurnRelay::realm, Write::nonEmpty));

}  // namespace

OUTBOUND_JSON_BY_TABLE(SingboxOutboundMultiplexOptions, kMultiplex)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundUDPOverTCPOptions, kUdpOverTcp)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTurnRelayOptions, kTurnRelay)

bool SingboxOutboundTurnRelayOptions::isNotEmpty() const
{
    // One filled field is enough: a relay holding just a realm is not empty. Unset and "" count
    // the same.
    return SingboxOutboundServerOptions::isNotEmpty() || nonEmpty(username) || nonEmpty(password) ||
           nonEmpty(realm);
}

TextListMap SingboxOutboundMultiplexOptions::getAttributes()
{
    return {{QStringLiteral("protocol"), {QString(), "smux", "yamux", "h2mux"}}};
}

const OutboundKnownKeys& OutboundFields::multiplexKeys()
{
    // Static because Entry::nested is a bare pointer: a set that refers to this one needs it to
    // stay alive.
    static const OutboundKnownKeys keys = knownKeys(kMultiplex);
    return keys;
}

const OutboundKnownKeys& OutboundFields::udpOverTcpKeys()
{
    static const OutboundKnownKeys keys = knownKeys(kUdpOverTcp);
    return keys;
}

const OutboundKnownKeys& OutboundFields::turnRelayKeys()
{
    static const OutboundKnownKeys keys = knownKeys(kTurnRelay);
    return keys;
}
