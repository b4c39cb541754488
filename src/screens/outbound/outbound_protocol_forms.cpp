// The seventeen protocol forms and the dispatcher over the outbound's protocol slots. Every protocol
// form is the server card followed by the protocol's own card.

#include "i18n/translations.h"
#include "screens/outbound/outbound_forms.h"

using OutboundForms::choicesOf;
using OutboundForms::Groups;

namespace {

using Opt = OutboundRowOptions;
// For secrets that need no hint; a row with both a hint and masking spells out its own options.
const Opt kMasked{.masked = true};

// The choices shared by the protocols that have a network row, taken from one attribute map so
// that their lists agree.
QStringList networks()
{
    return choicesOf(SingboxOutboundNetwork::getAttributes(), "network");
}

// Puts the server card before the protocol's own. The server form works on the same object seen as
// its base, with the same commit, so an edit there stores the whole protocol part too. The rows
// must be complete by now, because card() copies them.
template <typename P>
Groups protocolForm(const OutboundBinding<P>& o, const OutboundFormContext& c, const OutboundRowsBase& rows)
{
    Groups groups = OutboundForms::build(o.template as<SingboxOutboundServerOptions>(), c);
    groups.append(rows.card());
    return groups;
}

// "tls", then "tls_fragment" only while TLS is on; the fragment object stays while its row is hidden.
template <typename P>
void tlsRows(OutboundRows<P>& rows, const OutboundBinding<P>& o)
{
    // The tap creates an absent TLS object with its enable switch unset, which counts as off
    // below.
    rows.subForm("tls", &P::tls);
    // Checked while the form is built, so the fragment row comes or goes with the next draw.
    // Reading through the binding does not create the TLS object.
    if (o->tls && o->tls->enabled.value_or(false))
        rows.subForm("tls_fragment", &P::tlsFragment);
}

// The mapper of the protocol part held in `slot` of the outbound record.
template <typename P>
class ProtocolMapper final : public OutboundMapper, public std::enable_shared_from_this<ProtocolMapper<P>> {
public:
    using Slot = OutboundSlot<P> SingboxOutboundOptions::*;

    // The slot must be set, since it is dereferenced here; mapperOf checks that first. The part is
    // copied, so a later change made directly to the record is not seen here and is overwritten by
    // the next store.
    ProtocolMapper(Slot slot, SingboxOutboundOptions& record, std::weak_ptr<const void> owner)
        : slot_(slot), part_(*(record.*slot)), record_(&record), owner_(std::move(owner))
    {
    }

    Groups rows(const OutboundFormContext& c) override
    {
        // The mapper has to be owned by a shared_ptr for this. The binding's closures hold it, so
        // it lives as long as a row callback does, even when the caller drops its own pointer
        // right after drawing.
        const std::shared_ptr<ProtocolMapper> self = this->shared_from_this();
        // An edit changes part_ through the first function and then runs the second, which copies
        // the part into the record.
        const OutboundBinding<P> part([self]() -> P& { return self->part_; },
                                      [self]() { self->storeIntoRecord(); });
        // The overload is picked by P. The name is qualified, so only overloads declared above
        // this template are found: a new protocol needs its build declared in the header.
        return OutboundForms::build(part, c);
    }

    // Asks the mapper's own part, so the answer includes edits made through the rows.
    std::optional<QString> required() const override { return part_.getRequired(); }

    // Replaces the whole slot and leaves the other slots alone. The record is a parameter, so it
    // need not be the one the part was loaded from.
    void store(SingboxOutboundOptions& record) const override { record.*slot_ = part_; }

private:
    // The record is written only while its owner still holds it.
    void storeIntoRecord() const
    {
        // The lock also keeps the owner alive until the store is done. With the owner gone, or
        // none given, the edit stays in part_ and record_ is not touched.
        if (const std::shared_ptr<const void> alive = owner_.lock())
            store(*record_);
    }

    Slot slot_;
    P part_;
    // Not owned; it may be dereferenced only while owner_ can be locked.
    SingboxOutboundOptions* record_;
    // Weak, because row callbacks hold the mapper and would otherwise prolong the life of the
    // record.
    std::weak_ptr<const void> owner_;
};

template <typename P>
std::shared_ptr<OutboundMapper> mapperOf(OutboundSlot<P> SingboxOutboundOptions::*slot,
                                         SingboxOutboundOptions& record,
                                         const std::weak_ptr<const void>& owner)
{
    // An unset slot gives no mapper, which is how firstMapper moves on to the next one.
    if (!(record.*slot))
        return nullptr;
    return std::make_shared<ProtocolMapper<P>>(slot, record, owner);
}

template <typename... P>
std::shared_ptr<OutboundMapper> firstMapper(SingboxOutboundOptions& record,
                                            const std::weak_ptr<const void>& owner,
                                            OutboundSlot<P> SingboxOutboundOptions::*... slots)
{
    // The fold runs from left to right and keeps the first mapper found. With http and vless set,
    // socks gives null, http gives a mapper, and the slots after it are not tried.
    std::shared_ptr<OutboundMapper> found;
    ((found = found ? found : mapperOf(slots, record, owner)), ...);
    return found;
}

// The translated hint for fields that must be filled. It only informs; the check itself is the
// mapper's required().
QString required(const OutboundFormContext& c)
{
    return c.page.texts()->meta.required();
}

}  // namespace

namespace OutboundForms {

// The rows appear in the order of these calls. The username and password carry no required hint.
Groups build(OutboundBinding<SingboxOutboundSocksOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundSocksOptions;
    OutboundRows<O> rows(c, o);
    rows.string("version", &O::version);
    rows.string("username", &O::username);
    rows.string("password", &O::password, kMasked);
    rows.choice("network", &O::network, networks());
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundHTTPOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundHTTPOptions;
    OutboundRows<O> rows(c, o);
    rows.string("username", &O::username);
    rows.string("password", &O::password, kMasked);
    rows.string("path", &O::path);
    // The header map exists from the first tap on, even when the editor closes without an entry.
    rows.listMap("headers", &O::headers);
    tlsRows(rows, o);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundShadowsocksOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundShadowsocksOptions;
    OutboundRows<O> rows(c, o);
    // An empty method is shown as "none" but stays empty in the field until the user picks a
    // choice, which then stores the picked text.
    rows.choice("method", &O::method, choicesOf(SingboxOutboundShadowsocksOptions::getAttributes(), "method"),
                {.emptyShows = QStringLiteral("none")});
    rows.string("password", &O::password, {.hint = required(c), .masked = true});
    rows.string("plugin", &O::plugin);
    rows.string("plugin_opts", &O::pluginOpts);
    rows.choice("network", &O::network, networks());
    // This object and the multiplex one are created by the tap on their row, not by drawing the
    // form.
    rows.subForm("udp_over_tcp", &O::udpOverTcp);
    rows.subForm("multiplex", &O::multiplex);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundShadowsocksROptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundShadowsocksROptions;
    OutboundRows<O> rows(c, o);
    // Has the same empty display as the Shadowsocks method, but takes its choices from this
    // class's own attribute map.
    rows.choice("method", &O::method,
                choicesOf(SingboxOutboundShadowsocksROptions::getAttributes(), "method"),
                {.emptyShows = QStringLiteral("none")});
    rows.string("password", &O::password, {.hint = required(c), .masked = true});
    rows.string("obfs", &O::obfs);
    rows.string("obfs_param", &O::obfsParam);
    rows.string("protocol", &O::protocol);
    rows.string("protocol_param", &O::protocolParam);
    rows.choice("network", &O::network, networks());
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundShadowTLSOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundShadowTLSOptions;
    OutboundRows<O> rows(c, o);
    // Digits that parse are stored as an integer; clearing the field makes it unset rather than 0.
    rows.number("version", &O::version);
    rows.string("password", &O::password, kMasked);
    tlsRows(rows, o);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundHysteriaOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundHysteriaOptions;
    OutboundRows<O> rows(c, o);
    rows.list("server_ports", &O::serverPorts);
    rows.string("hop_interval", &O::hopInterval);
    // The speed can be given in two ways: here as text with its unit, as in "23mbps", and in the
    // next row as a bare number. Each row writes only its own field, and neither is derived from
    // the other.
    rows.string("up", &O::up, {.hint = QStringLiteral("23mbps")});
    rows.number("up_mbps", &O::upMbps, {.hint = QStringLiteral("mbps")});
    rows.string("down", &O::down, {.hint = QStringLiteral("23mbps")});
    rows.number("down_mbps", &O::downMbps, {.hint = QStringLiteral("mbps")});
    rows.string("obfs", &O::obfs, kMasked);
    rows.string("auth", &O::auth, kMasked);
    rows.string("auth_str", &O::authStr, kMasked);
    // The hint repeats the configuration key, which stays visible in an empty field even where the
    // label is a translated name.
    rows.number("recv_window_conn", &O::recvWindowConn, {.hint = QStringLiteral("recv_window_conn")});
    rows.number("recv_window", &O::recvWindow, {.hint = QStringLiteral("recv_window")});
    rows.flag("disable_mtu_discovery", &O::disableMtuDiscovery);
    rows.choice("network", &O::network, networks());
    // Adds one or two rows, so the place of the TURN relay row depends on whether TLS is on.
    tlsRows(rows, o);
    rows.subForm("turn_relay", &O::turnRelay);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundHysteria2Options> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundHysteria2Options;
    OutboundRows<O> rows(c, o);
    rows.list("server_ports", &O::serverPorts);
    rows.string("hop_interval", &O::hopInterval);
    rows.number("up_mbps", &O::upMbps, {.hint = QStringLiteral("mbps")});
    rows.number("down_mbps", &O::downMbps, {.hint = QStringLiteral("mbps")});
    rows.string("password", &O::password, kMasked);
    rows.choice("network", &O::network, networks());
    rows.flag("brutal_debug", &O::brutalDebug);
    // A nested object with a page of its own, unlike the first Hysteria form, where the same key
    // is a masked text.
    rows.subForm("obfs", &O::obfs);
    tlsRows(rows, o);
    rows.subForm("turn_relay", &O::turnRelay);
    return protocolForm(o, c, rows);
}

// The page behind the "obfs" row of Hysteria2. It answers its card alone, without going through
// protocolForm, as it describes no server.
Groups build(OutboundBinding<SingboxOutboundObfsHysteria2Options> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundObfsHysteria2Options;
    OutboundRows<O> rows(c, o);
    rows.string("type", &O::type);
    rows.string("password", &O::password, kMasked);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundTrojanOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTrojanOptions;
    OutboundRows<O> rows(c, o);
    // Spells out both options because kMasked has no hint.
    rows.string("password", &O::password, {.hint = required(c), .masked = true});
    rows.choice("network", &O::network, networks());
    tlsRows(rows, o);
    rows.subForm("multiplex", &O::multiplex);
    rows.subForm("transport", &O::transport);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundVLESSOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundVLESSOptions;
    OutboundRows<O> rows(c, o);
    // textRow gives this key a wider field than the others. The id is shown in clear.
    rows.string("uuid", &O::uuid, {.hint = required(c)});
    // Free text: newer flows than the one the core lists are taken as typed.
    rows.string("flow", &O::flow);
    // A fixed choice, in contrast to the free text above; its list comes from the class's
    // attribute map.
    rows.choice("packet_encoding", &O::packetEncoding,
                choicesOf(SingboxOutboundVLESSOptions::getAttributes(), "packet_encoding"));
    rows.choice("network", &O::network, networks());
    tlsRows(rows, o);
    rows.subForm("multiplex", &O::multiplex);
    rows.subForm("transport", &O::transport);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundVMessOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundVMessOptions;
    // Read once, as two choice rows below take their lists from it.
    const TextListMap attributes = SingboxOutboundVMessOptions::getAttributes();
    OutboundRows<O> rows(c, o);
    rows.string("uuid", &O::uuid, {.hint = required(c)});
    // "auto" is shown for an empty field and is written only when it is picked.
    rows.choice("security", &O::security, choicesOf(attributes, "security"),
                {.emptyShows = QStringLiteral("auto")});
    rows.number("alter_id", &O::alterId);
    // An unset flag shows as off. Once switched it holds true or false, and this row does not
    // bring it back to unset.
    rows.flag("global_padding", &O::globalPadding);
    rows.flag("authenticated_length", &O::authenticatedLength);
    rows.choice("packet_encoding", &O::packetEncoding, choicesOf(attributes, "packet_encoding"));
    rows.choice("network", &O::network, networks());
    tlsRows(rows, o);
    rows.subForm("multiplex", &O::multiplex);
    rows.subForm("transport", &O::transport);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundWireGuardOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundWireGuardOptions;
    OutboundRows<O> rows(c, o);
    // The private and the pre-shared key are masked, while the peer's public key is shown in
    // clear.
    rows.string("private_key", &O::privateKey, {.hint = required(c), .masked = true});
    rows.string("peer_public_key", &O::peerPublicKey, {.hint = required(c)});
    rows.string("pre_shared_key", &O::preSharedKey, kMasked);
    rows.number("workers", &O::workers);
    // Takes numbers split at commas, as in "1,2,3". While "1,2," is being typed the text is
    // refused as a whole, so the field keeps the 1 and 2 stored before.
    rows.numberList("reserved", &O::reserved);
    rows.number("mtu", &O::mtu);
    rows.choice("network", &O::network, networks());
    // Opens the list editor; the edited addresses are stored together when it closes.
    rows.list("local_address", &O::localAddress);
    rows.string("fake_packets", &O::fakePackets);
    rows.string("fake_packets_size", &O::fakePacketsSize);
    rows.string("fake_packets_delay", &O::fakePacketsDelay);
    rows.string("fake_packets_mode", &O::fakePacketsMode);
    rows.subForm("turn_relay", &O::turnRelay);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundTUICOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTUICOptions;
    OutboundRows<O> rows(c, o);
    rows.string("uuid", &O::uuid);
    rows.string("password", &O::password, kMasked);
    // Picked from the class's list, while the relay mode below is stored as it is typed.
    rows.choice("congestion_control", &O::congestionControl,
                choicesOf(SingboxOutboundTUICOptions::getAttributes(), "congestion_control"));
    rows.string("udp_relay_mode", &O::udpRelayMode);
    rows.flag("udp_over_stream", &O::udpOverStream);
    rows.flag("zero_rtt_handshake", &O::zeroRttHandshake);
    // The hint shows the expected form, a number with its unit; the text is not checked here.
    rows.string("heartbeat", &O::heartbeat, {.hint = QStringLiteral("10s")});
    rows.choice("network", &O::network, networks());
    tlsRows(rows, o);
    rows.subForm("turn_relay", &O::turnRelay);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundTorOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTorOptions;
    OutboundRows<O> rows(c, o);
    rows.string("executable_path", &O::executablePath);
    rows.string("data_directory", &O::dataDirectory);
    rows.list("extra_args", &O::extraArgs);
    // Plain pairs of key and value. If the editor returns a key twice, the last value wins and
    // keeps the first one's place.
    rows.stringMap("torrc", &O::torrc);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundSSHOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundSSHOptions;
    OutboundRows<O> rows(c, o);
    rows.string("user", &O::user);
    rows.string("password", &O::password, kMasked);
    // A list row, so the masking is passed on to the editor page, where the entries are shown and
    // typed hidden.
    rows.list("private_key", &O::privateKey, kMasked);
    rows.string("private_key_path", &O::privateKeyPath);
    rows.string("private_key_passphrase", &O::privateKeyPassphrase, kMasked);
    rows.list("host_key", &O::hostKey);
    rows.list("host_key_algorithms", &O::hostKeyAlgorithms);
    rows.string("client_version", &O::clientVersion);
    // The nested object stays attached once its row was tapped, with its fields unset if nothing
    // was entered.
    rows.subForm("udp_over_tcp", &O::udpOverTcp);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundAnyTlsOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundAnyTlsOptions;
    OutboundRows<O> rows(c, o);
    rows.string("password", &O::password, kMasked);
    rows.string("idle_session_check_interval", &O::idleSessionCheckInterval, {.hint = QStringLiteral("30s")});
    rows.string("idle_session_timeout", &O::idleSessionTimeout, {.hint = QStringLiteral("30s")});
    // The hint marks this number as required, although the row itself accepts an empty field and
    // stores it as unset.
    rows.number("min_idle_session", &O::minIdleSession, {.hint = required(c)});
    // Added directly and not through tlsRows, so this form offers no fragment row.
    rows.subForm("tls", &O::tls);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundMieruOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundMieruOptions;
    OutboundRows<O> rows(c, o);
    rows.list("server_ports", &O::serverPorts);
    rows.string("username", &O::username);
    rows.string("password", &O::password, kMasked);
    rows.choice("multiplexing", &O::multiplexing,
                choicesOf(SingboxOutboundMieruOptions::getAttributes(), "multiplexing"));
    // A plain text here, whereas Trojan, VLESS and VMess have a nested object with its own page
    // under the same key.
    rows.string("transport", &O::transport);
    return protocolForm(o, c, rows);
}

Groups build(OutboundBinding<SingboxOutboundNaiveOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundNaiveOptions;
    OutboundRows<O> rows(c, o);
    rows.string("username", &O::username);
    rows.string("password", &O::password, kMasked);
    // The number overload follows the field's type, here and in the window and limit rows: digits
    // beyond 64 bits make an integer field unset, while a JsonNumber field keeps them as a real
    // number.
    rows.number("insecure_concurrency", &O::insecureConcurrency);
    rows.listMap("extra_headers", &O::extraHeaders);
    rows.number("stream_receive_window", &O::streamReceiveWindow);
    rows.number("memory_limit", &O::memoryLimit);
    rows.number("quic_session_receive_window", &O::quicSessionReceiveWindow);
    rows.subForm("udp_over_tcp", &O::udpOverTcp);
    rows.flag("quic", &O::quic);
    rows.choice("quic_congestion_control", &O::quicCongestionControl,
                choicesOf(SingboxOutboundNaiveOptions::getAttributes(), "quic_congestion_control"));
    // As with AnyTLS, the TLS page is offered without a fragment row.
    rows.subForm("tls", &O::tls);
    return protocolForm(o, c, rows);
}

// The mapper is a local, yet it survives this call because the rows' callbacks hold it. Edits
// reach the record only while c.owner lives, so a context without an owner draws the form but
// stores nothing into the record.
Groups build(SingboxOutboundOptions& o, const OutboundFormContext& c)
{
    const std::shared_ptr<OutboundMapper> mapper = OutboundMapper::load(o, c.owner);
    return mapper ? mapper->rows(c) : Groups{};
}

}  // namespace OutboundForms

// The order of the slots decides which protocol is edited when a record has more than one set. A
// slot that is not listed here gets no mapper, and so no form.
std::shared_ptr<OutboundMapper> OutboundMapper::load(SingboxOutboundOptions& record,
                                                     std::weak_ptr<const void> owner)
{
    using R = SingboxOutboundOptions;
    return firstMapper(record, owner, &R::socks, &R::http, &R::shadowsocks, &R::shadowsocksr, &R::shadowtls,
                       &R::hysteria, &R::hysteria2, &R::trojan, &R::vless, &R::vmess, &R::wireguard, &R::tuic,
                       &R::tor, &R::ssh, &R::anytls, &R::mieru, &R::naive);
}
