#pragma once

// What the protocol converters of clash_to_singbox*.cpp share; not for other callers.

#include <QString>
#include <optional>

#include "core/outbound/singbox_outbound_options.h"
#include "foundation/return_result.h"
#include "import/clash_yaml_oubbound_options.h"

namespace ClashToSingboxParts {

inline QString orEmpty(const std::optional<QString>& text)
{
    return text.value_or(QString());
}

inline bool isNonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The value is one of the allowed values the core option class lists under `key`.
bool isAllowed(const TextListMap& attributes, const char* key, const QString& value);

// The same against the lists `Attributes` gives, made once: they are built anew on every call, and an
// import asks for them once or twice per server.
template <TextListMap (*Attributes)()>
bool isAllowed(const char* key, const QString& value)
{
    static const TextListMap attributes = Attributes();
    return isAllowed(attributes, key, value);
}

// A refusal text: `what` followed by the value in brackets.
std::optional<ReturnResultError> refuse(const char* what, const QString& value);

// TCP fast open goes into a dialer part only when none exists yet: a detour's dialer part keeps it off.
void applyFastOpen(SingboxOutboundOptions& outbound, const std::optional<bool>& tfo);

// UDP turned off limits the protocol to "tcp"; on or unsaid leaves the network open.
template <typename Text>
void applyUdpOff(std::optional<Text>& network, const std::optional<bool>& udp)
{
    if (udp == false)
        network = QStringLiteral("tcp");
}

std::optional<SingboxOutboundTurnRelayOptions> makeTurnRelay(
    const std::optional<HiddifyTurnRelayOptions>& relay);

// The protocol part starts at the outbound's server and port, so it is written where the core reads it.
template <typename P>
P& startPart(OutboundSlot<P>& slot, const SingboxOutboundOptions& outbound)
{
    P& part = slot.emplace();
    part.server = outbound.server;
    part.serverPort = outbound.serverPort;
    return part;
}

// The transport chains differ per protocol in their HTTP rules and in how far they go.
enum class TransportChain {
    vless,   // every transport; any "http-opts" picks HTTP
    vmess,   // every transport; "http-opts" picks HTTP only with a method
    trojan,  // WebSocket, gRPC and QUIC only
};

// The streams the chosen protocol's options hold; the pointers name the entry's own members, since a
// transport chosen by `network` alone places an empty option object there.
struct TransportSources {
    std::optional<ClashYamlWSOptions>* ws = nullptr;
    std::optional<ClashYamlGRPCOptions>* grpc = nullptr;
    std::optional<ClashYamlHttpupgradeOptions>* h2 = nullptr;
    std::optional<ClashYamlXHttpOptions>* xhttp = nullptr;
    std::optional<ClashYamlHTTPOptions>* http = nullptr;
    std::optional<QString> network;
    std::optional<QString> fallbackServerName;
    const ClashYamlOutboundTlsOptions* tls = nullptr;
};

std::optional<SingboxOutboundTransportOptions> selectTransport(const ClashYamlOubboundOptions& entry,
                                                               const TransportSources& from,
                                                               TransportChain chain);

}  // namespace ClashToSingboxParts
