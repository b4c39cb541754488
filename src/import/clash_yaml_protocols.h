#pragma once

// The protocol options of the intermediate proxy model, one class per proxy type. Clash keeps a
// proxy's protocol keys beside its "name", "type", "server" and "port", so each is read from the
// proxy's own map; the TLS options are read from that map too and are always present where a class has
// them. `fromYamlStatic` always makes the object. Keys that are read and dropped still refuse values of
// the wrong kind.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/outbound/outbound_record.h"
#include "foundation/conversions.h"
#include "import/clash_yaml_options.h"

class YamlNode;

class ClashYamlOutboundHttpOptions {
public:
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<bool> tls;
    ClashYamlOutboundTlsOptions tlsOptions;

    static ClashYamlOutboundHttpOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

// No TLS options: a "tls" key is read and dropped.
class ClashYamlOutboundSocksOptions {
public:
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<bool> udp;

    static ClashYamlOutboundSocksOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundShadowsocksOptions {
public:
    std::optional<QString> cipher;
    std::optional<QString> password;
    std::optional<bool> tls;
    std::optional<bool> tfo;
    std::optional<bool> udp;
    std::optional<bool> udpOverTcp;
    std::optional<QString> plugin;
    // "plugin-opts", read into the one of these that `plugin` names exactly.
    std::optional<ClashYamlPluginV2rayOptions> pluginOptsV2ray;
    std::optional<ClashYamlPluginShadowTlsOptions> pluginOptsShadowTls;
    std::optional<ClashYamlPluginObfsOptions> pluginOptsObfs;
    std::optional<ClashYamlMuxOptions> smux;
    ClashYamlOutboundTlsOptions tlsOptions;

    static ClashYamlOutboundShadowsocksOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundShadowsocksROptions {
public:
    std::optional<QString> cipher;
    std::optional<QString> password;
    std::optional<bool> tfo;
    std::optional<QString> obfs;
    std::optional<QString> protocol;
    std::optional<QString> obfsParam;
    std::optional<QString> protocolParam;
    std::optional<bool> udp;

    static ClashYamlOutboundShadowsocksROptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

// The transports, multiplexing and TLS that VMess and VLESS share, read after their own keys.
class ClashYamlOutboundStreamOptions {
public:
    std::optional<ClashYamlWSOptions> wsOpts;
    std::optional<ClashYamlHttpupgradeOptions> h2Opts;
    std::optional<ClashYamlXHttpOptions> xhttpOpts;
    std::optional<ClashYamlHTTPOptions> httpOpts;
    std::optional<ClashYamlGRPCOptions> grpcOpts;
    std::optional<ClashYamlMuxOptions> smux;
    ClashYamlOutboundTlsOptions tlsOptions;

protected:
    void readStreams(const YamlNode& map);
};

class ClashYamlOutboundVmessOptions : public ClashYamlOutboundStreamOptions {
public:
    std::optional<QString> uuid;
    std::optional<qint64> alterId;
    std::optional<QString> cipher;
    std::optional<bool> tls;
    std::optional<bool> tfo;
    // When not given: the "Host" header of the WebSocket, HTTP/2 or xhttp transport, the last present.
    std::optional<QString> servername;
    std::optional<QString> network;
    std::optional<QString> packetEncoding;

    static ClashYamlOutboundVmessOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundVlessOptions : public ClashYamlOutboundStreamOptions {
public:
    std::optional<QString> uuid;
    std::optional<QString> network;
    std::optional<bool> udp;
    std::optional<bool> tls;
    std::optional<bool> tfo;
    // When not given: the "Host" header of the WebSocket, HTTP/2 or HTTP transport, the last present.
    std::optional<QString> servername;
    std::optional<QString> flow;
    std::optional<QString> packetEncoding;
    std::optional<ClashYamlRealityOptions> realityOpts;

    static ClashYamlOutboundVlessOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundTrojanOptions {
public:
    std::optional<QString> password;
    std::optional<bool> udp;
    std::optional<bool> tfo;
    std::optional<bool> tls;
    std::optional<QString> network;
    std::optional<ClashYamlWSOptions> wsOpts;
    std::optional<ClashYamlGRPCOptions> grpcOpts;
    std::optional<ClashYamlMuxOptions> smux;
    ClashYamlOutboundTlsOptions tlsOptions;

    static ClashYamlOutboundTrojanOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundHysteriaOptions {
public:
    std::optional<QString> auth;
    std::optional<QString> authStr;
    std::optional<QString> obfs;
    std::optional<QString> protocol;
    std::optional<QString> up;
    std::optional<QString> down;
    std::optional<qint64> recvWindowConn;
    std::optional<qint64> recvWindow;
    std::optional<QString> ca;
    std::optional<QString> caStr;
    std::optional<bool> disableMtuDiscovery;
    ClashYamlOutboundTlsOptions tlsOptions;
    std::optional<HiddifyTurnRelayOptions> turnRelay;
    std::optional<QString> ports;
    std::optional<qint64> hopInterval;

    static ClashYamlOutboundHysteriaOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundHysteria2Options {
public:
    std::optional<QString> up;
    std::optional<QString> down;
    std::optional<QString> password;
    std::optional<QString> obfs;
    std::optional<QString> obfsPassword;
    ClashYamlOutboundTlsOptions tlsOptions;
    std::optional<HiddifyTurnRelayOptions> turnRelay;
    std::optional<QString> ports;
    std::optional<qint64> hopInterval;

    static ClashYamlOutboundHysteria2Options fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundTuicOptions {
public:
    std::optional<QString> uuid;
    std::optional<QString> password;
    std::optional<qint64> heartbeatInterval;
    std::optional<bool> reduceRtt;
    std::optional<QString> udpRelayMode;
    std::optional<QString> congestionController;
    ClashYamlOutboundTlsOptions tlsOptions;
    std::optional<HiddifyTurnRelayOptions> turnRelay;

    static ClashYamlOutboundTuicOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlWireguardPeerOptions {
public:
    std::optional<QString> server;
    std::optional<qint64> port;
    std::optional<QString> publicKey;
    std::optional<QString> preSharedKey;
    std::optional<QStringList> allowedIps;
    std::optional<QList<qint64>> reserved;

    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundWireguardOptions {
public:
    std::optional<QString> ip;
    std::optional<QString> ipv6;
    std::optional<QString> publicKey;
    std::optional<QString> preSharedKey;
    std::optional<QString> privateKey;
    std::optional<bool> udp;
    // A list of integers, or base64 text of the bytes.
    std::optional<QList<qint64>> reserved;
    std::optional<QList<ClashYamlWireguardPeerOptions>> peers;
    std::optional<qint64> mtu;
    // Set by the configuration-file importer only (its "PersistentKeepalive" in seconds, its
    // "AllowedIPs" and its "ListenPort"); the YAML reader leaves them absent.
    std::optional<qint64> persistentKeepalive;
    std::optional<qint64> listenPort;
    std::optional<QStringList> allowedIps;
    std::optional<QString> fakePackets;
    std::optional<QString> fakePacketsSize;
    std::optional<QString> fakePacketsDelay;
    std::optional<QString> fakePacketsMode;
    ClashYamlOutboundTlsOptions tlsOptions;
    std::optional<HiddifyTurnRelayOptions> turnRelay;

    static ClashYamlOutboundWireguardOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
    // One peer per item (a null item gives a peer with nothing set); none for a missing list.
    static std::optional<QList<ClashYamlWireguardPeerOptions>> convertListWireguardPeer(const YamlNode& list);
};

// No TLS options.
class ClashYamlOutboundSSHOptions {
public:
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QStringList> privateKey;
    std::optional<QString> privateKeyPath;
    std::optional<QString> privateKeyPassphrase;
    std::optional<QStringList> hostKey;
    std::optional<QStringList> hostKeyAlgorithms;
    std::optional<QString> clientVersion;

    static ClashYamlOutboundSSHOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundAnyTlsOptions {
public:
    std::optional<QString> password;
    // Seconds, written with their unit: 30 gives "30s".
    std::optional<QString> idleSessionCheckInterval;
    std::optional<QString> idleSessionTimeout;
    std::optional<qint64> minIdleSession;
    ClashYamlOutboundTlsOptions tlsOptions;

    static ClashYamlOutboundAnyTlsOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

// No TLS options. `port` is the protocol's own integer, beside the entry's port text.
class ClashYamlOutboundMieruOptions {
public:
    std::optional<qint64> port;
    std::optional<QString> portRange;
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> multiplexing;

    static ClashYamlOutboundMieruOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlOutboundNaiveptions {
public:
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<qint64> insecureConcurrency;
    // Filled by the naive link parser only.
    std::optional<TextListMap> extraHeaders;
    std::optional<qint64> streamReceiveWindow;
    std::optional<qint64> memoryLimit;
    std::optional<qint64> quicSessionReceiveWindow;
    std::optional<bool> udpOverTcp;
    std::optional<bool> quic;
    std::optional<QString> quicCongestionControl;
    ClashYamlOutboundTlsOptions tlsOptions;

    static ClashYamlOutboundNaiveptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

// Keeps nothing and is never attached to an entry: the conversion refuses the type. Its keys are
// still checked.
class ClashYamlOutboundSnellOptions {
public:
    static ClashYamlOutboundSnellOptions fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};
