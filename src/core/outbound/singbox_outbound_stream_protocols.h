/*
 * Holds a parsed outbound as an editable value, one class per protocol. fromJsonStatic fills a new
 * object from the map, the members can then be changed, getRequired tells which key still lacks a
 * value, and toJson or printJson writes the result. Methods that share a name with the server base
 * hide it and are not virtual, so calls must be made on the concrete class; through the base, just
 * the host and port are read, written or checked. getAttributes needs no object and supplies the
 * choices for a key.
 */
#pragma once

// Protocol objects of the stream protocols. Each reads its own keys from the whole outbound map and
// writes them after "server" and "server_port"; required texts are never absent. Classes without
// required texts of their own answer `getRequired` from the server fields alone.

#include <QString>
#include <optional>

#include "core/outbound/outbound_record.h"
#include "core/outbound/singbox_outbound_multiplex.h"
#include "core/outbound/singbox_outbound_server_options.h"
#include "core/outbound/singbox_outbound_tls.h"
#include "core/outbound/singbox_outbound_transport.h"

class SingboxOutboundSocksOptions : public SingboxOutboundServerOptions {
public:
    std::optional<QString> version;  // a text, as the core takes it ("5", "4a")
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<NetworkText> network;
    // Judged by its enabled switch and not by its presence, both for writing and in isNotEmpty.
    std::optional<SingboxOutboundUDPOverTCPOptions> udpOverTcp;

    static SingboxOutboundSocksOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundSocksOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // True as soon as one of the protocol's own texts is filled, even with no host; the inherited
    // version needs host and port together.
    bool isNotEmpty() const;
};

class SingboxOutboundHTTPOptions : public SingboxOutboundServerOptions {
public:
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> path;
    // One header name can carry several values. Headers alone do not make isNotEmpty true.
    std::optional<TextListMap> headers;
    std::optional<SingboxOutboundTLSFragmentOptions> tlsFragment;
    // Written only when enabled, so a block that was read with TLS switched off is gone after
    // writing.
    std::optional<SingboxOutboundTLSOptions> tls;

    static SingboxOutboundHTTPOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundHTTPOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    bool isNotEmpty() const;
};

class SingboxOutboundShadowsocksOptions : public SingboxOutboundServerOptions {
public:
    // This and password are plain texts because the map must carry both keys. Either may still be
    // empty, and getRequired then names it.
    QString method;
    QString password;
    std::optional<QString> plugin;
    std::optional<QString> pluginOpts;
    std::optional<NetworkText> network;
    std::optional<SingboxOutboundUDPOverTCPOptions> udpOverTcp;
    std::optional<SingboxOutboundMultiplexOptions> multiplex;

    static SingboxOutboundShadowsocksOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundShadowsocksOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    bool isNotEmpty() const;
    std::optional<QString> getRequired() const;
    static TextListMap getAttributes();
};

class SingboxOutboundShadowsocksROptions : public SingboxOutboundServerOptions {
public:
    // Plain texts as in Shadowsocks, although reading does not insist on the keys: a missing one
    // shows as an empty text.
    QString method;
    QString password;
    std::optional<QString> obfs;
    std::optional<QString> obfsParam;
    std::optional<QString> protocol;
    std::optional<QString> protocolParam;
    std::optional<NetworkText> network;

    static SingboxOutboundShadowsocksROptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundShadowsocksROptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    bool isNotEmpty() const;
    std::optional<QString> getRequired() const;
    static TextListMap getAttributes();
};

// Both checks are inherited, so they cover the host and port and do not report an unset password
// or version.
class SingboxOutboundShadowTLSOptions : public SingboxOutboundServerOptions {
public:
    // A whole number, unlike the SOCKS version, which is a text: 3 here, "5" there.
    std::optional<qint64> version;
    std::optional<QString> password;
    std::optional<SingboxOutboundTLSFragmentOptions> tlsFragment;
    // Optional in memory but never absent from the output, where an unset value becomes an empty
    // object.
    std::optional<SingboxOutboundTLSOptions> tls;

    static SingboxOutboundShadowTLSOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundShadowTLSOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

class SingboxOutboundTrojanOptions : public SingboxOutboundServerOptions {
public:
    // The one text of its own that getRequired asks for, after host and port.
    QString password;
    std::optional<NetworkText> network;
    std::optional<SingboxOutboundTLSFragmentOptions> tlsFragment;
    std::optional<SingboxOutboundTLSOptions> tls;
    std::optional<SingboxOutboundMultiplexOptions> multiplex;
    // Written when it is not empty, while tls, tlsFragment and multiplex depend on being enabled.
    std::optional<SingboxOutboundTransportOptions> transport;

    static SingboxOutboundTrojanOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundTrojanOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    std::optional<QString> getRequired() const;
};

class SingboxOutboundVLESSOptions : public SingboxOutboundServerOptions {
public:
    QString uuid;
    // Either empty or "xtls-rprx-vision" among the offered choices; the empty one is not written.
    std::optional<QString> flow;
    std::optional<QString> packetEncoding;
    std::optional<NetworkText> network;  // written whenever set, the empty text too
    std::optional<SingboxOutboundTLSFragmentOptions> tlsFragment;
    std::optional<SingboxOutboundTLSOptions> tls;
    std::optional<SingboxOutboundMultiplexOptions> multiplex;
    std::optional<SingboxOutboundTransportOptions> transport;

    static SingboxOutboundVLESSOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundVLESSOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    std::optional<QString> getRequired() const;
    static TextListMap getAttributes();
};

class SingboxOutboundVMessOptions : public SingboxOutboundServerOptions {
public:
    QString uuid;
    // Written even when empty, and getRequired looks at uuid but not at this, so whoever builds
    // the object should set a value such as "auto".
    QString security;
    // 0 is a real value and is written; leave it unset to omit the key.
    std::optional<qint64> alterId;
    // Unset omits the key, while false is written as false; the same holds for
    // authenticatedLength.
    std::optional<bool> globalPadding;
    std::optional<bool> authenticatedLength;
    std::optional<QString> packetEncoding;
    std::optional<NetworkText> network;
    std::optional<SingboxOutboundTLSFragmentOptions> tlsFragment;
    std::optional<SingboxOutboundTLSOptions> tls;
    std::optional<SingboxOutboundMultiplexOptions> multiplex;
    std::optional<SingboxOutboundTransportOptions> transport;

    static SingboxOutboundVMessOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundVMessOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    std::optional<QString> getRequired() const;
    static TextListMap getAttributes();
};
