#pragma once

#include "foundation/json_utils.h"

#include <QByteArray>
#include <string>
#include <string_view>
#include <type_traits>

// A JSON value kept as its compact text (no blanks, invalid UTF-8 already replaced). A parsed map costs
// several times its text in memory; a store of many servers keeps each outbound this way and parses it
// only when it is asked for. Every text handled here was made by `encode`, so the scanners below can
// trust its shape.
namespace CompactJson {

QByteArray encode(const Json& value);
Json decode(const QByteArray& text);

// Counts what would be appended, where only the size of a text is wanted: the import's size rule
// measures every server it makes as the store writer would print it.
struct Measure {
    qsizetype size = 0;
    void append(char) { ++size; }
    void append(const char*, qsizetype n) { size += n; }
    void append(const char* text) { size += qsizetype(std::char_traits<char>::length(text)); }
    void append(qsizetype n, char) { size += n; }
};

// Appends the text as `encode` writes it as a JSON string, quotes included, without making a value
// first: the store writer and the import's size rule print several such texts for every server.
void appendString(QByteArray& out, const QString& text);
void appendString(Measure& out, const QString& text);
// The bytes `appendString` appends.
qsizetype stringSize(const QString& text);

// One top-level entry of an object's text: the key as it stands (quoted and escaped) and its value.
struct Entry {
    std::string_view key;
    std::string_view value;
};

// Calls `visit(entry)` for each top-level entry of the object text `object`, in order; a visit that
// answers false ends the walk.
template <typename Visit>
void forEachEntry(std::string_view object, Visit&& visit);

// The end of the value that starts at `pos`.
size_t valueEnd(std::string_view text, size_t pos);

bool contains(const QByteArray& object, std::string_view key);
// The value of the top-level `key`, parsed alone; null when the object has no such key.
Json valueOf(const QByteArray& object, std::string_view key);
// As `Json::operator[]` does on the map: a present key keeps its place, a new one goes last.
void set(QByteArray& object, std::string_view key, const Json& value);
// The same for a text, printed without making a value of it first (a list's repeated names are
// renamed one by one).
void set(QByteArray& object, std::string_view key, const QString& text);
// The same for a value already in its compact text.
void setEncoded(QByteArray& object, std::string_view key, const QByteArray& text);

// Appends the value text as the two-space indented writer prints it when the value stands at an
// indentation of `indent` blanks.
void appendIndented(QByteArray& out, std::string_view value, int indent);
void appendIndented(Measure& out, std::string_view value, int indent);
// The bytes `appendIndented` appends, counted in one pass without copying. When `topKey` is given, it
// is called with each key of a top-level object (quoted, as it stands) and `context`.
qsizetype indentedSize(std::string_view value, int indent,
                       void (*topKey)(void* context, std::string_view key) = nullptr,
                       void* context = nullptr);

template <typename Visit>
void forEachEntry(std::string_view object, Visit&& visit)
{
    // "{" then `"key":value` pairs separated by "," and a closing "}".
    size_t pos = 1;
    while (pos < object.size() && object[pos] == '"') {
        const size_t keyEnd = valueEnd(object, pos);
        const size_t valueStart = keyEnd + 1;  // past ':'
        const size_t end = valueEnd(object, valueStart);
        const Entry entry{object.substr(pos, keyEnd - pos), object.substr(valueStart, end - valueStart)};
        if constexpr (std::is_same_v<decltype(visit(entry)), bool>) {
            if (!visit(entry))
                return;
        } else {
            visit(entry);
        }
        pos = end + 1;  // past ',' or '}'
    }
}

}  // namespace CompactJson
