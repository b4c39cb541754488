/*
 * Reads single keys of one YAML map into optional C++ values, each method with its own rule on the
 * kinds it takes. Scalar readers go through `present`, which pairs the value with the key that
 * held it, so a refusal can name the alias; list and map readers call `find` directly. Absent and
 * null give nullopt before a kind is looked at, and a refused kind leaves through `fail` as a
 * `TypeError`. The reader only points at the map and changes nothing, so the calls may come in any
 * order.
 */
#include "import/yaml_field_reader.h"

#include <nlohmann/json.hpp>

const YamlNode& YamlFieldReader::noMap()
{
    // Static because the constructor keeps this node's address in `map_`; a temporary would leave
    // the reader with a dangling pointer.
    static const YamlNode none;
    return none;
}

YamlNode YamlFieldReader::find(const YamlKey& key, const YamlKey& alias, const char** used) const
{
    // The order is the precedence: with both set the alias is not looked at, while a null `key`
    // and an alias of 5 give 5.
    for (const YamlKey* k : {&key, &alias}) {
        if (k->isNone())
            break;
        // Of repeated keys only the first counts, even when null.
        YamlNode value = map_->find(*k);
        if (value.isDefined() && !value.isNull()) {
            // Written on a hit only; after a miss the caller's value stays.
            if (used)
                *used = k->name();
            return value;
        }
    }
    return {};
}

YamlFieldReader::Present YamlFieldReader::present(const YamlKey& key, const YamlKey& alias) const
{
    Present p;
    // Starts as the main key, since `find` leaves it alone when nothing is there.
    p.key = key.name();
    p.node = find(key, alias, &p.key);
    return p;
}

QString YamlFieldReader::kindOf(const YamlNode& value)
{
    if (value.isSequence())
        return QStringLiteral("array");
    if (value.isMap())
        return QStringLiteral("object");
    // Lists and maps had to be sorted out first: their scalar form is null and would be reported
    // as such.
    return TypeError::kindName(ConvertUtils::yamlScalar(value));
}

void YamlFieldReader::fail(const char* key, const char* expected, const YamlNode& found)
{
    throw TypeError(QString::fromUtf8(key), QString::fromUtf8(expected), kindOf(found));
}

std::optional<QString> YamlFieldReader::text(const YamlKey& key, const YamlKey& alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    // A bare "08", "1e3" or "0x10" resolves to a number, yet the writer meant the characters: a short id,
    // a password or a path is read as written.
    const bool numberAsWritten = p.node.isScalar() && (p.node.value() == YamlNode::Value::integer ||
                                                       p.node.value() == YamlNode::Value::real);
    // A boolean is neither a text nor a number and is refused here, though `textWhenPresent` takes
    // it.
    if (!p.node.isText() && !numberAsWritten)
        fail(p.key, "string", p.node);
    return QString::fromUtf8(p.node.scalar());
}

QString YamlFieldReader::textOrEmpty(const YamlKey& key) const
{
    return textWhenPresent(key).value_or(QString());
}

std::optional<QString> YamlFieldReader::textWhenPresent(const YamlKey& key, const YamlKey& alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    // A list or a map has no text form a peer would take (an alias to the proxy list gave a
    // password of half a megabyte): the entry is refused with the key named, as a listed server is.
    if (p.node.isSequence() || p.node.isMap())
        fail(p.key, "string", p.node);
    return ConvertUtils::textForm(p.node);
}

std::optional<bool> YamlFieldReader::flag(const YamlKey& key, const YamlKey& alias) const
{
    // Lists and maps are neither 1 nor true: their scalar is null, which reads as false here.
    const Present p = present(key, alias);
    // A present value that spells no flag gives false, not nullopt, so callers can still tell it
    // from an absent key.
    return p ? std::optional<bool>(
                   ConvertUtils::boolParseDynamic(ConvertUtils::yamlScalar(p.node)).value_or(false))
             : std::nullopt;
}

std::optional<bool> YamlFieldReader::flagOrTls(const YamlKey& key) const
{
    const Present p = present(key);
    return p ? std::optional<bool>(
                   ConvertUtils::boolParseDynamic(ConvertUtils::yamlScalar(p.node), QStringLiteral("tls"))
                       .value_or(false))
             : std::nullopt;
}

std::optional<bool> YamlFieldReader::strictFlag(const YamlKey& key, const YamlKey& alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    // The integer 1 and the text "true", which `flag` accepts, are refused here.
    if (p.node.value() != YamlNode::Value::boolean)
        fail(p.key, "boolean", p.node);
    return p.node.flag();
}

std::optional<qint64> YamlFieldReader::number(const YamlKey& key, const YamlKey& alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    // A text that spells no integer looks like an absent key to the caller; a real such as 1.5
    // fails below instead.
    if (p.node.isText())
        return ConvertUtils::intParse(QString::fromUtf8(p.node.scalar()));
    if (p.node.value() != YamlNode::Value::integer)
        fail(p.key, "integer or string", p.node);
    return p.node.integer();
}

std::optional<qint64> YamlFieldReader::strictNumber(const YamlKey& key, const YamlKey& alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    // A quoted "443" fails here, while `number` reads it as 443.
    if (p.node.value() != YamlNode::Value::integer)
        fail(p.key, "integer", p.node);
    return p.node.integer();
}

std::optional<JsonNumber> YamlFieldReader::strictReal(const YamlKey& key, const YamlKey& alias) const
{
    const Present p = present(key, alias);
    if (!p)
        return std::nullopt;
    // Tested before the real so that 5 is stored as an integer and does not turn into 5.0.
    if (p.node.value() == YamlNode::Value::integer)
        return JsonNumber(p.node.integer());
    if (p.node.value() != YamlNode::Value::real)
        fail(p.key, "number", p.node);
    return JsonNumber(p.node.real());
}

std::optional<QStringList> YamlFieldReader::textList(const YamlKey& key) const
{
    const YamlNode value = find(key);
    if (!value.isDefined())
        return std::nullopt;
    // There is no alias, so the key asked for is also the one to name.
    if (!value.isSequence())
        fail(key.name(), "array", value);
    return ConvertUtils::convertYList(value);
}

std::optional<TextMap> YamlFieldReader::textMap(const YamlKey& key) const
{
    const YamlNode value = find(key);
    if (!value.isDefined())
        return std::nullopt;
    if (!value.isMap())
        fail(key.name(), "object", value);
    return ConvertUtils::convertYMap(value);
}
