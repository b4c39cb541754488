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
// only the pieces in hand are held as trees. Small enough that the threads of a pipeline end close
// together, large enough that each piece's own reading stays a small part of it.
constexpr std::size_t kClashTreeProxyPieceItems = 256;
// Pieces of the proxies at least (as the list's items allow): the number does not follow the pool's
// threads, so the pieces, and where a reading that had to go back to the whole text stopped, are the
// same on any machine.
constexpr std::size_t kClashTreeProxyPieces = 16;
// The top-level keys whose lists are read in pieces.
constexpr std::array<std::string_view, 2> kClashTreeListKeys = {"proxies", "rules"};
// Each piece is read as the value of this key, so it stands as deep as in the whole document and the
// reader's depth limit holds alike.
constexpr std::string_view kClashTreePieceKey = "x";

// One line of the text, as the cut sees it.
struct ClashLine {
    std::size_t from = 0;
    std::size_t end = 0;     // before the line feed and a carriage return before it
    std::size_t indent = 0;  // blanks at its start
    // Blank, or a comment alone: never ends a list.
    bool quiet = false;
    // A "-" item indicator after the blanks, followed by a blank or the end of the line.
    bool dash = false;
};

// The lines of a stretch of text, and whether it breaks lines where the cut does not see a break.
struct ClashLines {
    std::vector<ClashLine> lines;
    // The lines that start with neither a blank nor a comment, by their place in `lines`: the only ones
    // a top-level key can stand on.
    std::vector<std::size_t> tops;
    bool otherBreaks = false;
};

// A line of `ClashTextLines`: the stretch and its place there.
struct ClashLineAt {
    std::size_t part = 0;
    std::size_t line = 0;
};

// The lines of the whole text, as the stretches it was scanned in hold them: joined into one list they
// would be megabytes written afresh on one thread.
struct ClashTextLines {
    std::vector<ClashLines> parts;
    bool otherBreaks = false;

    // The line at `at`, moved on past the ends of stretches; null past the last line.
    const ClashLine* lineAt(ClashLineAt& at) const
    {
        while (at.part < parts.size() && at.line >= parts[at.part].lines.size()) {
            ++at.part;
            at.line = 0;
        }
        return at.part < parts.size() ? &parts[at.part].lines[at.line] : nullptr;
    }
    // Calls `visit(line, at)` for every top line from `from` on until it answers false.
    template <typename Visit>
    void forTops(ClashLineAt from, const Visit& visit) const
    {
        for (std::size_t p = from.part; p < parts.size(); ++p) {
            const std::vector<std::size_t>& tops = parts[p].tops;
            auto top = p == from.part ? std::lower_bound(tops.begin(), tops.end(), from.line) : tops.begin();
            for (; top != tops.end(); ++top) {
                if (!visit(parts[p].lines[*top], ClashLineAt{p, *top}))
                    return;
            }
        }
    }
};

// The lines from `from` (a line's start) up to `to` (one more, or the end of the text). Also looks there
// for the line breaks the reader knows beyond a line feed: a carriage return alone and the three breaks
// beyond ASCII, none of which holds a line feed, so none lies across two such stretches.
ClashLines clashLinesOf(std::string_view text, std::size_t from, std::size_t to)
{
    ClashLines out;
    const std::string_view part = text.substr(from, to - from);
    for (const std::string_view other :
         {std::string_view("\xC2\x85"), std::string_view("\xE2\x80\xA8"), std::string_view("\xE2\x80\xA9")}) {
        if (part.find(other) != std::string_view::npos)
            out.otherBreaks = true;
    }
    for (std::size_t cr = part.find('\r'); cr != std::string_view::npos; cr = part.find('\r', cr + 1)) {
        if (from + cr + 1 == text.size() || text[from + cr + 1] != '\n')
            out.otherBreaks = true;
    }
    for (std::size_t pos = from; pos < to;) {
        const std::size_t feed = text.find('\n', pos);
        ClashLine line;
        line.from = pos;
        line.end = feed == std::string_view::npos ? text.size() : feed;
        pos = feed == std::string_view::npos ? text.size() : feed + 1;
        if (line.end > line.from && text[line.end - 1] == '\r')
            --line.end;
        std::size_t i = line.from;
        while (i < line.end && text[i] == ' ')
            ++i;
        line.indent = i - line.from;
        line.quiet = i == line.end || text[i] == '#';
        line.dash = i < line.end && text[i] == '-' && (i + 1 == line.end || text[i + 1] == ' ');
        if (text[line.from] != ' ' && text[line.from] != '#')
            out.tops.push_back(out.lines.size());
        out.lines.push_back(line);
    }
    return out;
}

// The lines of the whole text, its stretches scanned on the pool's threads.
ClashTextLines clashLinesOf(std::string_view text)
{
    const std::size_t threads = std::size_t(std::max(1, QThreadPool::globalInstance()->maxThreadCount()));
    const std::size_t wanted = threads * 4;
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t feed = text.find('\n', std::min(text.size() - 1, from + text.size() / wanted));
        const std::size_t to = feed == std::string_view::npos ? text.size() : feed + 1;
        stretches.emplace_back(from, to);
        from = to;
    }
    ClashTextLines all;
    all.parts.resize(stretches.size());
    ProfileImportWork::spread(
        qsizetype(text.size()), qsizetype(all.parts.size()), [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i)
                all.parts[std::size_t(i)] =
                    clashLinesOf(text, stretches[std::size_t(i)].first, stretches[std::size_t(i)].second);
        });
    for (const ClashLines& part : all.parts)
        all.otherBreaks = all.otherBreaks || part.otherBreaks;
    return all;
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
std::optional<ClashTextCut> clashFindCut(std::string_view text, const ClashTextLines& lines,
                                         std::string_view key, std::size_t pieceItems)
{
    const auto startOf = [&](ClashLineAt at) {
        const ClashLine* line = lines.lineAt(at);
        return line ? line->from : text.size();
    };
    std::optional<ClashTextCut> cut;
    ClashLineAt listLine;
    bool refused = false;
    // Only the lines that start with the key are looked at whole; a key starts with neither a blank
    // nor a comment sign.
    lines.forTops({}, [&](const ClashLine& line, ClashLineAt at) {
        if (text[line.from] != key.front() || text.compare(line.from, key.size(), key) != 0)
            return true;
        const std::string_view body = text.substr(line.from, line.end - line.from);
        // Blanks and tabs may stand between a plain key and its colon.
        std::size_t colon = key.size();
        while (colon < body.size() && (body[colon] == ' ' || body[colon] == '\t'))
            ++colon;
        if (colon == body.size() || body[colon] != ':')
            return true;
        // Only "key:" with nothing after it is cut; the key written any other way as well leaves the
        // text whole.
        if (cut || colon != key.size() || body.find_first_not_of(' ', colon + 1) != std::string_view::npos) {
            refused = true;
            return false;
        }
        listLine = ClashLineAt{at.part, at.line + 1};
        cut = ClashTextCut{key, startOf(listLine), startOf(listLine), {}};
        return true;
    });
    if (refused || !cut)
        return std::nullopt;
    std::optional<std::size_t> indent;
    ClashLineAt at = listLine;
    for (const ClashLine* line = lines.lineAt(at); line; ++at.line, line = lines.lineAt(at)) {
        if (line->quiet)
            continue;
        if (!indent)
            indent = line->indent;
        if (line->dash && line->indent == *indent)
            cut->items.push_back(line->from);
        else if (line->indent <= *indent)
            break;
    }
    cut->to = startOf(at);
    if (cut->items.size() < 2 * pieceItems)
        return std::nullopt;
    return cut;
}

// Texts whose lines are not those the cut sees: document markers and directives change what the cut text
// means, and the reader also breaks lines at a carriage return alone and at the three line breaks
// beyond ASCII it knows.
bool clashCutUnsafe(std::string_view text, const ClashTextLines& lines)
{
    if (lines.otherBreaks)
        return true;
    // The root must be a block map whose keys stand plain at the start of their lines: then every such
    // line is one of its keys or lies inside a value, and the document runs to the end of the text. A
    // root written otherwise, or a key quoted, tagged, anchored or complex, could hide a list key.
    bool first = true;
    // Whether the line makes the text unsafe.
    const auto unsafe = [&](const ClashLine& line) {
        const std::string_view body = text.substr(line.from, line.end - line.from);
        if (body.starts_with("---") || body.starts_with("..."))
            return true;
        if (line.quiet)
            return false;
        if (body.front() == ' ')
            return first;
        const char c = body.front();
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word && (first || c != '-'))
            return true;
        first = false;
        return false;
    };
    ClashLineAt at;
    for (const ClashLine* line = lines.lineAt(at); line && first; ++at.line, line = lines.lineAt(at)) {
        if (unsafe(*line))
            return true;
    }
    // Past the first key, a line that starts with a blank or a comment needs no more than that: only the
    // top lines are left to look at.
    bool found = false;
    lines.forTops(at, [&](const ClashLine& line, ClashLineAt) {
        found = unsafe(line);
        return !found;
    });
    return found;
}

// One text to read: the rest of the document, or a piece wrapped as the value of a key.
struct ClashTreeJob {
    // A piece of the text: its text is made on the threads as well.
    std::string_view piece;
    // Only made, not read: a piece of the proxies, which the import reads as it converts them.
    bool keep = false;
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
    if (text.size() < pieceFrom)
        return std::nullopt;
    const ClashTextLines lines = clashLinesOf(text);
    if (clashCutUnsafe(text, lines))
        return std::nullopt;
    std::vector<ClashTextCut> cuts;
    for (const std::string_view key : kClashTreeListKeys) {
        if (std::optional<ClashTextCut> cut = clashFindCut(text, lines, key, pieceItems))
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
        if (proxies) {
            pieces = std::min(
                most, std::max(kClashTreeProxyPieces, (cut.items.size() + kClashTreeProxyPieceItems - 1) /
                                                          kClashTreeProxyPieceItems));
            tree.proxyPieceItems = cut.items.size();
        }
        const std::size_t first = jobs.size();
        for (std::size_t p = 0; p < pieces; ++p) {
            const std::size_t from = p == 0 ? cut.from : cut.items[cut.items.size() * p / pieces];
            const std::size_t to = p + 1 == pieces ? cut.to : cut.items[cut.items.size() * (p + 1) / pieces];
            ClashTreeJob job;
            job.piece = text.substr(from, to - from);
            job.keep = proxies;
            jobs.push_back(job);
        }
        pieceJobs.emplace_back(first, jobs.size());
    }
    jobs[0].text.append(text.substr(at));

    ProfileImportWork::spread(qsizetype(text.size()), qsizetype(jobs.size()),
                              [&](qsizetype from, qsizetype to) {
                                  for (qsizetype i = from; i < to; ++i) {
                                      ClashTreeJob& job = jobs[std::size_t(i)];
                                      if (i > 0)
                                          job.text = clashPieceText(job.piece);
                                      if (job.keep)
                                          continue;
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
            for (std::size_t j = pieceJobs[c].first; j < pieceJobs[c].second; ++j)
                tree.proxyPieceTexts.push_back(std::move(jobs[j].text));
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

std::optional<YamlNode> ClashYamlImportSteps::readProxyPiece(std::string_view pieceText)
{
    try {
        return clashPieceList(YamlNode::parse(pieceText));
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
    if (tree.proxyPieceTexts.empty())
        return tree;
    std::vector<YamlNode> lists(tree.proxyPieceTexts.size());
    bool whole = false;
    ProfileImportWork::spread(
        qsizetype(text.size()), qsizetype(lists.size()), [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                if (std::optional<YamlNode> list = readProxyPiece(tree.proxyPieceTexts[std::size_t(i)]))
                    lists[std::size_t(i)] = std::move(*list);
            }
        });
    for (const YamlNode& list : lists)
        whole = whole || !list.isDefined();
    if (whole)
        return readWholeTree(text);
    tree.proxies = ClashYamlList::ofPieces(std::move(lists));
    tree.proxyPieceTexts.clear();
    return tree;
}
