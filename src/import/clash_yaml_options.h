#pragma once

// The option objects nested in the intermediate proxy model: TLS with its tricks and fragment, the
// TURN relay, multiplexing, the transports, REALITY and the Shadowsocks plugins. Members are named
// after their YAML keys (in camel case); the .cpp files read them by the model's reading rules
// (yaml_field_reader.h). `fromYaml` throws `TypeError` at a value of a refused kind.

#include <QString>
#include <QStringList>
#include <optional>

#include "core/outbound/outbound_record.h"
#include "foundation/conversions.h"

class YamlNode;

// Read from the owner's map; keeps nothing but still refuses wrongly typed keys.
class HiddifyTLSFragmentOptions {
public:
    void fromYaml(const YamlNode& map);
};

class HiddifyTLSTricksOptions {
public:
    std::optional<bool> mixedcaseSni;
    std::optional<QString> paddingMode;
    std::optional<QString> paddingSize;
    std::optional<QString> paddingSni;

    void fromYaml(const YamlNode& map);
};

// Read from the same map as its owner (a proxy map, or the xhttp download map).
class ClashYamlOutboundTlsOptions {
public:
    std::optional<QString> clientFingerprint;
    std::optional<bool> skipCertVerify;
    std::optional<QStringList> alpn;
    std::optional<QString> sni;
    std::optional<bool> disableSni;
    HiddifyTLSFragmentOptions tlsFragment;
    HiddifyTLSTricksOptions tlsTricks;

    void fromYaml(const YamlNode& map);
};

class HiddifyServerOptions {
public:
    QString server;
    qint64 port = 0;
};

// Filled by the share-link parsers only; no YAML key reads it.
class HiddifyTurnRelayOptions : public HiddifyServerOptions {
public:
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> realm;
};

class ClashYamlMuxOptions {
public:
    std::optional<bool> enabled;
    std::optional<qint64> maxConnections;
    std::optional<qint64> maxStreams;
    std::optional<qint64> minStreams;
    std::optional<bool> padding;
    std::optional<QString> protocol;

    static std::optional<ClashYamlMuxOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
    // The first of "smux", "yamux" and "h2mux" that holds a map; its own "protocol" names the protocol.
    static std::optional<ClashYamlMuxOptions> fromOwner(const YamlNode& ownerMap);
};

class ClashYamlWSOptions {
public:
    std::optional<QString> path;
    std::optional<TextMap> headers;
    std::optional<qint64> maxEarlyData;
    std::optional<QString> earlyDataHeaderName;

    static std::optional<ClashYamlWSOptions> fromYamlStatic(const YamlNode& map);
    // Also moves an "ed" query value of the path into the early-data fields when neither is given.
    void fromYaml(const YamlNode& map);
};

class ClashYamlHTTPOptions {
public:
    std::optional<QString> method;
    std::optional<QStringList> path;
    std::optional<TextMap> headers;
    // The HTTP/2 host names of a share link; not a YAML key. The core sends these, not a "Host" header.
    std::optional<QStringList> host;

    static std::optional<ClashYamlHTTPOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

// Read from "h2-opts".
class ClashYamlHttpupgradeOptions {
public:
    std::optional<QStringList> host;
    std::optional<QString> path;
    std::optional<TextMap> headers;

    static std::optional<ClashYamlHttpupgradeOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlGRPCOptions {
public:
    std::optional<QString> grpcServiceName;

    static std::optional<ClashYamlGRPCOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlXHttpOptionsXmux {
public:
    std::optional<QString> maxConcurrency;
    std::optional<QString> maxConnections;
    std::optional<QString> cMaxReuseTimes;
    std::optional<QString> hMaxRequestTimes;
    std::optional<QString> hMaxReusableSecs;
    std::optional<JsonNumber> hKeepAlivePeriod;

    static std::optional<ClashYamlXHttpOptionsXmux> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlXHttpBaseOptions {
public:
    std::optional<QString> mode;
    std::optional<QString> host;
    std::optional<QString> path;
    std::optional<TextMap> headers;
    std::optional<QString> domainStrategy;
    std::optional<QString> xPaddingBytes;
    std::optional<bool> noGrpcHeader;
    std::optional<bool> noSseHeader;
    std::optional<QString> scMaxEachPostBytes;
    std::optional<QString> scMinPostsIntervalMs;
    std::optional<JsonNumber> scMaxBufferedPosts;
    std::optional<QString> scStreamUpServerSecs;
    std::optional<ClashYamlXHttpOptionsXmux> xmux;

    void fromYaml(const YamlNode& map);
};

class ClashYamlXHttpDownloadOptions : public ClashYamlXHttpBaseOptions {
public:
    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> detour;
    // Read from the download map itself.
    ClashYamlOutboundTlsOptions tlsOptions;

    static std::optional<ClashYamlXHttpDownloadOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlXHttpOptions : public ClashYamlXHttpBaseOptions {
public:
    std::optional<ClashYamlXHttpDownloadOptions> download;

    static std::optional<ClashYamlXHttpOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlRealityOptions {
public:
    std::optional<QString> publicKey;
    std::optional<QString> shortId;

    static std::optional<ClashYamlRealityOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlPluginV2rayOptions {
public:
    std::optional<QString> mode;
    std::optional<bool> tls;
    std::optional<QString> host;
    std::optional<QString> path;
    std::optional<QString> peer;
    // true gives "1", false leaves it absent, anything else its text form.
    std::optional<QString> mux;
    std::optional<bool> skipCertVerify;

    static std::optional<ClashYamlPluginV2rayOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlPluginObfsOptions {
public:
    std::optional<QString> host;
    std::optional<QString> mode;

    static std::optional<ClashYamlPluginObfsOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};

class ClashYamlPluginShadowTlsOptions {
public:
    std::optional<QString> host;
    std::optional<QString> password;
    std::optional<qint64> version;

    static std::optional<ClashYamlPluginShadowTlsOptions> fromYamlStatic(const YamlNode& map);
    void fromYaml(const YamlNode& map);
};
