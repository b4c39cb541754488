// The server card every protocol form begins with, and the forms of the nested objects several
// protocols share: the TLS family, TLS fragment, UDP over TCP, the TURN relay and multiplex.

#include "i18n/translations.h"
#include "screens/outbound/outbound_forms.h"

using OutboundForms::choicesOf;

namespace {

using Opt = OutboundRowOptions;
// Marks a row as following the switch its form hands to guardWith; rows added without it stay
// usable while the switch is off.
const Opt kGuarded{.guarded = true};

// Takes the list by value, so the rewrite works on its own copy and the caller's entries stay as
// they were. Only the text inside each entry changes, not the number or order of entries.
QStringList normaliseCertificates(QStringList entries)
{
    for (QString& entry : entries)
        entry = OutboundNumbers::normaliseLineEnds(entry);
    return entries;
}

}  // namespace

namespace OutboundForms {

// Both fields get the localised "required" text as a hint only; this form does not itself refuse
// an empty one. The TURN relay form reuses this card.
Groups build(OutboundBinding<SingboxOutboundServerOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundServerOptions;
    const QString required = c.page.texts()->meta.required();
    OutboundRows<O> rows(c, o);
    rows.string("server", &O::server, {.hint = required});
    rows.number("server_port", &O::serverPort, {.hint = required});
    return {rows.card()};
}

// The switch comes first and its value guards the rows that only matter with TLS on. A new field
// of that kind has to pass kGuarded, or it stays editable while TLS is off.
Groups build(OutboundBinding<SingboxOutboundTLSOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTLSOptions;
    // One list serves both version rows. It is looked up under tls_version, which is neither row's
    // own field name, whereas the fingerprint and protocol choices are looked up under the name of
    // their field.
    const QStringList versions = choicesOf(SingboxOutboundTLSOptions::getAttributes(), "tls_version");
    OutboundRows<O> rows(c, o);
    rows.flag("enabled", &O::enabled);
    rows.guardWith(o->enabled);
    rows.flag("disable_sni", &O::disableSni, kGuarded);
    rows.string("server_name", &O::serverName, kGuarded);
    rows.flag("insecure", &O::insecure, kGuarded);
    rows.list("alpn", &O::alpn, kGuarded);
    // The versions stay choosable whatever the switch holds.
    rows.choice("min_version", &O::minVersion, versions);
    rows.choice("max_version", &O::maxVersion, versions);
    rows.list("cipher_suites", &O::cipherSuites, kGuarded);
    // Certificates pasted from files written elsewhere come with carriage returns; the core wants
    // plain line feeds.
    rows.list("certificate", &O::certificate, kGuarded, &normaliseCertificates);
    rows.string("certificate_path", &O::certificatePath, kGuarded);
    // The pages of the next four nested objects are build overloads further down. ECH, uTLS and
    // Reality each have their own enabled switch, so with TLS on their guarded fields still wait
    // for that second switch.
    rows.subForm("ech", &O::ech, kGuarded);
    rows.subForm("utls", &O::utls, kGuarded);
    rows.subForm("reality", &O::reality, kGuarded);
    rows.subForm("tls_tricks", &O::tlsTricks, kGuarded);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundUtlsOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundUtlsOptions;
    OutboundRows<O> rows(c, o);
    rows.flag("enabled", &O::enabled);
    rows.guardWith(o->enabled);
    rows.choice("fingerprint", &O::fingerprint,
                choicesOf(SingboxOutboundUtlsOptions::getAttributes(), "fingerprint"), kGuarded);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundRealityOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundRealityOptions;
    OutboundRows<O> rows(c, o);
    rows.flag("enabled", &O::enabled);
    rows.guardWith(o->enabled);
    rows.string("public_key", &O::publicKey, kGuarded);
    rows.string("short_id", &O::shortId, kGuarded);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundECHOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundECHOptions;
    OutboundRows<O> rows(c, o);
    rows.flag("enabled", &O::enabled);
    rows.guardWith(o->enabled);
    rows.list("config", &O::config, kGuarded);
    rows.string("config_path", &O::configPath, kGuarded);
    rows.string("query_server_name", &O::queryServerName, kGuarded);
    // The suffix is only part of the text passed for the row; the member pointer decides which
    // field is edited. The same holds for the next row.
    rows.flag("pq_signature_schemes_enabled(Deprecated)", &O::pqSignatureSchemesEnabled, kGuarded);
    rows.flag("dynamic_record_sizing_disabled(Deprecated)", &O::dynamicRecordSizingDisabled, kGuarded);
    return {rows.card()};
}

// There is no enabled switch here: the mixed-case flag stands alone, and the padding toggle
// doubles as the guard for the padding size.
Groups build(OutboundBinding<SingboxOutboundTLSTricksOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTLSTricksOptions;
    // Static storage lets the toggle's callback use the string after this function has returned,
    // without capturing it.
    static const QString random = QStringLiteral("random");
    OutboundRows<O> rows(c, o);
    rows.flag("mixedcase_sni", &O::mixedcaseSni);
    // The only padding mode the core knows; off leaves the mode out.
    rows.add(GroupItemShapes::toggle(QStringLiteral("padding_mode"), o->paddingMode == random,
                                     GroupCallbacks::now<bool>([o](bool on) {
                                         // On stores "random", off resets the optional, and the
                                         // padding size is left alone either way. Toggle and guard
                                         // both compare with that one word, so a stored mode with
                                         // any other text shows as off, and switching on replaces
                                         // it.
                                         o.edit([on](O& tricks) {
                                             if (on)
                                                 tricks.paddingMode = random;
                                             else
                                                 tricks.paddingMode.reset();
                                         });
                                     })));
    rows.guardWith(o->paddingMode == random);
    rows.range("padding_size", &O::paddingSize, {.hint = QStringLiteral("1-1500"), .guarded = true});
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundTLSFragmentOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTLSFragmentOptions;
    OutboundRows<O> rows(c, o);
    rows.flag("enabled", &O::enabled);
    rows.guardWith(o->enabled);
    rows.range("size", &O::size, {.hint = QStringLiteral("100-200"), .guarded = true});
    rows.range("sleep", &O::sleep, {.hint = QStringLiteral("10-20"), .guarded = true});
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundUDPOverTCPOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundUDPOverTCPOptions;
    OutboundRows<O> rows(c, o);
    rows.flag("enabled", &O::enabled);
    rows.guardWith(o->enabled);
    rows.number("version", &O::version, kGuarded);
    return {rows.card()};
}

Groups build(OutboundBinding<SingboxOutboundTurnRelayOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundTurnRelayOptions;
    OutboundRows<O> rows(c, o);
    rows.string("username", &O::username);
    rows.string("password", &O::password, {.masked = true});
    rows.string("realm", &O::realm);
    // The relay's own rows are gathered first, yet the server card ends up on top because the
    // returned groups start from it. Viewing the binding as server options is what selects the
    // server overload; passing o itself would call this function again without end.
    Groups groups = build(o.as<SingboxOutboundServerOptions>(), c);
    groups.append(rows.card());
    return groups;
}

Groups build(OutboundBinding<SingboxOutboundMultiplexOptions> o, const OutboundFormContext& c)
{
    using O = SingboxOutboundMultiplexOptions;
    OutboundRows<O> rows(c, o);
    rows.flag("enabled", &O::enabled);
    rows.guardWith(o->enabled);
    rows.choice("protocol", &O::protocol,
                choicesOf(SingboxOutboundMultiplexOptions::getAttributes(), "protocol"), kGuarded);
    rows.number("max_connections", &O::maxConnections, kGuarded);
    rows.number("min_streams", &O::minStreams, kGuarded);
    rows.number("max_streams", &O::maxStreams, kGuarded);
    rows.flag("padding", &O::padding, kGuarded);
    return {rows.card()};
}

}  // namespace OutboundForms
