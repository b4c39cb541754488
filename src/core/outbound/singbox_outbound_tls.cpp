/*
 * Converts the TLS settings of an outbound between JSON and their option classes. Each class has
 * one table that pairs JSON keys with members and, where needed, a condition for writing; the
 * reading, writing, printing and known-key code is driven by that table, so a key is spelled in
 * one place. Most classes get their conversions from a macro line, while the tricks class has them
 * spelled out. The key functions near the end combine the tables into sets that other code can
 * consult.
 */
#include "core/outbound/singbox_outbound_tls.h"

#include "core/outbound/outbound_fields.h"

using namespace OutboundFields;

namespace {

using Ech = SingboxOutboundECHOptions;
// The lenient entry goes with members that hold one text or several, such as config here; plain
// texts and flags use field.
const auto kEch =
    JsonRecord::table<Ech>(field("enabled", &Ech::enabled), lenientField<Ech, &Ech::config>("config"),
                           field("config_path", &Ech::configPath, Write::nonEmpty),
                           field("query_server_name", &Ech::queryServerName, Write::nonEmpty),
                           field("pq_signature_schemes_enabled", &Ech::pqSignatureSchemesEnabled),
                           field("dynamic_record_sizing_disabled", &Ech::dynamicRecordSizingDisabled));

using Utls = SingboxOutboundUtlsOptions;
// The fingerprint is the one plain text in this file's tables without Write::nonEmpty, so the
// empty choice that getAttributes offers first is not held back by a condition.
const auto kUtls =
    JsonRecord::table<Utls>(field("enabled", &Utls::enabled), field("fingerprint", &Utls::fingerprint));

using Reality = SingboxOutboundRealityOptions;
const auto kReality = JsonRecord::table<Reality>(field("enabled", &Reality::enabled),
                                                 field("public_key", &Reality::publicKey, Write::nonEmpty),
                                                 field("short_id", &Reality::shortId, Write::nonEmpty));

using Tricks = SingboxOutboundTLSTricksOptions;
// There is no "enabled" key here, so whether the tricks count as set has to come from their
// content.
const auto kTricks = JsonRecord::table<Tricks>(field("mixedcase_sni", &Tricks::mixedcaseSni),
                                               field("padding_mode", &Tricks::paddingMode, Write::nonEmpty),
                                               field("padding_size", &Tricks::paddingSize, Write::nonEmpty),
                                               field("padding_sni", &Tricks::paddingSni, Write::nonEmpty));

using Fragment = SingboxOutboundTLSFragmentOptions;
const auto kFragment = JsonRecord::table<Fragment>(field("enabled", &Fragment::enabled),
                                                   field("size", &Fragment::size, Write::nonEmpty),
                                                   field("sleep", &Fragment::sleep, Write::nonEmpty));

using Tls = SingboxOutboundTLSOptions;
// A nested object with its own enabled flag is written by that flag, so uTLS settings with a
// fingerprint but enabled=false stay in memory and out of the JSON. The tricks have no flag and
// are written by content instead.
const auto kTls = JsonRecord::table<Tls>(
    field("enabled", &Tls::enabled), field("disable_sni", &Tls::disableSni),
    field("server_name", &Tls::serverName, Write::nonEmpty), field("insecure", &Tls::insecure),
    lenientField<Tls, &Tls::alpn>("alpn"), field("min_version", &Tls::minVersion, Write::nonEmpty),
    field("max_version", &Tls::maxVersion, Write::nonEmpty),
    lenientField<Tls, &Tls::cipherSuites>("cipher_suites"),
    lenientField<Tls, &Tls::certificate>("certificate"),
    field("certificate_path", &Tls::certificatePath, Write::nonEmpty),
    field("ech", &Tls::ech, Write::enabled), field("utls", &Tls::utls, Write::enabled),
    field("reality", &Tls::reality, Write::enabled), field("tls_tricks", &Tls::tlsTricks, Write::nonEmpty));

}  // namespace

// The tricks class must not be added to these lines while its conversions are defined by hand
// below, or they would be defined twice.
OUTBOUND_JSON_BY_TABLE(SingboxOutboundECHOptions, kEch)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundUtlsOptions, kUtls)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundRealityOptions, kReality)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTLSFragmentOptions, kFragment)
OUTBOUND_JSON_BY_TABLE(SingboxOutboundTLSOptions, kTls)

TextListMap SingboxOutboundUtlsOptions::getAttributes()
{
    return {{QStringLiteral("fingerprint"),
             {QString(), "chrome", "chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle",
              "chrome_pq", "chrome_pq_psk", "firefox", "edge", "safari", "360", "qq", "ios", "android",
              "random", "randomized"}}};
}

TextListMap SingboxOutboundTLSOptions::getAttributes()
{
    return {{QStringLiteral("tls_version"), {QString(), "1.0", "1.1", "1.2", "1.3"}}};
}

void SingboxOutboundTLSTricksOptions::fromJson(const Json& map)
{
    JsonRecord::read(map, *this, kTricks);
}

// A padding size is written also without a padding mode: left out, it would be lost on the next read.
Json SingboxOutboundTLSTricksOptions::toJson() const
{
    return JsonRecord::write(*this, kTricks);
}

void SingboxOutboundTLSTricksOptions::printJson(CompactObject& out) const
{
    JsonRecord::print(out, *this, kTricks);
}

bool SingboxOutboundTLSTricksOptions::isNotEmpty() const
{
    // A mixedcaseSni of false counts the same as unset, so false with no padding texts gives an
    // empty result, while a padding size alone is enough for a filled one.
    return mixedcaseSni.value_or(false) || nonEmpty(paddingMode) || nonEmpty(paddingSize) ||
           nonEmpty(paddingSni);
}

const OutboundKnownKeys& OutboundFields::tlsKeys()
{
    // The nested sets are static because the outer set is given their addresses, and they come
    // first so that they exist when it is built.
    static const OutboundKnownKeys ech = knownKeys(kEch), utls = knownKeys(kUtls),
                                   reality = knownKeys(kReality), tricks = knownKeys(kTricks);
    static const OutboundKnownKeys keys =
        knownKeys(kTls, {{"ech", &ech}, {"utls", &utls}, {"reality", &reality}, {"tls_tricks", &tricks}});
    return keys;
}

// Kept apart from tlsKeys because the fragment settings are an object of their own.
const OutboundKnownKeys& OutboundFields::tlsFragmentKeys()
{
    static const OutboundKnownKeys keys = knownKeys(kFragment);
    return keys;
}
