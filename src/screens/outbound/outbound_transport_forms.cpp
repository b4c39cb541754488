// The transport page (its type and the one options page of that type) and the pages of each
// transport type, XHTTP with its multiplexing limits and its separate download side.

#include "screens/outbound/outbound_forms.h"

using OutboundForms::Groups;

namespace {

// The picked type's slot keeps its object (or gets a new one); every other slot is emptied, so the
// transport never writes keys of a type it no longer has.
void changeType(SingboxOutboundTransportOptions& t, const QString& type)
{
    t.type = type;
    const auto keep = [&](auto& slot, const char* name) {
        if (type != QLatin1String(name))
            slot.reset();
        else if (!slot)
            slot.emplace();
    };
    keep(t.http, "http");
    keep(t.ws, "ws");
    keep(t.quic, "quic");
    keep(t.grpc, "grpc");
    keep(t.httpupgrade, "httpupgrade");
    keep(t.xhttp, "xhttp");
}

}  // namespace

namespace OutboundForms {

Groups build(SingboxOutboundTransportOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    auto* t = &o;
    auto type = std::make_shared<GroupItemStringPickerOptions>();
    type->name = QStringLiteral("type");
    type->strings = choicesOf(SingboxOutboundTransportOptions::getAttributes(), "type");
    type->selected = o.type.value_or(QString());
    type->textWidthPercent = 0.5;
    type->onPicker = GroupCallbacks::now<QString>([t](QString picked) { changeType(*t, picked); });
    GroupItemOptions typeRow;
    typeRow.stringPickerOptions = std::move(type);
    rows.add(std::move(typeRow));
    // Only a slot that holds an object has a row, so no row needs to create one; quic has no options.
    if (o.http)
        rows.subForm("http", o.http);
    if (o.ws)
        rows.subForm("ws", o.ws);
    if (o.grpc)
        rows.subForm("grpc", o.grpc);
    if (o.httpupgrade)
        rows.subForm("httpupgrade", o.httpupgrade);
    if (o.xhttp)
        rows.subForm("xhttp", o.xhttp);
    return {rows.card()};
}

Groups build(SingboxOutboundTransportWSOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("path", o.path);
    rows.listMap("headers", o.headers);
    rows.number("max_early_data", o.maxEarlyData);
    rows.string("early_data_header_name", o.earlyDataHeaderName);
    return {rows.card()};
}

Groups build(SingboxOutboundTransportGRPCOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("service_name", o.serviceName);
    rows.flag("permit_without_stream", o.permitWithoutStream);
    return {rows.card()};
}

Groups build(SingboxOutboundTransportHTTPOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.list("host", o.host);
    rows.string("method", o.method);
    rows.string("path", o.path);
    rows.listMap("headers", o.headers);
    return {rows.card()};
}

Groups build(SingboxOutboundTransportHttpUpgradeOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("host", o.host);
    rows.string("path", o.path);
    rows.listMap("headers", o.headers);
    return {rows.card()};
}

Groups build(SingboxOutboundTransportXHttpBaseOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("mode", o.mode);
    rows.string("host", o.host);
    rows.string("path", o.path);
    rows.stringMap("headers", o.headers);
    rows.string("domain_strategy", o.domainStrategy);
    rows.string("x_padding_bytes", o.xPaddingBytes);
    rows.flag("no_grpc_header", o.noGrpcHeader);
    rows.flag("no_sse_header", o.noSseHeader);
    rows.string("sc_max_each_post_bytes", o.scMaxEachPostBytes);
    rows.string("sc_min_posts_interval_ms", o.scMinPostsIntervalMs);
    rows.number("sc_max_buffered_posts", o.scMaxBufferedPosts);
    rows.string("sc_stream_up_server_secs", o.scStreamUpServerSecs);
    rows.subForm("xmux", o.xmux);
    return {rows.card()};
}

Groups build(SingboxOutboundTransportXHttpOptions& o, const OutboundFormContext& c)
{
    Groups groups = build(static_cast<SingboxOutboundTransportXHttpBaseOptions&>(o), c);
    OutboundRows rows(c);
    rows.subForm("download", o.download);
    groups.append(rows.card());
    return groups;
}

Groups build(SingboxOutboundTransportXHttpOptionsXmux& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("max_concurrency", o.maxConcurrency);
    rows.string("max_connections", o.maxConnections);
    rows.string("c_max_reuse_times", o.cMaxReuseTimes);
    rows.string("h_max_request_times", o.hMaxRequestTimes);
    rows.string("h_max_reusable_secs", o.hMaxReusableSecs);
    rows.number("h_keep_alive_period", o.hKeepAlivePeriod);
    return {rows.card()};
}

// The base fields a download side also carries are not shown here and keep their values.
Groups build(SingboxOutboundTransportXHttpDownloadOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("server", o.server);
    rows.number("server_port", o.serverPort);
    rows.string("detour", o.detour);
    rows.subForm("tls", o.tls);
    return {rows.card()};
}

}  // namespace OutboundForms
