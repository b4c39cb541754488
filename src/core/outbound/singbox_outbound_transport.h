/*
 * Holds the transport settings of an outbound: one class for each transport type, and an outer
 * class that names the type and owns an optional member for each of them. The outer class reads
 * its type and passes the same JSON object on to the selected member, which is why the member
 * classes take the whole transport object. The xhttp transport has a common base for its main and
 * download sides, and the download side can carry TLS settings from the TLS header.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/outbound/outbound_record.h"
#include "core/outbound/singbox_outbound_tls.h"

// Filled from the same object that holds "type", so its keys share one level with that key.
class SingboxOutboundTransportWSOptions {
public:
    std::optional<QString> path;
    // Maps a header name to a list of values, unlike the xhttp headers, which map a name to one
    // text.
    std::optional<TextListMap> headers;
    // Being set is what counts: 0 makes isNotEmpty true, and only an unset value is treated as
    // missing.
    std::optional<qint64> maxEarlyData;
    std::optional<QString> earlyDataHeaderName;

    // Returns a plain object and not an optional, as the type has already settled that this member
    // is wanted.
    static SingboxOutboundTransportWSOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundTransportWSOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    bool isNotEmpty() const;
};

class SingboxOutboundTransportHTTPOptions {
public:
    // One host or several; the httpupgrade and xhttp classes keep a single text instead.
    std::optional<TextOrTexts> host;
    std::optional<QString> method;
    std::optional<QString> path;
    std::optional<TextListMap> headers;

    static SingboxOutboundTransportHTTPOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundTransportHTTPOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    bool isNotEmpty() const;
};

class SingboxOutboundTransportGRPCOptions {
public:
    std::optional<QString> serviceName;
    // An unset value is different from false, and isNotEmpty counts either true or false as
    // filled.
    std::optional<bool> permitWithoutStream;

    static SingboxOutboundTransportGRPCOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundTransportGRPCOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    bool isNotEmpty() const;
};

// QUIC has no options of its own: it is written as the transport's "type" alone.
class SingboxOutboundTransportQuicOptions {
public:
    // Takes no map, in contrast to the other transports, since there is nothing to read.
    static SingboxOutboundTransportQuicOptions fromJsonStatic() { return {}; }
    // Accepts and ignores the map so that QUIC can be handled by the same generic code as the
    // other members.
    void fromJson(const Json&) {}
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // Says nothing about whether QUIC is in use; the type of the outer class tells that.
    bool isNotEmpty() const { return false; }
};

// The host is a single text here, and an empty one is not written.
class SingboxOutboundTransportHttpUpgradeOptions {
public:
    std::optional<QString> host;
    std::optional<QString> path;
    std::optional<TextListMap> headers;

    static SingboxOutboundTransportHttpUpgradeOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundTransportHttpUpgradeOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    bool isNotEmpty() const;
};

// Connection-reuse limits; the counts are texts (they may be ranges such as "16-32").
class SingboxOutboundTransportXHttpOptionsXmux {
public:
    std::optional<QString> maxConcurrency;
    std::optional<QString> maxConnections;
    std::optional<QString> cMaxReuseTimes;
    std::optional<QString> hMaxRequestTimes;
    std::optional<QString> hMaxReusableSecs;
    // The one number among the limits, kept as a JsonNumber while the others are texts.
    std::optional<JsonNumber> hKeepAlivePeriod;

    static std::optional<SingboxOutboundTransportXHttpOptionsXmux> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundTransportXHttpOptionsXmux>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

// The conversions are not virtual and the derived classes declare their own. A call through a
// reference to this base therefore handles just the shared keys and skips server, detour, tls or
// download, so call them on the concrete type.
class SingboxOutboundTransportXHttpBaseOptions {
public:
    std::optional<QString> mode;
    std::optional<QString> host;
    std::optional<QString> path;
    // One text for each header name, in contrast to the lists of the ws, http and httpupgrade
    // classes.
    std::optional<TextMap> headers;
    std::optional<QString> domainStrategy;
    std::optional<QString> xPaddingBytes;
    std::optional<bool> noGrpcHeader;
    std::optional<bool> noSseHeader;
    std::optional<QString> scMaxEachPostBytes;
    std::optional<QString> scMinPostsIntervalMs;
    std::optional<JsonNumber> scMaxBufferedPosts;
    std::optional<QString> scStreamUpServerSecs;
    // Both sides inherit this, so the upload and download connections can have different reuse
    // limits.
    std::optional<SingboxOutboundTransportXHttpOptionsXmux> xmux;

    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    bool isNotEmpty() const;
};

// The separate download side of an xhttp transport.
class SingboxOutboundTransportXHttpDownloadOptions : public SingboxOutboundTransportXHttpBaseOptions {
public:
    std::optional<QString> server;
    // An integer with no range check in this class, and unset when there is no port to write.
    std::optional<qint64> serverPort;
    std::optional<QString> detour;
    // The download side's own TLS settings, separate from those of the outbound; they are written
    // only when enabled.
    std::optional<SingboxOutboundTLSOptions> tls;

    static std::optional<SingboxOutboundTransportXHttpDownloadOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundTransportXHttpDownloadOptions>(mapOrNull);
    }
    // Hides the base version, so that the table with the download keys is used.
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

class SingboxOutboundTransportXHttpOptions : public SingboxOutboundTransportXHttpBaseOptions {
public:
    // A second set of xhttp options for the other direction. Its class has no download member, so
    // it cannot nest further.
    std::optional<SingboxOutboundTransportXHttpDownloadOptions> download;

    static SingboxOutboundTransportXHttpOptions fromJsonStatic(const Json& map)
    {
        return OutboundRecord::filled<SingboxOutboundTransportXHttpOptions>(map);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

// The "transport" object: its "type" selects the member whose fields stand flat beside it.
class SingboxOutboundTransportOptions {
public:
    // Stays as read even when it matches none of the members below, so an unfamiliar type is not
    // lost.
    std::optional<QString> type;
    // Reading fills just the member that matches the type; the others are not touched by that
    // object's keys.
    std::optional<SingboxOutboundTransportWSOptions> ws;
    std::optional<SingboxOutboundTransportHTTPOptions> http;
    std::optional<SingboxOutboundTransportGRPCOptions> grpc;
    std::optional<SingboxOutboundTransportQuicOptions> quic;
    std::optional<SingboxOutboundTransportHttpUpgradeOptions> httpupgrade;
    std::optional<SingboxOutboundTransportXHttpOptions> xhttp;

    static std::optional<SingboxOutboundTransportOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundTransportOptions>(mapOrNull);
    }
    // Reads the type first and then the member it selects, both from the same map.
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // {"type": "http", "ws", "quic", "grpc", "httpupgrade", "xhttp"}, with no empty choice.
    static TextListMap getAttributes();
    // Owners write a transport only when it names its type.
    bool isNotEmpty() const { return OutboundRecord::nonEmpty(type); }
};
