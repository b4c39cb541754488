/*
 * Holds three option records that sit as sub-objects in protocol records. Their fields are
 * optional, so an absent key stays distinct from false or 0. A value enters through
 * fromJsonStatic, which hands it to fromJson, and leaves through toJson or printJson. The relay
 * record builds on the server options and adds credentials.
 */
#pragma once

#include <QString>
#include <optional>

#include "core/outbound/outbound_record.h"
#include "core/outbound/singbox_outbound_server_options.h"

class SingboxOutboundMultiplexOptions {
public:
    std::optional<bool> enabled;
    std::optional<QString> protocol;
    std::optional<qint64> maxConnections;
    std::optional<qint64> minStreams;
    std::optional<qint64> maxStreams;
    std::optional<bool> padding;

    // Null gives no record, while {} gives a record with its fields unset.
    static std::optional<SingboxOutboundMultiplexOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundMultiplexOptions>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // {"protocol": "" (the core's default), "smux", "yamux", "h2mux"}.
    static TextListMap getAttributes();
};

class SingboxOutboundUDPOverTCPOptions {
public:
    std::optional<bool> enabled;
    std::optional<qint64> version;
    // Read from the core's short form, true or false: written so again while unchanged.
    std::optional<bool> readAsFlag;

    // Only null is stopped here; the short forms true and false go on to fromJson.
    static std::optional<SingboxOutboundUDPOverTCPOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundUDPOverTCPOptions>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

class SingboxOutboundTurnRelayOptions : public SingboxOutboundServerOptions {
public:
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> realm;

    static std::optional<SingboxOutboundTurnRelayOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundTurnRelayOptions>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // Includes the result of the base class's test of the same name.
    bool isNotEmpty() const;
};
