#pragma once

// Reading and writing rules shared by every outbound option record. Readers throw `TypeError` at the
// first key whose value has another JSON type than the field's; nothing here catches it.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "foundation/conversions.h"
#include "foundation/json_utils.h"
#include "foundation/type_error.h"

// Header maps whose values are lists of texts; also the "key → allowed values" maps of the editors.
using TextListMap = QList<std::pair<QString, QStringList>>;
// An integer or a real, written back as it was read.
using JsonNumber = std::variant<qint64, double>;

namespace OutboundJson {

// The value under `key`, or null when the key is absent or holds null.
const Json* find(const Json& map, const char* key);

QString toQString(const Json& textValue);
Json fromQString(const QString& s);

// Reading rules.
void readText(const Json& map, const char* key, std::optional<QString>& out);  // absent stays absent
void readTextOrEmpty(const Json& map, const char* key, QString& out);          // absent gives ""
void readStrictText(const Json& map, const char* key, QString& out);           // absent fails too
void readInt(const Json& map, const char* key, std::optional<qint64>& out);
void readBool(const Json& map, const char* key, std::optional<bool>& out);
void readNumber(const Json& map, const char* key, std::optional<JsonNumber>& out);
void readTextList(const Json& map, const char* key, std::optional<QStringList>& out);   // never fails
void readIntList(const Json& map, const char* key, std::optional<QList<qint64>>& out);  // never fails
// Name → list of texts; a text value becomes a one-item list, other values are dropped.
void readHeaderListMap(const Json& map, const char* key, std::optional<TextListMap>& out);
// Name → text; entries whose value is not a text are dropped.
void readTextMap(const Json& map, const char* key, std::optional<TextMap>& out);
// The value of `key` when it is absent, null or an object; anything else fails at `key`.
const Json* objectOrNull(const Json& map, const char* key);

template <typename T>
T filled(const Json& map)
{
    T record;
    record.fromJson(map);
    return record;
}

// Null gives no record; a map gives a new record filled by its `fromJson`.
template <typename T>
std::optional<T> fromNullable(const Json& mapOrNull)
{
    if (mapOrNull.is_null())
        return std::nullopt;
    T record;
    record.fromJson(mapOrNull);
    return record;
}

template <typename T>
void readObject(const Json& map, const char* key, std::optional<T>& out)
{
    const Json* v = objectOrNull(map, key);
    if (v)
        out = T::fromJsonStatic(*v);
    else
        out.reset();
}

// Writing rules.
void writeNonEmpty(Json& out, const char* key, const std::optional<QString>& v);
void writeSet(Json& out, const char* key, const std::optional<QString>& v);
void writeAlways(Json& out, const char* key, const QString& v);
void writeSet(Json& out, const char* key, const std::optional<qint64>& v);
void writeSet(Json& out, const char* key, const std::optional<bool>& v);
void writeSet(Json& out, const char* key, const std::optional<JsonNumber>& v);
void writeNonEmpty(Json& out, const char* key, const std::optional<QStringList>& v);
void writeNonEmpty(Json& out, const char* key, const std::optional<QList<qint64>>& v);
void writeNonEmpty(Json& out, const char* key, const std::optional<TextListMap>& v);
void writeNonEmpty(Json& out, const char* key, const std::optional<TextMap>& v);

// Sub-objects that the owner writes only when they are switched on.
template <typename T>
void writeEnabled(Json& out, const char* key, const std::optional<T>& v)
{
    if (v && v->enabled.value_or(false))
        out[key] = v->toJson();
}

template <typename T>
void writeIfNotEmpty(Json& out, const char* key, const std::optional<T>& v)
{
    if (v && v->isNotEmpty())
        out[key] = v->toJson();
}

template <typename T>
void writePresent(Json& out, const char* key, const std::optional<T>& v)
{
    if (v)
        out[key] = v->toJson();
}

// Merges `from` into `into`: a key already present keeps its place and takes the new value.
void merge(Json& into, Json&& from);

inline bool nonEmpty(const std::optional<QString>& v)
{
    return v && !v->isEmpty();
}

// Warnings of the lenient readers (bad port-range lists, hop intervals), written to the log.
void warn(const QString& text);
// Tests also see the warnings here; an empty function removes the listener.
void setWarningListenerForTest(std::function<void(const QString&)> listener);

}  // namespace OutboundJson
