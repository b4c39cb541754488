// The server card every protocol form begins with, and the forms of the nested objects several
// protocols share: the TLS family, TLS fragment, UDP over TCP, the TURN relay and multiplex.

#include "i18n/translations.h"
#include "screens/outbound/outbound_forms.h"

using OutboundForms::choicesOf;

namespace {

using Opt = OutboundRows::Options;
const Opt kGuarded{.guarded = true};

QStringList normaliseCertificates(QStringList entries)
{
    for (QString& entry : entries)
        entry = OutboundNumbers::normaliseLineEnds(entry);
    return entries;
}

}  // namespace

namespace OutboundForms {

Groups build(SingboxOutboundServerOptions& o, const OutboundFormContext& c)
{
    const QString required = c.page.texts()->meta.required();
    OutboundRows rows(c);
    rows.string("server", o.server, {.hint = required});
    rows.number("server_port", o.serverPort, {.hint = required});
    return {rows.card()};
}

Groups build(SingboxOutboundTLSOptions& o, const OutboundFormContext& c)
{
    const QStringList versions = choicesOf(SingboxOutboundTLSOptions::getAttributes(), "tls_version");
    OutboundRows rows(c);
    rows.flag("enabled", o.enabled);
    rows.guardWith(o.enabled);
    rows.flag("disable_sni", o.disableSni, kGuarded);
    rows.string("server_name", o.serverName, kGuarded);
    rows.flag("insecure", o.insecure, kGuarded);
    rows.list("alpn", o.alpn, kGuarded);
    // The versions stay choosable whatever the switch holds.
    rows.choice("min_version", o.minVersion, versions);
    rows.choice("max_version", o.maxVersion, versions);
    rows.list("cipher_suites", o.cipherSuites, kGuarded);
    // Certificates pasted from files written elsewhere come with carriage returns; the core wants
    // plain line feeds.
    rows.list("certificate", o.certificate, kGuarded, &normaliseCertificates);
    rows.string("certificate_path", o.certificatePath, kGuarded);
    rows.subForm("ech", o.ech, kGuarded);
    rows.subForm("utls", o.utls, kGuarded);
    rows.subForm("reality", o.reality, kGuarded);
    rows.subForm("tls_tricks", o.tlsTricks, kGuarded);
    return {rows.card()};
}

Groups build(SingboxOutboundUtlsOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.flag("enabled", o.enabled);
    rows.guardWith(o.enabled);
    rows.choice("fingerprint", o.fingerprint,
                choicesOf(SingboxOutboundUtlsOptions::getAttributes(), "fingerprint"), kGuarded);
    return {rows.card()};
}

Groups build(SingboxOutboundRealityOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.flag("enabled", o.enabled);
    rows.guardWith(o.enabled);
    rows.string("public_key", o.publicKey, kGuarded);
    rows.string("short_id", o.shortId, kGuarded);
    return {rows.card()};
}

Groups build(SingboxOutboundECHOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.flag("enabled", o.enabled);
    rows.guardWith(o.enabled);
    rows.list("config", o.config, kGuarded);
    rows.string("config_path", o.configPath, kGuarded);
    rows.string("query_server_name", o.queryServerName, kGuarded);
    rows.flag("pq_signature_schemes_enabled(Deprecated)", o.pqSignatureSchemesEnabled, kGuarded);
    rows.flag("dynamic_record_sizing_disabled(Deprecated)", o.dynamicRecordSizingDisabled, kGuarded);
    return {rows.card()};
}

Groups build(SingboxOutboundTLSTricksOptions& o, const OutboundFormContext& c)
{
    static const QString random = QStringLiteral("random");
    OutboundRows rows(c);
    rows.flag("mixedcase_sni", o.mixedcaseSni);
    // The only padding mode the core knows; off leaves the mode out.
    auto* mode = &o.paddingMode;
    rows.add(GroupItemShapes::toggle(QStringLiteral("padding_mode"), o.paddingMode == random,
                                     GroupCallbacks::now<bool>([mode](bool on) {
                                         if (on)
                                             *mode = random;
                                         else
                                             mode->reset();
                                     })));
    rows.guardWith(o.paddingMode == random);
    rows.range("padding_size", o.paddingSize, {.hint = QStringLiteral("1-1500"), .guarded = true});
    return {rows.card()};
}

Groups build(SingboxOutboundTLSFragmentOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.flag("enabled", o.enabled);
    rows.guardWith(o.enabled);
    rows.range("size", o.size, {.hint = QStringLiteral("100-200"), .guarded = true});
    rows.range("sleep", o.sleep, {.hint = QStringLiteral("10-20"), .guarded = true});
    return {rows.card()};
}

Groups build(SingboxOutboundUDPOverTCPOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.flag("enabled", o.enabled);
    rows.guardWith(o.enabled);
    rows.number("version", o.version, kGuarded);
    return {rows.card()};
}

Groups build(SingboxOutboundTurnRelayOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.string("username", o.username);
    rows.string("password", o.password, {.masked = true});
    rows.string("realm", o.realm);
    Groups groups = build(static_cast<SingboxOutboundServerOptions&>(o), c);
    groups.append(rows.card());
    return groups;
}

Groups build(SingboxOutboundMultiplexOptions& o, const OutboundFormContext& c)
{
    OutboundRows rows(c);
    rows.flag("enabled", o.enabled);
    rows.guardWith(o.enabled);
    rows.choice("protocol", o.protocol,
                choicesOf(SingboxOutboundMultiplexOptions::getAttributes(), "protocol"), kGuarded);
    rows.number("max_connections", o.maxConnections, kGuarded);
    rows.number("min_streams", o.minStreams, kGuarded);
    rows.number("max_streams", o.maxStreams, kGuarded);
    rows.flag("padding", o.padding, kGuarded);
    return {rows.card()};
}

}  // namespace OutboundForms
