/*
 * Looks up keys in parsed store JSON and turns their values into Qt types, strictly or leniently.
 * The strict readers use find and isAbsent, check the kind and call fail, which throws; guarded
 * catches that at the record's edge and answers it as text. The lenient ones pass what they find
 * to ConvertUtils and never call fail.
 */
#include "stores/store_json_reader.h"

#include "foundation/conversions.h"

#include <nlohmann/json.hpp>

namespace StoreJsonReader {

void fail(const char* key, const char* expected, const Json& found)
{
    throw TypeError(QString::fromUtf8(key), QString::fromUtf8(expected), TypeError::kindName(found));
}

// Carries a nested record's finished text through the outer guarded unchanged; without an error
// the read simply goes on.
void rethrow(const std::optional<QString>& error)
{
    if (error)
        throw NestedError{*error};
}

const Json* find(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    // The pointer leads into `obj`, so it must not outlive that Json or a change to it.
    return it == obj.end() ? nullptr : &*it;
}

bool isAbsent(const Json* value)
{
    return value == nullptr || value->is_null();
}

QString text(const Json& obj, const char* key, const QString& def)
{
    return optText(obj, key).value_or(def);
}

std::optional<QString> optText(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v->is_string())
        fail(key, "a text", *v);
    return QString::fromStdString(v->get_ref<const std::string&>());
}

bool boolean(const Json& obj, const char* key, bool def)
{
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return def;
    if (!v->is_boolean())
        fail(key, "a flag", *v);
    return v->get<bool>();
}

qint64 integer(const Json& obj, const char* key, qint64 def)
{
    return optInteger(obj, key).value_or(def);
}

std::optional<qint64> optInteger(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return std::nullopt;
    // Converting a larger unsigned number would wrap to a negative one: 9223372036854775807 is
    // read, 9223372036854775808 is a fault. A number written as 3.0 is parsed as floating point
    // and refused as well.
    if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<quint64>() > quint64(INT64_MAX)))
        return v->get<qint64>();
    fail(key, "a whole number", *v);
}

std::optional<QStringList> strictTextList(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v->is_array())
        fail(key, "a list", *v);
    QStringList out;
    out.reserve(qsizetype(v->size()));
    for (const Json& item : *v) {
        // One wrong element, null included, fails the whole list: ["a", null] does not become
        // ["a"].
        if (!item.is_string())
            fail(key, "a list of texts", item);
        out.append(QString::fromStdString(item.get_ref<const std::string&>()));
    }
    return out;
}

const Json& array(const Json& obj, const char* key)
{
    // Static because the function returns a reference, which must stay valid after the call.
    static const Json empty = Json::array();
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return empty;
    if (!v->is_array())
        fail(key, "a list", *v);
    return *v;
}

const Json* object(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return nullptr;
    if (!v->is_object())
        fail(key, "a map", *v);
    return v;
}

void requireObject(const Json& value, const char* listKey)
{
    if (!value.is_object())
        fail(listKey, "a list of maps", value);
}

QStringList lenientTextList(const Json& obj, const char* key, bool dedupe)
{
    const Json* v = find(obj, key);
    // Only a missing key ends here; unlike in the strict readers, a null value still goes to the
    // converter.
    if (v == nullptr)
        return {};
    return ConvertUtils::getListStringFromDynamic(*v, dedupe, QStringList()).value_or(QStringList());
}

QList<qint64> lenientIntList(const Json& obj, const char* key, bool dedupe)
{
    const Json* v = find(obj, key);
    if (v == nullptr)
        return {};
    return ConvertUtils::getListIntFromDynamic(*v, dedupe, QList<qint64>()).value_or(QList<qint64>());
}

}  // namespace StoreJsonReader
