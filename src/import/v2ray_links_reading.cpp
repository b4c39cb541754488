/*
 * Holds the small reading steps the link parsers build on: host, port and name of an entry,
 * splitting at separators, the user part, and base64 text. The functions keep no state; results
 * come back as values, or through the entry and the problem list passed in. A step that fails
 * files its problem and returns false in one statement, so a parser can return that result
 * directly.
 */
#include "import/v2ray_links_reading.h"

#include "import/base64_text_utils.h"

namespace V2RayLinkReading {

std::optional<QString> decodedHost(const Uri& uri)
{
    return Uri::decode(uri.host(), false);
}

QString portText(const Uri& uri, const QString& fallback)
{
    return uri.port() ? V2RayTxtUtils::portDecimal(*uri.port()) : fallback;
}

QString nameOr(const Uri& uri, const QString& port)
{
    if (!uri.fragment().isEmpty())
        return V2RayTxtUtils::nameFromFragment(uri);
    return uri.host() + QLatin1Char(':') + port;
}

qsizetype firstSeparator(const QString& text, const QString& separator)
{
    // A separator at index 0 counts as missing, since nothing stands before it: ":pw" gives -1,
    // "a:pw" gives 1.
    const qsizetype at = text.indexOf(separator);
    return at > 0 ? at : -1;
}

qsizetype lastSeparator(const QString& text, const QString& separator)
{
    const qsizetype at = text.lastIndexOf(separator);
    return at > 0 ? at : -1;
}

QString decodedName(const QString& text)
{
    return Uri::decode(text, false).value_or(text).trimmed();
}

void splitUserPart(const QString& userInfo, std::optional<QString>& username,
                   std::optional<QString>& password)
{
    if (!userInfo.contains(QLatin1Char(':'))) {
        username = userInfo;
        return;
    }
    const QStringList pieces = userInfo.split(QLatin1Char(':'));
    // With two or more colons, as in "a:b:c", both outputs stay as the caller left them.
    if (pieces.size() != 2)
        return;
    // A name that does not decode leaves username alone, yet the password is still set.
    if (auto name = Uri::decode(pieces.at(0), false))
        username = *name;
    password = pieces.at(1);
}

bool failWithException(const V2RayLink& link, TransExceptionAndUnsupport& problems, const QString& message)
{
    problems.addException(link.item, message);
    return false;
}

bool failWithUnsupport(const V2RayLink& link, TransExceptionAndUnsupport& problems, const QString& reason)
{
    problems.addUnsupport(link.item, reason);
    return false;
}

bool hostPortName(const V2RayLink& link, ClashYamlOubboundOptions& entry, const QString& defaultPort,
                  TransExceptionAndUnsupport& problems)
{
    const auto host = decodedHost(*link.uri);
    if (!host)
        return failWithException(link, problems, QStringLiteral("the host does not percent-decode"));
    entry.server = *host;
    // The port must be set before the name, which falls back to the host and this port, as in
    // "h.example:443".
    entry.port = portText(*link.uri, defaultPort);
    entry.name = nameOr(*link.uri, entry.port);
    return true;
}

std::optional<QString> normalisedBase64(const QString& text)
{
    const auto unescaped = Uri::decode(text, false);
    if (!unescaped)
        return std::nullopt;
    QString standard = *unescaped;
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Decoding serves only as a check here; the bytes are dropped and the text is kept.
    if (!Base64TextUtils::decodeBytes(standard))
        return std::nullopt;
    // The padding is cut and built anew, so "YWI" and "YWI=" both come out as "YWI=".
    const qsizetype body = standard.size() - (standard.endsWith(QLatin1String("==")) ? 2
                                              : standard.endsWith(QLatin1Char('='))  ? 1
                                                                                     : 0);
    standard.truncate(body);
    while (standard.size() % 4 != 0)
        standard.append(QLatin1Char('='));
    return standard;
}

}  // namespace V2RayLinkReading
