/*
 * Turns the host and port, and the dialer settings, into JSON and back by way of two tables that
 * tie a JSON key to a member and to the condition for writing it. The required-key checks answer
 * with the first key that lacks a value, or with nothing when the set is complete.
 */
#include "core/outbound/singbox_outbound_server_options.h"

#include "core/outbound/outbound_fields.h"

using namespace OutboundFields;

namespace {

const auto kServer = serverTable<SingboxOutboundServerOptions>();

using Dialer = SingboxOutboundDialerOptions;
// Texts under Write::nonEmpty are left out when empty. The flags have no such policy, so an
// explicit false is still written.
const auto kDialer = JsonRecord::table<Dialer>(
    field("detour", &Dialer::detour, Write::nonEmpty),
    field("bind_interface", &Dialer::bindInterface, Write::nonEmpty),
    field("inet4_bind_address", &Dialer::inet4BindAddress, Write::nonEmpty),
    field("inet6_bind_address", &Dialer::inet6BindAddress, Write::nonEmpty),
    field("protect_path", &Dialer::protectPath, Write::nonEmpty), field("routing_mark", &Dialer::routingMark),
    field("reuse_addr", &Dialer::reuseAddr), field("connect_timeout", &Dialer::connectTimeout),
    field("tcp_fast_open", &Dialer::tcpFastOpen), field("tcp_multi_path", &Dialer::tcpMultiPath),
    field("udp_fragment", &Dialer::udpFragment),
    field("domain_strategy", &Dialer::domainStrategy, Write::nonEmpty),
    field("fallback_delay", &Dialer::fallbackDelay));

}  // namespace

OUTBOUND_JSON_BY_TABLE(SingboxOutboundServerOptions, kServer)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundDialerOptions, kDialer)

TextListMap SingboxOutboundNetwork::getAttributes()
{
    return {{QStringLiteral("network"), {QString(), QStringLiteral("tcp"), QStringLiteral("udp")}}};
}

bool SingboxOutboundServerOptions::isNotEmpty() const
{
    return nonEmpty(server) && serverPort.has_value();
}

std::optional<QString> SingboxOutboundServerOptions::getRequired() const
{
    if (!nonEmpty(server))
        return QStringLiteral("server");
    // Port 0 counts as missing here but not in isNotEmpty: host "h" with port 0 is not empty, yet
    // yields "server_port".
    if (serverPort.value_or(0) == 0)
        return QStringLiteral("server_port");
    return std::nullopt;
}

// The pointers are dereferenced unchecked, so none may be null.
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

const OutboundKnownKeys& OutboundFields::dialerKeys()
{
    static const OutboundKnownKeys keys = knownKeys(kDialer);
    return keys;
}
