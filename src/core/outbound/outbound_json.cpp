/*
 * Moves typed fields between JSON maps and optional C++ values. The readers look keys up through
 * find, so a missing key and a null one count the same. The text, number, flag and map readers
 * throw a type error naming the key when the value is of another kind, while the list readers take
 * whatever ConvertUtils makes of it. On the way back, writeSet writes a field that is set,
 * writeNonEmpty also leaves out empty ones, and writeAlways has no condition.
 */
#include "core/outbound/outbound_json.h"

#include "foundation/log.h"

#include <nlohmann/json.hpp>

namespace OutboundJson {

namespace {

std::function<void(const QString&)>& warningListener()
{
    static std::function<void(const QString&)> listener;
    return listener;
}

[[noreturn]] void fail(const char* key, const char* expected, const Json& found)
{
    throw TypeError::at(QString::fromLatin1(key), QString::fromLatin1(expected), found);
}

// Absent and null leave the field absent; a value of another kind fails at `key`.
template <typename T, typename Check, typename Get>
void readTyped(const Json& map, const char* key, std::optional<T>& out, const char* expected, Check check,
               Get get)
{
    const Json* v = find(map, key);
    if (!v) {
        out.reset();
        return;
    }
    // The check may be a member function such as Json::is_string or a free function, and
    // std::invoke calls both. A failed check throws before out is assigned, so the field keeps its
    // old value.
    if (!std::invoke(check, *v))
        fail(key, expected, *v);
    out = get(*v);
}

bool isEmptyValue(const Json& v)
{
    if (v.is_string())
        return v.get_ref<const std::string&>().empty();
    return (v.is_object() || v.is_array()) && v.empty();
}

// Absent, null and empty values give no map; a non-empty value that is not a map fails at `key`.
const Json* nonEmptyMap(const Json& map, const char* key)
{
    const Json* v = find(map, key);
    if (!v || isEmptyValue(*v))
        return nullptr;
    if (!v->is_object())
        fail(key, "a map", *v);
    return v;
}

bool isSignedInteger(const Json& v)
{
    // is_number_integer is also true for unsigned values, so those above the qint64 maximum are
    // ruled out here: 9223372036854775807 passes, 9223372036854775808 does not.
    return v.is_number_integer() &&
           !(v.is_number_unsigned() && v.get<quint64>() > quint64(std::numeric_limits<qint64>::max()));
}

}  // namespace

const Json* find(const Json& map, const char* key)
{
    // A value that is no object counts as having no keys. The result points into map, so it must
    // not outlive it.
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString toQString(const Json& textValue)
{
    // get_ref throws on any other kind, so the callers here test is_string first. The explicit
    // size keeps a text with a zero character whole.
    const std::string& s = textValue.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

Json fromQString(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return Json(std::string(utf8.constData(), size_t(utf8.size())));
}

void readText(const Json& map, const char* key, std::optional<QString>& out)
{
    readTyped(map, key, out, "a text", &Json::is_string, [](const Json& v) { return toQString(v); });
}

void readTextOrEmpty(const Json& map, const char* key, QString& out)
{
    const Json* v = find(map, key);
    if (!v) {
        out.clear();
        return;
    }
    if (!v->is_string())
        fail(key, "a text", *v);
    out = toQString(*v);
}

void readStrictText(const Json& map, const char* key, QString& out)
{
    const Json* v = find(map, key);
    // A missing key fails here instead of giving an absent field. find returns null for a missing
    // key and for a null value, so both are reported as a JSON null.
    if (!v || !v->is_string())
        fail(key, "a text", v ? *v : Json());
    out = toQString(*v);
}

void readInt(const Json& map, const char* key, std::optional<qint64>& out)
{
    readTyped(map, key, out, "an integer", &isSignedInteger, [](const Json& v) { return v.get<qint64>(); });
}

void readBool(const Json& map, const char* key, std::optional<bool>& out)
{
    readTyped(map, key, out, "a flag", &Json::is_boolean, [](const Json& v) { return v.get<bool>(); });
}

void readNumber(const Json& map, const char* key, std::optional<JsonNumber>& out)
{
    const Json* v = find(map, key);
    if (!v) {
        out.reset();
        return;
    }
    // The unsigned test must come before the integer test, which is true for large unsigned values
    // as well. 18446744073709551615 does not fit qint64 and is kept as a double, rounded to 2^64,
    // instead of turning negative.
    if (v->is_number_float())
        out = JsonNumber(v->get<double>());
    else if (v->is_number_unsigned() && v->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        out = JsonNumber(double(v->get<quint64>()));
    else if (v->is_number_integer())
        out = JsonNumber(v->get<qint64>());
    else
        fail(key, "a number", *v);
}

void readTextList(const Json& map, const char* key, std::optional<QStringList>& out)
{
    const Json* v = find(map, key);
    // There is no kind check as in readText: the converter's result, nullopt included, becomes the
    // field.
    out = v ? ConvertUtils::getListStringFromDynamic(*v, false) : std::nullopt;
}

void readIntList(const Json& map, const char* key, std::optional<QList<qint64>>& out)
{
    const Json* v = find(map, key);
    out = v ? ConvertUtils::getListIntFromDynamic(*v, false) : std::nullopt;
}

void readHeaderListMap(const Json& map, const char* key, std::optional<TextListMap>& out)
{
    // Cleared before the kind check, so a failure leaves the field absent.
    out.reset();
    const Json* v = nonEmptyMap(map, key);
    if (!v)
        return;
    TextListMap headers;
    headers.reserve(qsizetype(v->size()));
    // {"A": "x", "B": 5} gives A with the list ["x"] and drops B. If every value is dropped, the
    // field is set but empty, and writeNonEmpty then leaves it out.
    for (auto it = v->begin(); it != v->end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        if (it->is_string())
            headers.append({name, QStringList{toQString(*it)}});
        else if (it->is_array())
            // Items that are not texts are dropped so that the map can always be written again.
            headers.append(
                {name, ConvertUtils::getListStringFromDynamic(*it, false).value_or(QStringList())});
    }
    out = std::move(headers);
}

void readTextMap(const Json& map, const char* key, std::optional<TextMap>& out)
{
    out.reset();
    const Json* v = nonEmptyMap(map, key);
    if (!v)
        return;
    TextMap entries;
    entries.reserve(qsizetype(v->size()));
    for (auto it = v->begin(); it != v->end(); ++it)
        if (it->is_string())
            entries.append({QString::fromStdString(it.key()), toQString(*it)});
    out = std::move(entries);
}

const Json* objectOrNull(const Json& map, const char* key)
{
    const Json* v = find(map, key);
    // An empty object is returned as it is, unlike in nonEmptyMap, so a caller can tell {} from an
    // absent key.
    if (v && !v->is_object())
        fail(key, "a map", *v);
    return v;
}

void writeNonEmpty(Json& out, const char* key, const std::optional<QString>& v)
{
    if (v && !v->isEmpty())
        out[key] = fromQString(*v);
}

void writeSet(Json& out, const char* key, const std::optional<QString>& v)
{
    // A set but empty text is written as "", where writeNonEmpty would leave the key out.
    if (v)
        out[key] = fromQString(*v);
}

void writeAlways(Json& out, const char* key, const QString& v)
{
    out[key] = fromQString(v);
}

void writeSet(Json& out, const char* key, const std::optional<qint64>& v)
{
    if (v)
        out[key] = *v;
}

void writeSet(Json& out, const char* key, const std::optional<bool>& v)
{
    if (v)
        out[key] = *v;
}

void writeSet(Json& out, const char* key, const std::optional<JsonNumber>& v)
{
    if (!v)
        return;
    // Integers are written as integers, so a value read as 5 does not come back as 5.0.
    if (const qint64* i = std::get_if<qint64>(&*v))
        out[key] = *i;
    else
        out[key] = std::get<double>(*v);
}

void writeNonEmpty(Json& out, const char* key, const std::optional<QStringList>& v)
{
    if (!v || v->isEmpty())
        return;
    Json list = Json::array();
    for (const QString& s : *v)
        list.push_back(fromQString(s));
    out[key] = std::move(list);
}

void writeNonEmpty(Json& out, const char* key, const std::optional<QList<qint64>>& v)
{
    if (!v || v->isEmpty())
        return;
    Json list = Json::array();
    for (qint64 i : *v)
        list.push_back(i);
    out[key] = std::move(list);
}

void writeNonEmpty(Json& out, const char* key, const std::optional<TextListMap>& v)
{
    if (!v || v->isEmpty())
        return;
    Json map = Json::object();
    for (const auto& [name, values] : *v) {
        Json list = Json::array();
        for (const QString& s : values)
            list.push_back(fromQString(s));
        // Two entries with one name share a key and the later list wins; a name with no values is
        // written as [].
        map[name.toStdString()] = std::move(list);
    }
    out[key] = std::move(map);
}

void writeNonEmpty(Json& out, const char* key, const std::optional<TextMap>& v)
{
    if (!v || v->isEmpty())
        return;
    Json map = Json::object();
    for (const auto& [name, value] : *v)
        map[name.toStdString()] = fromQString(value);
    out[key] = std::move(map);
}

void merge(Json& into, Json&& from)
{
    for (auto it = from.begin(); it != from.end(); ++it)
        into[it.key()] = std::move(it.value());
}

void warn(const QString& text)
{
    Log::w(text);
    // Calling an empty std::function throws, and the listener is empty until
    // setWarningListenerForTest fills it.
    if (warningListener())
        warningListener()(text);
}

void setWarningListenerForTest(std::function<void(const QString&)> listener)
{
    // There is one slot: a new listener replaces the earlier one, and an empty function turns
    // listening off.
    warningListener() = std::move(listener);
}

}  // namespace OutboundJson
