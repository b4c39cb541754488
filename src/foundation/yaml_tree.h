#pragma once

// A read-only YAML document tree, built straight from libyaml's events. Profiles of tens of thousands of
// proxies are read into it in a fraction of the time and memory a general node library takes: nodes live
// in one array per document, children in another, and every plain scalar is resolved by the YAML core
// schema once, while it is read. A `YamlNode` is a cheap handle that keeps its document alive.

#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace YAML {
class Node;
}

// A fault of the text, at a line and column counted from 1; `problem` is the parser's own fixed text and
// never quotes the document.
class YamlParseError : public std::runtime_error {
public:
    YamlParseError(int line, int column, const std::string& problem);
    int line;
    int column;
    std::string problem;
};

struct YamlTreeData;

// A key to look up in maps, with the bits of the maps' key filter it needs worked out once: at compile
// time for a key written as a literal, which is also what a fault names.
class YamlKey {
public:
    template <std::size_t N>
    consteval YamlKey(const char (&text)[N]) : YamlKey(std::string_view(text, N - 1), text)
    {
    }
    // A key known only at run time; `name` is then empty.
    static constexpr YamlKey of(std::string_view text) { return YamlKey(text, ""); }
    // No key, where one may be given (a second spelling); `name` is then null.
    static constexpr YamlKey none() { return YamlKey(std::string_view(), nullptr); }
    constexpr bool isNone() const { return name_ == nullptr; }

    constexpr std::string_view text() const { return text_; }
    // The literal, for faults that name the key.
    constexpr const char* name() const { return name_; }
    constexpr std::uint64_t bits() const { return bits_; }

    // The two bits a key sets in the filter of a map that holds it, from one FNV-1a hash of its bytes.
    static constexpr std::uint64_t bitsOf(std::string_view text)
    {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        return (std::uint64_t(1) << (hash & 63)) | (std::uint64_t(1) << ((hash >> 6) & 63));
    }

private:
    constexpr YamlKey(std::string_view text, const char* name) : text_(text), name_(name), bits_(bitsOf(text))
    {
    }

    std::string_view text_;
    const char* name_;
    std::uint64_t bits_;
};

template <bool Entries>
class YamlChildRange;
// `for (const YamlNode& item : list.items())`; empty for anything but a list.
using YamlItemRange = YamlChildRange<false>;
// `for (const YamlEntry& entry : map.entries())`; empty for anything but a map.
using YamlEntryRange = YamlChildRange<true>;

class YamlNode {
public:
    // What the node is. A plain null word ("", "~", "null", "Null", "NULL") written without a tag is a
    // null node, not a scalar.
    enum class Kind : std::uint8_t { undefined, null, scalar, sequence, map };
    // What a scalar means: quoted, block and !!str scalars are always texts; the others are read by the
    // core schema (so 0x1F is the integer 31 and "True" a boolean).
    enum class Value : std::uint8_t { text, null, boolean, integer, real };

    YamlNode() = default;

    // The first document of `text`, or a null node for an empty one. Throws `YamlParseError`.
    static YamlNode parse(std::string_view text);
    // `parse` by libyaml alone, and by the quick reader of the common shapes alone (none where it leaves
    // the text to libyaml), so tests and fuzz targets can hold the two readings against each other.
    static YamlNode parseByLibrary(std::string_view text);
    static std::optional<YamlNode> parseQuickly(std::string_view text);

    Kind kind() const { return kind_; }
    bool isDefined() const { return kind() != Kind::undefined; }
    bool isNull() const { return kind() == Kind::null; }
    bool isScalar() const { return kind() == Kind::scalar; }
    bool isSequence() const { return kind() == Kind::sequence; }
    bool isMap() const { return kind() == Kind::map; }

    // A scalar's text as written (escapes resolved); empty for every other kind.
    std::string_view scalar() const;
    // A scalar's meaning; `text` for every other kind, so only `isText` needs the kind as well.
    Value value() const;
    bool isText() const { return isScalar() && value() == Value::text; }
    bool flag() const;
    qint64 integer() const;
    double real() const;

    // Items of a list, entries of a map, 0 otherwise.
    std::size_t size() const;
    // The item at `i` of a list; undefined outside the list.
    YamlNode operator[](std::size_t i) const;
    // The key and the value of the entry at `i` of a map; undefined outside the map.
    YamlNode keyAt(std::size_t i) const;
    YamlNode valueAt(std::size_t i) const;
    // The value of the first entry whose key is a scalar spelling `key`; undefined when there is none.
    YamlNode find(const YamlKey& key) const;
    // The same for a key that is no literal (a literal takes the overload above, its filter bits made
    // at compile time).
    template <typename Text>
    requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_array_v<Text>) YamlNode
        find(const Text& key)
    const { return find(YamlKey::of(std::string_view(key))); }

    YamlItemRange items() const;
    YamlEntryRange entries() const;

    // The same tree as a general YAML node (tags as that library's loader sets them), for writing a list
    // or map out in flow style. Slow; for the rare value that is printed whole.
    YAML::Node toYamlCpp() const;

private:
    friend class YamlTreeBuilder;
    friend class YamlQuickReader;
    YamlNode(std::shared_ptr<const YamlTreeData> tree, std::uint32_t index);
    std::uint32_t child(std::size_t at) const;

    std::shared_ptr<const YamlTreeData> tree_;
    std::uint32_t index_ = 0;
    // The node's kind, kept in the handle: every reader asks it first, often several times.
    Kind kind_ = Kind::undefined;
};

struct YamlEntry {
    YamlNode first;
    YamlNode second;
};

// The children of a list or the entries of a map, by position.
template <bool Entries>
class YamlChildRange {
public:
    class iterator {
    public:
        iterator(const YamlNode* owner, std::size_t at) : owner_(owner), at_(at) {}
        auto operator*() const
        {
            if constexpr (Entries)
                return YamlEntry{owner_->keyAt(at_), owner_->valueAt(at_)};
            else
                return (*owner_)[at_];
        }
        iterator& operator++()
        {
            ++at_;
            return *this;
        }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        const YamlNode* owner_;
        std::size_t at_;
    };
    explicit YamlChildRange(YamlNode owner) : owner_(std::move(owner)) {}
    iterator begin() const { return {&owner_, 0}; }
    iterator end() const
    {
        return {&owner_, (Entries ? owner_.isMap() : owner_.isSequence()) ? owner_.size() : 0};
    }

private:
    YamlNode owner_;
};
