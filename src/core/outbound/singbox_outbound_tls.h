/*
 * Holds the TLS settings of an outbound as plain classes with optional members, one class for each
 * JSON object. The main TLS class owns the ECH, uTLS, Reality and tricks objects, and the fragment
 * class stands on its own. An object usually comes in through fromJsonStatic and goes out through
 * toJson or printJson, and getAttributes supplies the choices for fields with a fixed list.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/outbound/outbound_record.h"

class SingboxOutboundECHOptions {
public:
    // Unset and false are different states: an optional without a value means that the key has no
    // setting at all.
    std::optional<bool> enabled;
    // Holds either one text or a list of them, so code that uses it must handle both forms.
    std::optional<TextOrTexts> config;
    std::optional<QString> configPath;
    std::optional<QString> queryServerName;
    std::optional<bool> pqSignatureSchemesEnabled;
    std::optional<bool> dynamicRecordSizingDisabled;

    // The optional result lets the owner store the absence of the object itself, apart from an
    // object with unset members.
    static std::optional<SingboxOutboundECHOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundECHOptions>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

class SingboxOutboundUtlsOptions {
public:
    std::optional<bool> enabled;
    // Plain text rather than an enum, so the type itself does not limit it to the names that
    // getAttributes lists.
    std::optional<QString> fingerprint;

    static std::optional<SingboxOutboundUtlsOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundUtlsOptions>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // {"fingerprint": the 16 client-hello fingerprints, "" (none) first}.
    static TextListMap getAttributes();
};

class SingboxOutboundRealityOptions {
public:
    std::optional<bool> enabled;
    std::optional<QString> publicKey;
    std::optional<QString> shortId;

    static std::optional<SingboxOutboundRealityOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundRealityOptions>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

// The one nested TLS object without an enabled flag; isNotEmpty stands in for it.
class SingboxOutboundTLSTricksOptions {
public:
    std::optional<bool> mixedcaseSni;
    std::optional<QString> paddingMode;
    // Can be set without a padding mode, and isNotEmpty then still answers true.
    std::optional<QString> paddingSize;
    std::optional<QString> paddingSni;

    static std::optional<SingboxOutboundTLSTricksOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundTLSTricksOptions>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // True when mixed case is switched on or one of the padding texts is filled.
    bool isNotEmpty() const;
};

// "tls_fragment" stands beside "tls" in the protocol object.
class SingboxOutboundTLSFragmentOptions {
public:
    std::optional<bool> enabled;
    // Size and sleep are texts, and empty ones are left out when written.
    std::optional<QString> size;
    std::optional<QString> sleep;

    static std::optional<SingboxOutboundTLSFragmentOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundTLSFragmentOptions>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
};

// A new member also needs a line in the class's table, or it is neither read nor written.
class SingboxOutboundTLSOptions {
public:
    std::optional<bool> enabled;
    std::optional<bool> disableSni;
    std::optional<QString> serverName;
    std::optional<bool> insecure;
    std::optional<TextOrTexts> alpn;
    std::optional<QString> minVersion;
    std::optional<QString> maxVersion;
    std::optional<TextOrTexts> cipherSuites;
    std::optional<TextOrTexts> certificate;
    std::optional<QString> certificatePath;
    // Kept after reading even when not enabled (the editor shows them); written only when enabled.
    std::optional<SingboxOutboundECHOptions> ech;
    std::optional<SingboxOutboundUtlsOptions> utls;
    std::optional<SingboxOutboundRealityOptions> reality;
    // Written when the tricks hold something, since they have no enabled flag to go by.
    std::optional<SingboxOutboundTLSTricksOptions> tlsTricks;

    static std::optional<SingboxOutboundTLSOptions> fromJsonStatic(const Json& mapOrNull)
    {
        return OutboundRecord::filledOrNone<SingboxOutboundTLSOptions>(mapOrNull);
    }
    void fromJson(const Json& map);
    Json toJson() const;
    void printJson(CompactObject& out) const;
    // {"tls_version": "" (none), "1.0", "1.1", "1.2", "1.3"}.
    static TextListMap getAttributes();
};
