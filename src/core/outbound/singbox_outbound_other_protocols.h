/*
 * Holds the settings of an outbound as plain values, one class per protocol, and moves them
 * between memory and the outbound's JSON map. Each protocol class takes the host and port from its
 * server base and declares its own fromJson, toJson and printJson, while fromJsonStatic builds a
 * filled object in one call. An optional member keeps a key that was not given apart from one
 * given as empty, false or 0. None of the methods is virtual, so a call through the base type
 * handles the host and port alone and callers must use the concrete class.
 */
#pragma once

// Protocol objects of the QUIC-based protocols, WireGuard and the remaining ones.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/outbound/outbound_record.h"
#include "core/outbound/singbox_outbound_multiplex.h"
#include "core/outbound/singbox_outbound_server_options.h"
#include "core/outbound/singbox_outbound_tls.h"

class SingboxOutboundHysteriaOptions : public SingboxOutboundServerOptions {
public:
    // One text or a list of texts, so both JSON shapes fit. It stands beside the base's
    // serverPort, which stays a single number.
    std::optional<TextOrTexts> serverPorts;
    std::optional<QString> hopInterval;
    std::optional<QString> up;  // a rate with its unit; independent of upMbps
    std::optional<qint64> upMbps;
    std::optional<QString> down;
    std::optional<qint64> downMbps;
    std::optional<QString> obfs;  // the obfuscation password itself
    // Bytes that travel as Base64 in JSON, while authStr carries a plain text. Assigning one
    // leaves the other unchanged.
    std::optional<Base64Bytes> auth;
    std::optional<QString> authStr;
    std::optional<qint64> recvWindowConn;
    std::optional<qint64> recvWindow;
    std::optional<bool> disableMtuDiscovery;
    std::optional<NetworkText> network;
    std::optional<SingboxOutboundTLSFragmentOptions> tlsFragment;
    std::optional<SingboxOutboundTLSOptions> tls;
    std::optional<SingboxOutboundTurnRelayOptions> turnRelay;

    // The class is named explicitly because the methods inherited from the server base know just
    // the host and port. The result is a new object, so nothing from an earlier outbound can
    // linger in it.
    static SingboxOutboundHysteriaOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundHysteriaOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

// A nested block rather than an outbound, hence no server base. Hysteria2 needs both a type and a
// password here, where the first Hysteria class has one text.
class SingboxOutboundObfsHysteria2Options {
public:
    std::optional<QString> password;
    std::optional<QString> type;

    // Takes a value that may be null and answers with an optional, so that an absent block stays
    // apart from a present one whose fields are empty. The parent relies on the difference, as it
    // writes the block whenever it is present.
    static std::optional<SingboxOutboundObfsHysteria2Options> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundObfsHysteria2Options>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    bool isNotEmpty() const;
};

class SingboxOutboundHysteria2Options : public SingboxOutboundServerOptions {
public:
    std::optional<TextOrTexts> serverPorts;
    std::optional<QString> hopInterval;
    // Rates are held as whole Mbps and have no text form here, so a rate with a unit has to be
    // converted before it is assigned.
    std::optional<qint64> upMbps;
    std::optional<qint64> downMbps;
    std::optional<QString> password;
    std::optional<NetworkText> network;
    std::optional<SingboxOutboundObfsHysteria2Options> obfs;  // written whenever present
    std::optional<SingboxOutboundTLSFragmentOptions> tlsFragment;
    std::optional<SingboxOutboundTLSOptions> tls;
    std::optional<bool> brutalDebug;
    std::optional<SingboxOutboundTurnRelayOptions> turnRelay;

    static SingboxOutboundHysteria2Options fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundHysteria2Options>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

class SingboxOutboundTUICOptions : public SingboxOutboundServerOptions {
public:
    std::optional<QString> uuid;
    std::optional<QString> password;
    std::optional<QString> congestionControl;
    std::optional<QString> udpRelayMode;
    std::optional<bool> udpOverStream;
    std::optional<bool> zeroRttHandshake;
    std::optional<QString> heartbeat;  // a duration text; written whenever set
    std::optional<NetworkText> network;
    std::optional<SingboxOutboundTLSFragmentOptions> tlsFragment;
    std::optional<SingboxOutboundTLSOptions> tls;
    std::optional<SingboxOutboundTurnRelayOptions> turnRelay;

    static SingboxOutboundTUICOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundTUICOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // Static because the choices depend on no object. The map pairs a JSON key with the values to
    // offer for it.
    static TextListMap getAttributes();
};

// One remote end in the WireGuard peers list. It has no server base, so host and port are its own
// members and the base's isNotEmpty and getRequired are not available for a peer.
class SingboxOutboundWireguardPeerOptions {
public:
    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> publicKey;
    std::optional<QString> preSharedKey;
    std::optional<TextOrTexts> allowedIps;
    std::optional<ReservedBytes> reserved;

    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

// The remote end can be held in two shapes: flat, as the base's host and port with peerPublicKey,
// or as entries of peers that carry their own host, port and keys. The private key belongs to the
// local end and exists once.
class SingboxOutboundWireGuardOptions : public SingboxOutboundServerOptions {
public:
    // This and peerPublicKey are plain texts, so there is no unset state: test them with isEmpty,
    // not has_value.
    QString privateKey;
    QString peerPublicKey;
    std::optional<QString> preSharedKey;
    std::optional<qint64> workers;
    std::optional<qint64> mtu;
    std::optional<NetworkText> network;
    std::optional<TextOrTexts> localAddress;  // written always: the core requires it
    // An ordinary list, so having no peers is the empty list and cannot be told apart from a key
    // that was never given.
    QList<SingboxOutboundWireguardPeerOptions> peers;
    std::optional<ReservedBytes> reserved;
    // The one peer's keep-alive in seconds and the addresses it carries, as a configuration file gives
    // them; the core service moves both onto the peer.
    std::optional<qint64> persistentKeepaliveInterval;
    std::optional<TextOrTexts> allowedIps;
    // The local UDP port of the tunnel; the core service hands it to the library's endpoint.
    std::optional<qint64> listenPort;
    std::optional<QString> fakePackets;
    std::optional<QString> fakePacketsSize;
    std::optional<QString> fakePacketsDelay;
    std::optional<QString> fakePacketsMode;
    std::optional<SingboxOutboundTurnRelayOptions> turnRelay;

    static SingboxOutboundWireGuardOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundWireGuardOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // Declared again so that this version, not the inherited check of host and port, answers for a
    // WireGuard object. It has to be called on this type to take effect.
    std::optional<QString> getRequired() const;
};

class SingboxOutboundAnyTlsOptions : public SingboxOutboundServerOptions {
public:
    std::optional<QString> password;
    // Both times are kept as texts, while the session minimum is a whole number whose 0 differs
    // from unset.
    std::optional<QString> idleSessionCheckInterval;
    std::optional<QString> idleSessionTimeout;
    std::optional<qint64> minIdleSession;
    std::optional<SingboxOutboundTLSOptions> tls;

    static SingboxOutboundAnyTlsOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundAnyTlsOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

class SingboxOutboundMieruOptions : public SingboxOutboundServerOptions {
public:
    // Always a list here, even for a single entry; the Hysteria classes also accept one bare text.
    std::optional<QStringList> serverPorts;
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> multiplexing;
    std::optional<QString> transport;  // the transport protocol's name, not a transport object

    static SingboxOutboundMieruOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundMieruOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // {"multiplexing": "" (the core's default) and the four levels}.
    static TextListMap getAttributes();
};

class SingboxOutboundNaiveOptions : public SingboxOutboundServerOptions {
public:
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<qint64> insecureConcurrency;
    // A header name maps to a list of values, so one header can be given more than once.
    std::optional<TextListMap> extraHeaders;
    std::optional<qint64> streamReceiveWindow;
    std::optional<qint64> memoryLimit;
    std::optional<qint64> quicSessionReceiveWindow;
    std::optional<SingboxOutboundUDPOverTCPOptions> udpOverTcp;
    // Three states matter: unset leaves the decision open, while false and true are explicit
    // values.
    std::optional<bool> quic;
    std::optional<QString> quicCongestionControl;
    std::optional<SingboxOutboundTLSOptions> tls;

    static SingboxOutboundNaiveOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundNaiveOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // {"quic_congestion_control": "bbr", "bbr2", "cubic", "reno"}, with no empty choice.
    static TextListMap getAttributes();
};

class SingboxOutboundSSHOptions : public SingboxOutboundServerOptions {
public:
    std::optional<QString> user;
    std::optional<QString> password;
    std::optional<TextOrTexts> privateKey;  // one text per line, or the whole key as one text
    // Names a key file, where privateKey holds the key itself. Both are optional members and the
    // types do not make them exclude each other.
    std::optional<QString> privateKeyPath;
    std::optional<QString> privateKeyPassphrase;
    std::optional<TextOrTexts> hostKey;
    std::optional<TextOrTexts> hostKeyAlgorithms;
    std::optional<QString> clientVersion;
    std::optional<SingboxOutboundUDPOverTCPOptions> udpOverTcp;

    static SingboxOutboundSSHOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundSSHOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

class SingboxOutboundTorOptions : public SingboxOutboundServerOptions {
public:
    std::optional<QString> executablePath;
    std::optional<QString> dataDirectory;
    // Kept as a list because the order of command-line arguments counts, whereas torrc pairs each
    // option name with its text.
    std::optional<QStringList> extraArgs;
    std::optional<TextMap> torrc;

    static SingboxOutboundTorOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundTorOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};
