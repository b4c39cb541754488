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

constexpr int hexValue(char16_t c)
{
    return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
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

void lowerInPlace(QString& text);

// How many characters at the start of `part` are allowed ones and well-formed escapes.
qsizetype allowedPrefix(QStringView part, const AsciiSet& set)
{
    const char16_t* const begin = part.utf16();
    const char16_t* const end = begin + part.size();
    const char16_t* p = begin;
    while (p < end) {
        const char16_t c = *p;
        if (c < 0x80 && set[c])
            ++p;
        else if (c == u'%' && end - p > 2 && isHex(p[1]) && isHex(p[2]))
            p += 3;
        else
            break;
    }
    return p - begin;
}

// Keeps allowed characters and well-formed escapes; everything else is percent-encoded in UTF-8.
// `lower` lower-cases the result as well (a host), in the same pass where nothing needs encoding.
// `prefix` is `allowedPrefix(part, set)` where the caller has it already.
QString normalize(QStringView part, const AsciiSet& set, bool lower = false, qsizetype prefix = -1)
{
    const auto allowed = [&set](QChar c) { return c.unicode() < 0x80 && set[c.unicode()]; };
    const auto escapeAt = [part](qsizetype i) {
        return i + 2 < part.size() && isHex(part[i + 1]) && isHex(part[i + 2]);
    };
    // Most parts are allowed characters and well-formed escapes only: those come back as they are, in
    // one copy.
    qsizetype i = prefix >= 0 ? prefix : allowedPrefix(part, set);
    if (i == part.size()) {
        if (!lower)
            return part.toString();
        // Copied lower-cased whether or not it has capitals: a pass to ask first costs as much.
        QString out(part.size(), Qt::Uninitialized);
        char16_t* const o = reinterpret_cast<char16_t*>(out.data());
        const char16_t* const in = part.utf16();
        for (qsizetype k = 0; k < part.size(); ++k)
            o[k] = in[k] >= u'A' && in[k] <= u'Z' ? char16_t(in[k] + 0x20) : in[k];
        return out;
    }
    QString out;
    out.reserve(part.size() + 8);
    out.append(part.left(i));
    while (i < part.size()) {
        const QChar c = part[i];
        if (c == u'%') {
            if (escapeAt(i)) {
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
    if (lower)
        lowerInPlace(out);
    return out;
}

// `text` lower-cased in place as `QString::toLower` does it; ASCII, as schemes and hosts nearly always
// are, without its case tables, and untouched (not even detached) when it has no capitals.
void lowerInPlace(QString& text)
{
    const QChar* const begin = text.constData();
    const QChar* const end = begin + text.size();
    const QChar* firstCapital = nullptr;
    for (const QChar* p = begin; p < end; ++p) {
        if (p->unicode() >= 0x80) {
            text = std::move(text).toLower();
            return;
        }
        if (!firstCapital && *p >= u'A' && *p <= u'Z')
            firstCapital = p;
    }
    if (!firstCapital)
        return;
    const qsizetype from = firstCapital - begin;
    QChar* const data = text.data();
    for (qsizetype k = from; k < text.size(); ++k)
        if (data[k] >= u'A' && data[k] <= u'Z')
            data[k] = QChar(char16_t(data[k].unicode() + 0x20));
}

// The scheme words of the links the import reads, as shared texts: nearly every link names one of
// them, and its scheme then costs no text of its own.
QString schemeText(QStringView written)
{
    static const QString known[] = {
        QStringLiteral("vless"), QStringLiteral("vmess"), QStringLiteral("trojan"),    QStringLiteral("ss"),
        QStringLiteral("ssr"),   QStringLiteral("hy2"),   QStringLiteral("hysteria2"), QStringLiteral("tuic"),
        QStringLiteral("socks"), QStringLiteral("https"), QStringLiteral("http"),
    };
    // A scheme holds ASCII letters, digits, "+", "-" and "." only.
    const auto sameWord = [written](const QString& word) {
        if (written.size() != word.size())
            return false;
        for (qsizetype k = 0; k < word.size(); ++k) {
            const char16_t c = written[k].unicode();
            if ((c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c) != word[k].unicode())
                return false;
        }
        return true;
    };
    for (const QString& word : known)
        if (sameWord(word))
            return word;
    QString text = written.toString();
    lowerInPlace(text);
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

// The characters that end or divide components, as flags, for the scans that look for them.
enum UriStop : unsigned char {
    kStopColon = 1,
    kStopSlash = 2,
    kStopQuery = 4,
    kStopFragment = 8,
    kStopAt = 16
};

constexpr auto kStops = [] {
    std::array<unsigned char, 128> table{};
    table[':'] = kStopColon;
    table['/'] = kStopSlash;
    table['?'] = kStopQuery;
    table['#'] = kStopFragment;
    table['@'] = kStopAt;
    return table;
}();

// Where the first of the delimiters in `stops` stands from `from` on; the end of `text` when none does.
qsizetype indexOfAny(const QString& text, qsizetype from, unsigned stops)
{
    const char16_t* const s = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = from; i < text.size(); ++i)
        if (s[i] < 0x80 && (kStops[s[i]] & stops))
            return i;
    return text.size();
}

// Where and why a step of the reading stopped.
struct UriFailure {
    qsizetype position;
    const char* kind;
};
using UriStep = std::optional<UriFailure>;

// The scheme: the text before a ":" that stands ahead of every "/", "?" and "#". On success `i` is past
// the ":" (it stays 0 without a scheme).
UriStep readScheme(const QString& text, qsizetype& i, QString& scheme)
{
    const qsizetype colon = indexOfAny(text, 0, kStopColon | kStopSlash | kStopQuery | kStopFragment);
    if (colon >= text.size() || text[colon] != u':')
        return std::nullopt;
    if (colon == 0)
        return UriFailure{0, "missing scheme"};
    if (!isAlpha(text[0]))
        return UriFailure{0, "invalid scheme character"};
    for (qsizetype k = 1; k < colon; ++k) {
        const QChar c = text[k];
        if (!(isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.'))
            return UriFailure{k, "invalid scheme character"};
    }
    scheme = schemeText(QStringView(text).left(colon));
    i = colon + 1;
    return std::nullopt;
}

// The parts of an authority, as the reference keeps them.
struct UriAuthority {
    QString userInfo;
    QString host;
    bool ipLiteral = false;
    std::optional<int> port;
};

// Where an authority that starts at `from` ends, with its last "@" and the first ":" after that (-1
// where there is none), found in one pass.
struct AuthorityBounds {
    qsizetype end;
    qsizetype at = -1;
    qsizetype colon = -1;
};

AuthorityBounds authorityBounds(const QString& text, qsizetype from)
{
    const char16_t* const s = reinterpret_cast<const char16_t*>(text.constData());
    AuthorityBounds bounds{from};
    for (; bounds.end < text.size(); ++bounds.end) {
        const char16_t c = s[bounds.end];
        // Nearly every character is none of them: one test passes it.
        const unsigned stop = c < 0x80 ? kStops[c] : 0;
        if (!stop)
            continue;
        if (stop & (kStopSlash | kStopQuery | kStopFragment))
            break;
        if (stop == kStopAt) {
            bounds.at = bounds.end;
            bounds.colon = -1;
        } else if (bounds.colon < 0) {
            bounds.colon = bounds.end;
        }
    }
    return bounds;
}

// A host in brackets from `start` (the "[") on, before `end`; `portStart` is where a port after it
// begins, -1 for none.
UriStep readIpLiteral(const QString& text, qsizetype start, qsizetype end, UriAuthority& out,
                      qsizetype& portStart)
{
    const qsizetype close = text.indexOf(u']', start);
    if (close < 0 || close >= end)
        return UriFailure{start, "unterminated IP literal"};
    const QStringView literal = QStringView(text).mid(start + 1, close - start - 1);
    if (literal.startsWith(u'v') || literal.startsWith(u'V')) {
        if (!isIpFutureLiteral(literal))
            return UriFailure{start + 1, "invalid IP literal"};
    } else if (!isIpv6Literal(literal)) {
        return UriFailure{start + 1, "invalid IPv6 address"};
    }
    out.host = literal.toString();
    lowerInPlace(out.host);
    out.ipLiteral = true;
    if (close + 1 < end) {
        if (text[close + 1] != u':')
            return UriFailure{close + 1, "invalid character after IP literal"};
        portStart = close + 2;
    }
    return std::nullopt;
}

// A registered name (or an IPv4 address) from `start` to `hostEnd`.
UriStep readRegisteredName(const QString& text, qsizetype start, qsizetype hostEnd, UriAuthority& out)
{
    const QStringView host = QStringView(text).mid(start, hostEnd - start);
    // Brackets are not host characters: none stands in the part that holds only those.
    const qsizetype prefix = allowedPrefix(host, kRegNameChars);
    for (qsizetype k = start + prefix; k < hostEnd; ++k)
        if (text[k] == u'[' || text[k] == u']')
            return UriFailure{k, "invalid character in host"};
    out.host = normalize(host, kRegNameChars, true, prefix);
    return std::nullopt;
}

// A decimal port from `start` to `end`, none where it is empty.
UriStep readPort(const QString& text, qsizetype start, qsizetype end, std::optional<int>& port)
{
    if (start < 0 || start >= end)
        return std::nullopt;
    int value = 0;
    for (qsizetype k = start; k < end; ++k) {
        if (!isDigit(text[k]))
            return UriFailure{k, "invalid port"};
        value = value * 10 + (text[k].unicode() - '0');
        if (value > 65535)
            return UriFailure{start, "port out of range"};
    }
    port = value;
    return std::nullopt;
}

// The authority after "//" at `i`: user information, host and port. On success `i` is at its end.
UriStep readAuthority(const QString& text, qsizetype& i, UriAuthority& out)
{
    const AuthorityBounds bounds = authorityBounds(text, i);
    qsizetype hostStart = i;
    if (bounds.at >= i) {
        out.userInfo = normalize(QStringView(text).mid(i, bounds.at - i), kUserInfoChars);
        hostStart = bounds.at + 1;
    }
    qsizetype portStart = -1;
    UriStep step;
    if (hostStart < bounds.end && text[hostStart] == u'[') {
        step = readIpLiteral(text, hostStart, bounds.end, out, portStart);
    } else {
        const qsizetype hostEnd = bounds.colon >= 0 ? bounds.colon : bounds.end;
        step = readRegisteredName(text, hostStart, hostEnd, out);
        if (hostEnd < bounds.end)
            portStart = hostEnd + 1;
    }
    if (!step)
        step = readPort(text, portStart, bounds.end, out.port);
    i = bounds.end;
    return step;
}

// The path from `i` on, then the query after "?" and the fragment after "#" where they are written.
void readPathQueryFragment(const QString& text, qsizetype i, QString& path, std::optional<QString>& query,
                           std::optional<QString>& fragment)
{
    const qsizetype n = text.size();
    const qsizetype pathEnd = indexOfAny(text, i, kStopQuery | kStopFragment);
    path = normalize(QStringView(text).mid(i, pathEnd - i), kPathChars);
    i = pathEnd;
    if (i < n && text[i] == u'?') {
        qsizetype queryEnd = text.indexOf(u'#', i + 1);
        if (queryEnd < 0)
            queryEnd = n;
        query = normalize(QStringView(text).mid(i + 1, queryEnd - i - 1), kQueryChars);
        i = queryEnd;
    }
    if (i < n && text[i] == u'#')
        fragment = normalize(QStringView(text).mid(i + 1), kQueryChars);
}

}  // namespace

QString UriParseError::text() const
{
    return QStringLiteral("invalid URI: %1 at position %2").arg(kind).arg(position);
}

std::optional<Uri> Uri::parse(const QString& text, UriParseError* error)
{
    Uri uri;
    qsizetype i = 0;
    UriStep failed = readScheme(text, i, uri.scheme_);
    if (!failed && QStringView(text).mid(i, 2) == u"//") {
        uri.hasAuthority_ = true;
        i += 2;
        UriAuthority authority;
        failed = readAuthority(text, i, authority);
        uri.userInfo_ = std::move(authority.userInfo);
        uri.host_ = std::move(authority.host);
        uri.hostIsIpLiteral_ = authority.ipLiteral;
        uri.port_ = authority.port;
    }
    if (failed) {
        if (error)
            *error = UriParseError{failed->position, QString::fromLatin1(failed->kind)};
        return std::nullopt;
    }
    readPathQueryFragment(text, i, uri.path_, uri.query_, uri.fragment_);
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
    const char16_t* const in = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    // Most components hold no escape at all: those decode to themselves.
    qsizetype i = 0;
    while (i < n && in[i] != u'%' && !(in[i] == u'+' && plusAsBlank) && !QChar::isSurrogate(in[i]))
        ++i;
    if (i == n)
        return text;
    // Nearly all the rest decode to ASCII (a blank or a "/" escaped), which is written out as it comes;
    // at the first byte or character beyond ASCII the text is read again as UTF-8 bytes below.
    {
        QString out(n, Qt::Uninitialized);
        char16_t* const o = reinterpret_cast<char16_t*>(out.data());
        qsizetype w = 0;
        for (qsizetype k = 0; k < n; ++k) {
            char16_t c = in[k];
            if (c == u'%') {
                if (k + 2 >= n || !isHex(in[k + 1]) || !isHex(in[k + 2]))
                    return std::nullopt;
                c = char16_t(hexValue(in[k + 1]) << 4 | hexValue(in[k + 2]));
                k += 2;
            } else if (c == u'+' && plusAsBlank) {
                c = u' ';
            }
            if (c >= 0x80) {
                w = -1;
                break;
            }
            o[w++] = c;
        }
        if (w >= 0) {
            out.truncate(w);
            return out;
        }
    }
    QByteArray bytes;
    bytes.reserve(text.size());
    for (i = 0; i < text.size(); ++i) {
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
