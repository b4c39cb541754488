#pragma once

#include <QByteArray>
#include <QString>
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
    size_t printedSize();
    void printInto(char* out) const;

    static constexpr size_t kNone = size_t(-1);
    std::string keys_;
    std::string text_;
    std::vector<Entry> entries_;
    size_t open_ = kNone;
};
