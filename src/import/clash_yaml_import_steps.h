#pragma once

// The synchronous halves of one Clash YAML import: what comes before the provider downloads (so a large
// content can be parsed on a worker thread) and what comes after them. For .cpp files and the fuzz
// target: it pulls in the YAML tree.

#include "foundation/yaml_tree.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/clash_yaml_import.h"

// A top-level list of a document: the node read with the document or, for a large profile, pieces of
// consecutive items read apart, each a list of its own. Asked as the node read with the document would be.
class ClashYamlList {
public:
    ClashYamlList() = default;
    ClashYamlList(YamlNode whole) : whole_(std::move(whole)) {}
    static ClashYamlList ofPieces(std::vector<YamlNode> pieces);

    bool isDefined() const { return pieced_ || whole_.isDefined(); }
    bool isSequence() const { return pieced_ || whole_.isSequence(); }
    // A list with an item, a map with an entry, a scalar with a text.
    bool isNonEmpty() const;
    // The node itself; undefined when read in pieces (then a list).
    const YamlNode& whole() const { return whole_; }
    // The items in order; none unless a list.
    std::vector<YamlNode> items() const;

private:
    YamlNode whole_;
    std::vector<YamlNode> pieces_;
    bool pieced_ = false;
};

// The rule lines of a document sorted, in order, into the rule sets of the groups they could name,
// made while the proxies convert; the second half hands each group it keeps the sets made for its name.
struct ClashRuleSorting;

// What the first half made of a content: either the answer that ends the import, or the top-level values
// the rest of the import needs (each undefined when the document has none).
struct ClashYamlDocument {
    std::optional<ReturnResult<bool>> answer;
    // For the import log; written by the caller, on its own thread.
    QString warning;
    YamlNode providers;
    YamlNode proxyGroups;
    ClashYamlList rules;
    // The rules sorted ahead, when the first half was asked to and read the proxies in pieces; without
    // it the second half sorts them itself, to the same outcome.
    std::shared_ptr<const ClashRuleSorting> ruleSorting;
    // The tags of the profile's servers once the document's own proxies were appended, and how many
    // servers the profile then held; none when the document had no proxies to convert.
    std::shared_ptr<const QSet<QString>> serverTags;
    qsizetype serverTagsFor = -1;
};

// A document read: its root map and its two long lists. The whole text is read in one go, except that a
// large profile has those lists cut out of the text at item lines and read in pieces on several threads,
// the rest on its own; whenever that could read differently from the whole (a fault anywhere, an alias
// across a cut, a cut that was no item line), the whole text is read again in one go, so the outcome
// and the faults are always those of the whole text. Each list is undefined when absent or null.
struct ClashYamlTree {
    YamlNode root;
    ClashYamlList proxies;
    ClashYamlList rules;
    // Left to be read by `readTreeLeavingProxies`: the proxies list's pieces in order (then `proxies` is
    // undefined), each copied out of the text as it is read, wrapped as the value of a key, so the text
    // itself can go. Each is read with `readProxyPiece`.
    std::vector<std::string> proxyPieceTexts;
    // The items of those pieces together.
    std::size_t proxyPieceItems = 0;
};

namespace ClashYamlImportSteps {

// The short server reply, the marker lines, the emoji codes, the parse, the top-level keys and the
// document's own proxies, which are appended to the profile. With `sortRules` (the profile's routing
// is kept: `finish` is given a diversion record and is not nested) a large profile's rule lines are
// also sorted for the groups while its proxies convert.
ClashYamlDocument read(const QString& content, ServerConfigGroupItem& profile,
                       TransExceptionAndUnsupport& problems, bool sortRules = false);

// Throws `YamlParseError` for a text that does not parse. A list of proxies cut into pieces is left as
// `proxyPieceTexts`, so an import reads and converts them a few at a time and never holds the
// whole list's tree; should one of them not read as its place in the whole text would, the import
// reads the whole text again with `readWholeTree`.
ClashYamlTree readTreeLeavingProxies(std::string_view text);
// The same, with pieces tried from `pieceFrom` bytes of text on and each piece holding at least
// `pieceItems` items (at least 1), so the fuzz target can hold small texts read in pieces against the
// whole text's reading.
ClashYamlTree readTreeLeavingProxies(std::string_view text, std::size_t pieceFrom, std::size_t pieceItems);
// The list one of `proxyPieceTexts` holds; none when the whole text must be read instead.
std::optional<YamlNode> readProxyPiece(std::string_view pieceText);
// The text read in one go.
ClashYamlTree readWholeTree(std::string_view text);
// `readTreeLeavingProxies` with the proxies' pieces read as well (or the whole text, as above).
ClashYamlTree readTree(std::string_view text, std::size_t pieceFrom, std::size_t pieceItems);

// After the providers: the profile's filter, the answer for a profile without servers, and the groups and
// rules of the profile's own content.
ReturnResult<bool> finish(const ClashYamlDocument& document, ServerConfigGroupItem& profile,
                          ServerDiversionGroupItem* diversion, bool nested);

// The content in UTF-8 with every known emoji as its name code, as `EmojiUtils::unemojify` gives them.
QByteArray unemojifiedUtf8(const QString& content);

// Whether one of the marker keys has a line of its own (the key and its colon alone, with a line feed
// after it) where it first occurs.
bool hasMarkerLine(const QString& content);

// A YAML fault as its line, column and kind; never the text around it, which may hold credentials.
QString yamlErrorText(const YamlParseError& e);

}  // namespace ClashYamlImportSteps
