#include "import/yaml_field_reader.h"

#include <nlohmann/json.hpp>

YamlNode YamlFieldReader::find(const char* key, const char* alias, const char** used) const
{
    for (const char* k : {key, alias}) {
        if (!k)
            break;
        // Of repeated keys only the first counts, even when null.
        const YamlNode value = map_.find(k);
        if (value.isDefined() && !value.isNull()) {
            if (used)
                *used = k;
            return value;
        }
    }
    return {};
}

YamlFieldReader::Present YamlFieldReader::present(const char* key, const char* alias) const
{
    Present p;
    p.key = key;
    p.node = find(key, alias, &p.key);
    return p;
}

QString YamlFieldReader::kindOf(const YamlNode& value)
{
    if (value.isSequence())
        return QStringLiteral("array");
    if (value.isMap())
        return QStringLiteral("object");
    return TypeError::kindName(ConvertUtils::yamlScalar(value));
}

void YamlFieldReader::fail(const char* key, const char* expected, const YamlNode& found)
{
    throw TypeError(QString::fromUtf8(key), QString::fromUtf8(expected), kindOf(found));
}

std::optional<QString> YamlFieldReader::text(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    // A bare "08", "1e3" or "0x10" resolves to a number, yet the writer meant the characters: a short id,
    // a password or a path is read as written.
    const bool numberAsWritten = p.node.isScalar() && (p.node.value() == YamlNode::Value::integer ||
                                                       p.node.value() == YamlNode::Value::real);
    if (!p.node.isText() && !numberAsWritten)
        fail(p.key, "string", p.node);
    return QString::fromUtf8(p.node.scalar());
}

QString YamlFieldReader::textOrEmpty(const char* key) const
{
    return textWhenPresent(key).value_or(QString());
}

std::optional<QString> YamlFieldReader::textWhenPresent(const char* key, const char* alias) const
{
    const YamlNode value = find(key, alias);
    if (!value.isDefined())
        return std::nullopt;
    return ConvertUtils::textForm(value);
}

std::optional<bool> YamlFieldReader::flag(const char* key, const char* alias) const
{
    // Lists and maps are neither 1 nor true: their scalar is null, which reads as false here.
    const Present p = present(key, alias);
    return p ? std::optional<bool>(
                   ConvertUtils::boolParseDynamic(ConvertUtils::yamlScalar(p.node)).value_or(false))
             : std::nullopt;
}

std::optional<bool> YamlFieldReader::flagOrTls(const char* key) const
{
    const Present p = present(key);
    return p ? std::optional<bool>(
                   ConvertUtils::boolParseDynamic(ConvertUtils::yamlScalar(p.node), QStringLiteral("tls"))
                       .value_or(false))
             : std::nullopt;
}

std::optional<bool> YamlFieldReader::strictFlag(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    if (p.node.value() != YamlNode::Value::boolean)
        fail(p.key, "boolean", p.node);
    return p.node.flag();
}

std::optional<qint64> YamlFieldReader::number(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    if (p.node.isText())
        return ConvertUtils::intParse(QString::fromUtf8(p.node.scalar()));
    if (p.node.value() != YamlNode::Value::integer)
        fail(p.key, "integer or string", p.node);
    return p.node.integer();
}

std::optional<qint64> YamlFieldReader::strictNumber(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    if (p.node.value() != YamlNode::Value::integer)
        fail(p.key, "integer", p.node);
    return p.node.integer();
}

std::optional<JsonNumber> YamlFieldReader::strictReal(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    if (p.node.value() == YamlNode::Value::integer)
        return JsonNumber(p.node.integer());
    if (p.node.value() != YamlNode::Value::real)
        fail(p.key, "number", p.node);
    return JsonNumber(p.node.real());
}

std::optional<QStringList> YamlFieldReader::textList(const char* key) const
{
    const YamlNode value = find(key);
    if (!value.isDefined())
        return std::nullopt;
    if (!value.isSequence())
        fail(key, "array", value);
    return ConvertUtils::convertYList(value);
}

std::optional<TextMap> YamlFieldReader::textMap(const char* key) const
{
    const YamlNode value = find(key);
    if (!value.isDefined())
        return std::nullopt;
    if (!value.isMap())
        fail(key, "object", value);
    return ConvertUtils::convertYMap(value);
}
