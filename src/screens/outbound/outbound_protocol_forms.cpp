// The seventeen protocol forms and the dispatcher over the outbound's protocol slots. Every protocol
// form is the server card followed by the protocol's own card.

#include "i18n/translations.h"
#include "screens/outbound/outbound_forms.h"

using OutboundForms::choicesOf;
using OutboundForms::Groups;

namespace {

using Opt = OutboundRows::Options;
const Opt kMasked{.masked = true};

QStringList networks()
{
    return choicesOf(SingboxOutboundNetwork::getAttributes(), "network");
}

template <typename P>
Groups protocolForm(P& o, const OutboundFormContext& c, const OutboundRows& rows)
{
    Groups groups = OutboundForms::build(static_cast<SingboxOutboundServerOptions&>(o), c);
    groups.append(rows.card());
    return groups;
}

// "tls", then "tls_fragment" only while TLS is on; the fragment object stays while its row is hidden.
template <typename P>
void tlsRows(OutboundRows& rows, P& o)
{
    rows.subForm("tls", o.tls);
    if (o.tls && o.tls->enabled.value_or(false))
        rows.subForm("tls_fragment", o.tlsFragment);
}

QString required(const OutboundFormContext& c)
{
    return c.page.texts()->meta.required();
}

}  // namespace

namespace OutboundForms {

Groups build(SingboxOutboundSocksOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("version", o.version);
    rows.string("username", o.username);
    rows.string("password", o.password, kMasked);
    rows.choice("network", o.network, networks());
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundHTTPOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("username", o.username);
    rows.string("password", o.password, kMasked);
    rows.string("path", o.path);
    rows.listMap("headers", o.headers);
    tlsRows(rows, o);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundShadowsocksOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.choice("method", o.method, choicesOf(SingboxOutboundShadowsocksOptions::getAttributes(), "method"),
                {.emptyShows = QStringLiteral("none")});
    rows.string("password", o.password, {.hint = required(c), .masked = true});
    rows.string("plugin", o.plugin);
    rows.string("plugin_opts", o.pluginOpts);
    rows.choice("network", o.network, networks());
    rows.subForm("udp_over_tcp", o.udpOverTcp);
    rows.subForm("multiplex", o.multiplex);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundShadowsocksROptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.choice("method", o.method, choicesOf(SingboxOutboundShadowsocksROptions::getAttributes(), "method"),
                {.emptyShows = QStringLiteral("none")});
    rows.string("password", o.password, {.hint = required(c), .masked = true});
    rows.string("obfs", o.obfs);
    rows.string("obfs_param", o.obfsParam);
    rows.string("protocol", o.protocol);
    rows.string("protocol_param", o.protocolParam);
    rows.choice("network", o.network, networks());
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundShadowTLSOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.number("version", o.version);
    rows.string("password", o.password, kMasked);
    tlsRows(rows, o);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundHysteriaOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.list("server_ports", o.serverPorts);
    rows.string("hop_interval", o.hopInterval);
    rows.string("up", o.up, {.hint = QStringLiteral("23mbps")});
    rows.number("up_mbps", o.upMbps, {.hint = QStringLiteral("mbps")});
    rows.string("down", o.down, {.hint = QStringLiteral("23mbps")});
    rows.number("down_mbps", o.downMbps, {.hint = QStringLiteral("mbps")});
    rows.string("obfs", o.obfs, kMasked);
    rows.string("auth", o.auth, kMasked);
    rows.string("auth_str", o.authStr, kMasked);
    rows.number("recv_window_conn", o.recvWindowConn, {.hint = QStringLiteral("recv_window_conn")});
    rows.number("recv_window", o.recvWindow, {.hint = QStringLiteral("recv_window")});
    rows.flag("disable_mtu_discovery", o.disableMtuDiscovery);
    rows.choice("network", o.network, networks());
    tlsRows(rows, o);
    rows.subForm("turn_relay", o.turnRelay);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundHysteria2Options& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.list("server_ports", o.serverPorts);
    rows.string("hop_interval", o.hopInterval);
    rows.number("up_mbps", o.upMbps, {.hint = QStringLiteral("mbps")});
    rows.number("down_mbps", o.downMbps, {.hint = QStringLiteral("mbps")});
    rows.string("password", o.password, kMasked);
    rows.choice("network", o.network, networks());
    rows.flag("brutal_debug", o.brutalDebug);
    rows.subForm("obfs", o.obfs);
    tlsRows(rows, o);
    rows.subForm("turn_relay", o.turnRelay);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundObfsHysteria2Options& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("type", o.type);
    rows.string("password", o.password, kMasked);
    return {rows.card()};
}

Groups build(SingboxOutboundTrojanOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("password", o.password, {.hint = required(c), .masked = true});
    rows.choice("network", o.network, networks());
    tlsRows(rows, o);
    rows.subForm("multiplex", o.multiplex);
    rows.subForm("transport", o.transport);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundVLESSOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("uuid", o.uuid, {.hint = required(c)});
    // Free text: newer flows than the one the core lists are taken as typed.
    rows.string("flow", o.flow);
    rows.choice("packet_encoding", o.packetEncoding,
                choicesOf(SingboxOutboundVLESSOptions::getAttributes(), "packet_encoding"));
    rows.choice("network", o.network, networks());
    tlsRows(rows, o);
    rows.subForm("multiplex", o.multiplex);
    rows.subForm("transport", o.transport);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundVMessOptions& o, const OutboundFormContext& c)
{
    const TextListMap attributes = SingboxOutboundVMessOptions::getAttributes();
    OutboundRows rows(c);
    rows.string("uuid", o.uuid, {.hint = required(c)});
    rows.choice("security", o.security, choicesOf(attributes, "security"),
                {.emptyShows = QStringLiteral("auto")});
    rows.number("alter_id", o.alterId);
    rows.flag("global_padding", o.globalPadding);
    rows.flag("authenticated_length", o.authenticatedLength);
    rows.choice("packet_encoding", o.packetEncoding, choicesOf(attributes, "packet_encoding"));
    rows.choice("network", o.network, networks());
    tlsRows(rows, o);
    rows.subForm("multiplex", o.multiplex);
    rows.subForm("transport", o.transport);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundWireGuardOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("private_key", o.privateKey, {.hint = required(c), .masked = true});
    rows.string("peer_public_key", o.peerPublicKey, {.hint = required(c)});
    rows.string("pre_shared_key", o.preSharedKey, kMasked);
    rows.number("workers", o.workers);
    rows.numberList("reserved", o.reserved);
    rows.number("mtu", o.mtu);
    rows.choice("network", o.network, networks());
    rows.list("local_address", o.localAddress);
    rows.string("fake_packets", o.fakePackets);
    rows.string("fake_packets_size", o.fakePacketsSize);
    rows.string("fake_packets_delay", o.fakePacketsDelay);
    rows.string("fake_packets_mode", o.fakePacketsMode);
    rows.subForm("turn_relay", o.turnRelay);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundTUICOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("uuid", o.uuid);
    rows.string("password", o.password, kMasked);
    rows.choice("congestion_control", o.congestionControl,
                choicesOf(SingboxOutboundTUICOptions::getAttributes(), "congestion_control"));
    rows.string("udp_relay_mode", o.udpRelayMode);
    rows.flag("udp_over_stream", o.udpOverStream);
    rows.flag("zero_rtt_handshake", o.zeroRttHandshake);
    rows.string("heartbeat", o.heartbeat, {.hint = QStringLiteral("10s")});
    rows.choice("network", o.network, networks());
    tlsRows(rows, o);
    rows.subForm("turn_relay", o.turnRelay);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundTorOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("executable_path", o.executablePath);
    rows.string("data_directory", o.dataDirectory);
    rows.list("extra_args", o.extraArgs);
    rows.stringMap("torrc", o.torrc);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundSSHOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("user", o.user);
    rows.string("password", o.password, kMasked);
    rows.list("private_key", o.privateKey, kMasked);
    rows.string("private_key_path", o.privateKeyPath);
    rows.string("private_key_passphrase", o.privateKeyPassphrase, kMasked);
    rows.list("host_key", o.hostKey);
    rows.list("host_key_algorithms", o.hostKeyAlgorithms);
    rows.string("client_version", o.clientVersion);
    rows.subForm("udp_over_tcp", o.udpOverTcp);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundAnyTlsOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("password", o.password, kMasked);
    rows.string("idle_session_check_interval", o.idleSessionCheckInterval, {.hint = QStringLiteral("30s")});
    rows.string("idle_session_timeout", o.idleSessionTimeout, {.hint = QStringLiteral("30s")});
    rows.number("min_idle_session", o.minIdleSession, {.hint = required(c)});
    rows.subForm("tls", o.tls);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundMieruOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.list("server_ports", o.serverPorts);
    rows.string("username", o.username);
    rows.string("password", o.password, kMasked);
    rows.choice("multiplexing", o.multiplexing,
                choicesOf(SingboxOutboundMieruOptions::getAttributes(), "multiplexing"));
    rows.string("transport", o.transport);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundNaiveOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("username", o.username);
    rows.string("password", o.password, kMasked);
    rows.number("insecure_concurrency", o.insecureConcurrency);
    rows.listMap("extra_headers", o.extraHeaders);
    rows.number("stream_receive_window", o.streamReceiveWindow);
    rows.number("memory_limit", o.memoryLimit);
    rows.number("quic_session_receive_window", o.quicSessionReceiveWindow);
    rows.subForm("udp_over_tcp", o.udpOverTcp);
    rows.flag("quic", o.quic);
    rows.choice("quic_congestion_control", o.quicCongestionControl,
                choicesOf(SingboxOutboundNaiveOptions::getAttributes(), "quic_congestion_control"));
    rows.subForm("tls", o.tls);
    return protocolForm(o, c, rows);
}

Groups build(SingboxOutboundOptions& o, const OutboundFormContext& c)
{
    if (o.socks)
        return build(*o.socks, c);
    if (o.http)
        return build(*o.http, c);
    if (o.shadowsocks)
        return build(*o.shadowsocks, c);
    if (o.shadowsocksr)
        return build(*o.shadowsocksr, c);
    if (o.shadowtls)
        return build(*o.shadowtls, c);
    if (o.hysteria)
        return build(*o.hysteria, c);
    if (o.hysteria2)
        return build(*o.hysteria2, c);
    if (o.trojan)
        return build(*o.trojan, c);
    if (o.vless)
        return build(*o.vless, c);
    if (o.vmess)
        return build(*o.vmess, c);
    if (o.wireguard)
        return build(*o.wireguard, c);
    if (o.tuic)
        return build(*o.tuic, c);
    if (o.tor)
        return build(*o.tor, c);
    if (o.ssh)
        return build(*o.ssh, c);
    if (o.anytls)
        return build(*o.anytls, c);
    if (o.mieru)
        return build(*o.mieru, c);
    if (o.naive)
        return build(*o.naive, c);
    return {};
}

}  // namespace OutboundForms
