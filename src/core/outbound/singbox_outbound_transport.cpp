/*
 * Converts the V2Ray-style transport settings of an outbound between JSON and their classes, again
 * with one table for each object. The outer transport table knows just "type"; a second list ties
 * each type name to the member that holds its fields. Reading takes the type first and then fills
 * the member it selects from the same flat object, and writing merges the member's fields back
 * beside the type. Both xhttp sides build on one shared key list, and transportKeys joins the
 * tables into one set of known keys.
 */
#include "core/outbound/singbox_outbound_transport.h"

#include "core/outbound/outbound_fields.h"

using namespace OutboundFields;

namespace {

using Ws = SingboxOutboundTransportWSOptions;
// max_early_data has no write condition, so a 0 is a value like any other; isNotEmpty agrees, as
// it asks whether the number is set and not whether it is above zero.
const auto kWs = JsonRecord::table<Ws>(
    field("path", &Ws::path, Write::nonEmpty), lenientField<Ws, &Ws::headers>("headers"),
    field("max_early_data", &Ws::maxEarlyData),
    field("early_data_header_name", &Ws::earlyDataHeaderName, Write::nonEmpty));

using TransportHttp = SingboxOutboundTransportHTTPOptions;
// Host may be one text or a list here, hence the lenient entry; the httpupgrade table below has a
// plain text under the same key.
const auto kTransportHttp =
    JsonRecord::table<TransportHttp>(lenientField<TransportHttp, &TransportHttp::host>("host"),
                                     field("method", &TransportHttp::method, Write::nonEmpty),
                                     field("path", &TransportHttp::path, Write::nonEmpty),
                                     lenientField<TransportHttp, &TransportHttp::headers>("headers"));

using Grpc = SingboxOutboundTransportGRPCOptions;
const auto kGrpc = JsonRecord::table<Grpc>(field("service_name", &Grpc::serviceName, Write::nonEmpty),
                                           field("permit_without_stream", &Grpc::permitWithoutStream));

using HttpUpgrade = SingboxOutboundTransportHttpUpgradeOptions;
const auto kHttpUpgrade = JsonRecord::table<HttpUpgrade>(
    field("host", &HttpUpgrade::host, Write::nonEmpty), field("path", &HttpUpgrade::path, Write::nonEmpty),
    lenientField<HttpUpgrade, &HttpUpgrade::headers>("headers"));

using Xmux = SingboxOutboundTransportXHttpOptionsXmux;
// The limits are texts and are left out when empty; the keep-alive period is a number and has no
// such condition.
const auto kXmux =
    JsonRecord::table<Xmux>(field("max_concurrency", &Xmux::maxConcurrency, Write::nonEmpty),
                            field("max_connections", &Xmux::maxConnections, Write::nonEmpty),
                            field("c_max_reuse_times", &Xmux::cMaxReuseTimes, Write::nonEmpty),
                            field("h_max_request_times", &Xmux::hMaxRequestTimes, Write::nonEmpty),
                            field("h_max_reusable_secs", &Xmux::hMaxReusableSecs, Write::nonEmpty),
                            field("h_keep_alive_period", &Xmux::hKeepAlivePeriod));

using XHttpBase = SingboxOutboundTransportXHttpBaseOptions;

// The keys both sides of an xhttp transport share, then the side's own `fields`.
template <typename R, typename... F>
constexpr auto xhttpTable(F... fields)
{
    using B = XHttpBase;
    // A pointer to an inherited member has the base class's type in C++, even when written through
    // the derived class, so inherited<R> has to name the class that the table is for. The shared
    // keys come before the side's own, which fixes the order of the table: "mode" precedes
    // "server" on the download side.
    return JsonRecord::table<R>(
        inherited<R>("mode", &B::mode, Write::nonEmpty), inherited<R>("host", &B::host, Write::nonEmpty),
        inherited<R>("path", &B::path, Write::nonEmpty), lenientField<R, &B::headers>("headers"),
        inherited<R>("domain_strategy", &B::domainStrategy, Write::nonEmpty),
        inherited<R>("x_padding_bytes", &B::xPaddingBytes, Write::nonEmpty),
        inherited<R>("no_grpc_header", &B::noGrpcHeader), inherited<R>("no_sse_header", &B::noSseHeader),
        inherited<R>("sc_max_each_post_bytes", &B::scMaxEachPostBytes, Write::nonEmpty),
        inherited<R>("sc_min_posts_interval_ms", &B::scMinPostsIntervalMs, Write::nonEmpty),
        inherited<R>("sc_max_buffered_posts", &B::scMaxBufferedPosts),
        inherited<R>("sc_stream_up_server_secs", &B::scStreamUpServerSecs, Write::nonEmpty),
        inherited<R>("xmux", &B::xmux), fields...);
}

// With no extra fields the template gives a table of the shared keys alone.
const auto kXHttpBase = xhttpTable<XHttpBase>();

using XHttpDownload = SingboxOutboundTransportXHttpDownloadOptions;
// The TLS object of the download side follows the same rule as the nested TLS objects: it is
// written when enabled.
const auto kXHttpDownload =
    xhttpTable<XHttpDownload>(field("server", &XHttpDownload::server, Write::nonEmpty),
                              field("server_port", &XHttpDownload::serverPort),
                              field("detour", &XHttpDownload::detour, Write::nonEmpty),
                              field("tls", &XHttpDownload::tls, Write::enabled));

using XHttp = SingboxOutboundTransportXHttpOptions;
// Adds one key to the shared ones. The download table has no "download" key, so the nesting ends
// after one level.
const auto kXHttp = xhttpTable<XHttp>(field("download", &XHttp::download));

using Transport = SingboxOutboundTransportOptions;
// Holds only the type, because the other keys of the object belong to whichever member the type
// selects.
const auto kTransport = JsonRecord::table<Transport>(field("type", &Transport::type, Write::nonEmpty));

// The members a "type" selects, in the order they are written.
const auto kTransportMembers = std::tuple(
    selected(QLatin1String("ws"), &Transport::ws), selected(QLatin1String("http"), &Transport::http),
    selected(QLatin1String("grpc"), &Transport::grpc), selected(QLatin1String("quic"), &Transport::quic),
    selected(QLatin1String("httpupgrade"), &Transport::httpupgrade),
    selected(QLatin1String("xhttp"), &Transport::xhttp));

}  // namespace

// The QUIC class and the outer transport class are left out of these lines: their conversions are
// written by hand below, one having no fields and the other having to deal with its members.
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTransportWSOptions, kWs)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTransportHTTPOptions, kTransportHttp)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTransportGRPCOptions, kGrpc)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTransportHttpUpgradeOptions, kHttpUpgrade)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTransportXHttpOptionsXmux, kXmux)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTransportXHttpBaseOptions, kXHttpBase)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTransportXHttpDownloadOptions, kXHttpDownload)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTransportXHttpOptions, kXHttp)

bool SingboxOutboundTransportWSOptions::isNotEmpty() const
{
    return nonEmpty(path) || nonEmptyMap(headers) || maxEarlyData.has_value() ||
           nonEmpty(earlyDataHeaderName);
}

bool SingboxOutboundTransportHTTPOptions::isNotEmpty() const
{
    return nonEmpty(method) || nonEmpty(path) || nonEmptyMap(headers);
}

bool SingboxOutboundTransportGRPCOptions::isNotEmpty() const
{
    // An explicit false for permitWithoutStream counts as filled, unlike a flag tested by its
    // value.
    return nonEmpty(serviceName) || permitWithoutStream.has_value();
}

Json SingboxOutboundTransportQuicOptions::toJson() const
{
    // An empty object, not null, since the caller merges the result into its own object: a QUIC
    // transport comes out as {"type":"quic"}.
    return Json::object();
}

// Prints nothing, in step with the empty object from toJson.
void SingboxOutboundTransportQuicOptions::printJson(CompactObject&) const
{
}

bool SingboxOutboundTransportHttpUpgradeOptions::isNotEmpty() const
{
    return nonEmpty(host) || nonEmpty(path) || nonEmptyMap(headers);
}

bool SingboxOutboundTransportXHttpBaseOptions::isNotEmpty() const
{
    return nonEmpty(mode) || nonEmpty(host) || nonEmpty(path) || nonEmptyMap(headers);
}

void SingboxOutboundTransportOptions::fromJson(const Json& map)
{
    // The type has to be read before the member, as it decides which one is filled. For
    // {"type":"ws","path":"/a"} this sets type to "ws", and the step below then puts "/a" into
    // ws.path from the same map.
    JsonRecord::read(map, *this, kTransport);
    // Only the member that the type selects is read; any other type keeps its text and no member.
    if (type)
        fillSelected(map, *this, *type, kTransportMembers);
}

Json SingboxOutboundTransportOptions::toJson() const
{
    // The type goes in first and the member's fields are merged beside it, not nested under a key:
    // {"type":"ws"} and {"path":"/a"} become one object.
    Json out = JsonRecord::write(*this, kTransport);
    forEachSet(*this, kTransportMembers, [&](const auto& member) { merge(out, member.toJson()); });
    return out;
}

void SingboxOutboundTransportOptions::printJson(CompactObject& out) const
{
    // Keep the order the same as in toJson, type first and then the members, so that both forms
    // list the same keys.
    JsonRecord::print(out, *this, kTransport);
    forEachSet(*this, kTransportMembers, [&](const auto& member) { member.printJson(out); });
}

TextListMap SingboxOutboundTransportOptions::getAttributes()
{
    return {{QStringLiteral("type"), {"http", "ws", "quic", "grpc", "httpupgrade", "xhttp"}}};
}

// Every member's keys: a transport whose type the editor changed drops the old member's keys.
const OutboundKnownKeys& OutboundFields::transportKeys()
{
    // Declared first because its address goes into both the download set and the final one; being
    // static, it stays valid as long as they do.
    static const OutboundKnownKeys xmux = knownKeys(kXmux);
    // The download side has an xmux and a TLS object of its own, so both need their nested keys
    // here. The address of tlsKeys() can be kept because it returns a reference to a static.
    static const OutboundKnownKeys download =
        knownKeys(kXHttpDownload, {{"xmux", &xmux}, {"tls", &tlsKeys()}});
    // QUIC is absent as it has no keys, and the xhttp base table is absent because the xhttp table
    // already holds its keys.
    static const OutboundKnownKeys keys =
        unionOf(knownKeys(kTransport), knownKeys(kWs), knownKeys(kTransportHttp), knownKeys(kGrpc),
                knownKeys(kHttpUpgrade), knownKeys(kXHttp, {{"xmux", &xmux}, {"download", &download}}));
    return keys;
}
