// Reading a Clash profile's YAML text. libyaml reads one text on one thread, and a profile of tens of
// thousands of proxies and rules spends most of its import there; its two long lists are cut into pieces
// at item lines and the pieces read side by side.
#include <QThreadPool>
#include <algorithm>
#include <array>

#include "import/clash_yaml_import_steps.h"

namespace {

// Below this many bytes the whole text is read in one go: the pieces would not pay for their cutting.
constexpr std::size_t kClashTreePieceFrom = 256 * 1024;
// Items per piece at least, so small lists stay whole.
constexpr std::size_t kClashTreePieceItems = 64;
// Items per piece of the proxies at most: their pieces are read while the proxies are converted, and
// only the pieces in hand are held as trees.
constexpr std::size_t kClashTreeProxyPieceItems = 1024;
// The top-level keys whose lists are read in pieces.
constexpr std::array<std::string_view, 2> kClashTreeListKeys = {"proxies", "rules"};
// Each piece is read as the value of this key, so it stands as deep as in the whole document and the
// reader's depth limit holds alike.
constexpr std::string_view kClashTreePieceKey = "x";

struct ClashTextLine {
    std::size_t from = 0;
    std::size_t end = 0;   // before the line feed and a carriage return before it
    std::size_t next = 0;  // the start of the next line
};

ClashTextLine clashLineAt(std::string_view text, std::size_t from)
{
    ClashTextLine line;
    line.from = from;
    const std::size_t feed = text.find('\n', from);
    line.next = feed == std::string_view::npos ? text.size() : feed + 1;
    line.end = feed == std::string_view::npos ? text.size() : feed;
    if (line.end > from && text[line.end - 1] == '\r')
        --line.end;
    return line;
}

std::size_t clashIndentOf(std::string_view line)
{
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ')
        ++n;
    return n;
}

// Blank, or a comment alone: never ends a list.
bool clashQuietLine(std::string_view line)
{
    const std::size_t indent = clashIndentOf(line);
    return indent == line.size() || line[indent] == '#';
}

// A "-" item indicator at `indent`, followed by a blank or the end of the line.
bool clashItemLine(std::string_view line, std::size_t indent)
{
    if (line.size() <= indent || clashIndentOf(line) != indent || line[indent] != '-')
        return false;
    return line.size() == indent + 1 || line[indent + 1] == ' ';
}

// One list cut out of the text: the lines after "key:" up to the first line that ends the list, and the
// start of every item in it.
struct ClashTextCut {
    std::string_view key;
    std::size_t from = 0;
    std::size_t to = 0;
    std::vector<std::size_t> items;
};

// Where the list under the line "key:" lies; none when the key has no such line, or more than one, or
// what follows it is not a block list.
std::optional<ClashTextCut> clashFindCut(std::string_view text, std::string_view key, std::size_t pieceItems)
{
    std::optional<ClashTextCut> cut;
    // Only the lines that start with the key are looked at whole.
    for (std::size_t pos = 0; pos < text.size();) {
        if (text.compare(pos, key.size(), key) != 0) {
            const std::size_t feed = text.find('\n', pos);
            pos = feed == std::string_view::npos ? text.size() : feed + 1;
            continue;
        }
        const ClashTextLine line = clashLineAt(text, pos);
        std::string_view body = text.substr(line.from, line.end - line.from);
        pos = line.next;
        // Blanks and tabs may stand between a plain key and its colon.
        std::size_t colon = key.size();
        while (colon < body.size() && (body[colon] == ' ' || body[colon] == '\t'))
            ++colon;
        if (colon == body.size() || body[colon] != ':')
            continue;
        // Only "key:" with nothing after it is cut; the key written any other way as well leaves the
        // text whole.
        if (cut || colon != key.size() || body.find_first_not_of(' ', colon + 1) != std::string_view::npos)
            return std::nullopt;
        cut = ClashTextCut{key, line.next, line.next, {}};
    }
    if (!cut)
        return std::nullopt;
    std::optional<std::size_t> indent;
    std::size_t pos = cut->from;
    for (; pos < text.size();) {
        const ClashTextLine line = clashLineAt(text, pos);
        const std::string_view body = text.substr(line.from, line.end - line.from);
        if (!clashQuietLine(body)) {
            if (!indent)
                indent = clashIndentOf(body);
            if (clashItemLine(body, *indent))
                cut->items.push_back(line.from);
            else if (clashIndentOf(body) <= *indent)
                break;
        }
        pos = line.next;
    }
    cut->to = pos;
    if (cut->items.size() < 2 * pieceItems)
        return std::nullopt;
    return cut;
}

// Texts whose lines are not those the cut sees: document markers and directives change what the cut text
// means, and the reader also breaks lines at a carriage return alone and at the three line breaks
// beyond ASCII it knows.
bool clashCutUnsafe(std::string_view text)
{
    for (const std::string_view other :
         {std::string_view("\xC2\x85"), std::string_view("\xE2\x80\xA8"), std::string_view("\xE2\x80\xA9")}) {
        if (text.find(other) != std::string_view::npos)
            return true;
    }
    for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
        if (cr + 1 == text.size() || text[cr + 1] != '\n')
            return true;
    }
    // The root must be a block map whose keys stand plain at the start of their lines: then every such
    // line is one of its keys or lies inside a value, and the document runs to the end of the text. A
    // root written otherwise, or a key quoted, tagged, anchored or complex, could hide a list key.
    bool first = true;
    for (std::size_t pos = 0; pos < text.size();) {
        // Past the first key, a line that starts with a blank or a comment needs no more than that.
        if (!first && (text[pos] == ' ' || text[pos] == '#')) {
            const std::size_t feed = text.find('\n', pos);
            pos = feed == std::string_view::npos ? text.size() : feed + 1;
            continue;
        }
        const ClashTextLine line = clashLineAt(text, pos);
        const std::string_view body = text.substr(line.from, line.end - line.from);
        pos = line.next;
        if (body.starts_with("---") || body.starts_with("..."))
            return true;
        if (clashQuietLine(body))
            continue;
        if (body.front() == ' ') {
            if (first)
                return true;
            continue;
        }
        const char c = body.front();
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word && (first || c != '-'))
            return true;
        first = false;
    }
    return false;
}

// One text to read: the rest of the document, or a piece wrapped as the value of a key.
struct ClashTreeJob {
    std::string text;
    YamlNode root;
    bool failed = false;
};

// The entries of `map` whose key is the scalar `key`.
std::size_t clashEntriesNamed(const YamlNode& map, std::string_view key)
{
    std::size_t n = 0;
    for (const YamlEntry& entry : map.entries())
        n += entry.first.isScalar() && entry.first.scalar() == key;
    return n;
}

// A list key as the importer reads it: absent or null is undefined.
YamlNode clashTopList(const YamlNode& root, std::string_view key)
{
    const YamlNode value = root.find(key);
    return value.isNull() ? YamlNode() : value;
}

// A piece's text as it is read: the value of the one key, as deep as in the whole document.
std::string clashPieceText(std::string_view piece)
{
    std::string text;
    text.reserve(kClashTreePieceKey.size() + 2 + piece.size());
    text.append(kClashTreePieceKey).append(":\n").append(piece);
    return text;
}

// The list a piece holds; none when it read differently from its place in the whole text.
std::optional<YamlNode> clashPieceList(const YamlNode& root)
{
    if (!root.isMap() || root.size() != 1)
        return std::nullopt;
    YamlNode list = root.find(kClashTreePieceKey);
    if (!list.isSequence() || list.size() == 0)
        return std::nullopt;
    return list;
}

std::optional<ClashYamlTree> clashReadInPieces(std::string_view text, std::size_t pieceFrom,
                                               std::size_t pieceItems)
{
    if (text.size() < pieceFrom || clashCutUnsafe(text))
        return std::nullopt;
    std::vector<ClashTextCut> cuts;
    for (const std::string_view key : kClashTreeListKeys) {
        if (std::optional<ClashTextCut> cut = clashFindCut(text, key, pieceItems))
            cuts.push_back(std::move(*cut));
    }
    if (cuts.empty())
        return std::nullopt;
    std::sort(cuts.begin(), cuts.end(),
              [](const ClashTextCut& a, const ClashTextCut& b) { return a.from < b.from; });

    std::vector<ClashTreeJob> jobs(1);
    std::size_t at = 0;
    // Per list, the jobs of its pieces.
    std::vector<std::pair<std::size_t, std::size_t>> pieceJobs;
    const std::size_t threads = std::size_t(std::max(1, QThreadPool::globalInstance()->maxThreadCount()));
    ClashYamlTree tree;
    for (const ClashTextCut& cut : cuts) {
        jobs[0].text.append(text.substr(at, cut.from - at));
        at = cut.to;
        const bool proxies = cut.key == "proxies";
        const std::size_t most = cut.items.size() / pieceItems;
        std::size_t pieces = std::min(threads * 4, most);
        if (proxies)
            pieces = std::min(most, std::max(pieces, (cut.items.size() + kClashTreeProxyPieceItems - 1) /
                                                         kClashTreeProxyPieceItems));
        const std::size_t first = jobs.size();
        for (std::size_t p = 0; p < pieces; ++p) {
            const std::size_t from = p == 0 ? cut.from : cut.items[cut.items.size() * p / pieces];
            const std::size_t to = p + 1 == pieces ? cut.to : cut.items[cut.items.size() * (p + 1) / pieces];
            if (proxies) {
                tree.proxyPieces.push_back(text.substr(from, to - from));
                continue;
            }
            ClashTreeJob job;
            job.text = clashPieceText(text.substr(from, to - from));
            jobs.push_back(std::move(job));
        }
        pieceJobs.emplace_back(first, jobs.size());
    }
    jobs[0].text.append(text.substr(at));

    ProfileImportWork::spread(qsizetype(text.size()), qsizetype(jobs.size()),
                              [&](qsizetype from, qsizetype to) {
                                  for (qsizetype i = from; i < to; ++i) {
                                      ClashTreeJob& job = jobs[std::size_t(i)];
                                      try {
                                          job.root = YamlNode::parse(job.text);
                                      } catch (const YamlParseError&) {
                                          job.failed = true;
                                      }
                                      // The text is done with once read: the tree keeps copies of its
                                      // scalars.
                                      job.text = std::string();
                                  }
                              });

    tree.root = jobs[0].root;
    if (jobs[0].failed || !tree.root.isMap())
        return std::nullopt;
    tree.proxies = clashTopList(tree.root, "proxies");
    tree.rules = clashTopList(tree.root, "rules");
    for (std::size_t c = 0; c < cuts.size(); ++c) {
        // The cut line must remain the one entry of its key, its value now nothing: anything else means
        // the cut took lines that were not the list's.
        if (clashEntriesNamed(tree.root, cuts[c].key) != 1 || !tree.root.find(cuts[c].key).isNull())
            return std::nullopt;
        if (cuts[c].key == "proxies") {
            tree.proxies = ClashYamlList();
            continue;
        }
        std::vector<YamlNode> pieces;
        for (std::size_t j = pieceJobs[c].first; j < pieceJobs[c].second; ++j) {
            const ClashTreeJob& job = jobs[j];
            const std::optional<YamlNode> list = job.failed ? std::nullopt : clashPieceList(job.root);
            if (!list)
                return std::nullopt;
            pieces.push_back(*list);
        }
        tree.rules = ClashYamlList::ofPieces(std::move(pieces));
    }
    return tree;
}

}  // namespace

ClashYamlList ClashYamlList::ofPieces(std::vector<YamlNode> pieces)
{
    ClashYamlList list;
    list.pieces_ = std::move(pieces);
    list.pieced_ = true;
    return list;
}

bool ClashYamlList::isNonEmpty() const
{
    if (!pieced_) {
        if (!whole_.isDefined() || whole_.isNull())
            return false;
        if (whole_.isSequence() || whole_.isMap())
            return whole_.size() > 0;
        return !whole_.scalar().empty();
    }
    return std::any_of(pieces_.begin(), pieces_.end(), [](const YamlNode& p) { return p.size() > 0; });
}

std::vector<YamlNode> ClashYamlList::items() const
{
    std::vector<YamlNode> out;
    if (!pieced_) {
        if (whole_.isSequence()) {
            out.reserve(whole_.size());
            for (const YamlNode& item : whole_.items())
                out.push_back(item);
        }
        return out;
    }
    std::size_t n = 0;
    for (const YamlNode& piece : pieces_)
        n += piece.size();
    out.reserve(n);
    for (const YamlNode& piece : pieces_)
        for (const YamlNode& item : piece.items())
            out.push_back(item);
    return out;
}

std::optional<YamlNode> ClashYamlImportSteps::readProxyPiece(std::string_view piece)
{
    try {
        return clashPieceList(YamlNode::parse(clashPieceText(piece)));
    } catch (const YamlParseError&) {
        return std::nullopt;
    }
}

ClashYamlTree ClashYamlImportSteps::readWholeTree(std::string_view text)
{
    ClashYamlTree tree;
    tree.root = YamlNode::parse(text);
    tree.proxies = clashTopList(tree.root, "proxies");
    tree.rules = clashTopList(tree.root, "rules");
    return tree;
}

ClashYamlTree ClashYamlImportSteps::readTreeLeavingProxies(std::string_view text)
{
    return readTreeLeavingProxies(text, kClashTreePieceFrom, kClashTreePieceItems);
}

ClashYamlTree ClashYamlImportSteps::readTreeLeavingProxies(std::string_view text, std::size_t pieceFrom,
                                                           std::size_t pieceItems)
{
    if (std::optional<ClashYamlTree> pieced =
            clashReadInPieces(text, pieceFrom, std::max<std::size_t>(1, pieceItems)))
        return std::move(*pieced);
    return readWholeTree(text);
}

ClashYamlTree ClashYamlImportSteps::readTree(std::string_view text, std::size_t pieceFrom,
                                             std::size_t pieceItems)
{
    ClashYamlTree tree = readTreeLeavingProxies(text, pieceFrom, pieceItems);
    if (tree.proxyPieces.empty())
        return tree;
    std::vector<YamlNode> lists(tree.proxyPieces.size());
    bool whole = false;
    ProfileImportWork::spread(
        qsizetype(text.size()), qsizetype(lists.size()), [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                if (std::optional<YamlNode> list = readProxyPiece(tree.proxyPieces[std::size_t(i)]))
                    lists[std::size_t(i)] = std::move(*list);
            }
        });
    for (const YamlNode& list : lists)
        whole = whole || !list.isDefined();
    if (whole)
        return readWholeTree(text);
    tree.proxies = ClashYamlList::ofPieces(std::move(lists));
    tree.proxyPieces.clear();
    return tree;
}
