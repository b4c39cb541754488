#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <string>
#include <string_view>
#include <vector>

// An object printed as the compact JSON writer prints it (no blanks, keys in the order they were first
// set), written straight from a record's fields: an import of many servers would otherwise build a map
// of each only to print it. Setting a key that is already there replaces its value in its place, as
// assigning to an ordered map's key does, so a record can merge into what another has printed.
class CompactObject {
public:
    CompactObject() { entries_.reserve(16); }

    // Starts the value of `key` and answers the text to append it to, in compact form; the value ends
    // with the next `value` or `erase` call, or when the object is printed.
    std::string& value(std::string_view key);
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

    // Calls `visit(key, value)` for every entry in printed order, the key as printed (quoted).
    template <typename Visit>
    void forEachEntry(Visit&& visit)
    {
        close();
        for (const Entry& e : entries_)
            visit(std::string_view(keys_).substr(e.keyAt, e.keySize),
                  std::string_view(text_).substr(e.begin, e.end - e.begin));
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

private:
    // The key as it is printed (quoted, escaped) at `keyAt` in `keys_`, the value in `text_`.
    struct Entry {
        size_t keyAt = 0;
        size_t keySize = 0;
        size_t begin = 0;
        size_t end = 0;
    };
    void close();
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
