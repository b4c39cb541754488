#include "foundation/yaml_tree.h"

#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include <QString>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

namespace {

// Deeper documents are refused, so hostile nesting cannot exhaust the stack of a later reader.
constexpr std::size_t kYamlTreeMaxDepth = 512;
// Aliases let a short text name one node many times over, nested; a reader that walks such a tree
// whole (to print a value, say) would not end. A node may stand for at most this many nodes more than
// the whole text holds.
constexpr std::uint64_t kYamlTreeMaxAliasGrowth = 1'000'000;
// A container whose children are still being read.
constexpr std::uint32_t kYamlTreeOpen = std::numeric_limits<std::uint32_t>::max();

bool yamlTreeIsNullWord(std::string_view s)
{
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

bool yamlTreeAllOf(std::string_view s, bool (*digit)(char))
{
    if (s.empty())
        return false;
    for (const char c : s)
        if (!digit(c))
            return false;
    return true;
}

bool yamlTreeDecimal(char c)
{
    return c >= '0' && c <= '9';
}

bool yamlTreeHex(char c)
{
    return yamlTreeDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool yamlTreeOctal(char c)
{
    return c >= '0' && c <= '7';
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool yamlTreeRealSpelling(std::string_view s)
{
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < s.size() && yamlTreeDecimal(s[at]))
            ++at;
        return at - from;
    };
    if (at < s.size() && (s[at] == '-' || s[at] == '+'))
        ++at;
    if (at < s.size() && s[at] == '.') {
        ++at;
        if (digits() == 0)
            return false;
    } else {
        if (digits() == 0)
            return false;
        if (at < s.size() && s[at] == '.') {
            ++at;
            digits();
        }
    }
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
        ++at;
        if (at < s.size() && (s[at] == '-' || s[at] == '+'))
            ++at;
        if (digits() == 0)
            return false;
    }
    return at == s.size();
}

bool yamlTreeInteger(std::string_view s, int base, qint64& out)
{
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return error == std::errc() && end == s.data() + s.size();
}

}  // namespace

struct YamlTreeRecord {
    // A stretch of the tree's own copy of the text or of one of its kept texts.
    std::string_view text;
    std::uint32_t first = 0;  // of the children: items, or key and value of each entry in turn
    std::uint32_t count = 0;  // items, or entries
    // Of a map: a bit for each of its text keys, so a look-up of a key it lacks rarely walks the keys.
    std::uint64_t keyBits = 0;
    YamlNode::Kind kind = YamlNode::Kind::null;
    YamlNode::Value value = YamlNode::Value::text;
    bool plain = false;
    bool flag = false;
    qint64 integer = 0;
    double real = 0;
};

struct YamlTreeData {
    std::vector<YamlTreeRecord> nodes;
    std::vector<std::uint32_t> children;
    // The few tags written in the text, by node.
    std::unordered_map<std::uint32_t, std::string> tags;
    // The text the quick reader read, which its scalars are views of.
    std::string source;
    // Scalar texts that stand nowhere in `source` as they read, in blocks that never move.
    std::vector<std::unique_ptr<char[]>> blocks;
    char* blockAt = nullptr;
    std::size_t blockLeft = 0;

    std::string_view keep(std::string_view text)
    {
        if (text.empty())
            return {};
        if (text.size() > blockLeft) {
            const std::size_t size = std::max<std::size_t>(64 * 1024, text.size());
            blocks.push_back(std::make_unique<char[]>(size));
            blockAt = blocks.back().get();
            blockLeft = size;
        }
        std::memcpy(blockAt, text.data(), text.size());
        const std::string_view kept(blockAt, text.size());
        blockAt += text.size();
        blockLeft -= text.size();
        return kept;
    }
};

namespace {

// The key bits of a map whose children have just been placed.
void yamlTreeSetKeyBits(YamlTreeData& tree, YamlTreeRecord& map)
{
    if (map.kind != YamlNode::Kind::map)
        return;
    for (std::uint32_t i = 0; i < map.count; ++i) {
        const YamlTreeRecord& key = tree.nodes[tree.children[map.first + 2 * i]];
        if (key.kind == YamlNode::Kind::scalar)
            map.keyBits |= YamlKey::bitsOf(key.text);
    }
}

// The core schema's reading of a plain scalar (or one with a tag other than !!str).
void yamlTreeResolve(YamlTreeRecord& r)
{
    const std::string_view s = r.text;
    if (yamlTreeIsNullWord(s)) {
        r.value = YamlNode::Value::null;
        return;
    }
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        r.value = YamlNode::Value::boolean;
        r.flag = s[0] == 't' || s[0] == 'T';
        return;
    }
    const char first = s[0];
    if (first != '-' && first != '+' && first != '.' && !yamlTreeDecimal(first))
        return;
    const std::string_view unsigned_ = first == '-' || first == '+' ? s.substr(1) : s;
    if (yamlTreeAllOf(unsigned_, yamlTreeDecimal)) {
        // from_chars takes a minus but no plus.
        if (yamlTreeInteger(first == '+' ? s.substr(1) : s, 10, r.integer)) {
            r.value = YamlNode::Value::integer;
            return;
        }
    } else if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && yamlTreeAllOf(s.substr(2), yamlTreeHex)) {
        if (yamlTreeInteger(s.substr(2), 16, r.integer))
            r.value = YamlNode::Value::integer;
        return;
    } else if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && yamlTreeAllOf(s.substr(2), yamlTreeOctal)) {
        if (yamlTreeInteger(s.substr(2), 8, r.integer))
            r.value = YamlNode::Value::integer;
        return;
    }
    if (unsigned_ == ".inf" || unsigned_ == ".Inf" || unsigned_ == ".INF") {
        r.value = YamlNode::Value::real;
        r.real =
            first == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return;
    }
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        r.value = YamlNode::Value::real;
        r.real = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    if (yamlTreeRealSpelling(s)) {
        r.value = YamlNode::Value::real;
        r.real = QString::fromLatin1(s.data(), qsizetype(s.size())).toDouble();
    }
}

// A scalar's kind and meaning from its text, its style and its tag.
void yamlTreeScalar(YamlTreeRecord& r, bool plain, const char* tag)
{
    r.plain = plain;
    if (plain && !tag && yamlTreeIsNullWord(r.text)) {
        r.kind = YamlNode::Kind::null;
        return;
    }
    r.kind = YamlNode::Kind::scalar;
    const bool textOnly =
        tag ? std::string_view(tag) == "!" || std::string_view(tag) == "tag:yaml.org,2002:str" : !plain;
    if (!textOnly)
        yamlTreeResolve(r);
}

}  // namespace

YamlParseError::YamlParseError(int line_, int column_, const std::string& problem_)
    : std::runtime_error(problem_), line(line_), column(column_), problem(problem_)
{
}

// What both readers share: the tree being filled, its open containers and the children gathered for
// them. A container's children gather on a shared stack while it is open and move to the tree's child
// array, side by side, when it closes.
class YamlTreeFill {
protected:
    struct Frame {
        std::uint32_t node;
        std::size_t pendingFrom;
    };

    explicit YamlTreeFill(std::size_t guess) : tree_(std::make_shared<YamlTreeData>())
    {
        // Pages of the reserve that stay unused are never touched.
        tree_->nodes.reserve(guess);
        tree_->children.reserve(guess);
    }

    void attach(std::uint32_t node)
    {
        if (stack_.empty()) {
            if (!haveRoot_) {
                root_ = node;
                haveRoot_ = true;
            }
            return;
        }
        pending_.push_back(node);
    }

    // The children of the innermost open container moved into place; the container is closed.
    void placeChildren()
    {
        const Frame frame = stack_.back();
        stack_.pop_back();
        YamlTreeRecord& r = tree_->nodes[frame.node];
        const std::size_t n = pending_.size() - frame.pendingFrom;
        r.first = std::uint32_t(tree_->children.size());
        r.count = std::uint32_t(r.kind == YamlNode::Kind::map ? n / 2 : n);
        tree_->children.insert(tree_->children.end(), pending_.begin() + std::ptrdiff_t(frame.pendingFrom),
                               pending_.end());
        pending_.resize(frame.pendingFrom);
        yamlTreeSetKeyBits(*tree_, r);
    }

    std::shared_ptr<YamlTreeData> tree_;
    std::vector<Frame> stack_;
    std::vector<std::uint32_t> pending_;
    std::uint32_t root_ = 0;
    bool haveRoot_ = false;
};

// Turns libyaml's events into the arrays of one tree.
class YamlTreeBuilder : private YamlTreeFill {
public:
    // About one node in every 16 bytes of a typical profile.
    explicit YamlTreeBuilder(std::string_view text) : YamlTreeFill(text.size() / 16 + 1)
    {
        expanded_.reserve(text.size() / 16 + 1);
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~YamlTreeBuilder() { yaml_parser_delete(&parser_); }
    YamlTreeBuilder(const YamlTreeBuilder&) = delete;
    YamlTreeBuilder& operator=(const YamlTreeBuilder&) = delete;

    YamlNode build()
    {
        for (;;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser_, &event))
                fail(parser_.problem_mark, parser_.problem ? parser_.problem : "invalid document");
            // The event is freed on every road, a fault thrown from its handling included.
            const struct EventRelease {
                yaml_event_t* event;
                ~EventRelease() { yaml_event_delete(event); }
            } release{&event};
            if (handle(event))
                break;
        }
        if (!haveRoot_)
            root_ = add(YamlTreeRecord{});
        return YamlNode(std::move(tree_), root_);
    }

private:
    [[noreturn]] static void fail(const yaml_mark_t& mark, const char* problem)
    {
        throw YamlParseError(int(mark.line) + 1, int(mark.column) + 1, problem);
    }

    std::uint32_t add(YamlTreeRecord&& record)
    {
        if (tree_->nodes.size() >= kYamlTreeOpen)
            throw YamlParseError(0, 0, "document too large");
        tree_->nodes.push_back(std::move(record));
        expanded_.push_back(1);
        return std::uint32_t(tree_->nodes.size() - 1);
    }

    // Answers true once the first document is complete or the stream ends.
    bool handle(const yaml_event_t& event)
    {
        switch (event.type) {
            case YAML_STREAM_END_EVENT:
            case YAML_DOCUMENT_END_EVENT:
                return true;
            case YAML_SCALAR_EVENT: {
                const auto& s = event.data.scalar;
                YamlTreeRecord r;
                r.text = tree_->keep(std::string_view(reinterpret_cast<const char*>(s.value), s.length));
                const char* tag = reinterpret_cast<const char*>(s.tag);
                yamlTreeScalar(r, s.style == YAML_PLAIN_SCALAR_STYLE, tag);
                const std::uint32_t node = add(std::move(r));
                // Only an untagged null word is a null node, so every tag here belongs to a scalar.
                if (tag)
                    tree_->tags.emplace(node, tag);
                remember(s.anchor, node);
                attach(node);
                return false;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool map = event.type == YAML_MAPPING_START_EVENT;
                if (stack_.size() >= kYamlTreeMaxDepth)
                    fail(event.start_mark, "document nested too deeply");
                YamlTreeRecord r;
                r.kind = map ? YamlNode::Kind::map : YamlNode::Kind::sequence;
                r.first = kYamlTreeOpen;
                const std::uint32_t node = add(std::move(r));
                const yaml_char_t* tag = map ? event.data.mapping_start.tag : event.data.sequence_start.tag;
                if (tag)
                    tree_->tags.emplace(node, reinterpret_cast<const char*>(tag));
                remember(map ? event.data.mapping_start.anchor : event.data.sequence_start.anchor, node);
                attach(node);
                stack_.push_back({node, pending_.size()});
                return false;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (!stack_.empty())
                    close(event);
                return false;
            case YAML_ALIAS_EVENT: {
                const auto found = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
                if (found == anchors_.end())
                    fail(event.start_mark, "the referenced anchor is not defined");
                // A node that holds an alias to itself would make every walk of it endless.
                if (tree_->nodes[found->second].first == kYamlTreeOpen)
                    fail(event.start_mark, "an alias refers to a node that holds it");
                attach(found->second);
                return false;
            }
            default:
                return false;
        }
    }

    void close(const yaml_event_t& event)
    {
        const Frame& frame = stack_.back();
        const std::size_t n = pending_.size() - frame.pendingFrom;
        const std::uint64_t limit = tree_->nodes.size() + kYamlTreeMaxAliasGrowth;
        std::uint64_t expanded = 1;
        for (std::size_t i = frame.pendingFrom; i < pending_.size(); ++i) {
            expanded += expanded_[pending_[i]];
            if (expanded > limit)
                fail(event.start_mark, "aliases expand the document too far");
        }
        expanded_[frame.node] = expanded;
        if (tree_->children.size() + n >= kYamlTreeOpen)
            fail(event.start_mark, "document too large");
        placeChildren();
    }

    void remember(const yaml_char_t* anchor, std::uint32_t node)
    {
        if (anchor)
            anchors_[reinterpret_cast<const char*>(anchor)] = node;
    }

    yaml_parser_t parser_;
    std::vector<std::uint64_t> expanded_;
    std::unordered_map<std::string, std::uint32_t> anchors_;
};

namespace {

// Whether every character of the text is one libyaml reads without a fault, outside the few it treats
// apart (tabs, a carriage return alone, the byte order mark and the line breaks beyond ASCII): valid
// UTF-8 of printable characters, and line feeds, each maybe after a carriage return; and no line after
// the first starts a document marker or a directive.
bool yamlQuickCharacters(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    constexpr std::uint64_t ones = ~std::uint64_t(0) / 255;
    for (std::size_t i = 0; i < n;) {
        // Eight printable ASCII characters at a time: no byte below 0x20 nor above 0x7E.
        if (n - i >= 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t below = (w - ones * 0x20) & ~w;
            const std::uint64_t above = (w + ones * (127 - 0x7E)) | w;
            if (((below | above) & ones * 0x80) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (c == '\r' && i + 1 < n && p[i + 1] == '\n')
                ++i;
            else if (c != '\n')
                return false;
            // Document markers and directives stand at the start of a line.
            ++i;
            if (i < n && (p[i] == '%' || ((p[i] == '-' || p[i] == '.') && n - i >= 3 && p[i + 1] == p[i] &&
                                          p[i + 2] == p[i])))
                return false;
            continue;
        }
        std::size_t length = 0;
        char32_t point = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        if (n - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (p[i + k] & 0x3F);
        }
        const char32_t least = length == 2 ? 0xA0 : length == 3 ? 0x800 : 0x10000;
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) || point == 0x2028 ||
            point == 0x2029 || point == 0xFEFF || point == 0xFFFE || point == 0xFFFF)
            return false;
        i += length;
    }
    return true;
}

bool yamlQuickWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The characters that never start a plain scalar here: YAML's indicators, which mean something else
// there or, for "-", "?" and ":", only before a blank.
bool yamlQuickIndicator(char c)
{
    switch (c) {
        case '-':
        case '?':
        case ':':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '#':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
            return true;
        default:
            return false;
    }
}

// The characters a flow plain scalar stops at or looks at twice.
constexpr std::array<bool, 256> kYamlQuickFlowStops = [] {
    std::array<bool, 256> stops{};
    for (const char c : std::string_view(",[]{}:#"))
        stops[static_cast<unsigned char>(c)] = true;
    return stops;
}();

// Longer keys are left to libyaml, which refuses an implicit key past 1024 characters.
constexpr std::size_t kYamlQuickKeyMost = 1000;
// Deeper documents are left to libyaml, which knows the depth limit's fault.
constexpr std::size_t kYamlQuickDepthMost = 64;

}  // namespace

// Reads the shapes nearly every profile is written in straight into a tree, without libyaml's token and
// event machinery: block maps and lists, lists under a key at the key's own indent, one-line flow maps and
// lists, plain scalars and quoted scalars on one line, comments, CRLF line ends. Whatever else it meets,
// so anything that could read otherwise or be a fault (anchors, aliases, tags, block and multi-line
// scalars, complex keys, flow collections over lines, tabs, documents markers, a BOM, rare escapes,
// odd indentation), makes it give up, and the text is read by libyaml instead: a tree it gives is the
// one libyaml's reading gives.
class YamlQuickReader : private YamlTreeFill {
public:
    // About one node in every 10 bytes of a profile of one-line proxies.
    explicit YamlQuickReader(std::string_view text) : YamlTreeFill(text.size() / 8 + 1), t_(text) {}

    std::optional<YamlNode> read()
    {
        if (t_.size() >= kYamlTreeOpen || !yamlQuickCharacters(t_) || t_.starts_with("---") ||
            t_.starts_with("...") || t_.starts_with('%'))
            return std::nullopt;
        // The scalars are views of the tree's own copy of the text.
        tree_->source.assign(t_);
        t_ = tree_->source;
        seek(0);
        // An empty document, and a root that is no block collection, are libyaml's to read.
        if (eof_)
            return std::nullopt;
        const std::size_t at = line_.from + line_.indent;
        bool ok = false;
        if (dashAt(at))
            ok = sequence(line_.indent, false);
        else if (keyAt(at))
            ok = map(line_.indent, at);
        if (!ok || !eof_ || !haveRoot_)
            return std::nullopt;
        return YamlNode(std::move(tree_), root_);
    }

private:
    struct Line {
        std::size_t from = 0;
        std::size_t indent = 0;
        std::size_t end = 0;  // before the line feed and a carriage return before it
        std::size_t next = 0;
    };
    // The first line from `at` on that holds more than blanks and a comment; `eof_` past the last.
    void seek(std::size_t at)
    {
        while (at < t_.size()) {
            const std::size_t feed = t_.find('\n', at);
            Line line;
            line.from = at;
            line.next = feed == std::string_view::npos ? t_.size() : feed + 1;
            line.end = feed == std::string_view::npos ? t_.size() : feed;
            if (line.end > at && t_[line.end - 1] == '\r')
                --line.end;
            std::size_t i = at;
            while (i < line.end && t_[i] == ' ')
                ++i;
            if (i < line.end && t_[i] != '#') {
                line.indent = i - at;
                line_ = line;
                eof_ = false;
                return;
            }
            at = line.next;
        }
        eof_ = true;
    }

    void nextLine() { seek(line_.next); }

    bool blankAt(std::size_t at) const { return at >= line_.end || t_[at] == ' '; }

    // A "-" item indicator at `at` of the current line.
    bool dashAt(std::size_t at) const { return t_[at] == '-' && blankAt(at + 1); }

    // Blanks up to the end of the line, maybe with a comment after a blank.
    bool restQuiet(std::size_t at) const
    {
        const std::size_t from = at;
        while (at < line_.end && t_[at] == ' ')
            ++at;
        return at == line_.end || (t_[at] == '#' && at > from);
    }

    std::size_t skipBlanks(std::size_t at) const
    {
        while (at < line_.end && t_[at] == ' ')
            ++at;
        return at;
    }

    // A plain scalar may start at `at`: no indicator, or "-" before a word character.
    bool plainStart(std::size_t at) const
    {
        const char c = t_[at];
        if (!yamlQuickIndicator(c))
            return true;
        return c == '-' && at + 1 < line_.end && yamlQuickWordChar(t_[at + 1]);
    }

    // The end of a block plain scalar from `at`: before ": ", a ":" ending the line, " #" or the line's
    // end, with its trailing blanks left out. `colon` tells whether a ":" stopped it.
    std::size_t blockPlainEnd(std::size_t at, bool& colon) const
    {
        std::size_t i = at;
        colon = false;
        for (; i < line_.end; ++i) {
            const char c = t_[i];
            if (c != ':' && c != '#')
                continue;
            if (c == ':' && blankAt(i + 1)) {
                colon = true;
                break;
            }
            if (c == '#' && t_[i - 1] == ' ') {
                --i;
                break;
            }
        }
        while (i > at && t_[i - 1] == ' ')
            --i;
        return i;
    }

    // A quoted scalar on one line from `at`, its text in `text`; `at` moves past the closing quote.
    bool quoted(std::size_t& at, std::string_view& text)
    {
        const char quote = t_[at];
        std::size_t i = at + 1;
        // Most quoted texts hold no escape: then they are what stands between the quotes.
        while (i < line_.end && t_[i] != quote && (quote == '\'' || t_[i] != '\\'))
            ++i;
        if (i < line_.end && t_[i] == quote && !(quote == '\'' && i + 1 < line_.end && t_[i + 1] == '\'')) {
            text = t_.substr(at + 1, i - at - 1);
            at = i + 1;
            return true;
        }
        std::string out;
        i = at + 1;
        for (;;) {
            const std::size_t from = i;
            while (i < line_.end && t_[i] != quote && (quote == '\'' || t_[i] != '\\'))
                ++i;
            if (i >= line_.end)
                return false;
            out.append(t_.substr(from, i - from));
            if (quote == '\'') {
                if (i + 1 < line_.end && t_[i + 1] == '\'') {
                    out += '\'';
                    i += 2;
                    continue;
                }
                break;
            }
            if (t_[i] == '"')
                break;
            // The escapes of the simple texts; libyaml reads the others.
            if (i + 1 >= line_.end)
                return false;
            switch (t_[i + 1]) {
                case '"':
                case '\\':
                case '/':
                    out += t_[i + 1];
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                default:
                    return false;
            }
            i += 2;
        }
        at = i + 1;
        text = tree_->keep(out);
        return true;
    }

    // A key that starts at `at`: a plain or quoted scalar on the line, then ":" and a blank or the end.
    bool keyAt(std::size_t at)
    {
        std::size_t after = 0;
        std::string_view text;
        bool plain = false;
        return keyScan(at, after, text, plain);
    }

    bool keyScan(std::size_t at, std::size_t& after, std::string_view& text, bool& plain)
    {
        const char c = t_[at];
        if (c == '"' || c == '\'') {
            std::size_t i = at;
            if (!quoted(i, text))
                return false;
            i = skipBlanks(i);
            if (i >= line_.end || t_[i] != ':' || !blankAt(i + 1) || i - at > kYamlQuickKeyMost)
                return false;
            after = i + 1;
            plain = false;
            return true;
        }
        if (!plainStart(at))
            return false;
        bool colon = false;
        const std::size_t end = blockPlainEnd(at, colon);
        if (!colon || end - at > kYamlQuickKeyMost)
            return false;
        text = t_.substr(at, end - at);
        after = t_.find(':', end) + 1;
        plain = true;
        return true;
    }

    std::uint32_t add(YamlTreeRecord&& record)
    {
        tree_->nodes.push_back(std::move(record));
        return std::uint32_t(tree_->nodes.size() - 1);
    }

    void scalar(std::string_view text, bool plain)
    {
        YamlTreeRecord r;
        r.text = text;
        yamlTreeScalar(r, plain, nullptr);
        attach(add(std::move(r)));
    }

    bool open(YamlNode::Kind kind)
    {
        if (stack_.size() >= kYamlQuickDepthMost)
            return false;
        YamlTreeRecord r;
        r.kind = kind;
        r.first = kYamlTreeOpen;
        const std::uint32_t node = add(std::move(r));
        attach(node);
        stack_.push_back({node, pending_.size()});
        return true;
    }

    // A value that starts on the line of its key or item indicator, at `at`, inside a block collection
    // at column `column`; the next line must leave that collection's value.
    bool inlineValue(std::size_t at, std::size_t column)
    {
        const char c = t_[at];
        if (c == '{' || c == '[') {
            if (!flow(at))
                return false;
        } else if (c == '"' || c == '\'') {
            std::string_view text;
            if (!quoted(at, text))
                return false;
            scalar(text, false);
        } else {
            if (!plainStart(at))
                return false;
            bool colon = false;
            const std::size_t end = blockPlainEnd(at, colon);
            if (colon)
                return false;
            scalar(t_.substr(at, end - at), true);
            at = end;
        }
        if (!restQuiet(at))
            return false;
        nextLine();
        // A deeper line would carry on a plain scalar, or be a fault.
        return eof_ || line_.indent <= column;
    }

    // The value of a key or an item whose line ends after it: a block collection on the lines below, a
    // list at the key's own column under a key, or nothing.
    bool valueBelow(std::size_t column, bool underKey)
    {
        nextLine();
        if (!eof_ && line_.indent > column) {
            const std::size_t at = line_.from + line_.indent;
            if (dashAt(at))
                return sequence(line_.indent, false);
            if (keyAt(at))
                return map(line_.indent, at);
            return false;
        }
        if (underKey && !eof_ && line_.indent == column && dashAt(line_.from + column))
            return sequence(column, true);
        scalar({}, true);
        return true;
    }

    // A block map whose keys stand at `column`, its first key at `at` of the current line.
    bool map(std::size_t column, std::size_t at)
    {
        if (!open(YamlNode::Kind::map))
            return false;
        for (;;) {
            std::size_t after = 0;
            std::string_view key;
            bool plain = false;
            if (!keyScan(at, after, key, plain))
                return false;
            scalar(key, plain);
            const std::size_t value = skipBlanks(after);
            if (value == line_.end || t_[value] == '#') {
                if (!valueBelow(column, true))
                    return false;
            } else if (!inlineValue(value, column)) {
                return false;
            }
            if (eof_ || line_.indent < column)
                break;
            if (line_.indent > column)
                return false;
            at = line_.from + column;
        }
        placeChildren();
        return true;
    }

    // A block list whose item indicators stand at `column`, the first on the current line; `underKey`
    // when it is the value of a key at that same column, whose map a line at the column goes on with.
    bool sequence(std::size_t column, bool underKey)
    {
        if (!open(YamlNode::Kind::sequence))
            return false;
        for (;;) {
            const std::size_t at = skipBlanks(line_.from + column + 1);
            if (at == line_.end || t_[at] == '#') {
                if (!valueBelow(column, false))
                    return false;
            } else if (dashAt(at)) {
                return false;
            } else if (keyAt(at)) {
                if (!map(at - line_.from, at))
                    return false;
            } else if (!inlineValue(at, column)) {
                return false;
            }
            if (eof_ || line_.indent < column)
                break;
            if (line_.indent > column)
                return false;
            if (!dashAt(line_.from + column)) {
                if (!underKey)
                    return false;
                break;
            }
        }
        placeChildren();
        return true;
    }

    // A flow plain scalar from `at`: up to a flow indicator, ": " or the end of the line, trailing blanks
    // left out. A ":" before anything but a word character or another ":" is left to libyaml.
    bool flowPlain(std::size_t& at)
    {
        if (!plainStart(at))
            return false;
        std::size_t i = at;
        for (; i < line_.end; ++i) {
            const char c = t_[i];
            if (!kYamlQuickFlowStops[static_cast<unsigned char>(c)])
                continue;
            if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}')
                break;
            if (c == ':') {
                if (blankAt(i + 1))
                    break;
                if (!yamlQuickWordChar(t_[i + 1]) && t_[i + 1] != ':' && t_[i + 1] != '/')
                    return false;
            }
            if (c == '#' && t_[i - 1] == ' ')
                return false;
        }
        std::size_t end = i;
        while (end > at && t_[end - 1] == ' ')
            --end;
        if (end == at)
            return false;
        scalar(t_.substr(at, end - at), true);
        at = end;
        return true;
    }

    // A flow scalar or collection from `at`, on this line; `at` moves past it.
    bool flowValue(std::size_t& at)
    {
        if (at >= line_.end)
            return false;
        const char c = t_[at];
        if (c == '{' || c == '[')
            return flow(at);
        if (c == '"' || c == '\'') {
            std::string_view text;
            if (!quoted(at, text))
                return false;
            scalar(text, false);
            return true;
        }
        return flowPlain(at);
    }

    // A flow map or list from `at` that ends on this line; `at` moves past its closing bracket.
    bool flow(std::size_t& at)
    {
        const bool isMap = t_[at] == '{';
        const char closing = isMap ? '}' : ']';
        if (!open(isMap ? YamlNode::Kind::map : YamlNode::Kind::sequence))
            return false;
        at = skipBlanks(at + 1);
        if (at < line_.end && t_[at] == closing) {
            ++at;
            placeChildren();
            return true;
        }
        for (;;) {
            if (isMap) {
                // A key: a scalar, then ": ".
                const std::size_t key = at;
                if (at >= line_.end || t_[at] == '{' || t_[at] == '[' || !flowValue(at) ||
                    at - key > kYamlQuickKeyMost)
                    return false;
                at = skipBlanks(at);
                if (at >= line_.end || t_[at] != ':' || !blankAt(at + 1) || at + 1 >= line_.end)
                    return false;
                at = skipBlanks(at + 1);
            }
            if (!flowValue(at))
                return false;
            at = skipBlanks(at);
            if (at >= line_.end)
                return false;
            if (t_[at] == closing) {
                ++at;
                break;
            }
            if (t_[at] != ',')
                return false;
            at = skipBlanks(at + 1);
            if (at >= line_.end || t_[at] == closing)
                return false;
        }
        placeChildren();
        return true;
    }

    std::string_view t_;
    Line line_;
    bool eof_ = false;
};

YamlNode YamlNode::parse(std::string_view text)
{
    if (std::optional<YamlNode> quick = YamlQuickReader(text).read())
        return std::move(*quick);
    return parseByLibrary(text);
}

YamlNode YamlNode::parseByLibrary(std::string_view text)
{
    YamlTreeBuilder builder(text);
    return builder.build();
}

std::optional<YamlNode> YamlNode::parseQuickly(std::string_view text)
{
    return YamlQuickReader(text).read();
}

YamlNode::YamlNode(std::shared_ptr<const YamlTreeData> tree, std::uint32_t index)
    : tree_(std::move(tree)), index_(index), kind_(tree_->nodes[index_].kind)
{
}

std::string_view YamlNode::scalar() const
{
    return isScalar() ? tree_->nodes[index_].text : std::string_view();
}

YamlNode::Value YamlNode::value() const
{
    return isScalar() ? tree_->nodes[index_].value : Value::text;
}

bool YamlNode::flag() const
{
    return isScalar() && tree_->nodes[index_].flag;
}

qint64 YamlNode::integer() const
{
    return isScalar() ? tree_->nodes[index_].integer : 0;
}

double YamlNode::real() const
{
    return isScalar() ? tree_->nodes[index_].real : 0;
}

std::size_t YamlNode::size() const
{
    return isSequence() || isMap() ? tree_->nodes[index_].count : 0;
}

std::uint32_t YamlNode::child(std::size_t at) const
{
    return tree_->children[tree_->nodes[index_].first + at];
}

YamlNode YamlNode::operator[](std::size_t i) const
{
    if (!isSequence() || i >= size())
        return {};
    return YamlNode(tree_, child(i));
}

YamlNode YamlNode::keyAt(std::size_t i) const
{
    if (!isMap() || i >= size())
        return {};
    return YamlNode(tree_, child(2 * i));
}

YamlNode YamlNode::valueAt(std::size_t i) const
{
    if (!isMap() || i >= size())
        return {};
    return YamlNode(tree_, child(2 * i + 1));
}

YamlNode YamlNode::find(const YamlKey& key) const
{
    if (!isMap())
        return {};
    const YamlTreeRecord& r = tree_->nodes[index_];
    if ((r.keyBits & key.bits()) != key.bits())
        return {};
    const std::string_view text = key.text();
    for (std::uint32_t i = 0; i < r.count; ++i) {
        const YamlTreeRecord& k = tree_->nodes[tree_->children[r.first + 2 * i]];
        if (k.kind == Kind::scalar && k.text == text)
            return YamlNode(tree_, tree_->children[r.first + 2 * i + 1]);
    }
    return {};
}

YamlItemRange YamlNode::items() const
{
    return YamlItemRange(*this);
}

YamlEntryRange YamlNode::entries() const
{
    return YamlEntryRange(*this);
}

YAML::Node YamlNode::toYamlCpp() const
{
    switch (kind()) {
        case Kind::undefined:
            return YAML::Node(YAML::NodeType::Undefined);
        case Kind::null:
            return YAML::Node(YAML::NodeType::Null);
        case Kind::scalar: {
            YAML::Node out{std::string(scalar())};
            const auto tag = tree_->tags.find(index_);
            out.SetTag(tag != tree_->tags.end() ? tag->second : tree_->nodes[index_].plain ? "?" : "!");
            return out;
        }
        case Kind::sequence: {
            YAML::Node out(YAML::NodeType::Sequence);
            for (const YamlNode& item : items())
                out.push_back(item.toYamlCpp());
            return out;
        }
        case Kind::map: {
            YAML::Node out(YAML::NodeType::Map);
            for (const YamlEntry& entry : entries())
                out.force_insert(entry.first.toYamlCpp(), entry.second.toYamlCpp());
            return out;
        }
    }
    return {};
}
