#pragma once

#include <QString>
#include <initializer_list>
#include <optional>
#include <utility>

#include "core/outbound/outbound_record.h"

// The "network" choice every protocol that restricts its network offers.
struct SingboxOutboundNetwork {
    // {"network": "" (both), "tcp", "udp"}.
    static TextListMap getAttributes();
};

// The server host and port that every protocol object (and the TURN relay) begins with.
class SingboxOutboundServerOptions {
public:
    std::optional<QString> server;
    std::optional<qint64> serverPort;

    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // A non-empty server and a port that is set (0 included).
    bool isNotEmpty() const;
    // "server" when the host is missing or empty, then "server_port" when the port is missing or 0.
    std::optional<QString> getRequired() const;

protected:
    // The server fields first, then the first of the named required texts that is empty.
    std::optional<QString> getRequiredWith(
        std::initializer_list<std::pair<const char*, const QString*>> texts) const;
};

// The dialer keys, read from and written into the outbound's own flat map.
class SingboxOutboundDialerOptions {
public:
    std::optional<QString> detour;
    std::optional<QString> bindInterface;
    std::optional<QString> inet4BindAddress;
    std::optional<QString> inet6BindAddress;
    std::optional<QString> protectPath;
    std::optional<WholeOrText> routingMark;
    std::optional<bool> reuseAddr;
    std::optional<QString> connectTimeout;
    std::optional<bool> tcpFastOpen;
    std::optional<bool> tcpMultiPath;
    std::optional<bool> udpFragment;
    std::optional<QString> domainStrategy;
    std::optional<WholeOrText> fallbackDelay;

    static SingboxOutboundDialerOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundDialerOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};
