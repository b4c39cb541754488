#include "foundation/yaml_tree.h"

#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include <QString>
#include <charconv>
#include <limits>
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
    std::string text;
    std::uint32_t first = 0;  // of the children: items, or key and value of each entry in turn
    std::uint32_t count = 0;  // items, or entries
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
};

namespace {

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

const std::string& yamlTreeEmptyText()
{
    static const std::string empty;
    return empty;
}

}  // namespace

YamlParseError::YamlParseError(int line_, int column_, const std::string& problem_)
    : std::runtime_error(problem_), line(line_), column(column_), problem(problem_)
{
}

// Turns libyaml's events into the arrays of one tree. A container's children gather on a shared stack
// while it is open and move to the tree's child array, side by side, when it closes.
class YamlTreeBuilder {
public:
    explicit YamlTreeBuilder(std::string_view text) : tree_(std::make_shared<YamlTreeData>())
    {
        // About one node in every 16 bytes of a typical profile; pages of the reserve that stay unused are
        // never touched.
        const std::size_t guess = text.size() / 16 + 1;
        tree_->nodes.reserve(guess);
        tree_->children.reserve(guess);
        expanded_.reserve(guess);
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
    struct Frame {
        std::uint32_t node;
        std::size_t pendingFrom;
    };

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
                r.text.assign(reinterpret_cast<const char*>(s.value), s.length);
                r.plain = s.style == YAML_PLAIN_SCALAR_STYLE;
                const char* tag = reinterpret_cast<const char*>(s.tag);
                if (r.plain && !tag && yamlTreeIsNullWord(r.text)) {
                    r.kind = YamlNode::Kind::null;
                } else {
                    r.kind = YamlNode::Kind::scalar;
                    const bool textOnly =
                        tag ? std::string_view(tag) == "!" || std::string_view(tag) == "tag:yaml.org,2002:str"
                            : !r.plain;
                    if (!textOnly)
                        yamlTreeResolve(r);
                }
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
        const Frame frame = stack_.back();
        stack_.pop_back();
        YamlTreeRecord& r = tree_->nodes[frame.node];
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
        r.first = std::uint32_t(tree_->children.size());
        r.count = std::uint32_t(r.kind == YamlNode::Kind::map ? n / 2 : n);
        tree_->children.insert(tree_->children.end(), pending_.begin() + std::ptrdiff_t(frame.pendingFrom),
                               pending_.end());
        pending_.resize(frame.pendingFrom);
    }

    void remember(const yaml_char_t* anchor, std::uint32_t node)
    {
        if (anchor)
            anchors_[reinterpret_cast<const char*>(anchor)] = node;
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

    yaml_parser_t parser_;
    std::shared_ptr<YamlTreeData> tree_;
    std::vector<std::uint64_t> expanded_;
    std::vector<Frame> stack_;
    std::vector<std::uint32_t> pending_;
    std::unordered_map<std::string, std::uint32_t> anchors_;
    std::uint32_t root_ = 0;
    bool haveRoot_ = false;
};

YamlNode YamlNode::parse(std::string_view text)
{
    YamlTreeBuilder builder(text);
    return builder.build();
}

YamlNode::Kind YamlNode::kind() const
{
    return tree_ ? tree_->nodes[index_].kind : Kind::undefined;
}

const std::string& YamlNode::scalar() const
{
    return isScalar() ? tree_->nodes[index_].text : yamlTreeEmptyText();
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

YamlNode YamlNode::find(std::string_view key) const
{
    if (!isMap())
        return {};
    const YamlTreeRecord& r = tree_->nodes[index_];
    for (std::uint32_t i = 0; i < r.count; ++i) {
        const YamlTreeRecord& k = tree_->nodes[tree_->children[r.first + 2 * i]];
        if (k.kind == Kind::scalar && k.text == key)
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
            YAML::Node out(scalar());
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
