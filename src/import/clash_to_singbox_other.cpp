// The converters of the QUIC-based protocols, WireGuard, SSH, AnyTLS, Mieru and Naive.

#include "import/clash_to_singbox.h"
#include "import/clash_to_singbox_parts.h"

using ClashToSingboxParts::applyUdpOff;
using ClashToSingboxParts::isAllowed;
using ClashToSingboxParts::isNonEmpty;
using ClashToSingboxParts::makeTurnRelay;
using ClashToSingboxParts::orEmpty;
using ClashToSingboxParts::refuse;
using ClashToSingboxParts::startPart;
using Hop = SingboxOutboundHysteriaHopConvertHelper;

namespace {

// A rate with its unit ("100 Mbps" becomes "100 Mb", the form the core reads) or a bare number of
// megabits.
void applyHysteriaRate(const std::optional<QString>& rate, std::optional<QString>& text,
                       std::optional<qint64>& mbps)
{
    // An absent rate leaves both targets as they were.
    if (!rate)
        return;
    // Text holding "ps" counts as a rate with a unit and goes over as text: "20 Mbps" is stored as
    // "20 Mb", and the megabit number stays unset.
    if (rate->contains(QLatin1String("ps"))) {
        text = QString(*rate).remove(QLatin1String("ps"));
        return;
    }
    bool parsed = false;
    // A bare "50" gives 50. Text that does not parse as a decimal integer gives 0 instead of
    // leaving the number unset.
    const qint64 value = rate->toLongLong(&parsed, 10);
    mbps = parsed ? value : 0;
}

// The core takes PEM text one line per item; line ends of any platform are dropped.
TextOrTexts pemLines(const QString& pem)
{
    TextOrTexts lines;
    // Splitting "a\r\nb\n" gives "a\r", "b" and an empty last piece, which ends up as the two
    // items "a" and "b". The carriage return has to be cut before the empty test, or a blank line
    // with a Windows line end would be kept as an item.
    for (QString line : pem.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// An address without a prefix length names one host.
void appendLocalAddress(TextOrTexts& list, const std::optional<QString>& address, const char* hostPrefix)
{
    // Nothing is added for an absent or empty address, so the list can stay empty;
    // convertWireguard counts on that when it refuses a server without addresses.
    if (!isNonEmpty(address))
        return;
    list.append(address->contains(QLatin1Char('/')) ? *address : *address + QLatin1String(hostPrefix));
}

}  // namespace

// The entry's hysteria options must be set, since they are dereferenced without a test; the other
// converters here expect the same of their own options. An empty result means success. On a
// refusal the outbound already holds a partly filled hysteria part, so it must not be used as a
// server.
std::optional<ReturnResultError> ClashToSingbox::convertHysteria(ClashYamlOubboundOptions& entry,
                                                                 SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundHysteriaOptions& hy = *entry.hysteria;
    SingboxOutboundHysteriaOptions& part = startPart(outbound.hysteria, outbound);
    part.tls = makeTls(entry, hy.tlsOptions, false);
    if (auto error = checkTls(part.tls))
        return error;
    // Both forms of the credential are carried over separately, and an empty one is left unset
    // instead of being written as empty text.
    if (isNonEmpty(hy.auth))
        part.auth = hy.auth;
    if (isNonEmpty(hy.authStr))
        part.authStr = hy.authStr;
    part.obfs = hy.obfs;
    // An absent or empty protocol passes like "udp"; any other word refuses the server, as the
    // part has no field set from it.
    if (isNonEmpty(hy.protocol) && *hy.protocol != QLatin1String("udp"))
        return refuse("unsupported protocol", *hy.protocol);
    applyHysteriaRate(hy.up, part.up, part.upMbps);
    applyHysteriaRate(hy.down, part.down, part.downMbps);
    // A window of 0 is treated like an unsaid one, so the field stays unset. The connection window
    // below follows the same rule.
    if (hy.recvWindow && *hy.recvWindow != 0)
        part.recvWindow = hy.recvWindow;
    if (hy.recvWindowConn && *hy.recvWindowConn != 0)
        part.recvWindowConn = hy.recvWindowConn;
    // "ca" names a file on the publisher's machine; the certificate list holds PEM text only, so only
    // the inline "ca-str" goes there.
    if (isNonEmpty(hy.caStr))
        part.tls->certificate = pemLines(*hy.caStr);
    part.disableMtuDiscovery = hy.disableMtuDiscovery;
    part.turnRelay = makeTurnRelay(hy.turnRelay);
    // The port list is set only when the conversion yields one; otherwise the single port that
    // startPart copied from the outbound stands alone.
    if (auto ports = Hop::convertPorts(hy.ports))
        part.serverPorts = TextOrTexts(*ports);
    part.hopInterval = Hop::convertInterval(hy.hopInterval);
    return std::nullopt;
}

std::optional<ReturnResultError> ClashToSingbox::convertHysteria2(ClashYamlOubboundOptions& entry,
                                                                  SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundHysteria2Options& hy2 = *entry.hysteria2;
    SingboxOutboundHysteria2Options& part = startPart(outbound.hysteria2, outbound);
    part.upMbps = convertToMbps(hy2.up);
    part.downMbps = convertToMbps(hy2.down);
    part.password = hy2.password;
    part.tls = makeTls(entry, hy2.tlsOptions, false);
    if (auto error = checkTls(part.tls))
        return error;
    // The password decides whether there is an obfs part at all. The type is checked only together
    // with a password, and without one it is left out.
    if (isNonEmpty(hy2.obfsPassword)) {
        if (isNonEmpty(hy2.obfs) && *hy2.obfs != QLatin1String("salamander"))
            return refuse("unsupported obfs type", *hy2.obfs);
        SingboxOutboundObfsHysteria2Options obfs;
        obfs.type = hy2.obfs;
        obfs.password = hy2.obfsPassword;
        part.obfs = obfs;
    }
    part.turnRelay = makeTurnRelay(hy2.turnRelay);
    if (auto ports = Hop::convertPorts(hy2.ports))
        part.serverPorts = TextOrTexts(*ports);
    part.hopInterval = Hop::convertInterval(hy2.hopInterval);
    return std::nullopt;
}

// The uuid and password are copied without a check; besides a bad TLS part, only the congestion
// control can make this refuse.
std::optional<ReturnResultError> ClashToSingbox::convertTuic(ClashYamlOubboundOptions& entry,
                                                             SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundTuicOptions& tuic = *entry.tuic;
    SingboxOutboundTUICOptions& part = startPart(outbound.tuic, outbound);
    part.tls = makeTls(entry, tuic.tlsOptions, false);
    if (auto error = checkTls(part.tls))
        return error;
    part.uuid = tuic.uuid;
    part.congestionControl = tuic.congestionController;
    // An absent controller is looked up as empty text, so the option class's own list decides
    // whether leaving it out is accepted.
    const QString congestion = orEmpty(tuic.congestionController);
    if (!isAllowed<&SingboxOutboundTUICOptions::getAttributes>("congestion_control", congestion))
        return refuse("unsupported tuic congestion_control", congestion);
    part.udpRelayMode = tuic.udpRelayMode;
    part.zeroRttHandshake = tuic.reduceRtt;
    // The number is written with its unit: 10000 becomes "10000ms". An absent interval leaves the
    // field unset.
    if (tuic.heartbeatInterval)
        part.heartbeat = QString::number(*tuic.heartbeatInterval) + QStringLiteral("ms");
    part.password = tuic.password;
    part.turnRelay = makeTurnRelay(tuic.turnRelay);
    return std::nullopt;
}

// Needs a peer public key, a private key and at least one local address, and refuses the entry
// when one of them is empty. The keys are required at the top level even when the entry also lists
// peers.
std::optional<ReturnResultError> ClashToSingbox::convertWireguard(ClashYamlOubboundOptions& entry,
                                                                  SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundWireguardOptions& wg = *entry.wireguard;
    SingboxOutboundWireGuardOptions& part = startPart(outbound.wireguard, outbound);
    part.peerPublicKey = orEmpty(wg.publicKey);
    part.preSharedKey = wg.preSharedKey;
    part.privateKey = orEmpty(wg.privateKey);
    part.reserved = wg.reserved;
    // Absent keys were turned into empty text above, so this one test covers both an absent and an
    // empty key.
    if (part.peerPublicKey.isEmpty())
        return makeError(QStringLiteral("peer_public_key is empty"));
    if (part.privateKey.isEmpty())
        return makeError(QStringLiteral("private_key is empty"));
    applyUdpOff(part.network, wg.udp);
    if (wg.ip || wg.ipv6) {
        TextOrTexts addresses;
        appendLocalAddress(addresses, wg.ip, "/32");
        appendLocalAddress(addresses, wg.ipv6, "/128");
        part.localAddress = addresses;
    }
    if (!part.localAddress || part.localAddress->isEmpty())
        return makeError(QStringLiteral("local_address is empty"));
    part.mtu = wg.mtu;
    part.persistentKeepaliveInterval = wg.persistentKeepalive;
    part.listenPort = wg.listenPort;
    // An empty list is treated as unsaid here, whereas a peer's list below is copied whenever it
    // is present.
    if (wg.allowedIps && !wg.allowedIps->isEmpty())
        part.allowedIps = TextOrTexts(*wg.allowedIps);
    part.fakePackets = wg.fakePackets;
    part.fakePacketsSize = wg.fakePacketsSize;
    part.fakePacketsDelay = wg.fakePacketsDelay;
    part.fakePacketsMode = wg.fakePacketsMode;
    // Listed peers are added beside the top-level server and key, in the entry's order, and their
    // fields are not checked.
    if (wg.peers) {
        for (const ClashYamlWireguardPeerOptions& p : *wg.peers) {
            SingboxOutboundWireguardPeerOptions peer;
            peer.server = p.server;
            peer.serverPort = p.port;
            peer.publicKey = p.publicKey;
            peer.preSharedKey = p.preSharedKey;
            if (p.allowedIps)
                peer.allowedIps = TextOrTexts(*p.allowedIps);
            peer.reserved = p.reserved;
            part.peers.append(peer);
        }
    }
    part.turnRelay = makeTurnRelay(wg.turnRelay);
    return std::nullopt;
}

// Never refuses: absent credentials and host keys stay unset in the part.
std::optional<ReturnResultError> ClashToSingbox::convertSSH(ClashYamlOubboundOptions& entry,
                                                            SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundSSHOptions& ssh = *entry.ssh;
    SingboxOutboundSSHOptions& part = startPart(outbound.ssh, outbound);
    part.user = ssh.username;
    part.password = ssh.password;
    if (ssh.privateKey)
        part.privateKey = TextOrTexts(*ssh.privateKey);
    // A key file is the user's to name in the server editor: outside content never points the core at
    // a file on this machine.
    part.privateKeyPassphrase = ssh.privateKeyPassphrase;
    if (ssh.hostKey)
        part.hostKey = TextOrTexts(*ssh.hostKey);
    if (ssh.hostKeyAlgorithms)
        part.hostKeyAlgorithms = TextOrTexts(*ssh.hostKeyAlgorithms);
    part.clientVersion = ssh.clientVersion;
    return std::nullopt;
}

// The session settings are copied as they came, so an absent one stays unset.
std::optional<ReturnResultError> ClashToSingbox::convertAnyTls(ClashYamlOubboundOptions& entry,
                                                               SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundAnyTlsOptions& anytls = *entry.anytls;
    SingboxOutboundAnyTlsOptions& part = startPart(outbound.anytls, outbound);
    part.tls = makeTls(entry, anytls.tlsOptions, false);
    part.password = anytls.password;
    part.idleSessionCheckInterval = anytls.idleSessionCheckInterval;
    part.idleSessionTimeout = anytls.idleSessionTimeout;
    part.minIdleSession = anytls.minIdleSession;
    return std::nullopt;
}

// Never refuses; the transport is fixed to TCP whatever the entry says.
std::optional<ReturnResultError> ClashToSingbox::convertMieru(ClashYamlOubboundOptions& entry,
                                                              SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundMieruOptions& mieru = *entry.mieru;
    SingboxOutboundMieruOptions& part = startPart(outbound.mieru, outbound);
    // The protocol's own port, which may be absent when only a range is given.
    part.serverPort = mieru.port;
    // The range is split with "-" given explicitly, where the Hysteria converters use the helper's
    // default, and the result is assigned even when empty.
    part.serverPorts = Hop::convertPorts(mieru.portRange, QStringLiteral("-"));
    part.username = mieru.username;
    part.password = mieru.password;
    part.multiplexing = mieru.multiplexing;
    part.transport = QStringLiteral("TCP");
    return std::nullopt;
}

// Apart from TLS and UDP over TCP, the fields are copied one to one, so whatever the entry leaves
// out stays unset.
std::optional<ReturnResultError> ClashToSingbox::convertNaive(ClashYamlOubboundOptions& entry,
                                                              SingboxOutboundOptions& outbound)
{
    const ClashYamlOutboundNaiveptions& naive = *entry.naive;
    SingboxOutboundNaiveOptions& part = startPart(outbound.naive, outbound);
    part.tls = makeTls(entry, naive.tlsOptions, false);
    part.username = naive.username;
    part.password = naive.password;
    part.insecureConcurrency = naive.insecureConcurrency;
    part.extraHeaders = naive.extraHeaders;
    part.streamReceiveWindow = naive.streamReceiveWindow;
    part.memoryLimit = naive.memoryLimit;
    part.quicSessionReceiveWindow = naive.quicSessionReceiveWindow;
    part.quic = naive.quic;
    part.quicCongestionControl = naive.quicCongestionControl;
    // The part is made only when the entry says true; false and unsaid both leave it out.
    if (naive.udpOverTcp == true)
        part.udpOverTcp.emplace().enabled = true;
    return std::nullopt;
}
