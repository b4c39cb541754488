#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An object printed as the compact JSON writer prints it (no blanks, keys in the order they were first
// set), written straight from a record's fields: an import of many servers would otherwise build a map
// of each only to print it. Setting a key that is already there replaces its value in its place, as
// assigning to an ordered map's key does, so a record can merge into what another has printed.
class CompactObject {
public:
    // Room for the keys and values of a whole outbound, so a record grows its texts once or twice.
    CompactObject()
    {
        entries_.reserve(16);
        keys_.reserve(256);
        text_.reserve(512);
    }

    // Starts the value of `key` and answers the text to append it to, in compact form; the value ends
    // with the next `value` or `erase` call, or when the object is printed.
    std::string& value(std::string_view key);
    // The same for a key that prints as it stands (ASCII from the space on, without quote or
    // backslash) and whose bytes stay where they are while the object holds it, as the literal keys
    // of the records' tables do: they are neither checked nor copied.
    std::string& plainValue(std::string_view key);
    // The same for such a key that is not set yet: a record's own table, printed into an empty object,
    // never sets a key twice, so it needs no lookup.
    std::string& newPlainValue(std::string_view key);
    void erase(std::string_view key);
    // The value text of `key` as it stands, empty when the object has no such key.
    std::string_view valueOf(std::string_view key) const;
    bool empty() const { return entries_.empty(); }

    // Appends "{…}".
    void appendTo(std::string& out);
    // "{…}" alone.
    QByteArray text();

    // Empty again, keeping the room its texts took.
    void clear();

    // How much a value's text grows when the two-space indented writer prints it at an indent of
    // `b` blanks: by `extra + b * lines` bytes. The printer of a value that nests knows it as it prints,
    // so the store's size rule need not read the text again.
    struct Shape {
        size_t extra = 0;
        size_t lines = 0;
    };
    // The shape of the value being printed, of `entries` items (with their shapes) in a list or,
    // with `keyed`, an object.
    void setShape(const Shape& shape);
    static Shape shapeOf(size_t entries, bool keyed, const Shape& itemsTogether);
    static Shape shapeOf(size_t entries, bool keyed) { return shapeOf(entries, keyed, Shape{0, 0}); }
    // The object's own shape; none while a value that nests was printed without one.
    std::optional<Shape> shape();

    // Calls `visit(key, value, shape)` for every entry in printed order, the key as printed without
    // its quotes; `shape` is null for a value that nests and was printed without one.
    template <typename Visit>
    void forEachEntry(Visit&& visit)
    {
        close();
        static constexpr Shape kFlat;
        for (const Entry& e : entries_) {
            const std::string_view value = std::string_view(text_).substr(e.begin, e.end - e.begin);
            visit(std::string_view(keyOf(e), e.keySize), value,
                  e.shaped || !nests(value) ? (e.shaped ? &e.shape : &kFlat) : nullptr);
        }
    }

    // An empty object from this thread's spares, given back when this goes: every nested record is
    // printed into an object of its own, and a fresh one would allocate its buffers each time.
    class Spare {
    public:
        Spare();
        ~Spare();
        Spare(const Spare&) = delete;
        Spare& operator=(const Spare&) = delete;
        CompactObject& operator*() const { return *object_; }
        CompactObject* operator->() const { return object_; }

    private:
        CompactObject* object_;
    };

    // Appends `text` as the writer prints a JSON string, quotes included.
    static void appendText(std::string& out, const QString& text);
    static void appendText(std::string& out, std::string_view utf8);

    // Bytes the writer copies as they stand, where a text of only these is concerned: ASCII from the
    // space on, without quote or backslash (the rest it escapes, or leaves to its UTF-8 check).
    static constexpr bool plainByte(unsigned char c)
    {
        return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    }
    // Whether `text` prints as it stands, within its quotes.
    static constexpr bool printsAsItStands(std::string_view text)
    {
        for (const char c : text)
            if (!plainByte(static_cast<unsigned char>(c)))
                return false;
        return true;
    }

private:
    // The key as it is printed, without its quotes: at `key` where it was given, or at `keyAt` in
    // `keys_` where it was copied. The value is in `text_`.
    struct Entry {
        const char* key = nullptr;
        size_t keyAt = 0;
        size_t keySize = 0;
        size_t begin = 0;
        size_t end = 0;
        Shape shape;
        bool shaped = false;
    };
    // A value that nests and is not empty.
    static bool nests(std::string_view value)
    {
        return value.size() > 2 && (value.front() == '{' || value.front() == '[');
    }
    const char* keyOf(const Entry& e) const { return e.key ? e.key : keys_.data() + e.keyAt; }
    void close();
    Entry* addPlain(std::string_view key);
    std::string& open(Entry* entry)
    {
        entry->begin = text_.size();
        entry->shaped = false;
        open_ = size_t(entry - entries_.data());
        return text_;
    }
    Entry* find(std::string_view key);
    // `plain`: the key prints as it stands.
    Entry* find(std::string_view key, bool plain);
    size_t printedSize();
    void printInto(char* out) const;

    static constexpr size_t kNone = size_t(-1);
    std::string keys_;
    std::string text_;
    std::vector<Entry> entries_;
    size_t open_ = kNone;
    // One bit per plain key set, chosen by its size and end letters: a key whose bit is clear is new
    // without comparing it against every key (most keys a record prints are).
    quint64 keyBits_ = 0;
    static quint64 keyBit(std::string_view key)
    {
        return quint64(1) << ((key.size() * 7 + static_cast<unsigned char>(key.front()) +
                               static_cast<unsigned char>(key.back())) &
                              63);
    }
};
