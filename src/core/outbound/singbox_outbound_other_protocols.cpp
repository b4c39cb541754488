/*
 * Describes the protocols from Hysteria to Tor as tables that pair each JSON key with a member and
 * its reading and writing rule. Most entries use the shared rules; the helpers at the top add
 * those for faulty port ranges and hop intervals, required keys, the WireGuard MTU and peer lists.
 * OUTBOUND_JSON_BY_TABLE then binds each table to its record, and otherProtocolKeys collects the
 * key names from the same tables for the overlay of stored maps.
 */
#include "core/outbound/singbox_outbound_other_protocols.h"

#include "core/outbound/outbound_fields.h"

using namespace OutboundFields;

namespace {

// Named arrays because they are passed as template arguments, which a string literal cannot be.
// They appear in the warnings as the owner of the faulty key.
constexpr char kHysteriaName[] = "Hysteria";
constexpr char kHysteria2Name[] = "Hysteria2";
constexpr char kMieruName[] = "Mieru";

// Port-hopping ranges and hop intervals come from many hand-written profiles; a bad value costs that
// field only: its fault becomes a warning and reading goes on.
template <typename R, auto Member, const char* Owner, auto Strict>
void readWarned(const Json* v, const char* key, R& record)
{
    auto& out = record.*Member;
    // Cleared before anything else, so an absent key or a bad value leaves the field unset and not
    // holding what an earlier read put there.
    out.reset();
    if (!v)
        return;
    // `out` is assigned only once Strict has returned, so a failure halfway through a list leaves
    // no partial list behind. A bad Hysteria interval is logged as "parse Hysteria.hop_interval
    // exception" followed by the fault.
    if (const auto fault = JsonRecord::guard([&] { out = Strict(*v, key); }))
        warn(QStringLiteral("parse %1.%2 exception  ").arg(QLatin1String(Owner), QLatin1String(key)) +
             *fault);
}

template <typename R, auto Member, const char* Owner>
constexpr JsonRecord::Custom<R> portRangesField(const char* key)
{
    // The plain list form, used by Mieru; the hysteria tables use textOrPortRangesField, which
    // also takes a single text.
    return JsonRecord::custom<R>(key, &readWarned<R, Member, Owner, &JsonRecord::strictTexts>,
                                 &writeNonEmpty<R, Member>);
}

// The hysteria cores take one range as a text as well as a list of them.
TextOrTexts portRangeTexts(const Json& v, const char* key)
{
    // A text such as "20000:30000" goes through the reader of TextOrTexts itself, so that it can
    // be written back as a text while it remains the only item. Anything else must satisfy the
    // strict list reader, whose failure readWarned turns into a warning.
    TextOrTexts out;
    if (v.is_string())
        JsonRecord::Value<TextOrTexts>::read(v, key, out);
    else
        out = JsonRecord::strictTexts(v, key);
    return out;
}

template <typename R, auto Member, const char* Owner>
constexpr JsonRecord::Custom<R> textOrPortRangesField(const char* key)
{
    return JsonRecord::custom<R>(key, &readWarned<R, Member, Owner, &portRangeTexts>,
                                 &writeNonEmpty<R, Member>);
}

// A key the core requires: written also when empty, and as the empty value when absent.
template <typename R, auto Member>
void writeRequired(Json& out, const char* key, const R& record)
{
    // `v` is an optional, so value_type is the type inside it. An unset password comes out as
    // "password": "".
    const auto& v = record.*Member;
    using T = typename std::decay_t<decltype(v)>::value_type;
    out[key] = v ? JsonRecord::Value<T>::write(*v) : JsonRecord::Value<T>::write(T{});
}

template <typename R, auto Member>
constexpr JsonRecord::Custom<R> requiredField(const char* key)
{
    // Reading does not insist on the key: absent just clears the member. Only writing fills the
    // gap, so a record read without the key gains it when written.
    return JsonRecord::custom<R>(key, &JsonRecord::readValue<Member, Absent::clear>,
                                 &writeRequired<R, Member>);
}

template <typename R, auto Member, const char* Owner>
constexpr JsonRecord::Custom<R> hopIntervalField(const char* key)
{
    // The interval is read as a text; a value that JsonRecord::text refuses costs a warning and
    // leaves the interval unset.
    return JsonRecord::custom<R>(key, &readWarned<R, Member, Owner, &JsonRecord::text>,
                                 &writeNonEmpty<R, Member>);
}

using Hysteria = SingboxOutboundHysteriaOptions;
// The rate pairs "up" and "up_mbps", "down" and "down_mbps" are independent fields: setting one
// does not change the other. "tls" and "tls_fragment" are written only while enabled, so a record
// switched off vanishes from the written map; toJsonOver decides whether its stored form survives.
const auto kHysteria = serverTable<Hysteria>(
    textOrPortRangesField<Hysteria, &Hysteria::serverPorts, kHysteriaName>("server_ports"),
    hopIntervalField<Hysteria, &Hysteria::hopInterval, kHysteriaName>("hop_interval"),
    field("up", &Hysteria::up, Write::nonEmpty), field("up_mbps", &Hysteria::upMbps),
    field("down", &Hysteria::down, Write::nonEmpty), field("down_mbps", &Hysteria::downMbps),
    field("obfs", &Hysteria::obfs, Write::nonEmpty), field("auth", &Hysteria::auth, Write::nonEmpty),
    field("auth_str", &Hysteria::authStr, Write::nonEmpty),
    field("recv_window_conn", &Hysteria::recvWindowConn), field("recv_window", &Hysteria::recvWindow),
    field("disable_mtu_discovery", &Hysteria::disableMtuDiscovery),
    field("network", &Hysteria::network, Write::nonEmpty), field("tls", &Hysteria::tls, Write::enabled),
    field("tls_fragment", &Hysteria::tlsFragment, Write::enabled),
    field("turn_relay", &Hysteria::turnRelay, Write::nonEmpty));

using ObfsHysteria2 = SingboxOutboundObfsHysteria2Options;
const auto kObfsHysteria2 =
    JsonRecord::table<ObfsHysteria2>(field("password", &ObfsHysteria2::password, Write::nonEmpty),
                                     field("type", &ObfsHysteria2::type, Write::nonEmpty));

using Hysteria2 = SingboxOutboundHysteria2Options;
// "obfs" is an object here with a table of its own, which is why otherProtocolKeys passes nested
// keys for it.
const auto kHysteria2 = serverTable<Hysteria2>(
    textOrPortRangesField<Hysteria2, &Hysteria2::serverPorts, kHysteria2Name>("server_ports"),
    hopIntervalField<Hysteria2, &Hysteria2::hopInterval, kHysteria2Name>("hop_interval"),
    field("up_mbps", &Hysteria2::upMbps), field("down_mbps", &Hysteria2::downMbps),
    field("password", &Hysteria2::password, Write::nonEmpty),
    field("network", &Hysteria2::network, Write::nonEmpty), field("brutal_debug", &Hysteria2::brutalDebug),
    field("obfs", &Hysteria2::obfs), field("tls", &Hysteria2::tls, Write::enabled),
    field("tls_fragment", &Hysteria2::tlsFragment, Write::enabled),
    field("turn_relay", &Hysteria2::turnRelay, Write::nonEmpty));

using Tuic = SingboxOutboundTUICOptions;
const auto kTuic = serverTable<Tuic>(
    field("uuid", &Tuic::uuid, Write::nonEmpty), field("password", &Tuic::password, Write::nonEmpty),
    field("congestion_control", &Tuic::congestionControl, Write::nonEmpty),
    field("udp_relay_mode", &Tuic::udpRelayMode, Write::nonEmpty),
    field("udp_over_stream", &Tuic::udpOverStream), field("zero_rtt_handshake", &Tuic::zeroRttHandshake),
    field("heartbeat", &Tuic::heartbeat), field("network", &Tuic::network, Write::nonEmpty),
    field("tls", &Tuic::tls, Write::enabled), field("tls_fragment", &Tuic::tlsFragment, Write::enabled),
    field("turn_relay", &Tuic::turnRelay, Write::nonEmpty));

using Peer = SingboxOutboundWireguardPeerOptions;
// A peer is not built on the shared server table: it lists its own "server", written even when
// empty. "allowed_ips" and "reserved" are read leniently, so a bad value in them does not fail the
// peer.
const auto kPeer = JsonRecord::table<Peer>(
    requiredField<Peer, &Peer::server>("server"), field("server_port", &Peer::serverPort),
    field("public_key", &Peer::publicKey, Write::nonEmpty),
    field("pre_shared_key", &Peer::preSharedKey, Write::nonEmpty),
    lenientField<Peer, &Peer::allowedIps>("allowed_ips"), lenientField<Peer, &Peer::reserved>("reserved"));

using WireGuard = SingboxOutboundWireGuardOptions;

// An MTU is often written as text by converters; anything unreadable just leaves it unset.
void readMtu(const Json* v, const char* key, WireGuard& record)
{
    record.mtu.reset();
    if (!v)
        return;
    // "1420" and 1420 both give 1420, while 1420.5 leaves the field unset. An unsigned number
    // above the qint64 maximum is left out as well, because the conversion would turn it into a
    // different, negative value.
    if (v->is_string())
        record.mtu = ConvertUtils::intParse(JsonRecord::text(*v, key));
    else if (v->is_number_integer() &&
             !(v->is_number_unsigned() && v->get<quint64>() > quint64(std::numeric_limits<qint64>::max())))
        record.mtu = v->get<qint64>();
}

// A list of peer maps; nulls are skipped, and a value that is no list gives no peers.
void readPeers(const Json* v, const char* key, WireGuard& record)
{
    // Emptied first, so reading into a used record replaces its peers and does not add to them.
    record.peers.clear();
    if (!v || !v->is_array())
        return;
    for (const Json& entry : *v) {
        if (entry.is_null())
            continue;
        // Less forgiving than the checks above: an entry that is neither null nor a map fails the
        // read. A peer is appended only after it was read in full, so on failure the list holds
        // just the peers before the bad one.
        JsonRecord::object(entry, key);
        JsonRecord::nested(key, [&] { record.peers.append(OutboundRecord::filled<Peer>(entry)); });
    }
}

void writePeers(Json& out, const char* key, const WireGuard& record)
{
    // No peers means no key: a stored "peers": [] reads as an empty list and is not written again.
    if (record.peers.isEmpty())
        return;
    Json list = Json::array();
    for (const auto& peer : record.peers)
        list.push_back(peer.toJson());
    out[key] = std::move(list);
}

// "private_key" is the one key here whose absence fails the read. "local_address" is the reverse:
// read leniently, yet always written, as the empty value when unset. "mtu" pairs its own reader
// with the ordinary writer, so an MTU read from a text is written as a number. The peer keys at
// this level stand beside the "peers" list; neither is derived from the other.
const auto kWireGuard = serverTable<WireGuard>(
    field("private_key", &WireGuard::privateKey, Write::set, Absent::fail),
    field("peer_public_key", &WireGuard::peerPublicKey),
    field("pre_shared_key", &WireGuard::preSharedKey, Write::nonEmpty), field("workers", &WireGuard::workers),
    JsonRecord::custom<WireGuard>("mtu", readMtu, &JsonRecord::writeValue<&WireGuard::mtu>),
    field("network", &WireGuard::network, Write::nonEmpty),
    JsonRecord::custom<WireGuard>("local_address", &readLenient<WireGuard, &WireGuard::localAddress>,
                                  &writeRequired<WireGuard, &WireGuard::localAddress>),
    JsonRecord::custom<WireGuard>("peers", readPeers, writePeers),
    lenientField<WireGuard, &WireGuard::reserved>("reserved"),
    field("persistent_keepalive_interval", &WireGuard::persistentKeepaliveInterval),
    lenientField<WireGuard, &WireGuard::allowedIps>("allowed_ips"),
    field("listen_port", &WireGuard::listenPort),
    field("fake_packets", &WireGuard::fakePackets, Write::nonEmpty),
    field("fake_packets_size", &WireGuard::fakePacketsSize, Write::nonEmpty),
    field("fake_packets_delay", &WireGuard::fakePacketsDelay, Write::nonEmpty),
    field("fake_packets_mode", &WireGuard::fakePacketsMode, Write::nonEmpty),
    field("turn_relay", &WireGuard::turnRelay, Write::nonEmpty));

using AnyTls = SingboxOutboundAnyTlsOptions;
// "password" is written even when empty, unlike the passwords of the other tables here, which are
// left out.
const auto kAnyTls = serverTable<AnyTls>(
    requiredField<AnyTls, &AnyTls::password>("password"),
    field("idle_session_check_interval", &AnyTls::idleSessionCheckInterval, Write::nonEmpty),
    field("idle_session_timeout", &AnyTls::idleSessionTimeout, Write::nonEmpty),
    field("min_idle_session", &AnyTls::minIdleSession), field("tls", &AnyTls::tls, Write::enabled));

using Mieru = SingboxOutboundMieruOptions;
// "server_ports" takes the list form only; a bad value is logged under "Mieru" and the other
// fields are still read.
const auto kMieru =
    serverTable<Mieru>(portRangesField<Mieru, &Mieru::serverPorts, kMieruName>("server_ports"),
                       field("username", &Mieru::username, Write::nonEmpty),
                       field("password", &Mieru::password, Write::nonEmpty),
                       field("multiplexing", &Mieru::multiplexing, Write::nonEmpty),
                       field("transport", &Mieru::transport, Write::nonEmpty));

using Naive = SingboxOutboundNaiveOptions;
// "extra_headers" is read leniently, so a malformed header map does not stop the read.
// "udp_over_tcp" and "tls" are written only while enabled.
const auto kNaive = serverTable<Naive>(
    field("username", &Naive::username, Write::nonEmpty),
    field("password", &Naive::password, Write::nonEmpty),
    field("insecure_concurrency", &Naive::insecureConcurrency),
    lenientField<Naive, &Naive::extraHeaders>("extra_headers"),
    field("stream_receive_window", &Naive::streamReceiveWindow), field("memory_limit", &Naive::memoryLimit),
    field("quic_session_receive_window", &Naive::quicSessionReceiveWindow),
    field("udp_over_tcp", &Naive::udpOverTcp, Write::enabled), field("quic", &Naive::quic),
    field("quic_congestion_control", &Naive::quicCongestionControl, Write::nonEmpty),
    field("tls", &Naive::tls, Write::enabled));

using Ssh = SingboxOutboundSSHOptions;
// The key and algorithm entries are lenient, while the text fields around them follow the ordinary
// rule and fail on a wrong type.
const auto kSsh = serverTable<Ssh>(
    field("user", &Ssh::user, Write::nonEmpty), field("password", &Ssh::password, Write::nonEmpty),
    lenientField<Ssh, &Ssh::privateKey>("private_key"),
    field("private_key_path", &Ssh::privateKeyPath, Write::nonEmpty),
    field("private_key_passphrase", &Ssh::privateKeyPassphrase, Write::nonEmpty),
    lenientField<Ssh, &Ssh::hostKey>("host_key"),
    lenientField<Ssh, &Ssh::hostKeyAlgorithms>("host_key_algorithms"),
    field("client_version", &Ssh::clientVersion, Write::nonEmpty),
    field("udp_over_tcp", &Ssh::udpOverTcp, Write::enabled));

using Tor = SingboxOutboundTorOptions;
// Uses the server table like its neighbours, although an outbound of type "tor" must not carry a
// server: SingboxOutboundOptions removes both keys after merging this record.
const auto kTor = serverTable<Tor>(field("executable_path", &Tor::executablePath, Write::nonEmpty),
                                   field("data_directory", &Tor::dataDirectory, Write::nonEmpty),
                                   lenientField<Tor, &Tor::extraArgs>("extra_args"),
                                   lenientField<Tor, &Tor::torrc>("torrc"));

}  // namespace

OUTBOUND_JSON_BY_TABLE(SingboxOutboundHysteriaOptions, kHysteria)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundObfsHysteria2Options, kObfsHysteria2)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundHysteria2Options, kHysteria2)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTUICOptions, kTuic)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundWireguardPeerOptions, kPeer)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundWireGuardOptions, kWireGuard)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundAnyTlsOptions, kAnyTls)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundMieruOptions, kMieru)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundNaiveOptions, kNaive)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundSSHOptions, kSsh)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTorOptions, kTor)

bool SingboxOutboundObfsHysteria2Options::isNotEmpty() const
{
    // A type without a password already counts as not empty, and so does a password without a
    // type.
    return nonEmpty(password) || nonEmpty(type);
}

TextListMap SingboxOutboundTUICOptions::getAttributes()
{
    // The empty first choice means no key at all, since the field is written only when not empty.
    return {{QStringLiteral("congestion_control"), {QString(), "cubic", "new_reno", "bbr"}}};
}

TextListMap SingboxOutboundMieruOptions::getAttributes()
{
    return {
        {QStringLiteral("multiplexing"),
         {QString(), "MULTIPLEXING_OFF", "MULTIPLEXING_LOW", "MULTIPLEXING_MIDDLE", "MULTIPLEXING_HIGH"}}};
}

TextListMap SingboxOutboundNaiveOptions::getAttributes()
{
    // Has no empty choice, unlike the TUIC and Mieru lists.
    return {{QStringLiteral("quic_congestion_control"), {"bbr", "bbr2", "cubic", "reno"}}};
}

std::optional<QString> SingboxOutboundWireGuardOptions::getRequired() const
{
    // A missing "private_key" already fails reading, but a record built in code can lack it.
    // "peer_public_key" may be absent when read, so this is where its absence shows.
    return getRequiredWith({{"private_key", &privateKey}, {"peer_public_key", &peerPublicKey}});
}

const OutboundKnownKeys& OutboundFields::otherProtocolKeys()
{
    // `obfs` and `peer` are static and come before `keys`, which holds bare pointers to them as
    // nested sets. With these, unknown keys inside a peer or an "obfs" object can be kept too.
    static const OutboundKnownKeys obfs = knownKeys(kObfsHysteria2);
    static const OutboundKnownKeys peer = knownKeys(kPeer);
    // A new protocol table has to be listed here. Otherwise its keys count as unknown, and
    // toJsonOver would bring back a stored value that the user has cleared.
    static const OutboundKnownKeys keys =
        unionOf(protocolKeys(kHysteria), protocolKeys(kHysteria2, {{"obfs", &obfs}}), protocolKeys(kTuic),
                protocolKeys(kWireGuard, {{"peers", &peer}}), protocolKeys(kAnyTls), protocolKeys(kMieru),
                protocolKeys(kNaive), protocolKeys(kSsh), protocolKeys(kTor));
    return keys;
}
