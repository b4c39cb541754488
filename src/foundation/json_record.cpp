/*
 * Checks and converts JSON values for the record tables and writes lists, texts and numbers back.
 * A table's read passes the result of `find` to one of the converters, which either returns the
 * C++ value or throws through `fail`, so a caller never sees a half-converted value. The list
 * readers handed to `ConvertUtils` do not check the kind here. Nothing here keeps state between
 * calls.
 */
#include "foundation/json_record.h"

#include <limits>

#include "foundation/conversions.h"

namespace JsonRecord {

// The pointer leads into `map` itself, so it holds only while that map lives and the entry stays
// in place.
const Json* find(const Json& map, const char* key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString kindOf(const Json& value)
{
    return TypeError::kindName(value);
}

void fail(const QString& key, const char* expected, const Json& found)
{
    throw TypeError(key, QString::fromLatin1(expected), kindOf(found));
}

void fail(const char* key, const char* expected, const Json& found)
{
    fail(QString::fromUtf8(key), expected, found);
}

QString text(const Json& value, const char* key)
{
    if (!value.is_string())
        fail(key, "string", value);
    return JsonUtils::fromUtf8(value.get_ref<const std::string&>());
}

qint64 integer(const Json& value, const char* key)
{
    // The library counts unsigned numbers as integers too, so the range is tested before the
    // conversion: 9223372036854775808 would otherwise come out negative.
    const bool inRange =
        value.is_number_integer() &&
        !(value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()));
    if (!inRange)
        fail(key, "integer", value);
    return value.get<qint64>();
}

bool flag(const Json& value, const char* key)
{
    if (!value.is_boolean())
        fail(key, "boolean", value);
    return value.get<bool>();
}

JsonNumber number(const Json& value, const char* key)
{
    if (value.is_number_float())
        return value.get<double>();
    // Must come before the integer test, which also accepts unsigned numbers. 18446744073709551615
    // becomes a double near 1.8e19 and loses its last digits; 9223372036854775807 stays an
    // integer.
    if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return double(value.get<quint64>());
    if (value.is_number_integer())
        return value.get<qint64>();
    fail(key, "number", value);
}

const Json& object(const Json& value, const char* key)
{
    if (!value.is_object())
        fail(key, "object", value);
    return value;
}

const Json& array(const Json& value, const char* key)
{
    if (!value.is_array())
        fail(key, "array", value);
    return value;
}

std::optional<QStringList> lenientTexts(const Json& value, bool unique)
{
    return ConvertUtils::getListStringFromDynamic(value, unique);
}

std::optional<QList<qint64>> lenientIntegers(const Json& value, bool unique)
{
    return ConvertUtils::getListIntFromDynamic(value, unique);
}

QStringList strictTexts(const Json& value, const char* key)
{
    // Called for its check alone. A bad item fails under the list's key, without its index.
    array(value, key);
    QStringList out;
    out.reserve(qsizetype(value.size()));
    for (const Json& item : value)
        out.append(text(item, key));
    return out;
}

Json fromText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The explicit size keeps a NUL character inside the text from cutting it short.
    return Json(std::string(utf8.constData(), size_t(utf8.size())));
}

void printJson(std::string& out, const Json& value)
{
    // With `replace`, invalid UTF-8 prints as U+FFFD; the default handler would throw.
    out.append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace detail {

void printEntries(CompactObject& out, const Json& written)
{
    if (!written.is_object())
        return;
    for (auto it = written.begin(); it != written.end(); ++it)
        printJson(out.value(it.key()), it.value());
}

}  // namespace detail

Json fromTexts(const QStringList& texts)
{
    // Starting as an array makes an empty list write `[]`, not `null`.
    Json list = Json::array();
    for (const QString& s : texts)
        list.push_back(fromText(s));
    return list;
}

Json Value<JsonNumber>::write(const JsonNumber& v)
{
    if (const qint64* i = std::get_if<qint64>(&v))
        return *i;
    return std::get<double>(v);
}

Json Value<QList<qint64>>::write(const QList<qint64>& v)
{
    Json list = Json::array();
    for (qint64 i : v)
        list.push_back(i);
    return list;
}

}  // namespace JsonRecord

// ---- rules shared by the stored records

namespace JsonRecord {

qint64 wholeNumber(const Json& value, const char* key)
{
    // Clamped first because the conversion below would wrap: 9223372036854775808 gives
    // 9223372036854775807. A real such as 3.0 still fails.
    if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (!value.is_number_integer())
        fail(key, "integer", value);
    return value.get<qint64>();
}

}  // namespace JsonRecord
