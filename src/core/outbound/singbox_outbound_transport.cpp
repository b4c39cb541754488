#include "core/outbound/singbox_outbound_transport.h"

#include <nlohmann/json.hpp>

using namespace OutboundJson;

namespace {

bool nonEmptyMap(const auto& m)
{
    return m && !m->isEmpty();
}

}  // namespace

SingboxOutboundTransportWSOptions SingboxOutboundTransportWSOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundTransportWSOptions>(map);
}

void SingboxOutboundTransportWSOptions::fromJson(const Json& map)
{
    readText(map, "path", path);
    readHeaderListMap(map, "headers", headers);
    readInt(map, "max_early_data", maxEarlyData);
    readText(map, "early_data_header_name", earlyDataHeaderName);
}

Json SingboxOutboundTransportWSOptions::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "path", path);
    writeNonEmpty(out, "headers", headers);
    writeSet(out, "max_early_data", maxEarlyData);
    writeNonEmpty(out, "early_data_header_name", earlyDataHeaderName);
    return out;
}

bool SingboxOutboundTransportWSOptions::isNotEmpty() const
{
    return nonEmpty(path) || nonEmptyMap(headers) || maxEarlyData.has_value() ||
           nonEmpty(earlyDataHeaderName);
}

SingboxOutboundTransportHTTPOptions SingboxOutboundTransportHTTPOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundTransportHTTPOptions>(map);
}

void SingboxOutboundTransportHTTPOptions::fromJson(const Json& map)
{
    readTextList(map, "host", host);
    readText(map, "method", method);
    readText(map, "path", path);
    readHeaderListMap(map, "headers", headers);
}

Json SingboxOutboundTransportHTTPOptions::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "host", host);
    writeNonEmpty(out, "method", method);
    writeNonEmpty(out, "path", path);
    writeNonEmpty(out, "headers", headers);
    return out;
}

bool SingboxOutboundTransportHTTPOptions::isNotEmpty() const
{
    return nonEmpty(method) || nonEmpty(path) || nonEmptyMap(headers);
}

SingboxOutboundTransportGRPCOptions SingboxOutboundTransportGRPCOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundTransportGRPCOptions>(map);
}

void SingboxOutboundTransportGRPCOptions::fromJson(const Json& map)
{
    readText(map, "service_name", serviceName);
    readBool(map, "permit_without_stream", permitWithoutStream);
}

Json SingboxOutboundTransportGRPCOptions::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "service_name", serviceName);
    writeSet(out, "permit_without_stream", permitWithoutStream);
    return out;
}

bool SingboxOutboundTransportGRPCOptions::isNotEmpty() const
{
    return nonEmpty(serviceName) || permitWithoutStream.has_value();
}

SingboxOutboundTransportQuicOptions SingboxOutboundTransportQuicOptions::fromJsonStatic()
{
    return {};
}

Json SingboxOutboundTransportQuicOptions::toJson() const
{
    return Json::object();
}

SingboxOutboundTransportHttpUpgradeOptions SingboxOutboundTransportHttpUpgradeOptions::fromJsonStatic(
    const Json& map)
{
    return filled<SingboxOutboundTransportHttpUpgradeOptions>(map);
}

void SingboxOutboundTransportHttpUpgradeOptions::fromJson(const Json& map)
{
    readText(map, "host", host);
    readText(map, "path", path);
    readHeaderListMap(map, "headers", headers);
}

Json SingboxOutboundTransportHttpUpgradeOptions::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "host", host);
    writeNonEmpty(out, "path", path);
    writeNonEmpty(out, "headers", headers);
    return out;
}

bool SingboxOutboundTransportHttpUpgradeOptions::isNotEmpty() const
{
    return nonEmpty(host) || nonEmpty(path) || nonEmptyMap(headers);
}

std::optional<SingboxOutboundTransportXHttpOptionsXmux>
SingboxOutboundTransportXHttpOptionsXmux::fromJsonStatic(const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundTransportXHttpOptionsXmux>(mapOrNull);
}

void SingboxOutboundTransportXHttpOptionsXmux::fromJson(const Json& map)
{
    readText(map, "max_concurrency", maxConcurrency);
    readText(map, "max_connections", maxConnections);
    readText(map, "c_max_reuse_times", cMaxReuseTimes);
    readText(map, "h_max_request_times", hMaxRequestTimes);
    readText(map, "h_max_reusable_secs", hMaxReusableSecs);
    readNumber(map, "h_keep_alive_period", hKeepAlivePeriod);
}

Json SingboxOutboundTransportXHttpOptionsXmux::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "max_concurrency", maxConcurrency);
    writeNonEmpty(out, "max_connections", maxConnections);
    writeNonEmpty(out, "c_max_reuse_times", cMaxReuseTimes);
    writeNonEmpty(out, "h_max_request_times", hMaxRequestTimes);
    writeNonEmpty(out, "h_max_reusable_secs", hMaxReusableSecs);
    writeSet(out, "h_keep_alive_period", hKeepAlivePeriod);
    return out;
}

void SingboxOutboundTransportXHttpBaseOptions::fromJson(const Json& map)
{
    readText(map, "mode", mode);
    readText(map, "host", host);
    readText(map, "path", path);
    readTextMap(map, "headers", headers);
    readText(map, "domain_strategy", domainStrategy);
    readText(map, "x_padding_bytes", xPaddingBytes);
    readBool(map, "no_grpc_header", noGrpcHeader);
    readBool(map, "no_sse_header", noSseHeader);
    readText(map, "sc_max_each_post_bytes", scMaxEachPostBytes);
    readText(map, "sc_min_posts_interval_ms", scMinPostsIntervalMs);
    readNumber(map, "sc_max_buffered_posts", scMaxBufferedPosts);
    readText(map, "sc_stream_up_server_secs", scStreamUpServerSecs);
    readObject(map, "xmux", xmux);
}

Json SingboxOutboundTransportXHttpBaseOptions::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "mode", mode);
    writeNonEmpty(out, "host", host);
    writeNonEmpty(out, "path", path);
    writeNonEmpty(out, "headers", headers);
    writeNonEmpty(out, "domain_strategy", domainStrategy);
    writeNonEmpty(out, "x_padding_bytes", xPaddingBytes);
    writeSet(out, "no_grpc_header", noGrpcHeader);
    writeSet(out, "no_sse_header", noSseHeader);
    writeNonEmpty(out, "sc_max_each_post_bytes", scMaxEachPostBytes);
    writeNonEmpty(out, "sc_min_posts_interval_ms", scMinPostsIntervalMs);
    writeSet(out, "sc_max_buffered_posts", scMaxBufferedPosts);
    writeNonEmpty(out, "sc_stream_up_server_secs", scStreamUpServerSecs);
    writePresent(out, "xmux", xmux);
    return out;
}

bool SingboxOutboundTransportXHttpBaseOptions::isNotEmpty() const
{
    return nonEmpty(mode) || nonEmpty(host) || nonEmpty(path) || nonEmptyMap(headers);
}

std::optional<SingboxOutboundTransportXHttpDownloadOptions>
SingboxOutboundTransportXHttpDownloadOptions::fromJsonStatic(const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundTransportXHttpDownloadOptions>(mapOrNull);
}

void SingboxOutboundTransportXHttpDownloadOptions::fromJson(const Json& map)
{
    SingboxOutboundTransportXHttpBaseOptions::fromJson(map);
    readText(map, "server", server);
    readInt(map, "server_port", serverPort);
    readText(map, "detour", detour);
    readObject(map, "tls", tls);
}

Json SingboxOutboundTransportXHttpDownloadOptions::toJson() const
{
    Json out = SingboxOutboundTransportXHttpBaseOptions::toJson();
    writeNonEmpty(out, "server", server);
    writeSet(out, "server_port", serverPort);
    writeNonEmpty(out, "detour", detour);
    writeEnabled(out, "tls", tls);
    return out;
}

SingboxOutboundTransportXHttpOptions SingboxOutboundTransportXHttpOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundTransportXHttpOptions>(map);
}

void SingboxOutboundTransportXHttpOptions::fromJson(const Json& map)
{
    SingboxOutboundTransportXHttpBaseOptions::fromJson(map);
    readObject(map, "download", download);
}

Json SingboxOutboundTransportXHttpOptions::toJson() const
{
    Json out = SingboxOutboundTransportXHttpBaseOptions::toJson();
    writePresent(out, "download", download);
    return out;
}

std::optional<SingboxOutboundTransportOptions> SingboxOutboundTransportOptions::fromJsonStatic(
    const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundTransportOptions>(mapOrNull);
}

void SingboxOutboundTransportOptions::fromJson(const Json& map)
{
    readText(map, "type", type);
    if (!type)
        return;
    // Only the member that the type selects is read; any other type keeps its text and no member.
    if (*type == QLatin1String("http"))
        http = SingboxOutboundTransportHTTPOptions::fromJsonStatic(map);
    else if (*type == QLatin1String("ws"))
        ws = SingboxOutboundTransportWSOptions::fromJsonStatic(map);
    else if (*type == QLatin1String("quic"))
        quic = SingboxOutboundTransportQuicOptions::fromJsonStatic();
    else if (*type == QLatin1String("grpc"))
        grpc = SingboxOutboundTransportGRPCOptions::fromJsonStatic(map);
    else if (*type == QLatin1String("httpupgrade"))
        httpupgrade = SingboxOutboundTransportHttpUpgradeOptions::fromJsonStatic(map);
    else if (*type == QLatin1String("xhttp"))
        xhttp = SingboxOutboundTransportXHttpOptions::fromJsonStatic(map);
}

Json SingboxOutboundTransportOptions::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "type", type);
    if (ws)
        merge(out, ws->toJson());
    if (http)
        merge(out, http->toJson());
    if (grpc)
        merge(out, grpc->toJson());
    if (quic)
        merge(out, quic->toJson());
    if (httpupgrade)
        merge(out, httpupgrade->toJson());
    if (xhttp)
        merge(out, xhttp->toJson());
    return out;
}
