#include "stores/store_json_reader.h"

#include <QSet>
#include <nlohmann/json.hpp>

namespace StoreJsonReader {

QString kindName(const Json& value)
{
    switch (value.type()) {
        case Json::value_t::null:
            return QStringLiteral("null");
        case Json::value_t::boolean:
            return QStringLiteral("bool");
        case Json::value_t::string:
            return QStringLiteral("text");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return QStringLiteral("integer");
        case Json::value_t::number_float:
            return QStringLiteral("real number");
        case Json::value_t::array:
            return QStringLiteral("list");
        case Json::value_t::object:
            return QStringLiteral("map");
        default:
            return QStringLiteral("value");
    }
}

void fail(const char* key, const char* expected, const Json& found)
{
    throw ReadError(QStringLiteral("\"%1\": expected %2, found %3")
                        .arg(QString::fromUtf8(key), QString::fromUtf8(expected), kindName(found)));
}

const Json* find(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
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
        fail(key, "text", *v);
    return QString::fromStdString(v->get_ref<const std::string&>());
}

bool boolean(const Json& obj, const char* key, bool def)
{
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return def;
    if (!v->is_boolean())
        fail(key, "bool", *v);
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
    if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<quint64>() > quint64(INT64_MAX)))
        return v->get<qint64>();
    fail(key, "whole number", *v);
}

std::optional<QStringList> strictTextList(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v->is_array())
        fail(key, "list", *v);
    QStringList out;
    out.reserve(qsizetype(v->size()));
    for (const Json& item : *v) {
        if (!item.is_string())
            fail(key, "list of texts", item);
        out.append(QString::fromStdString(item.get_ref<const std::string&>()));
    }
    return out;
}

const Json& array(const Json& obj, const char* key)
{
    static const Json empty = Json::array();
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return empty;
    if (!v->is_array())
        fail(key, "list", *v);
    return *v;
}

const Json* object(const Json& obj, const char* key)
{
    const Json* v = find(obj, key);
    if (isAbsent(v))
        return nullptr;
    if (!v->is_object())
        fail(key, "map", *v);
    return v;
}

void requireObject(const Json& value, const char* listKey)
{
    if (!value.is_object())
        fail(listKey, "list of maps", value);
}

QStringList lenientTextList(const Json& obj, const char* key, bool dedupe)
{
    QStringList out;
    const Json* v = find(obj, key);
    if (v == nullptr || !v->is_array())
        return out;
    QSet<QString> seen;
    for (const Json& item : *v) {
        if (!item.is_string())
            continue;
        QString s = QString::fromStdString(item.get_ref<const std::string&>());
        if (dedupe) {
            if (seen.contains(s))
                continue;
            seen.insert(s);
        }
        out.append(std::move(s));
    }
    return out;
}

QList<qint64> lenientIntList(const Json& obj, const char* key, bool dedupe)
{
    QList<qint64> out;
    const Json* v = find(obj, key);
    if (v == nullptr || !v->is_array())
        return out;
    QSet<qint64> seen;
    for (const Json& item : *v) {
        if (!item.is_number_integer())
            continue;
        if (item.is_number_unsigned() && item.get<quint64>() > quint64(INT64_MAX))
            continue;
        const qint64 n = item.get<qint64>();
        if (dedupe) {
            if (seen.contains(n))
                continue;
            seen.insert(n);
        }
        out.append(n);
    }
    return out;
}

}  // namespace StoreJsonReader
