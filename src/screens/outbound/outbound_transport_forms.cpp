// The transport page (its type and the one options page of that type) and the pages of each
// transport type, XHTTP with its multiplexing limits and its separate download side.

#include "screens/outbound/outbound_forms.h"

using OutboundForms::Groups;

namespace {

// The picked type's slot keeps its object (or gets a new one); every other slot is emptied, so the
// transport never writes keys of a type it no longer has.
void changeType(SingboxOutboundTransportOptions& t, const QString& type)
{
    // A type that matches none of the names below is still stored, and leaves all six slots empty.
    t.type = type;
    // The lambda is generic because the slots hold different types. Going from ws to grpc resets
    // ws and gives grpc a fresh object; going back to ws then starts from a new one, with the
    // earlier path and headers gone. Picking ws while its slot is filled leaves its fields alone.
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
    // A new transport type needs a line here and, if it has options, a row in the transport form
    // below. Without the line its object would survive a change to another type.
    keep(t.xhttp, "xhttp");
}

}  // namespace

namespace OutboundForms {

Groups build(OutboundBinding<SingboxOutboundTransportOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTransportOptions;
    OutboundRows<O> rows(c, o);
    // Put together by hand because a pick has to run changeType over all the slots, whereas
    // rows.choice is bound to a single member.
    auto type = std::make_shared<GroupItemStringPickerOptions>();
    type->name = rows.fieldName("type");
    type->strings = choicesOf(SingboxOutboundTransportOptions::getAttributes(), "type");
    type->selected = o->type.value_or(QString());
    type->textWidthPercent = 0.5;
    type->onPicker =
        GroupCallbacks::now<QString>([o](QString picked) { o.edit([&](O& t) { changeType(t, picked); }); });
    GroupItemOptions typeRow;
    typeRow.stringPickerOptions = std::move(type);
    rows.add(std::move(typeRow));
    // Only a slot that holds an object has a row, so no row needs to create one; quic has no options.
    if (o->http)
        rows.subForm("http", &O::http);
    // Rows follow the slots and not the type: stored options with both ws and grpc filled show
    // both rows until a pick clears the slots that do not match.
    if (o->ws)
        rows.subForm("ws", &O::ws);
    if (o->grpc)
        rows.subForm("grpc", &O::grpc);
    if (o->httpupgrade)
        rows.subForm("httpupgrade", &O::httpupgrade);
    if (o->xhttp)
        rows.subForm("xhttp", &O::xhttp);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundTransportWSOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTransportWSOptions;
    OutboundRows<O> rows(c, o);
    rows.string("path", &O::path);
    // Headers go through listMap here and in the HTTP and HTTPUpgrade forms, but through stringMap
    // in XHTTP; the row method has to suit the type of the member.
    rows.listMap("headers", &O::headers);
    rows.number("max_early_data", &O::maxEarlyData);
    rows.string("early_data_header_name", &O::earlyDataHeaderName);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundTransportGRPCOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTransportGRPCOptions;
    OutboundRows<O> rows(c, o);
    rows.string("service_name", &O::serviceName);
    rows.flag("permit_without_stream", &O::permitWithoutStream);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundTransportHTTPOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTransportHTTPOptions;
    OutboundRows<O> rows(c, o);
    rows.list("host", &O::host);
    rows.string("method", &O::method);
    rows.string("path", &O::path);
    rows.listMap("headers", &O::headers);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundTransportHttpUpgradeOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTransportHttpUpgradeOptions;
    OutboundRows<O> rows(c, o);
    rows.string("host", &O::host);
    rows.string("path", &O::path);
    rows.listMap("headers", &O::headers);
    return {rows.card()};
}

// Takes the base type so that the XHTTP form can put this card in front of its own. Several limits
// are text rows although their names read like numbers, and this form does not check them as
// numbers; only sc_max_buffered_posts is a number row.
Groups build(OutboundBinding<SingboxOutboundTransportXHttpBaseOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTransportXHttpBaseOptions;
    OutboundRows<O> rows(c, o);
    rows.string("mode", &O::mode);
    rows.string("host", &O::host);
    rows.string("path", &O::path);
    rows.stringMap("headers", &O::headers);
    rows.string("domain_strategy", &O::domainStrategy);
    rows.string("x_padding_bytes", &O::xPaddingBytes);
    rows.flag("no_grpc_header", &O::noGrpcHeader);
    rows.flag("no_sse_header", &O::noSseHeader);
    rows.string("sc_max_each_post_bytes", &O::scMaxEachPostBytes);
    rows.string("sc_min_posts_interval_ms", &O::scMinPostsIntervalMs);
    rows.number("sc_max_buffered_posts", &O::scMaxBufferedPosts);
    rows.string("sc_stream_up_server_secs", &O::scStreamUpServerSecs);
    // Added whether or not the object exists, unlike the option rows of the transport page, which
    // need a filled slot. The download and tls rows further down are added the same way.
    rows.subForm("xmux", &O::xmux);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundTransportXHttpOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTransportXHttpOptions;
    // Viewing the binding as the base options selects the base overload; passing o itself would
    // call this function again without end.
    Groups groups = build(o.as<SingboxOutboundTransportXHttpBaseOptions>(), c);
    OutboundRows<O> rows(c, o);
    rows.subForm("download", &O::download);
    groups.append(rows.card());
    return groups;
}

// Only the keep-alive period is a number row; the other five limits are edited as text.
Groups build(OutboundBinding<SingboxOutboundTransportXHttpOptionsXmux> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTransportXHttpOptionsXmux;
    OutboundRows<O> rows(c, o);
    rows.string("max_concurrency", &O::maxConcurrency);
    rows.string("max_connections", &O::maxConnections);
    rows.string("c_max_reuse_times", &O::cMaxReuseTimes);
    rows.string("h_max_request_times", &O::hMaxRequestTimes);
    rows.string("h_max_reusable_secs", &O::hMaxReusableSecs);
    rows.number("h_keep_alive_period", &O::hKeepAlivePeriod);
    return {rows.card()};
}

// The base fields a download side also carries are not shown here and keep their values.
Groups build(OutboundBinding<SingboxOutboundTransportXHttpDownloadOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTransportXHttpDownloadOptions;
    OutboundRows<O> rows(c, o);
    rows.string("server", &O::server);
    rows.number("server_port", &O::serverPort);
    rows.string("detour", &O::detour);
    rows.subForm("tls", &O::tls);
    return {rows.card()};
}

}  // namespace OutboundForms
