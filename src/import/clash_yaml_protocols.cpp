/*
 * Fills the per-protocol option objects from a proxy's map. A `fromYaml` reads the keys of its
 * protocol and, where the protocol has them, hands the same map on to the TLS reader, the
 * multiplexing lookup and the transports. VMess and VLESS share `readStreams` for that and
 * afterwards derive a missing server name from the transport headers. Reads whose result is not
 * stored still refuse a wrongly typed value, which drops the proxy.
 */
#include "import/clash_yaml_protocols.h"

#include <nlohmann/json.hpp>

#include "import/clash_yaml_static.h"
#include "import/yaml_field_reader.h"

namespace {

// A server name left out is taken from the transport's "Host" header: the headers of the last of the
// given transports that is present win, even when they hold no "Host".
template <typename... Transports>
std::optional<QString> hostHeader(const Transports&... transports)
{
    std::optional<TextMap> chosen;
    bool any = false;
    (
        [&](const auto& transport) {
            // Overwritten by each present transport in argument order, so the last one decides:
            // with a "Host" in the first and a second present without headers, `chosen` ends empty
            // and the answer is none.
            if (transport) {
                chosen = transport->headers;
                any = true;
            }
        }(transports),
        ...);
    if (!any || !chosen)
        return std::nullopt;
    for (const auto& [name, value] : *chosen)
        if (name == QLatin1String("Host"))
            return value;
    return std::nullopt;
}

// "reserved": a list of integers, or the bytes of a standard base64 text. Any other value, and the
// empty text, give none.
std::optional<QList<qint64>> readReserved(const YamlFieldReader& r)
{
    const YamlNode value = r.find("reserved");
    if (!value.isDefined())
        return std::nullopt;
    // An empty list gives an empty list, not none; one item that is no integer refuses the whole
    // value.
    if (value.isSequence()) {
        QList<qint64> out;
        out.reserve(qsizetype(value.size()));
        for (const YamlNode& item : value.items()) {
            if (item.value() != YamlNode::Value::integer)
                YamlFieldReader::fail("reserved", "array of integers", item);
            out.append(item.integer());
        }
        return out;
    }
    if (!value.isText() || value.scalar().empty())
        return std::nullopt;
    // Aborting on errors makes a stray character a refused value; by default Qt would skip it and
    // return other bytes. "AQID" decodes to 1, 2, 3.
    const auto bytes = QByteArray::fromBase64Encoding(QByteArrayView(value.scalar()).toByteArray(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        YamlFieldReader::fail("reserved", "base64 string", value);
    QList<qint64> out;
    out.reserve(bytes.decoded.size());
    // `char` may be signed, so the detour through unsigned char keeps byte 0xFF at 255 instead of
    // -1.
    for (char b : bytes.decoded)
        out.append(qint64(static_cast<unsigned char>(b)));
    return out;
}

}  // namespace

// These supply the `fromYamlStatic` that the protocol table calls for its slot; ShadowsocksR has
// its own below, written out. The WireGuard peer is not listed, as its list builder fills peers in
// place.
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundHttpOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundSocksOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundShadowsocksOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundTrojanOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundHysteriaOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundHysteria2Options)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundTuicOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundWireguardOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundSSHOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundAnyTlsOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundMieruOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundNaiveptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundSnellOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundVmessOptions)
CLASH_YAML_PROTOCOL_STATIC(ClashYamlOutboundVlessOptions)

void ClashYamlOutboundHttpOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    username = r.textOrEmpty("username");
    password = r.textOrEmpty("password");
    tls = r.flagOrTls("tls");
    // Filled whatever `tls` says, so the TLS keys are read, and type-checked, even with the flag
    // off.
    tlsOptions.fromYaml(map);
    r.text("ip-version");
}

void ClashYamlOutboundSocksOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    username = r.textOrEmpty("username");
    password = r.textOrEmpty("password");
    udp = r.flag("udp");
    r.flagOrTls("tls");
    r.text("ip-version");
}

void ClashYamlOutboundShadowsocksOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    cipher = r.text("cipher");
    password = r.textOrEmpty("password");
    tls = r.flagOrTls("tls");
    tfo = r.flag("tfo");
    udp = r.flag("udp");
    udpOverTcp = r.flag("udp-over-tcp");
    r.number("udp-over-tcp-version");
    r.text("ip-version");
    // `plugin` picks the class that reads "plugin-opts". With another name, or none, that key is
    // not read at all, so even a wrongly typed value passes; the name itself is still kept.
    plugin = r.text("plugin");
    if (plugin == QLatin1String("v2ray-plugin"))
        pluginOptsV2ray = r.object<ClashYamlPluginV2rayOptions>("plugin-opts");
    else if (plugin == QLatin1String("shadow-tls"))
        pluginOptsShadowTls = r.object<ClashYamlPluginShadowTlsOptions>("plugin-opts");
    else if (plugin == QLatin1String("obfs"))
        pluginOptsObfs = r.object<ClashYamlPluginObfsOptions>("plugin-opts");
    smux = ClashYamlMuxOptions::fromOwner(map);
    tlsOptions.fromYaml(map);
}

ClashYamlOutboundShadowsocksROptions ClashYamlOutboundShadowsocksROptions::fromYamlStatic(const YamlNode& map)
{
    return ClashYamlStatic::protocol<ClashYamlOutboundShadowsocksROptions>(map);
}

void ClashYamlOutboundShadowsocksROptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    cipher = r.text("cipher");
    password = r.textOrEmpty("password");
    tfo = r.flag("tfo");
    obfs = r.text("obfs");
    protocol = r.text("protocol");
    obfsParam = r.text("obfs-param", "obfsparam");
    protocolParam = r.text("protocol-param", "protocolparam");
    udp = r.flag("udp");
}

// Reads what VMess and VLESS have in common. All five transports are read whatever "network" says,
// so several may be set at once, and a wrongly typed value in an unused one still refuses the
// proxy. Callers need this done before they ask `hostHeader`, which looks at members filled here.
void ClashYamlOutboundStreamOptions::readStreams(const YamlNode& map)
{
    const YamlFieldReader r(map);
    wsOpts = r.object<ClashYamlWSOptions>("ws-opts");
    h2Opts = r.object<ClashYamlHttpupgradeOptions>("h2-opts");
    xhttpOpts = r.object<ClashYamlXHttpOptions>("xhttp-opts");
    httpOpts = r.object<ClashYamlHTTPOptions>("http-opts");
    grpcOpts = r.object<ClashYamlGRPCOptions>("grpc-opts");
    smux = ClashYamlMuxOptions::fromOwner(map);
    tlsOptions.fromYaml(map);
}

void ClashYamlOutboundVmessOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    uuid = r.text("uuid");
    alterId = r.number("alterId", "alter_id");
    cipher = r.text("cipher");
    tls = r.flagOrTls("tls");
    tfo = r.flag("tfo");
    r.flag("udp");
    servername = r.text("servername");
    network = r.text("network");
    packetEncoding = r.text("packet-encoding", "packet_encoding");
    readStreams(map);
    // Has to follow `readStreams`, as the transports are unset before it. xhttp beats h2, which
    // beats ws; "http-opts" is not asked.
    if (!servername)
        servername = hostHeader(wsOpts, h2Opts, xhttpOpts);
}

void ClashYamlOutboundVlessOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    uuid = r.text("uuid");
    network = r.text("network");
    udp = r.flag("udp");
    r.flag("xudp");
    tls = r.flagOrTls("tls");
    tfo = r.flag("tfo");
    servername = r.text("servername");
    flow = r.text("flow");
    packetEncoding = r.text("packet-encoding", "packet_encoding");
    realityOpts = r.object<ClashYamlRealityOptions>("reality-opts");
    readStreams(map);
    // Here "http-opts" comes last and so wins over h2 and ws, and xhttp is not asked. With a ws
    // "Host" of "a", an h2 "Host" of "b" and no "http-opts", the name is "b".
    if (!servername)
        servername = hostHeader(wsOpts, h2Opts, httpOpts);
}

void ClashYamlOutboundTrojanOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    password = r.textOrEmpty("password");
    udp = r.flag("udp");
    tfo = r.flag("tfo");
    tls = r.flagOrTls("tls");
    network = r.text("network");
    // Trojan takes ws and gRPC alone, so it does not use `readStreams`; the other transport keys
    // go unread and unchecked, and no server name is derived from headers.
    wsOpts = r.object<ClashYamlWSOptions>("ws-opts");
    grpcOpts = r.object<ClashYamlGRPCOptions>("grpc-opts");
    smux = ClashYamlMuxOptions::fromOwner(map);
    tlsOptions.fromYaml(map);
}

void ClashYamlOutboundHysteriaOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    auth = r.text("auth");
    authStr = r.text("auth-str", "auth_str");
    obfs = r.text("obfs");
    protocol = r.text("protocol");
    // Missing rates become empty texts, so both members are set after a read, unlike the optional
    // window sizes below.
    up = r.textOrEmpty("up");
    down = r.textOrEmpty("down");
    recvWindowConn = r.number("recv-window-conn", "recv_window_conn");
    recvWindow = r.number("recv-window", "recv_window");
    ca = r.text("ca");
    caStr = r.text("ca-str", "ca_str");
    disableMtuDiscovery = r.flag("disable_mtu_discovery");
    tlsOptions.fromYaml(map);
    r.flag("fast-open");
    ports = r.text("ports");
    hopInterval = r.strictNumber("hop-interval", "hop_interval");
}

void ClashYamlOutboundHysteria2Options::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    up = r.textOrEmpty("up");
    down = r.textOrEmpty("down");
    password = r.textOrEmpty("password");
    obfs = r.text("obfs");
    obfsPassword = r.text("obfs-password");
    tlsOptions.fromYaml(map);
    // Hysteria keeps these two; here they are checked and dropped, and without the underscore
    // spelling.
    r.text("ca");
    r.text("ca-str");
    ports = r.text("ports");
    hopInterval = r.strictNumber("hop-interval", "hop_interval");
}

void ClashYamlOutboundTuicOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    uuid = r.text("uuid");
    password = r.textOrEmpty("password");
    heartbeatInterval = r.number("heartbeat-interval");
    reduceRtt = r.flag("reduce-rtt");
    udpRelayMode = r.text("udp-relay-mode");
    congestionController = r.text("congestion-controller");
    tlsOptions.fromYaml(map);
    // From here on nothing is stored: the keys are known to the reader and refused when of the
    // wrong kind.
    r.text("token");
    r.text("ip");
    r.strictNumber("request-timeout");
    r.number("max-udp-relay-packet-size");
    r.flag("fast-open");
    r.number("max-open-streams");
}

void ClashYamlWireguardPeerOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    server = r.text("server");
    port = r.number("port");
    r.text("ip");
    r.text("ipv6");
    publicKey = r.text("public-key");
    preSharedKey = r.text("pre-shared-key");
    allowedIps = r.textList("allowed-ips");
    reserved = readReserved(r);
}

void ClashYamlOutboundWireguardOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    ip = r.text("ip");
    ipv6 = r.text("ipv6");
    publicKey = r.text("public-key");
    preSharedKey = r.text("pre-shared-key");
    privateKey = r.text("private-key");
    udp = r.flag("udp");
    r.flag("remote-dns-resolve");
    // Looked at only when it is a list; a "dns" of another kind is passed over without a fault.
    if (r.find("dns").isSequence())
        r.textList("dns");
    r.text("dialer-proxy");
    reserved = readReserved(r);
    const YamlNode peerList = r.find("peers");
    // The list builder names no key in its own faults, so a "peers" of the wrong kind is refused
    // here, under its name, and the items are read inside `nested` with that key.
    if (peerList.isDefined() && !peerList.isSequence())
        YamlFieldReader::fail("peers", "array", peerList);
    YamlFieldReader::nested("peers", [&] { peers = convertListWireguardPeer(peerList); });
    mtu = r.strictNumber("mtu");
    fakePackets = r.text("fake-packets", "fake_packets");
    fakePacketsSize = r.text("fake-packets-size", "fake_packets_size");
    fakePacketsDelay = r.text("fake-packets-delay", "fake_packets_delay");
    fakePacketsMode = r.text("fake-packets-mode", "fake_packets_mode");
    tlsOptions.fromYaml(map);
}

std::optional<QList<ClashYamlWireguardPeerOptions>>
ClashYamlOutboundWireguardOptions::convertListWireguardPeer(const YamlNode& list)
{
    // No list gives none, while an empty list gives an empty one, so the two stay apart for the
    // caller.
    if (!list.isDefined() || list.isNull())
        return std::nullopt;
    if (!list.isSequence())
        YamlFieldReader::fail("", "array", list);
    QList<ClashYamlWireguardPeerOptions> out;
    out.reserve(qsizetype(list.size()));
    for (const YamlNode& item : list.items()) {
        ClashYamlWireguardPeerOptions peer;
        // A null item still adds a peer with its defaults, so the result has as many entries as
        // the list: a null followed by a map gives two.
        if (!item.isNull()) {
            if (!item.isMap())
                YamlFieldReader::fail("", "object", item);
            peer.fromYaml(item);
        }
        out.append(std::move(peer));
    }
    return out;
}

void ClashYamlOutboundSSHOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    username = r.text("username");
    password = r.text("password");
    privateKey = r.textList("private-key");
    privateKeyPath = r.text("private-key-path");
    privateKeyPassphrase = r.text("private-key-passphrase");
    hostKey = r.textList("host-key");
    hostKeyAlgorithms = r.textList("host-key-algorithms");
    clientVersion = r.text("client-version");
}

void ClashYamlOutboundAnyTlsOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    password = r.text("password");
    // The YAML gives a bare number of seconds, but the member holds a duration text with its unit:
    // 30 becomes "30s". A missing key stays absent instead of becoming a lone "s".
    const auto seconds = [&](const YamlKey& key, const YamlKey& alias) -> std::optional<QString> {
        if (auto text = r.textWhenPresent(key, alias))
            return *text + QLatin1Char('s');
        return std::nullopt;
    };
    idleSessionCheckInterval = seconds("idle-session-check-interval", "idle_session_check_interval");
    idleSessionTimeout = seconds("idle-session-timeout", "idle_session_timeout");
    minIdleSession = r.strictNumber("min-idle-session", "min_idle_session");
    tlsOptions.fromYaml(map);
    r.flag("udp");
}

void ClashYamlOutboundMieruOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    // The entry has already read "port" as text for its own field; this reads the same key again
    // as a number.
    port = r.strictNumber("port");
    portRange = r.text("port-range");
    r.text("transport");
    username = r.text("username");
    password = r.text("password");
    multiplexing = r.text("multiplexing");
}

void ClashYamlOutboundNaiveptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    username = r.text("username");
    password = r.text("password");
    insecureConcurrency = r.strictNumber("insecure-concurrency");
    streamReceiveWindow = r.strictNumber("stream-receive-window");
    memoryLimit = r.strictNumber("memory-limit");
    quicSessionReceiveWindow = r.strictNumber("quic-session-receive-window");
    quic = r.flag("quic");
    quicCongestionControl = r.text("quic-congestion-control");
    udpOverTcp = r.flag("udp-over-tcp");
    tlsOptions.fromYaml(map);
}

// Nothing is stored, and the table's reader throws the object away; the calls matter because a
// refused kind throws and so drops the proxy.
void ClashYamlOutboundSnellOptions::fromYaml(const YamlNode& map)
{
    const YamlFieldReader r(map);
    r.text("psk");
    r.flag("udp");
    r.strictNumber("version");
    r.textMap("obfs-opts");
}
