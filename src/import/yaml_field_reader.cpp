#include "import/yaml_field_reader.h"

#include <nlohmann/json.hpp>

YamlFieldReader::YamlFieldReader(const YAML::Node& map)
{
    if (!map.IsDefined() || !map.IsMap())
        return;
    entries_.reserve(map.size());
    for (const auto& entry : map) {
        if (entry.first.IsScalar())
            entries_.emplace_back(entry.first.Scalar(), entry.second);
    }
}

YAML::Node YamlFieldReader::find(const char* key, const char* alias, const char** used) const
{
    for (const char* k : {key, alias}) {
        if (!k)
            break;
        for (const auto& [name, value] : entries_) {
            if (name != k)
                continue;
            // Of repeated keys only the first counts, as a lookup in the map gives, even when null.
            if (value.IsDefined() && !value.IsNull()) {
                if (used)
                    *used = k;
                return value;
            }
            break;
        }
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

YamlFieldReader::Present YamlFieldReader::present(const char* key, const char* alias) const
{
    Present p;
    p.key = key;
    p.node = find(key, alias, &p.key);
    p.scalar = ConvertUtils::yamlScalar(p.node);
    return p;
}

QString YamlFieldReader::kindOf(const YAML::Node& value)
{
    if (value.IsDefined() && value.IsSequence())
        return QStringLiteral("array");
    if (value.IsDefined() && value.IsMap())
        return QStringLiteral("object");
    return TypeError::kindName(ConvertUtils::yamlScalar(value));
}

void YamlFieldReader::fail(const char* key, const char* expected, const YAML::Node& found)
{
    throw TypeError(QString::fromUtf8(key), QString::fromUtf8(expected), kindOf(found));
}

std::optional<QString> YamlFieldReader::text(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    if (!p.scalar.is_string())
        fail(p.key, "string", p.node);
    return QString::fromStdString(p.scalar.get_ref<const std::string&>());
}

QString YamlFieldReader::textOrEmpty(const char* key) const
{
    return textWhenPresent(key).value_or(QString());
}

std::optional<QString> YamlFieldReader::textWhenPresent(const char* key, const char* alias) const
{
    const YAML::Node value = find(key, alias);
    if (!value.IsDefined())
        return std::nullopt;
    return ConvertUtils::textForm(value);
}

std::optional<bool> YamlFieldReader::flag(const char* key, const char* alias) const
{
    // Lists and maps are neither 1 nor true: their scalar is null, which reads as false here.
    const Present p = present(key, alias);
    return p ? std::optional<bool>(ConvertUtils::boolParseDynamic(p.scalar).value_or(false)) : std::nullopt;
}

std::optional<bool> YamlFieldReader::flagOrTls(const char* key) const
{
    const Present p = present(key);
    return p ? std::optional<bool>(
                   ConvertUtils::boolParseDynamic(p.scalar, QStringLiteral("tls")).value_or(false))
             : std::nullopt;
}

std::optional<bool> YamlFieldReader::strictFlag(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    if (!p.scalar.is_boolean())
        fail(p.key, "boolean", p.node);
    return p.scalar.get<bool>();
}

std::optional<qint64> YamlFieldReader::number(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    if (p.scalar.is_string())
        return ConvertUtils::intParse(QString::fromStdString(p.scalar.get_ref<const std::string&>()));
    if (!p.scalar.is_number_integer())
        fail(p.key, "integer or string", p.node);
    return p.scalar.get<qint64>();
}

std::optional<qint64> YamlFieldReader::strictNumber(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    if (!p.scalar.is_number_integer())
        fail(p.key, "integer", p.node);
    return p.scalar.get<qint64>();
}

std::optional<JsonNumber> YamlFieldReader::strictReal(const char* key, const char* alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    if (p.scalar.is_number_integer())
        return JsonNumber(p.scalar.get<qint64>());
    if (!p.scalar.is_number_float())
        fail(p.key, "number", p.node);
    return JsonNumber(p.scalar.get<double>());
}

std::optional<QStringList> YamlFieldReader::textList(const char* key) const
{
    const YAML::Node value = find(key);
    if (!value.IsDefined())
        return std::nullopt;
    if (!value.IsSequence())
        fail(key, "array", value);
    return ConvertUtils::convertYList(value);
}

std::optional<TextMap> YamlFieldReader::textMap(const char* key) const
{
    const YAML::Node value = find(key);
    if (!value.IsDefined())
        return std::nullopt;
    if (!value.IsMap())
        fail(key, "object", value);
    return ConvertUtils::convertYMap(value);
}
