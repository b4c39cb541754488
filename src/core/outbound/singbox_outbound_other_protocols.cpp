#include "core/outbound/singbox_outbound_other_protocols.h"

#include <nlohmann/json.hpp>

using namespace OutboundJson;

namespace {

// Port-hopping ranges come from many hand-written profiles; a bad value costs the ranges only.
void readPortRanges(const Json& map, const char* key, std::optional<QStringList>& out, const char* owner)
{
    out.reset();
    const Json* v = find(map, key);
    if (!v)
        return;
    bool allTexts = v->is_array();
    if (allTexts)
        for (const auto& item : *v)
            allTexts = allTexts && item.is_string();
    if (!allTexts) {
        warn(QStringLiteral("parse %1.%2 exception  ").arg(QLatin1String(owner), QLatin1String(key)) +
             TypeError::at(QString::fromLatin1(key), QStringLiteral("a list of texts"), *v).text());
        return;
    }
    out = ConvertUtils::getListStringFromDynamic(*v, false);
}

void readGuardedText(const Json& map, const char* key, std::optional<QString>& out, const char* owner)
{
    try {
        readText(map, key, out);
    } catch (const TypeError& e) {
        out.reset();
        warn(QStringLiteral("parse %1.%2 exception  ").arg(QLatin1String(owner), QLatin1String(key)) +
             e.text());
    }
}

// An MTU is often written as text by converters; anything unreadable just leaves it unset.
void readMtu(const Json& map, const char* key, std::optional<qint64>& out)
{
    out.reset();
    const Json* v = find(map, key);
    if (!v)
        return;
    if (v->is_number_integer() && !v->is_number_unsigned())
        out = v->get<qint64>();
    else if (v->is_number_unsigned() && v->get<quint64>() <= quint64(std::numeric_limits<qint64>::max()))
        out = v->get<qint64>();
    else if (v->is_string())
        out = ConvertUtils::intParse(toQString(*v));
}

void writeRelay(Json& out, const std::optional<SingboxOutboundTurnRelayOptions>& relay)
{
    writeIfNotEmpty(out, "turn_relay", relay);
}

}  // namespace

// Hysteria

SingboxOutboundHysteriaOptions SingboxOutboundHysteriaOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundHysteriaOptions>(map);
}

void SingboxOutboundHysteriaOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readPortRanges(map, "server_ports", serverPorts, "Hysteria");
    readGuardedText(map, "hop_interval", hopInterval, "Hysteria");
    readText(map, "up", up);
    readInt(map, "up_mbps", upMbps);
    readText(map, "down", down);
    readInt(map, "down_mbps", downMbps);
    readText(map, "obfs", obfs);
    readText(map, "auth", auth);
    readText(map, "auth_str", authStr);
    readInt(map, "recv_window_conn", recvWindowConn);
    readInt(map, "recv_window", recvWindow);
    readBool(map, "disable_mtu_discovery", disableMtuDiscovery);
    readText(map, "network", network);
    readObject(map, "tls", tls);
    readObject(map, "tls_fragment", tlsFragment);
    readObject(map, "turn_relay", turnRelay);
}

Json SingboxOutboundHysteriaOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "server_ports", serverPorts);
    writeNonEmpty(out, "hop_interval", hopInterval);
    writeNonEmpty(out, "up", up);
    writeSet(out, "up_mbps", upMbps);
    writeNonEmpty(out, "down", down);
    writeSet(out, "down_mbps", downMbps);
    writeNonEmpty(out, "obfs", obfs);
    writeNonEmpty(out, "auth", auth);
    writeNonEmpty(out, "auth_str", authStr);
    writeSet(out, "recv_window_conn", recvWindowConn);
    writeSet(out, "recv_window", recvWindow);
    writeSet(out, "disable_mtu_discovery", disableMtuDiscovery);
    writeNonEmpty(out, "network", network);
    writeEnabled(out, "tls", tls);
    writeEnabled(out, "tls_fragment", tlsFragment);
    writeRelay(out, turnRelay);
    return out;
}

// Hysteria2

std::optional<SingboxOutboundObfsHysteria2Options> SingboxOutboundObfsHysteria2Options::fromJsonStatic(
    const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundObfsHysteria2Options>(mapOrNull);
}

void SingboxOutboundObfsHysteria2Options::fromJson(const Json& map)
{
    readText(map, "password", password);
    readText(map, "type", type);
}

Json SingboxOutboundObfsHysteria2Options::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "password", password);
    writeNonEmpty(out, "type", type);
    return out;
}

bool SingboxOutboundObfsHysteria2Options::isNotEmpty() const
{
    return nonEmpty(password) || nonEmpty(type);
}

SingboxOutboundHysteria2Options SingboxOutboundHysteria2Options::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundHysteria2Options>(map);
}

void SingboxOutboundHysteria2Options::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readPortRanges(map, "server_ports", serverPorts, "Hysteria2");
    readGuardedText(map, "hop_interval", hopInterval, "Hysteria2");
    readInt(map, "up_mbps", upMbps);
    readInt(map, "down_mbps", downMbps);
    readText(map, "password", password);
    readText(map, "network", network);
    readBool(map, "brutal_debug", brutalDebug);
    readObject(map, "obfs", obfs);
    readObject(map, "tls", tls);
    readObject(map, "tls_fragment", tlsFragment);
    readObject(map, "turn_relay", turnRelay);
}

Json SingboxOutboundHysteria2Options::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "server_ports", serverPorts);
    writeNonEmpty(out, "hop_interval", hopInterval);
    writeSet(out, "up_mbps", upMbps);
    writeSet(out, "down_mbps", downMbps);
    writeNonEmpty(out, "password", password);
    writeNonEmpty(out, "network", network);
    writeSet(out, "brutal_debug", brutalDebug);
    writePresent(out, "obfs", obfs);
    writeEnabled(out, "tls", tls);
    writeEnabled(out, "tls_fragment", tlsFragment);
    writeRelay(out, turnRelay);
    return out;
}

// TUIC

SingboxOutboundTUICOptions SingboxOutboundTUICOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundTUICOptions>(map);
}

void SingboxOutboundTUICOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readText(map, "uuid", uuid);
    readText(map, "password", password);
    readText(map, "congestion_control", congestionControl);
    readText(map, "udp_relay_mode", udpRelayMode);
    readBool(map, "udp_over_stream", udpOverStream);
    readBool(map, "zero_rtt_handshake", zeroRttHandshake);
    readText(map, "heartbeat", heartbeat);
    readText(map, "network", network);
    readObject(map, "tls", tls);
    readObject(map, "tls_fragment", tlsFragment);
    readObject(map, "turn_relay", turnRelay);
}

Json SingboxOutboundTUICOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "uuid", uuid);
    writeNonEmpty(out, "password", password);
    writeNonEmpty(out, "congestion_control", congestionControl);
    writeNonEmpty(out, "udp_relay_mode", udpRelayMode);
    writeSet(out, "udp_over_stream", udpOverStream);
    writeSet(out, "zero_rtt_handshake", zeroRttHandshake);
    writeSet(out, "heartbeat", heartbeat);
    writeNonEmpty(out, "network", network);
    writeEnabled(out, "tls", tls);
    writeEnabled(out, "tls_fragment", tlsFragment);
    writeRelay(out, turnRelay);
    return out;
}

TextListMap SingboxOutboundTUICOptions::getAttributes()
{
    return {{QStringLiteral("congestion_control"), {QString(), "cubic", "new_reno", "bbr"}}};
}

// WireGuard

void SingboxOutboundWireguardPeerOptions::fromJson(const Json& map)
{
    readText(map, "server", server);
    readInt(map, "server_port", serverPort);
    readText(map, "public_key", publicKey);
    readText(map, "pre_shared_key", preSharedKey);
    readTextList(map, "allowed_ips", allowedIps);
    readIntList(map, "reserved", reserved);
}

Json SingboxOutboundWireguardPeerOptions::toJson() const
{
    Json out = Json::object();
    writeNonEmpty(out, "server", server);
    writeSet(out, "server_port", serverPort);
    writeNonEmpty(out, "public_key", publicKey);
    writeNonEmpty(out, "pre_shared_key", preSharedKey);
    writeNonEmpty(out, "allowed_ips", allowedIps);
    writeNonEmpty(out, "reserved", reserved);
    return out;
}

SingboxOutboundWireGuardOptions SingboxOutboundWireGuardOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundWireGuardOptions>(map);
}

void SingboxOutboundWireGuardOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readTextList(map, "local_address", localAddress);
    readStrictText(map, "private_key", privateKey);
    peers.clear();
    if (const Json* list = find(map, "peers"); list && list->is_array()) {
        for (const auto& entry : *list) {
            if (entry.is_null())
                continue;
            if (!entry.is_object())
                throw TypeError::at(QStringLiteral("peers"), QStringLiteral("a list of maps"), entry);
            peers.append(filled<SingboxOutboundWireguardPeerOptions>(entry));
        }
    }
    readTextOrEmpty(map, "peer_public_key", peerPublicKey);
    readText(map, "pre_shared_key", preSharedKey);
    readIntList(map, "reserved", reserved);
    readInt(map, "workers", workers);
    readMtu(map, "mtu", mtu);
    readText(map, "network", network);
    readText(map, "fake_packets", fakePackets);
    readText(map, "fake_packets_size", fakePacketsSize);
    readText(map, "fake_packets_delay", fakePacketsDelay);
    readText(map, "fake_packets_mode", fakePacketsMode);
    readObject(map, "turn_relay", turnRelay);
}

Json SingboxOutboundWireGuardOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeAlways(out, "private_key", privateKey);
    writeAlways(out, "peer_public_key", peerPublicKey);
    writeNonEmpty(out, "pre_shared_key", preSharedKey);
    writeSet(out, "workers", workers);
    writeSet(out, "mtu", mtu);
    writeNonEmpty(out, "network", network);
    writeNonEmpty(out, "local_address", localAddress);
    if (!peers.isEmpty()) {
        Json list = Json::array();
        for (const auto& peer : peers)
            list.push_back(peer.toJson());
        out["peers"] = std::move(list);
    }
    writeNonEmpty(out, "reserved", reserved);
    writeNonEmpty(out, "fake_packets", fakePackets);
    writeNonEmpty(out, "fake_packets_size", fakePacketsSize);
    writeNonEmpty(out, "fake_packets_delay", fakePacketsDelay);
    writeNonEmpty(out, "fake_packets_mode", fakePacketsMode);
    writeRelay(out, turnRelay);
    return out;
}

std::optional<QString> SingboxOutboundWireGuardOptions::getRequired() const
{
    return getRequiredWith({{"private_key", &privateKey}, {"peer_public_key", &peerPublicKey}});
}

// AnyTLS

SingboxOutboundAnyTlsOptions SingboxOutboundAnyTlsOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundAnyTlsOptions>(map);
}

void SingboxOutboundAnyTlsOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readText(map, "password", password);
    readText(map, "idle_session_check_interval", idleSessionCheckInterval);
    readText(map, "idle_session_timeout", idleSessionTimeout);
    readInt(map, "min_idle_session", minIdleSession);
    readObject(map, "tls", tls);
}

Json SingboxOutboundAnyTlsOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "password", password);
    writeNonEmpty(out, "idle_session_check_interval", idleSessionCheckInterval);
    writeNonEmpty(out, "idle_session_timeout", idleSessionTimeout);
    writeSet(out, "min_idle_session", minIdleSession);
    writeEnabled(out, "tls", tls);
    return out;
}

// Mieru

SingboxOutboundMieruOptions SingboxOutboundMieruOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundMieruOptions>(map);
}

void SingboxOutboundMieruOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readPortRanges(map, "server_ports", serverPorts, "Mieru");
    readText(map, "username", username);
    readText(map, "password", password);
    readText(map, "multiplexing", multiplexing);
    readText(map, "transport", transport);
}

Json SingboxOutboundMieruOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "server_ports", serverPorts);
    writeNonEmpty(out, "username", username);
    writeNonEmpty(out, "password", password);
    writeNonEmpty(out, "multiplexing", multiplexing);
    writeNonEmpty(out, "transport", transport);
    return out;
}

// Naive

SingboxOutboundNaiveOptions SingboxOutboundNaiveOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundNaiveOptions>(map);
}

void SingboxOutboundNaiveOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readText(map, "username", username);
    readText(map, "password", password);
    readInt(map, "insecure_concurrency", insecureConcurrency);
    readHeaderListMap(map, "extra_headers", extraHeaders);
    readInt(map, "stream_receive_window", streamReceiveWindow);
    readInt(map, "memory_limit", memoryLimit);
    readInt(map, "quic_session_receive_window", quicSessionReceiveWindow);
    readObject(map, "udp_over_tcp", udpOverTcp);
    readBool(map, "quic", quic);
    readText(map, "quic_congestion_control", quicCongestionControl);
    readObject(map, "tls", tls);
}

Json SingboxOutboundNaiveOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "username", username);
    writeNonEmpty(out, "password", password);
    writeSet(out, "insecure_concurrency", insecureConcurrency);
    writeNonEmpty(out, "extra_headers", extraHeaders);
    writeSet(out, "stream_receive_window", streamReceiveWindow);
    writeSet(out, "memory_limit", memoryLimit);
    writeSet(out, "quic_session_receive_window", quicSessionReceiveWindow);
    writeEnabled(out, "udp_over_tcp", udpOverTcp);
    writeSet(out, "quic", quic);
    writeNonEmpty(out, "quic_congestion_control", quicCongestionControl);
    writeEnabled(out, "tls", tls);
    return out;
}

// SSH

SingboxOutboundSSHOptions SingboxOutboundSSHOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundSSHOptions>(map);
}

void SingboxOutboundSSHOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readText(map, "user", user);
    readText(map, "password", password);
    readTextList(map, "private_key", privateKey);
    readText(map, "private_key_path", privateKeyPath);
    readText(map, "private_key_passphrase", privateKeyPassphrase);
    readTextList(map, "host_key", hostKey);
    readTextList(map, "host_key_algorithms", hostKeyAlgorithms);
    readText(map, "client_version", clientVersion);
    readObject(map, "udp_over_tcp", udpOverTcp);
}

Json SingboxOutboundSSHOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "user", user);
    writeNonEmpty(out, "password", password);
    writeNonEmpty(out, "private_key", privateKey);
    writeNonEmpty(out, "private_key_path", privateKeyPath);
    writeNonEmpty(out, "private_key_passphrase", privateKeyPassphrase);
    writeNonEmpty(out, "host_key", hostKey);
    writeNonEmpty(out, "host_key_algorithms", hostKeyAlgorithms);
    writeNonEmpty(out, "client_version", clientVersion);
    writeEnabled(out, "udp_over_tcp", udpOverTcp);
    return out;
}

// Tor

SingboxOutboundTorOptions SingboxOutboundTorOptions::fromJsonStatic(const Json& map)
{
    return filled<SingboxOutboundTorOptions>(map);
}

void SingboxOutboundTorOptions::fromJson(const Json& map)
{
    SingboxOutboundServerOptions::fromJson(map);
    readText(map, "executable_path", executablePath);
    readText(map, "data_directory", dataDirectory);
    readTextList(map, "extra_args", extraArgs);
    readTextMap(map, "torrc", torrc);
}

Json SingboxOutboundTorOptions::toJson() const
{
    Json out = SingboxOutboundServerOptions::toJson();
    writeNonEmpty(out, "executable_path", executablePath);
    writeNonEmpty(out, "data_directory", dataDirectory);
    writeNonEmpty(out, "extra_args", extraArgs);
    writeNonEmpty(out, "torrc", torrc);
    return out;
}
