// The converters of the stream protocols: VLESS, VMess, Trojan, Shadowsocks (with ShadowTLS),
// ShadowsocksR, Socks and HTTP.

#include "import/clash_to_singbox.h"
#include "import/clash_to_singbox_parts.h"

using ClashToSingboxParts::applyFastOpen;
using ClashToSingboxParts::applyUdpOff;
using ClashToSingboxParts::isAllowed;
using ClashToSingboxParts::isNonEmpty;
using ClashToSingboxParts::orEmpty;
using ClashToSingboxParts::refuse;
using ClashToSingboxParts::selectTransport;
using ClashToSingboxParts::startPart;
using ClashToSingboxParts::TransportChain;
using ClashToSingboxParts::TransportSources;

namespace {

// Plugin option values are joined with ";" and split at "=", so both are escaped inside a value.
QString escapePluginValue(const QString& value)
{
    // Each separator gets a backslash in front: "a=b;c" becomes "a\=b\;c". The reserved size
    // covers the plain text only, and the string grows when something is escaped.
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('=') || c == QLatin1Char(';'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// The three spellings mean the same plugin to convertShadowsocks, which writes "obfs-local" for
// each of them. The match is exact, so other spellings are refused there as unsupported.
bool isObfsPluginName(const QString& plugin)
{
    return plugin == QLatin1String("obfs") || plugin == QLatin1String("obfs-local") ||
           plugin == QLatin1String("simple-obfs");
}

// A plugin that needs options but came without them cannot be started by the core: better no server
// than one that fails at connect time.
std::optional<ReturnResultError> refuseMissingPluginOptions(const QString& plugin)
{
    return refuse("missing shadowsocks plugin options", plugin);
}

// Reached from convertShadowsocks before a Shadowsocks part exists. It changes the outbound's type
// to match the part it fills, as the two have to agree when the outbound is printed.
std::optional<ReturnResultError> convertShadowTls(const ClashYamlOutboundShadowsocksOptions& ss,
                                                  SingboxOutboundOptions& outbound)
{
    if (!ss.pluginOptsShadowTls)
        return refuseMissingPluginOptions(orEmpty(ss.plugin));
    const ClashYamlPluginShadowTlsOptions& opts = *ss.pluginOptsShadowTls;
    outbound.type = toText(SingboxOutboundType::shadowtls);
    SingboxOutboundShadowTLSOptions& part = startPart(outbound.shadowtls, outbound);
    part.version = opts.version;
    part.password = opts.password;
    part.tls.emplace().enabled = true;
    // Versions 1 to 3 pass and 4 is refused. An absent version passes too and stays unset.
    if (opts.version && (*opts.version < 1 || *opts.version > 3))
        return refuse("invalid shadowtls version", QString::number(*opts.version));
    part.tls->serverName = opts.host;
    return std::nullopt;
}

// Gives an empty optional only together with a filled error, so the caller can return that error
// directly. An empty list is a valid result, meaning that neither mode nor host was given. Mode
// "tls" with host "example.com" gives "obfs=tls" and "obfs-host=example.com".
std::optional<QStringList> obfsPluginOptions(const ClashYamlPluginObfsOptions& obfs,
                                             std::optional<ReturnResultError>& error)
{
    QStringList options;
    if (isNonEmpty(obfs.mode)) {
        if (*obfs.mode != QLatin1String("tls") && *obfs.mode != QLatin1String("http")) {
            error = makeError(QStringLiteral("invalid shadowsocks plugin mode [") + *obfs.mode +
                              QStringLiteral("], should be tls or http"));
            return std::nullopt;
        }
        options << QStringLiteral("obfs=") + escapePluginValue(*obfs.mode);
    }
    if (isNonEmpty(obfs.host))
        options << QStringLiteral("obfs-host=") + escapePluginValue(*obfs.host);
    return options;
}

// Builds the options in a fixed order, leaving out what the entry does not give. With TLS on, host
// "example.com" and path "/a;b", the list is "tls", "host=example.com", "path=/a\;b".
QStringList v2rayPluginOptions(const ClashYamlPluginV2rayOptions& v2ray)
{
    QStringList options;
    if (v2ray.tls == true)
        options << QStringLiteral("tls");
    // The table points at the entry's own optionals instead of copying them, hence the double
    // dereference in the loop. Adding another text option takes one more pair.
    const std::pair<const char*, const std::optional<QString>*> texts[] = {
        {"host=", &v2ray.host}, {"path=", &v2ray.path}, {"peer=", &v2ray.peer}, {"mode=", &v2ray.mode}};
    for (const auto& [prefix, value] : texts)
        if (isNonEmpty(*value))
            options << QString::fromLatin1(prefix) + escapePluginValue(**value);
    if (v2ray.mux)
        options << QStringLiteral("mux=") + *v2ray.mux;
    // Written for true and for false alike, and left out only when unsaid, whereas "tls" above is
    // a bare word that appears only for true.
    if (v2ray.skipCertVerify)
        options << QStringLiteral("skip-cert-verify=") +
                       (*v2ray.skipCertVerify ? QStringLiteral("true") : QStringLiteral("false"));
    return options;
}

// Gathers pointers into the entry for selectTransport, so the result must not outlive the entry.
// The options are taken by non-const reference because choosing a transport may place an empty
// option object in them.
TransportSources streamSources(ClashYamlOutboundStreamOptions& opts, const std::optional<QString>& network,
                               const std::optional<QString>& servername)
{
    TransportSources from;
    from.ws = &opts.wsOpts;
    from.grpc = &opts.grpcOpts;
    from.h2 = &opts.h2Opts;
    from.xhttp = &opts.xhttpOpts;
    from.http = &opts.httpOpts;
    from.network = network;
    from.fallbackServerName = servername;
    from.tls = &opts.tlsOptions;
    return from;
}

// A network word the transports below do not know would leave the server on plain TCP, which the
// server end does not speak.
std::optional<ReturnResultError> refuseUnknownNetwork(const std::optional<QString>& network)
{
    // Built once and then shared by every call. Empty text is listed, so an empty network passes
    // just as an absent one does. The comparison is case-sensitive: "ws" passes and "WS" is
    // refused.
    static const QStringList known = {
        QString(),
        QStringLiteral("tcp"),
        QStringLiteral("raw"),
        QStringLiteral("none"),
        QStringLiteral("udp"),
        QStringLiteral("ws"),
        QStringLiteral("grpc"),
        QStringLiteral("h2"),
        QStringLiteral("http"),
        QStringLiteral("httpupgrade"),
        QStringLiteral("xhttp"),
        QStringLiteral("quic"),
    };
    if (network && !known.contains(*network))
        return refuse("unsupported transport", *network);
    return std::nullopt;
}

}  // namespace

// The network is checked before the part is made, so an unknown transport leaves the outbound
// without a VLESS part. A later refusal, for instance over the flow, leaves a partly filled one
// that must not be used.
std::optional<ReturnResultError> ClashToSingbox::convertVless(ClashYamlOubboundOptions& entry,
                                                              SingboxOutboundOptions& outbound)
{
    ClashYamlOutboundVlessOptions& vless = *entry.vless;
    if (auto error = refuseUnknownNetwork(vless.network))
        return error;
    SingboxOutboundVLESSOptions& part = startPart(outbound.vless, outbound);
    // Only an explicit true turns TLS on; with false or unsaid, the part stays empty and its check
    // is skipped.
    if (vless.tls == true) {
        // gRPC included: the core's Reality client needs uTLS, and the TLS name is the one the server's
        // certificate is checked against.
        part.tls = makeTls(entry, vless.tlsOptions, true, vless.servername);
        if (auto error = checkTls(part.tls))
            return error;
    }
    applyFastOpen(outbound, vless.tfo);
    part.multiplex = makeMux(vless.smux);
    part.uuid = orEmpty(vless.uuid);
    // An absent flow is not checked, but one that is present, even empty, has to be on the option
    // class's list.
    if (vless.flow) {
        if (!isAllowed<&SingboxOutboundVLESSOptions::getAttributes>("flow", *vless.flow))
            return refuse("unsupported flow", *vless.flow);
        part.flow = vless.flow;
    }
    applyUdpOff(part.network, vless.udp);
    // This is the default for an entry that names no packet encoding. A named one replaces it
    // below once it has passed the list check.
    part.packetEncoding = QStringLiteral("xudp");
    if (vless.packetEncoding) {
        if (!isAllowed<&SingboxOutboundVLESSOptions::getAttributes>("packet_encoding", *vless.packetEncoding))
            return refuse("unsupported vless packet_encoding", *vless.packetEncoding);
        part.packetEncoding = vless.packetEncoding;
    }
    if (vless.realityOpts && isNonEmpty(vless.realityOpts->publicKey)) {
        // Without TLS the reality part stays in a disabled TLS part, which is not written.
        if (!part.tls)
            part.tls.emplace();
        // A reality part that makeTls already set is kept; this one only fills the gap, with the
        // public key and short id from the entry.
        if (!part.tls->reality) {
            SingboxOutboundRealityOptions reality;
            reality.enabled = true;
            reality.publicKey = vless.realityOpts->publicKey;
            reality.shortId = vless.realityOpts->shortId;
            part.tls->reality = reality;
        }
    }
    // The pointers made here lead into the same entry that is passed beside them, so the transport
    // choice reads and may fill the entry's own stream options.
    part.transport =
        selectTransport(entry, streamSources(vless, vless.network, vless.servername), TransportChain::vless);
    return std::nullopt;
}

// Follows the order of convertVless, but the packet encoding has no default and stays unset when
// the entry names none.
std::optional<ReturnResultError> ClashToSingbox::convertVmess(ClashYamlOubboundOptions& entry,
                                                              SingboxOutboundOptions& outbound)
{
    ClashYamlOutboundVmessOptions& vmess = *entry.vmess;
    if (auto error = refuseUnknownNetwork(vmess.network))
        return error;
    SingboxOutboundVMessOptions& part = startPart(outbound.vmess, outbound);
    if (vmess.tls == true) {
        part.tls = makeTls(entry, vmess.tlsOptions, true, vmess.servername);
        if (auto error = checkTls(part.tls))
            return error;
    }
    applyFastOpen(outbound, vmess.tfo);
    part.multiplex = makeMux(vmess.smux);
    part.alterId = vmess.alterId;
    part.uuid = orEmpty(vmess.uuid);
    part.security = orEmpty(vmess.cipher);
    // An absent or empty cipher becomes "auto" before the list check, so the check sees the value
    // that will be written.
    if (part.security.isEmpty())
        part.security = QStringLiteral("auto");
    if (!isAllowed<&SingboxOutboundVMessOptions::getAttributes>("security", part.security))
        return refuse("unsupported vmess security", part.security);
    if (vmess.packetEncoding) {
        if (!isAllowed<&SingboxOutboundVMessOptions::getAttributes>("packet_encoding", *vmess.packetEncoding))
            return refuse("unsupported vmess packet_encoding", *vmess.packetEncoding);
        part.packetEncoding = vmess.packetEncoding;
    }
    // A missing uuid is caught here, after orEmpty has turned it into empty text; the message
    // shows both values.
    if (part.uuid.isEmpty() || part.security.isEmpty())
        return makeError(QStringLiteral("uuid or security not set uuid=[") + part.uuid +
                         QStringLiteral("] security=[") + part.security + QLatin1Char(']'));
    part.transport =
        selectTransport(entry, streamSources(vmess, vmess.network, vmess.servername), TransportChain::vmess);
    return std::nullopt;
}

// The password is not checked, so an absent one is stored as empty text. The only refusal in this
// converter comes from the TLS check.
std::optional<ReturnResultError> ClashToSingbox::convertTrojan(ClashYamlOubboundOptions& entry,
                                                               SingboxOutboundOptions& outbound)
{
    ClashYamlOutboundTrojanOptions& trojan = *entry.trojan;
    SingboxOutboundTrojanOptions& part = startPart(outbound.trojan, outbound);
    part.multiplex = makeMux(trojan.smux);
    // TLS is the default here: only an explicit false leaves it out, while VLESS, VMess and HTTP
    // need an explicit true.
    if (trojan.tls != false) {
        part.tls = makeTls(entry, trojan.tlsOptions, true);
        if (auto error = checkTls(part.tls))
            return error;
    }
    applyFastOpen(outbound, trojan.tfo);
    part.password = orEmpty(trojan.password);
    applyUdpOff(part.network, trojan.udp);

    // Filled by hand instead of through streamSources: the h2, xhttp and http pointers stay null,
    // since the Trojan chain goes no further than WebSocket, gRPC and QUIC.
    TransportSources from;
    from.ws = &trojan.wsOpts;
    from.grpc = &trojan.grpcOpts;
    from.network = trojan.network;
    from.tls = &trojan.tlsOptions;
    part.transport = selectTransport(entry, from, TransportChain::trojan);
    return std::nullopt;
}

// Fills the basic fields first and the plugin last. A plugin needs its own option block in the
// entry, and one that is not known here refuses the whole server instead of being dropped.
std::optional<ReturnResultError> ClashToSingbox::convertShadowsocks(ClashYamlOubboundOptions& entry,
                                                                    SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundShadowsocksOptions& ss = *entry.ss;
    const QString plugin = orEmpty(ss.plugin);
    // This has to leave before startPart below, because the result is an outbound of another type
    // with a part of its own.
    if (plugin == QLatin1String("shadow-tls"))
        return convertShadowTls(ss, outbound);

    SingboxOutboundShadowsocksOptions& part = startPart(outbound.shadowsocks, outbound);
    applyFastOpen(outbound, ss.tfo);
    part.multiplex = makeMux(ss.smux);
    part.method = orEmpty(ss.cipher);
    // An absent cipher is looked up as empty text, so it passes only if the method list holds
    // that.
    if (!isAllowed<&SingboxOutboundShadowsocksOptions::getAttributes>("method", part.method))
        return refuse("unsupported shadowsocks method", part.method);
    part.password = orEmpty(ss.password);
    applyUdpOff(part.network, ss.udp);
    if (ss.udpOverTcp == true && !part.udpOverTcp)
        part.udpOverTcp.emplace().enabled = true;

    // The plugin branches fill this list and the last line joins it. "obfs=tls" and
    // "obfs-host=example.com" become "obfs=tls;obfs-host=example.com".
    QStringList options;
    if (isObfsPluginName(plugin)) {
        if (!ss.pluginOptsObfs)
            return refuseMissingPluginOptions(plugin);
        part.plugin = QStringLiteral("obfs-local");
        std::optional<ReturnResultError> error;
        const auto obfs = obfsPluginOptions(*ss.pluginOptsObfs, error);
        // No list means that the error was filled, so returning it is a refusal and cannot be
        // mistaken for success.
        if (!obfs)
            return error;
        options = *obfs;
    } else if (plugin == QLatin1String("v2ray-plugin")) {
        if (!ss.pluginOptsV2ray)
            return refuseMissingPluginOptions(plugin);
        part.plugin = plugin;
        options = v2rayPluginOptions(*ss.pluginOptsV2ray);
    } else if (!plugin.isEmpty()) {
        return refuse("unsupported shadowsocks plugin", plugin);
    } else {
        // Without a plugin the converter ends here, so the plugin options stay unset instead of
        // becoming empty text.
        return std::nullopt;
    }
    part.pluginOpts = options.join(QLatin1Char(';'));
    return std::nullopt;
}

// Only the method is checked against a list; obfs, protocol and their parameters go over as they
// came, and absent ones stay unset.
std::optional<ReturnResultError> ClashToSingbox::convertShadowsocksr(ClashYamlOubboundOptions& entry,
                                                                     SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundShadowsocksROptions& ssr = *entry.ssr;
    SingboxOutboundShadowsocksROptions& part = startPart(outbound.shadowsocksr, outbound);
    part.method = orEmpty(ssr.cipher);
    part.password = orEmpty(ssr.password);
    part.obfs = ssr.obfs;
    part.obfsParam = ssr.obfsParam;
    part.protocol = ssr.protocol;
    part.protocolParam = ssr.protocolParam;
    if (!isAllowed<&SingboxOutboundShadowsocksROptions::getAttributes>("method", part.method))
        return refuse("unsupported shadowsocksr method", part.method);
    applyFastOpen(outbound, ssr.tfo);
    applyUdpOff(part.network, ssr.udp);
    return std::nullopt;
}

// Never refuses: a server without a login gets empty text for both the name and the password.
std::optional<ReturnResultError> ClashToSingbox::convertSocks(ClashYamlOubboundOptions& entry,
                                                              SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundSocksOptions& socks = *entry.socks;
    SingboxOutboundSocksOptions& part = startPart(outbound.socks, outbound);
    part.username = orEmpty(socks.username);
    part.password = orEmpty(socks.password);
    applyUdpOff(part.network, socks.udp);
    return std::nullopt;
}

// An absent name or password becomes empty text, and only a TLS part that fails its check can
// refuse the server.
std::optional<ReturnResultError> ClashToSingbox::convertHttp(ClashYamlOubboundOptions& entry,
                                                             SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundHttpOptions& http = *entry.http;
    SingboxOutboundHTTPOptions& part = startPart(outbound.http, outbound);
    part.username = orEmpty(http.username);
    part.password = orEmpty(http.password);
    if (http.tls == true) {
        part.tls = makeTls(entry, http.tlsOptions, false);
        if (auto error = checkTls(part.tls))
            return error;
    }
    return std::nullopt;
}
