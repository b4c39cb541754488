/*
 * Helpers that turn the text of one share link into values a parser can use, and pick that parser
 * by scheme word. In `v2rayReadLine` a line first gets its parser from `parserFor`, then its Uri
 * from `parseUrlFixIPV6`, and both go on together. Query values are read either straight from the
 * Uri, or through `V2RayQuery`, which splits the query once and decodes a value when it is first
 * asked for. An absent value stays an empty optional through these steps, so a missing key is told
 * apart from a value that could not be parsed only by asking for the raw text.
 */
#include "import/v2ray_txt_utils.h"

#include <QHash>

#include <algorithm>

#include "foundation/conversions.h"
#include "foundation/network_utils.h"
#include "import/base64_text_utils.h"

qsizetype V2RayTxtUtils::indexOf(QStringView text, QStringView what, qsizetype from)
{
    if (what.isEmpty())
        return from <= text.size() ? from : -1;
    const QChar first = what.front();
    const QStringView rest = what.mid(1);
    for (;;) {
        const qsizetype at = text.indexOf(first, from);
        // A hit too near the end cannot hold the whole of `what`, and every later one is nearer
        // still, so the search ends here.
        if (at < 0 || at > text.size() - what.size())
            return -1;
        if (text.mid(at + 1, rest.size()) == rest)
            return at;
        from = at + 1;
    }
}

// Turns "&amp;" into "&" between the first "?" and the "#" after it: "?a=1&amp;b=2#x&amp;y"
// becomes "?a=1&b=2#x&amp;y". Text before the query and the name in the fragment keep their
// spelling.
QString UriUtils::withPlainAmpersands(const QString& text)
{
    const qsizetype query = text.indexOf(u'?');
    if (query < 0)
        return text;
    // Looked for in one pass: a query has a dozen plain "&" to pass over.
    const QChar* const s = text.constData();
    const qsizetype n = text.size();
    qsizetype escaped = query;
    while (escaped + 4 < n && !(s[escaped] == u'&' && s[escaped + 1] == u'a' && s[escaped + 2] == u'm' &&
                                s[escaped + 3] == u'p' && s[escaped + 4] == u';'))
        ++escaped;
    // The five characters of "&amp;" no longer fit from here, so nothing was found and the text
    // goes back without a copy being built.
    if (escaped + 4 >= n)
        return text;
    qsizetype end = text.indexOf(u'#', query);
    if (end < 0)
        end = text.size();
    QString plain = text.mid(query, end - query);
    plain.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.left(query) + plain + text.mid(end);
}

std::optional<Uri> UriUtils::parseUrlFixIPV6(const QString& original)
{
    const QString text = withPlainAmpersands(original);
    if (auto uri = Uri::parse(text))
        return uri;
    static const QString schemeMarker = QStringLiteral("://[");
    static const QString userMarker = QStringLiteral("@[");
    qsizetype marker = text.indexOf(schemeMarker);
    qsizetype markerLength = schemeMarker.size();
    if (marker < 0) {
        marker = text.indexOf(userMarker);
        markerLength = userMarker.size();
    }
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (marker <= 0 || close < 0 || marker >= close)
        return std::nullopt;
    const qsizetype hostStart = marker + markerLength;
    if (hostStart > close)
        return std::nullopt;
    const QString host = text.mid(hostStart, close - hostStart);
    const QString repaired = NetworkUtils::fixIpv6(host);
    // An unchanged host would give the same text, and with it the same failed parse.
    if (repaired == host)
        return std::nullopt;
    QString fixed = text;
    fixed.replace(hostStart, host.size(), repaired);
    return Uri::parse(fixed);
}

namespace {

// What `Uri::decode` with "+" as a blank changes.
bool v2rayNeedsDecoding(QChar c)
{
    return c == u'%' || c == u'+' || c.isSurrogate();
}

// A text without anything to decode comes back from `Uri::decode` as it is, shared.
QString v2rayDecodedPart(QStringView raw)
{
    // Text that cannot be decoded is kept as written, so a stray "%" does not lose the value.
    QString text = raw.toString();
    std::optional<QString> decoded = Uri::decode(text, true);
    return decoded ? std::move(*decoded) : text;
}

// A key's length, first and last characters in one number: keys are short words that nearly all
// differ there, so a search compares the texts of the one piece that answers.
template <typename Key>
quint64 v2rayKeySignature(Key key)
{
    if (key.isEmpty())
        return 0;
    // The length fills the low 32 bits, the first character bits 32 to 47, the last bits 48 to 63:
    // "ed" gives 0x0064006500000002. Both key types a search uses must give the same number for
    // the same text, or `find` would miss the piece.
    return (quint64(key.size()) & 0xFFFFFFFF) | quint64(QChar(key.front()).unicode()) << 32 |
           quint64(QChar(key.back()).unicode()) << 48;
}

}  // namespace

// The query read as `Uri::queryItems` reads it: pieces split at "&", each at its first "="; empty
// pieces and those starting with "=" skipped; a repeated key gives its last value.
V2RayQuery::V2RayQuery(const std::optional<Uri>& uri)
{
    if (!uri || !uri->hasQuery())
        return;
    // Kept in the object before it is split, because the callback receives views rather than texts
    // of their own.
    query_ = uri->query();
    Uri::forEachQueryPiece(query_, [this](QStringView key, QStringView value) {
        Piece& out = pieces_.emplace_back();
        out.key = key;
        out.value = value;
        if (std::any_of(key.begin(), key.end(), v2rayNeedsDecoding)) {
            out.decodedKey = v2rayDecodedPart(out.key);
            out.keyDecoded = true;
        }
        // Taken after the decoding, so "%65d" is found under "ed". One signature is appended per
        // piece, which keeps both lists in step: `find` uses one index for the two.
        signatures_.append(v2rayKeySignature(out.name()));
    });
}

template <typename Key>
const V2RayQuery::Piece* V2RayQuery::find(Key key) const
{
    const quint64 signature = v2rayKeySignature(key);
    const quint64* const signatures = signatures_.constData();
    // Backwards, so that the last of several equal keys answers: "sni=a&sni=b" gives "b". The
    // signature only sorts out candidates; the full comparison decides.
    for (qsizetype i = signatures_.size() - 1; i >= 0; --i)
        if (signatures[i] == signature && pieces_[i].name() == key)
            return &pieces_[i];
    return nullptr;
}

// The decoded text is stored in the piece on first use, so even this const read may write: one
// query object must not be read by two threads at once. The reference returned lasts as long as
// the query object, except for the shared empty one.
const std::optional<QString>& V2RayQuery::valueOf(const Piece* piece) const
{
    static const std::optional<QString> absent;
    if (!piece)
        return absent;
    if (!piece->decodedValue)
        piece->decodedValue = v2rayDecodedPart(piece->value);
    return piece->decodedValue;
}

std::optional<QString> V2RayQuery::raw(const QString& key) const
{
    return valueOf(find(QStringView(key)));
}

std::optional<QString> V2RayQuery::value(const QString& key) const
{
    return ConvertUtils::stringParse(valueOf(find(QStringView(key))));
}

// The order of `keys` decides, not the order in the link. Presence alone ends the search, so an
// earlier key with an empty value wins over a later one with text.
std::optional<QString> V2RayQuery::firstRaw(std::initializer_list<const char*> keys) const
{
    for (const char* key : keys) {
        if (const Piece* piece = find(QLatin1String(key)))
            return valueOf(piece);
    }
    return std::nullopt;
}

std::optional<QStringList> V2RayQuery::alpn() const
{
    const auto text = value(QStringLiteral("alpn"));
    if (!text)
        return std::nullopt;
    QStringList items;
    // Blank items are dropped but the others keep their spaces; text made only of blank items
    // gives an empty list, not an absent one.
    for (const QString& item : text->split(QLatin1Char(',')))
        if (!item.trimmed().isEmpty())
            items.append(item);
    return items;
}

std::optional<QString> V2RayTxtUtils::rawParam(const std::optional<Uri>& uri, const QString& key)
{
    if (!uri)
        return std::nullopt;
    return uri->queryValue(key);
}

std::optional<QString> V2RayTxtUtils::queryValue(const std::optional<Uri>& uri, const QString& key)
{
    return ConvertUtils::stringParse(rawParam(uri, key));
}

// For values encoded twice: "%252F" leaves the query as "%2F" and becomes "/" here. A "+" stays a
// plus, and text that cannot be decoded comes back unchanged.
QString V2RayTxtUtils::decodeAgain(const QString& value)
{
    return Uri::decode(value, false).value_or(value);
}

std::optional<QString> V2RayTxtUtils::decodeAgain(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    return decodeAgain(*value);
}

// A "?" visible after one decoding means the path is already plain, and a second pass would change
// its query: "/a?k=1%262" would turn into "/a?k=1&2". Without one, "%2Fws%3Fed%3D2048" still needs
// the pass to become "/ws?ed=2048".
std::optional<QString> V2RayTxtUtils::linkWsPath(const std::optional<QString>& once)
{
    if (!once || once->contains(u'?'))
        return once;
    return decodeAgain(once);
}

// An empty result means the link is unnamed. `v2rayPrepareWarpChain` also writes this name into
// the next piece as its "detour" value.
QString V2RayTxtUtils::nameFromFragment(const Uri& uri)
{
    const QString fragment = uri.fragment();
    if (fragment.isEmpty())
        return QString();
    return Uri::decode(fragment, false).value_or(fragment).trimmed();
}

std::optional<QStringList> V2RayTxtUtils::alpnList(const std::optional<Uri>& uri)
{
    return V2RayQuery(uri).alpn();
}

std::optional<bool> V2RayTxtUtils::flag(const std::optional<QString>& value,
                                        const std::optional<QString>& word)
{
    return ConvertUtils::boolParse(value, word);
}

std::optional<qint64> V2RayTxtUtils::wholeNumber(const std::optional<QString>& value)
{
    return ConvertUtils::intParse(value);
}

QString V2RayTxtUtils::portDecimal(int port)
{
    static const std::pair<int, QString> common[] = {{443, QStringLiteral("443")},
                                                     {80, QStringLiteral("80")},
                                                     {8443, QStringLiteral("8443")},
                                                     {8080, QStringLiteral("8080")}};
    for (const auto& [number, text] : common)
        if (port == number)
            return text;
    return QString::number(port);
}

// Takes the early-data size out of the path: "ws?ed=2048&x=1" gives the path "/ws?x=1" and a size
// of 2048. If "ed" is missing or not a number, the path keeps its whole query and no early data is
// set.
V2RayWsPath V2RayTxtUtils::wsPath(const QString& path, bool decodePath)
{
    V2RayWsPath result;
    result.path = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    // Without a "?" the path has no query, so no early data either.
    if (!result.path.contains(u'?'))
        return result;
    // The scheme and host only make the path a complete URL that can be parsed; neither reaches
    // the result.
    const auto address = Uri::parse(QStringLiteral("http://localhost") + result.path);
    if (!address)
        return result;
    std::optional<QString> earlyDataText;
    for (const auto& [key, value] : address->queryItems()) {
        if (key == QLatin1String("ed")) {
            earlyDataText = value;
            // The first "ed" gives the size, unlike `V2RayQuery`, where the last wins; the loop
            // below still drops every "ed" piece.
            break;
        }
    }
    const auto earlyData = wholeNumber(earlyDataText);
    if (!earlyData)
        return result;
    result.path = decodePath ? Uri::decode(address->path()).value_or(address->path()) : address->path();
    // The early-data value is the only part of the query the path gives up; the rest, as written, is
    // what the server routes on.
    QStringList rest;
    for (const QString& piece : address->query().split(u'&')) {
        // A piece without "=" is taken whole, since `left` with -1 returns all of the text. The
        // key is compared decoded, so an escaped "ed" is dropped too.
        const QString key = piece.left(piece.indexOf(u'='));
        if (!piece.isEmpty() && Uri::decode(key, true).value_or(key) != QLatin1String("ed"))
            rest.append(piece);
    }
    if (!rest.isEmpty())
        result.path += u'?' + rest.join(u'&');
    result.maxEarlyData = earlyData;
    result.earlyDataHeaderName = QStringLiteral("Sec-WebSocket-Protocol");
    return result;
}

// All three fields are overwritten, so early data set earlier in `ws` is cleared when this path
// has none.
void V2RayTxtUtils::setWsPath(ClashYamlWSOptions& ws, const QString& path, bool decodePath)
{
    V2RayWsPath parsed = wsPath(path, decodePath);
    ws.path = std::move(parsed.path);
    ws.maxEarlyData = parsed.maxEarlyData;
    ws.earlyDataHeaderName = std::move(parsed.earlyDataHeaderName);
}

std::optional<QString> V2RayTxtUtils::base64Text(const QString& text)
{
    return Base64TextUtils::decode(text);
}

HiddifyTLSTricksOptions V2RayTxtUtils::parseTLSTricks(const std::optional<Uri>& uri)
{
    return parseTLSTricks(V2RayQuery(uri));
}

HiddifyTLSTricksOptions V2RayTxtUtils::parseTLSTricks(const V2RayQuery& query)
{
    HiddifyTLSTricksOptions tricks;
    tricks.mixedcaseSni = flag(query.raw(QStringLiteral("mc")), QStringLiteral("1"));
    tricks.paddingMode = query.value(QStringLiteral("padmode"));
    tricks.paddingSize = query.value(QStringLiteral("padsize"));
    tricks.paddingSni = query.value(QStringLiteral("padsni"));
    return tricks;
}

// Absent or empty text is no error: it gives a default result, which a caller must tell apart from
// a filled relay. Otherwise the scheme must be "turn" and the port present and not zero.
ReturnResult<HiddifyTurnRelayOptions> V2RayTxtUtils::parseTurnRelay(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return {};
    const auto uri = Uri::parse(*text);
    if (!uri)
        return ReturnResult<HiddifyTurnRelayOptions>::failure(QStringLiteral("invalid turn url"));
    if (uri->scheme() != QLatin1String("turn"))
        return ReturnResult<HiddifyTurnRelayOptions>::failure(QStringLiteral("invalid turn scheme:") +
                                                              uri->scheme());
    if (uri->portOrZero() == 0)
        return ReturnResult<HiddifyTurnRelayOptions>::failure(QStringLiteral("invalid turn port"));
    HiddifyTurnRelayOptions relay;
    const QStringList user = uri->userInfo().split(QLatin1Char(':'));
    // `split` gives at least one item even for empty user info, so `first` always has something to
    // return; the username may then be empty.
    relay.username = user.first();
    if (user.size() >= 2)
        relay.password = user.at(1);
    relay.server = uri->host();
    relay.port = uri->portOrZero();
    relay.realm = queryValue(uri, QStringLiteral("realm"));
    return ReturnResult<HiddifyTurnRelayOptions>::success(std::move(relay));
}

// The match is exact and case-sensitive, and an unknown word gives a null parser, which
// `v2rayReadLine` reports as unsupported. "ulink" is handled there before this lookup. Lines are
// read on several threads, so the table is built once and only read afterwards. A new scheme whose
// parser may wait for the network must also be recognised by `v2rayLineMayWait`, or it would be
// started on a worker instead of in its turn.
V2RayTxtUtils::Parser V2RayTxtUtils::parserFor(const QString& scheme)
{
    static const QHash<QString, Parser> parsers = {
        {QStringLiteral("socks"), &V2RayTxtUtils::_parseSocks},
        {QStringLiteral("socks5"), &V2RayTxtUtils::_parseSocks},
        {QStringLiteral("ss"), &V2RayTxtUtils::_parseSS},
        {QStringLiteral("ssr"), &V2RayTxtUtils::_parseSSR},
        {QStringLiteral("vmess"), &V2RayTxtUtils::_parseVMess},
        {QStringLiteral("vless"), &V2RayTxtUtils::_parseVLess},
        {QStringLiteral("trojan"), &V2RayTxtUtils::_parseTrojan},
        {QStringLiteral("trojan-go"), &V2RayTxtUtils::_parseTrojanGo},
        {QStringLiteral("hy"), &V2RayTxtUtils::_parseHysteria},
        {QStringLiteral("hysteria"), &V2RayTxtUtils::_parseHysteria},
        {QStringLiteral("hy2"), &V2RayTxtUtils::_parseHysteria2},
        {QStringLiteral("hysteria2"), &V2RayTxtUtils::_parseHysteria2},
        {QStringLiteral("wg"), &V2RayTxtUtils::_parseWireguard},
        {QStringLiteral("wireguard"), &V2RayTxtUtils::_parseWireguard},
        {QStringLiteral("warp"), &V2RayTxtUtils::_parseWarp},
        {QStringLiteral("tuic"), &V2RayTxtUtils::_parseTuic},
        {QStringLiteral("ssh"), &V2RayTxtUtils::_parseSSH},
        {QStringLiteral("anytls"), &V2RayTxtUtils::_parseAnyTls},
        {QStringLiteral("naive"), &V2RayTxtUtils::_parseNaive},
        {QStringLiteral("naive+https"), &V2RayTxtUtils::_parseNaive},
        {QStringLiteral("naive+quic"), &V2RayTxtUtils::_parseNaive},
    };
    return parsers.value(scheme, nullptr);
}
