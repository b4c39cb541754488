#include "foundation/uri.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QStringDecoder>

namespace {

constexpr bool isAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

constexpr bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

constexpr bool isHex(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

constexpr bool isUnreserved(QChar c)
{
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

constexpr bool isSubDelim(QChar c)
{
    switch (c.unicode()) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

constexpr bool isRegNameChar(QChar c)
{
    return isUnreserved(c) || isSubDelim(c);
}

constexpr bool isUserInfoChar(QChar c)
{
    return isRegNameChar(c) || c == u':';
}

constexpr bool isPathChar(QChar c)
{
    return isRegNameChar(c) || c == u':' || c == u'@' || c == u'/';
}

constexpr bool isQueryChar(QChar c)
{
    return isPathChar(c) || c == u'?';
}

void appendEscaped(QString& out, const QByteArray& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out += u'%';
        out += QLatin1Char(kHex[b >> 4]);
        out += QLatin1Char(kHex[b & 0xF]);
    }
}

// The ASCII characters a component keeps as they stand, looked up rather than tested: a link's parts
// are read a character at a time.
using AsciiSet = std::array<bool, 128>;

template <bool (*Allowed)(QChar)>
constexpr AsciiSet asciiSet()
{
    AsciiSet set{};
    for (char16_t c = 0; c < 128; ++c)
        set[c] = Allowed(QChar(c)) && c != u'%';
    return set;
}

constexpr AsciiSet kUserInfoChars = asciiSet<isUserInfoChar>();
constexpr AsciiSet kRegNameChars = asciiSet<isRegNameChar>();
constexpr AsciiSet kPathChars = asciiSet<isPathChar>();
constexpr AsciiSet kQueryChars = asciiSet<isQueryChar>();

// Keeps allowed characters and well-formed escapes; everything else is percent-encoded in UTF-8.
QString normalize(QStringView part, const AsciiSet& set)
{
    const auto allowed = [&set](QChar c) { return c.unicode() < 0x80 && set[c.unicode()]; };
    // Most parts are all allowed characters: those come back as they are, in one copy.
    qsizetype i = 0;
    while (i < part.size() && allowed(part[i]))
        ++i;
    if (i == part.size())
        return part.toString();
    QString out;
    out.reserve(part.size() + 8);
    out.append(part.left(i));
    while (i < part.size()) {
        const QChar c = part[i];
        if (c == u'%') {
            if (i + 2 < part.size() && isHex(part[i + 1]) && isHex(part[i + 2])) {
                out += part.mid(i, 3);
                i += 3;
            } else {
                out += QLatin1String("%25");
                ++i;
            }
            continue;
        }
        if (allowed(c)) {
            qsizetype j = i + 1;
            while (j < part.size() && allowed(part[j]))
                ++j;
            out.append(part.mid(i, j - i));
            i = j;
            continue;
        }
        qsizetype j = i + 1;
        while (j < part.size() && part[j] != u'%' && !allowed(part[j]))
            ++j;
        appendEscaped(out, part.mid(i, j - i).toUtf8());
        i = j;
    }
    return out;
}

// `text` lower-cased as `QString::toLower` does it; ASCII, as schemes and hosts nearly always are,
// without its case tables, and as it stands when it has no capitals.
QString lowered(QString text)
{
    bool capitals = false;
    for (const QChar c : std::as_const(text)) {
        if (c.unicode() >= 0x80)
            return std::move(text).toLower();
        capitals = capitals || (c >= u'A' && c <= u'Z');
    }
    if (!capitals)
        return text;
    for (QChar& c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(char16_t(c.unicode() + 0x20));
    return text;
}

bool isDecOctet(QStringView s)
{
    if (s.isEmpty() || s.size() > 3)
        return false;
    for (const QChar c : s)
        if (!isDigit(c))
            return false;
    if (s.size() > 1 && s[0] == u'0')
        return false;
    return s.toInt() <= 255;
}

bool isIpv4Literal(QStringView s)
{
    const auto parts = s.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QStringView p : parts)
        if (!isDecOctet(p))
            return false;
    return true;
}

// Counts the 16-bit groups of one side of "::"; -1 when malformed. An embedded IPv4 address is allowed
// only as the last piece of the whole address.
int countGroups(QStringView side, bool mayEndInIpv4)
{
    if (side.isEmpty())
        return 0;
    const auto groups = side.split(u':');
    int count = 0;
    for (qsizetype k = 0; k < groups.size(); ++k) {
        const QStringView g = groups[k];
        if (k == groups.size() - 1 && mayEndInIpv4 && g.contains(u'.')) {
            if (!isIpv4Literal(g))
                return -1;
            count += 2;
            continue;
        }
        if (g.isEmpty() || g.size() > 4)
            return -1;
        for (const QChar c : g)
            if (!isHex(c))
                return -1;
        ++count;
    }
    return count;
}

bool isIpv6Literal(QStringView s)
{
    const qsizetype gap = s.indexOf(u"::");
    if (gap < 0) {
        return countGroups(s, true) == 8;
    }
    if (s.indexOf(u"::", gap + 1) >= 0)
        return false;
    const QStringView tail = s.mid(gap + 2);
    const int head = countGroups(s.left(gap), false);
    const int rest = countGroups(tail, true);
    if (head < 0 || rest < 0)
        return false;
    // "::" has to stand for at least two groups.
    return head + rest <= 6;
}

bool isIpFutureLiteral(QStringView s)
{
    if (s.size() < 4 || (s[0] != u'v' && s[0] != u'V'))
        return false;
    qsizetype i = 1;
    while (i < s.size() && isHex(s[i]))
        ++i;
    if (i == 1 || i >= s.size() || s[i] != u'.')
        return false;
    ++i;
    if (i >= s.size())
        return false;
    for (; i < s.size(); ++i)
        if (!(isUnreserved(s[i]) || isSubDelim(s[i]) || s[i] == u':'))
            return false;
    return true;
}

qsizetype indexOfAny(const QString& text, qsizetype from, QStringView chars)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        for (const QChar d : chars)
            if (c == d)
                return i;
    }
    return text.size();
}

}  // namespace

QString UriParseError::text() const
{
    return QStringLiteral("invalid URI: %1 at position %2").arg(kind).arg(position);
}

std::optional<Uri> Uri::parse(const QString& text, UriParseError* error)
{
    const auto fail = [error](qsizetype position, const char* kind) -> std::optional<Uri> {
        if (error)
            *error = UriParseError{position, QString::fromLatin1(kind)};
        return std::nullopt;
    };

    Uri uri;
    const qsizetype n = text.size();
    qsizetype i = 0;

    const qsizetype firstDelimiter = indexOfAny(text, 0, u":/?#");
    if (firstDelimiter < n && text[firstDelimiter] == u':') {
        if (firstDelimiter == 0)
            return fail(0, "missing scheme");
        if (!isAlpha(text[0]))
            return fail(0, "invalid scheme character");
        for (qsizetype k = 1; k < firstDelimiter; ++k) {
            const QChar c = text[k];
            if (!(isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.'))
                return fail(k, "invalid scheme character");
        }
        uri.scheme_ = lowered(text.left(firstDelimiter));
        i = firstDelimiter + 1;
    }

    if (QStringView(text).mid(i, 2) == u"//") {
        uri.hasAuthority_ = true;
        i += 2;
        const qsizetype end = indexOfAny(text, i, u"/?#");
        qsizetype hostStart = i;
        const qsizetype at = text.lastIndexOf(u'@', end - 1);
        if (at >= i) {
            uri.userInfo_ = normalize(QStringView(text).mid(i, at - i), kUserInfoChars);
            hostStart = at + 1;
        }
        qsizetype portStart = -1;
        if (hostStart < end && text[hostStart] == u'[') {
            const qsizetype close = text.indexOf(u']', hostStart);
            if (close < 0 || close >= end)
                return fail(hostStart, "unterminated IP literal");
            const QStringView literal = QStringView(text).mid(hostStart + 1, close - hostStart - 1);
            if (literal.startsWith(u'v') || literal.startsWith(u'V')) {
                if (!isIpFutureLiteral(literal))
                    return fail(hostStart + 1, "invalid IP literal");
            } else if (!isIpv6Literal(literal)) {
                return fail(hostStart + 1, "invalid IPv6 address");
            }
            uri.host_ = lowered(literal.toString());
            uri.hostIsIpLiteral_ = true;
            if (close + 1 < end) {
                if (text[close + 1] != u':')
                    return fail(close + 1, "invalid character after IP literal");
                portStart = close + 2;
            }
        } else {
            qsizetype hostEnd = text.indexOf(u':', hostStart);
            if (hostEnd < 0 || hostEnd > end)
                hostEnd = end;
            for (qsizetype k = hostStart; k < hostEnd; ++k)
                if (text[k] == u'[' || text[k] == u']')
                    return fail(k, "invalid character in host");
            uri.host_ =
                lowered(normalize(QStringView(text).mid(hostStart, hostEnd - hostStart), kRegNameChars));
            if (hostEnd < end)
                portStart = hostEnd + 1;
        }
        if (portStart >= 0 && portStart < end) {
            int value = 0;
            for (qsizetype k = portStart; k < end; ++k) {
                if (!isDigit(text[k]))
                    return fail(k, "invalid port");
                value = value * 10 + (text[k].unicode() - '0');
                if (value > 65535)
                    return fail(portStart, "port out of range");
            }
            uri.port_ = value;
        }
        i = end;
    }

    const qsizetype pathEnd = indexOfAny(text, i, u"?#");
    uri.path_ = normalize(QStringView(text).mid(i, pathEnd - i), kPathChars);
    i = pathEnd;
    if (i < n && text[i] == u'?') {
        qsizetype queryEnd = text.indexOf(u'#', i + 1);
        if (queryEnd < 0)
            queryEnd = n;
        uri.query_ = normalize(QStringView(text).mid(i + 1, queryEnd - i - 1), kQueryChars);
        i = queryEnd;
    }
    if (i < n && text[i] == u'#')
        uri.fragment_ = normalize(QStringView(text).mid(i + 1), kQueryChars);
    return uri;
}

UriQueryItems Uri::queryItems() const
{
    UriQueryItems items;
    if (!query_)
        return items;
    // Cut at each "&" in place; a part that does not decode stays as written.
    const QStringView query(*query_);
    items.reserve(query.count(u'&') + 1);
    forEachQueryPiece(query, [&items](QStringView rawKey, QStringView rawValue) {
        QString key = rawKey.toString();
        if (std::optional<QString> decoded = decode(key, true))
            key = std::move(*decoded);
        QString value = rawValue.toString();
        if (std::optional<QString> decoded = decode(value, true))
            value = std::move(*decoded);
        auto it =
            std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.first == key; });
        if (it != items.end())
            it->second = std::move(value);
        else
            items.emplaceBack(std::move(key), std::move(value));
    });
    return items;
}

std::optional<QString> Uri::queryValue(const QString& key) const
{
    for (const auto& [k, v] : queryItems())
        if (k == key)
            return v;
    return std::nullopt;
}

Uri Uri::withQueryItems(const UriQueryItems& items) const
{
    Uri copy = *this;
    if (items.isEmpty()) {
        copy.query_.reset();
        return copy;
    }
    QString query;
    for (const auto& [key, value] : items) {
        if (!query.isEmpty())
            query += u'&';
        query += encodeQueryComponent(key) + u'=' + encodeQueryComponent(value);
    }
    copy.query_ = query;
    return copy;
}

QString Uri::toString() const
{
    QString out;
    if (!scheme_.isEmpty())
        out += scheme_ + u':';
    if (hasAuthority_) {
        out += QLatin1String("//");
        if (!userInfo_.isEmpty())
            out += userInfo_ + u'@';
        out += hostIsIpLiteral_ ? u'[' + host_ + u']' : host_;
        if (port_)
            out += u':' + QString::number(*port_);
    }
    out += path_;
    if (query_)
        out += u'?' + *query_;
    if (fragment_)
        out += u'#' + *fragment_;
    return out;
}

namespace {

template <typename Keep>
QString encodeBytes(const QString& text, Keep keep, bool blankAsPlus)
{
    QString out;
    for (const char ch : text.toUtf8()) {
        const QChar c = QLatin1Char(ch);
        if (ch == ' ' && blankAsPlus)
            out += u'+';
        else if (static_cast<unsigned char>(ch) < 0x80 && keep(c))
            out += c;
        else
            appendEscaped(out, QByteArray(1, ch));
    }
    return out;
}

}  // namespace

QString Uri::encodeComponent(const QString& text)
{
    return encodeBytes(
        text, [](QChar c) { return isAlpha(c) || isDigit(c) || QStringView(u"-_.!~*'()").contains(c); },
        false);
}

QString Uri::encodeQueryComponent(const QString& text)
{
    return encodeBytes(
        text, [](QChar c) { return isAlpha(c) || isDigit(c) || QStringView(u"-_.*~").contains(c); }, true);
}

std::optional<QString> Uri::decode(const QString& text, bool plusAsBlank)
{
    // Most components hold no escape at all: those decode to themselves.
    const bool unchanged = std::none_of(text.cbegin(), text.cend(), [plusAsBlank](QChar c) {
        return c == u'%' || (c == u'+' && plusAsBlank) || c.isSurrogate();
    });
    if (unchanged)
        return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return std::nullopt;
            bytes += char(QStringView(text).mid(i + 1, 2).toUInt(nullptr, 16));
            i += 2;
        } else if (c == u'+' && plusAsBlank) {
            bytes += ' ';
        } else if (c.isHighSurrogate() && i + 1 < text.size()) {
            bytes += QStringView(text).mid(i, 2).toUtf8();
            ++i;
        } else if (c.unicode() < 0x80) {
            bytes += char(c.unicode());
        } else {
            bytes += QStringView(&c, 1).toUtf8();
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString out = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}
