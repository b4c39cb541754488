#pragma once

#include "foundation/json_utils.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/type_error.h"

// Strict reading of the store files: a missing or null key gives the default, a value of another JSON
// type is a fault that ends the reading of the file. The fault travels as a `TypeError` only inside the
// store records' .cpp files; every public fromJson turns it into an error text. The text names the key and
// the kinds involved, never the value (the stores hold passwords and the user's rules).
namespace StoreJsonReader {

[[noreturn]] void fail(const char* key, const char* expected, const Json& found);

// The value under the key, or null when the key is missing (also when `obj` is no object).
const Json* find(const Json& obj, const char* key);
bool isAbsent(const Json* value);

QString text(const Json& obj, const char* key, const QString& def = {});
std::optional<QString> optText(const Json& obj, const char* key);
bool boolean(const Json& obj, const char* key, bool def);
qint64 integer(const Json& obj, const char* key, qint64 def = 0);
std::optional<qint64> optInteger(const Json& obj, const char* key);
// A list whose every element must be a text; absent when the key is missing or null.
std::optional<QStringList> strictTextList(const Json& obj, const char* key);
// The list under the key (empty when missing or null); any other kind is a fault.
const Json& array(const Json& obj, const char* key);
// The object under the key, or null when missing or null; any other kind is a fault.
const Json* object(const Json& obj, const char* key);
// An element of a record list must be an object.
void requireObject(const Json& value, const char* listKey);

// Lenient lists (the conversions' readers): a value that is not a list gives an empty list; elements of
// another kind are dropped.
QStringList lenientTextList(const Json& obj, const char* key, bool dedupe = false);
QList<qint64> lenientIntList(const Json& obj, const char* key, bool dedupe = false);

// Runs `read` and answers the fault's text, or nothing when it completed.
// The fault of a nested record, already in its final words.
struct NestedError {
    QString text;
};
// Turns an error answered by a nested record back into the fault that ends the enclosing read.
void rethrow(const std::optional<QString>& error);

template <typename F>
std::optional<QString> guarded(F&& read)
{
    try {
        read();
    } catch (const TypeError& e) {
        return e.text();
    } catch (const NestedError& e) {
        return e.text;
    }
    return std::nullopt;
}

// Reads one record of a record list: none does nothing, anything but a map is a fault under `listKey`.
template <typename F>
std::optional<QString> readRecord(const Json* json, const char* listKey, F&& read)
{
    if (!json)
        return std::nullopt;
    return guarded([&] {
        requireObject(*json, listKey);
        read(*json);
    });
}

}  // namespace StoreJsonReader
