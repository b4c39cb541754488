#pragma once

// Reading steps that several of the link parsers share beyond the common reading rules of
// v2ray_txt_utils.h. Only the parser files include it.

#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/uri.h"
#include "import/trans_exception_and_unsupport.h"
#include "import/v2ray_txt_utils.h"

namespace V2RayLinkReading {

// The host percent-decoded; absent when it does not decode (the caller files an exception entry).
std::optional<QString> decodedHost(const Uri& uri);

// The port in decimal, or `fallback` when the link writes none.
QString portText(const Uri& uri, const QString& fallback);

// The name from the fragment, or the host as the URI gives it, ":" and the port text.
QString nameOr(const Uri& uri, const QString& port);

// The index of `separator` in `text` when it is there and not the first character, else -1.
qsizetype firstSeparator(const QString& text, const QString& separator);
qsizetype lastSeparator(const QString& text, const QString& separator);

// A text percent-decoded and trimmed; the text trimmed when it does not decode.
QString decodedName(const QString& text);

// The user part split into a user name (percent-decoded) and a password (as written) at a single ":";
// a user part without ":" is the user name as written. Used by SSH and Naive links.
void splitUserPart(const QString& userInfo, std::optional<QString>& username,
                   std::optional<QString>& password);

// The line becomes an exception entry: a decoding step failed inside the parser.
bool failWithException(const V2RayLink& link, TransExceptionAndUnsupport& problems, const QString& message);
bool failWithUnsupport(const V2RayLink& link, TransExceptionAndUnsupport& problems, const QString& reason);

// "server", "port" (with `defaultPort` when the link writes none) and "name" of the entry; false
// when the host does not decode, with the exception entry filed.
bool hostPortName(const V2RayLink& link, ClashYamlOubboundOptions& entry, const QString& defaultPort,
                  TransExceptionAndUnsupport& problems);

// The TURN relay of the "relay" value into `options.turnRelay`; false with the unsupported entry
// filed when the value is not a TURN address.
template <typename Options>
bool readRelay(const V2RayLink& link, Options& options, TransExceptionAndUnsupport& problems)
{
    const auto relay =
        V2RayTxtUtils::parseTurnRelay(V2RayTxtUtils::rawParam(link.uri, QStringLiteral("relay")));
    if (relay.error)
        return failWithUnsupport(link, problems,
                                 QStringLiteral("parse turn-relay failed: ") + relay.error->message);
    options.turnRelay = relay.data;
    return true;
}

// Base64 text normalised to the standard alphabet with its padding, not decoded; absent when it is not
// base64 by the import's rules.
std::optional<QString> normalisedBase64(const QString& text);

}  // namespace V2RayLinkReading
