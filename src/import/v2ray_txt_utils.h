#pragma once

// Share-link lists: one server link per line ("vless://…", "ss://…"), plain or as base64. This header
// holds the reading rules every link parser shares and the parser of each scheme word; the list reader
// cuts the content into lines and hands each to the parser its scheme word selects.

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <initializer_list>
#include <optional>

#include "foundation/return_result.h"
#include "foundation/uri.h"
#include "import/clash_yaml_options.h"
#include "import/clash_yaml_oubbound_options.h"
#include "import/profile_importer.h"
#include "import/trans_exception_and_unsupport.h"

// What a parser gets of one line. Values, not references: a parser is a coroutine and may outlive the
// caller's locals between suspensions.
struct V2RayLink {
    // The line parsed after the bracketed-IPv6 repair; absent when it does not parse.
    std::optional<Uri> uri;
    // The line itself: the item of every problem entry the parser records.
    QString item;
    // The text before the first "://".
    QString scheme;
    // The text after the first "://", trimmed.
    QString rest;
    // The user typed, pasted or scanned the content, as opposed to it having been downloaded. Links
    // that make the import act on the user's behalf elsewhere are followed only then.
    bool userEntered = false;
};

namespace UriUtils {
// Parses `text`; when that fails because a bracketed IPv6 host writes "::" for a single group, the
// group is written out as "0" and the text parsed again. A query written with HTML-escaped
// ampersands, as subscription pages publish links, reads as the plain form.
std::optional<Uri> parseUrlFixIPV6(const QString& text);
// The text with every "&amp;" of its query written as "&". A raw query never means "&amp;" itself:
// "&" always separates there.
QString withPlainAmpersands(const QString& text);
}  // namespace UriUtils

// The query of one link, split once: a parser asks for a score of keys, and splitting the query again
// for each would cost more than all the rest of the link.
class V2RayQuery {
public:
    explicit V2RayQuery(const std::optional<Uri>& uri);

    // The value of `key` exactly as the query gives it (an empty value is present).
    std::optional<QString> raw(const QString& key) const;
    // The value of `key` with the empty text and "undefined" counting as absent.
    std::optional<QString> value(const QString& key) const;
    // The raw value of the first of `keys` that the query has.
    std::optional<QString> firstRaw(std::initializer_list<const char*> keys) const;
    // The "alpn" value split at ","; blank items dropped, the others kept untrimmed and in order.
    std::optional<QStringList> alpn() const;

private:
    // One piece of the query as it stands in `query_`; the key decoded only where it holds an escape
    // or a "+", and the value only when it is asked for: a link's query has a dozen pieces, and a text
    // made of each would cost more than the rest of its reading.
    struct Piece {
        QStringView key;
        QStringView value;
        QString decodedKey;
        bool keyDecoded = false;
        // The value decoded, made the first time it is asked for: parsers ask for some keys twice.
        mutable std::optional<QString> decodedValue;
        QStringView name() const { return keyDecoded ? QStringView(decodedKey) : key; }
    };
    template <typename Key>
    const Piece* find(Key key) const;
    const std::optional<QString>& valueOf(const Piece* piece) const;

    QString query_;
    QVarLengthArray<Piece, 16> pieces_;
    // Each piece's key summed up in one number (its length, first and last letter), side by side so a
    // search reads them in a row.
    QVarLengthArray<quint64, 16> signatures_;
};

// The path, early-data size and early-data header a WebSocket path text stands for.
struct V2RayWsPath {
    QString path;
    std::optional<qint64> maxEarlyData;
    std::optional<QString> earlyDataHeaderName;
};

class V2RayTxtUtils {
public:
    // A parser fills `entry` from the link and answers true when the entry is to be converted; on false
    // it has recorded its own unsupported entry.
    using Parser = QCoro::Task<bool> (*)(V2RayLink link, ClashYamlOubboundOptions& entry,
                                         TransExceptionAndUnsupport& problems);

    // ---- reading rules shared by the parsers ----

    // Where `what` first stands in `text` from `from` on, or -1. Found by its first character, which
    // the texts searched here hold seldom, so it runs at the speed of a search for one character: the
    // list is searched whole for its separators, every line for its marks.
    static qsizetype indexOf(QStringView text, QStringView what, qsizetype from = 0);

    // The value of `key` exactly as the query gives it (an empty value is present).
    static std::optional<QString> rawParam(const std::optional<Uri>& uri, const QString& key);
    // The value of `key` with the empty text and "undefined" counting as absent.
    static std::optional<QString> queryValue(const std::optional<Uri>& uri, const QString& key);
    // Percent-decodes once more ("+" stays); the value unchanged when it does not decode.
    static QString decodeAgain(const QString& value);
    static std::optional<QString> decodeAgain(const std::optional<QString>& value);
    // A WebSocket path from a link's query, read once: decoded again only when it shows no query of its
    // own, so a value escaped inside the path's query ("redirect=%26ed%3D2048") keeps its escapes and
    // is never taken for the path's own early-data parameter.
    static std::optional<QString> linkWsPath(const std::optional<QString>& once);
    // The fragment decoded and trimmed; the fragment as written, trimmed, when it does not decode; the
    // empty text without a fragment.
    static QString nameFromFragment(const Uri& uri);
    // The "alpn" value split at ","; blank items dropped, the others kept untrimmed and in order.
    // Absent when the query has no "alpn" value.
    static std::optional<QStringList> alpnList(const std::optional<Uri>& uri);
    static std::optional<bool> flag(const std::optional<QString>& value,
                                    const std::optional<QString>& word = {});
    static std::optional<qint64> wholeNumber(const std::optional<QString>& value);
    // The decimal text of a port; the ports most servers listen on as shared texts, so that most links
    // make no text of their own for it.
    static QString portDecimal(int port);
    // A path with "?ed=<n>" loses that query and names the early data instead; a path without a leading
    // "/" gets one. `decodePath` says whether the path that remains is percent-decoded.
    static V2RayWsPath wsPath(const QString& path, bool decodePath);
    // `wsPath` of the path written into WebSocket options.
    static void setWsPath(ClashYamlWSOptions& ws, const QString& path, bool decodePath);
    // Base64 text as the import reads it everywhere; absent when it does not decode.
    static std::optional<QString> base64Text(const QString& text);

    static HiddifyTLSTricksOptions parseTLSTricks(const std::optional<Uri>& uri);
    static HiddifyTLSTricksOptions parseTLSTricks(const V2RayQuery& query);
    // No error and no record for an absent or empty text; otherwise the record or an error text.
    static ReturnResult<HiddifyTurnRelayOptions> parseTurnRelay(const std::optional<QString>& text);

    // ---- one parser per scheme word ----
    static QCoro::Task<bool> _parseSocks(V2RayLink link, ClashYamlOubboundOptions& entry,
                                         TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseSS(V2RayLink link, ClashYamlOubboundOptions& entry,
                                      TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseSSR(V2RayLink link, ClashYamlOubboundOptions& entry,
                                       TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseVMess(V2RayLink link, ClashYamlOubboundOptions& entry,
                                         TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseVLess(V2RayLink link, ClashYamlOubboundOptions& entry,
                                         TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseTrojan(V2RayLink link, ClashYamlOubboundOptions& entry,
                                          TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseTrojanGo(V2RayLink link, ClashYamlOubboundOptions& entry,
                                            TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseHysteria(V2RayLink link, ClashYamlOubboundOptions& entry,
                                            TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseHysteria2(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseWireguard(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseWarp(V2RayLink link, ClashYamlOubboundOptions& entry,
                                        TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseTuic(V2RayLink link, ClashYamlOubboundOptions& entry,
                                        TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseSSH(V2RayLink link, ClashYamlOubboundOptions& entry,
                                       TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseAnyTls(V2RayLink link, ClashYamlOubboundOptions& entry,
                                          TransExceptionAndUnsupport& problems);
    static QCoro::Task<bool> _parseNaive(V2RayLink link, ClashYamlOubboundOptions& entry,
                                         TransExceptionAndUnsupport& problems);

    // The parser of a scheme word (compared exactly), or none.
    static Parser parserFor(const QString& scheme);

    // ---- the list ----

    // Reads plain or base64 content. Servers are appended to `profile` in line order with tags free in
    // the profile; every line that gives none is recorded in `problems`, and the rest of the list goes
    // on. `formatMatched` is true for base64 content and for plain content with a known scheme word.
    static QCoro::Task<ReturnResult<bool>> tryConvert(QString content, ServerConfigGroupItem& profile,
                                                      TransExceptionAndUnsupport& problems,
                                                      bool userEntered = false);
    static QCoro::Task<ReturnResult<bool>> tryConvertWithoutBase64(QString content,
                                                                   ServerConfigGroupItem& profile,
                                                                   TransExceptionAndUnsupport& problems,
                                                                   bool userEntered = false);
    static QCoro::Task<ReturnResult<bool>> _convertProxy(QStringList lines, ServerConfigGroupItem& profile,
                                                         TransExceptionAndUnsupport& problems,
                                                         bool userEntered = false);

    // The framing of plain content: the code block of a web page, then the one line separator the text
    // uses. Pure, for the tests and the fuzz target.
    static QStringList splitLines(const QString& content);
    // "scheme://" at the start of the trimmed text, the scheme word of letters, digits, "+", "-", ".".
    static bool startsWithScheme(const QString& text);
    // The lines as the parsers get them: blank and scheme-less lines dropped, WARP chains split into
    // one link per piece, Hysteria port lists moved into "ports".
    static QStringList prepareLines(const QStringList& lines);
};

// Share-link lists as a format of the import entry.
class V2RayTxtImporter : public ProfileImporter {
public:
    SubscriptionLinkType type() const override { return SubscriptionLinkType::v2ray; }
    QCoro::Task<ReturnResult<bool>> tryConvert(QString content, ProfileImportContext context) override;
};
