#include "core/outbound/singbox_outbound_tls.h"

#include <nlohmann/json.hpp>

using namespace OutboundJson;

std::optional<SingboxOutboundECHOptions> SingboxOutboundECHOptions::fromJsonStatic(const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundECHOptions>(mapOrNull);
}

void SingboxOutboundECHOptions::fromJson(const Json& map)
{
    readBool(map, "enabled", enabled);
    readTextList(map, "config", config);
    readText(map, "config_path", configPath);
    readText(map, "query_server_name", queryServerName);
    readBool(map, "pq_signature_schemes_enabled", pqSignatureSchemesEnabled);
    readBool(map, "dynamic_record_sizing_disabled", dynamicRecordSizingDisabled);
}

Json SingboxOutboundECHOptions::toJson() const
{
    Json out = Json::object();
    writeSet(out, "enabled", enabled);
    writeNonEmpty(out, "config", config);
    writeNonEmpty(out, "config_path", configPath);
    writeNonEmpty(out, "query_server_name", queryServerName);
    writeSet(out, "pq_signature_schemes_enabled", pqSignatureSchemesEnabled);
    writeSet(out, "dynamic_record_sizing_disabled", dynamicRecordSizingDisabled);
    return out;
}

std::optional<SingboxOutboundUtlsOptions> SingboxOutboundUtlsOptions::fromJsonStatic(const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundUtlsOptions>(mapOrNull);
}

void SingboxOutboundUtlsOptions::fromJson(const Json& map)
{
    readBool(map, "enabled", enabled);
    readText(map, "fingerprint", fingerprint);
}

Json SingboxOutboundUtlsOptions::toJson() const
{
    Json out = Json::object();
    writeSet(out, "enabled", enabled);
    writeSet(out, "fingerprint", fingerprint);
    return out;
}

TextListMap SingboxOutboundUtlsOptions::getAttributes()
{
    return {{QStringLiteral("fingerprint"),
             {QString(), "chrome", "chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle",
              "chrome_pq", "chrome_pq_psk", "firefox", "edge", "safari", "360", "qq", "ios", "android",
              "random", "randomized"}}};
}

std::optional<SingboxOutboundRealityOptions> SingboxOutboundRealityOptions::fromJsonStatic(
    const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundRealityOptions>(mapOrNull);
}

void SingboxOutboundRealityOptions::fromJson(const Json& map)
{
    readBool(map, "enabled", enabled);
    readText(map, "public_key", publicKey);
    readText(map, "short_id", shortId);
}

Json SingboxOutboundRealityOptions::toJson() const
{
    Json out = Json::object();
    writeSet(out, "enabled", enabled);
    writeNonEmpty(out, "public_key", publicKey);
    writeNonEmpty(out, "short_id", shortId);
    return out;
}

std::optional<SingboxOutboundTLSTricksOptions> SingboxOutboundTLSTricksOptions::fromJsonStatic(
    const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundTLSTricksOptions>(mapOrNull);
}

void SingboxOutboundTLSTricksOptions::fromJson(const Json& map)
{
    readBool(map, "mixedcase_sni", mixedcaseSni);
    readText(map, "padding_mode", paddingMode);
    readText(map, "padding_size", paddingSize);
    readText(map, "padding_sni", paddingSni);
}

Json SingboxOutboundTLSTricksOptions::toJson() const
{
    Json out = Json::object();
    writeSet(out, "mixedcase_sni", mixedcaseSni);
    // A padding size means nothing without a padding mode.
    if (nonEmpty(paddingMode)) {
        writeNonEmpty(out, "padding_mode", paddingMode);
        writeNonEmpty(out, "padding_size", paddingSize);
    }
    writeNonEmpty(out, "padding_sni", paddingSni);
    return out;
}

bool SingboxOutboundTLSTricksOptions::isNotEmpty() const
{
    return mixedcaseSni.value_or(false) || nonEmpty(paddingMode) || nonEmpty(paddingSize) ||
           nonEmpty(paddingSni);
}

std::optional<SingboxOutboundTLSFragmentOptions> SingboxOutboundTLSFragmentOptions::fromJsonStatic(
    const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundTLSFragmentOptions>(mapOrNull);
}

void SingboxOutboundTLSFragmentOptions::fromJson(const Json& map)
{
    readBool(map, "enabled", enabled);
    readText(map, "size", size);
    readText(map, "sleep", sleep);
}

Json SingboxOutboundTLSFragmentOptions::toJson() const
{
    Json out = Json::object();
    writeSet(out, "enabled", enabled);
    writeNonEmpty(out, "size", size);
    writeNonEmpty(out, "sleep", sleep);
    return out;
}

std::optional<SingboxOutboundTLSOptions> SingboxOutboundTLSOptions::fromJsonStatic(const Json& mapOrNull)
{
    return fromNullable<SingboxOutboundTLSOptions>(mapOrNull);
}

void SingboxOutboundTLSOptions::fromJson(const Json& map)
{
    readBool(map, "enabled", enabled);
    readBool(map, "disable_sni", disableSni);
    readText(map, "server_name", serverName);
    readBool(map, "insecure", insecure);
    readTextList(map, "alpn", alpn);
    readText(map, "min_version", minVersion);
    readText(map, "max_version", maxVersion);
    readTextList(map, "cipher_suites", cipherSuites);
    readTextList(map, "certificate", certificate);
    readText(map, "certificate_path", certificatePath);
    readObject(map, "ech", ech);
    readObject(map, "utls", utls);
    readObject(map, "reality", reality);
    readObject(map, "tls_tricks", tlsTricks);
}

Json SingboxOutboundTLSOptions::toJson() const
{
    Json out = Json::object();
    writeSet(out, "enabled", enabled);
    writeSet(out, "disable_sni", disableSni);
    writeNonEmpty(out, "server_name", serverName);
    writeSet(out, "insecure", insecure);
    writeNonEmpty(out, "alpn", alpn);
    writeNonEmpty(out, "min_version", minVersion);
    writeNonEmpty(out, "max_version", maxVersion);
    writeNonEmpty(out, "cipher_suites", cipherSuites);
    writeNonEmpty(out, "certificate", certificate);
    writeNonEmpty(out, "certificate_path", certificatePath);
    writeEnabled(out, "ech", ech);
    writeEnabled(out, "utls", utls);
    writeEnabled(out, "reality", reality);
    writeIfNotEmpty(out, "tls_tricks", tlsTricks);
    return out;
}
