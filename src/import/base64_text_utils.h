#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The one way importers read text that may be base64: subscription links, whole profile contents and
// parts of share links. Servers write it every which way, so a few spellings are read alike:
// percent-escapes (base64 inside a URL), the URL-safe alphabet ("-" and "_") and missing "=" padding.
// Anything else is refused, white space and line breaks included: plain content that happens to be
// made of base64 letters must not be mistaken for base64.
class Base64TextUtils {
public:
    // The decoded bytes, or absent when the text is not base64 by the rules above: another character,
    // padding that is not the exact complement to a multiple of four, anything after the padding, or
    // a length one over a multiple of four. Never throws.
    static std::optional<QByteArray> decodeBytes(const QString& text);
    // As `decodeBytes`, and the bytes must be well-formed UTF-8 (no replacement characters are made
    // up). A leading byte order mark is dropped.
    static std::optional<QString> decode(const QString& text);
};
