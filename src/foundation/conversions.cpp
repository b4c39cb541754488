#include "foundation/conversions.h"

#include <yaml-cpp/yaml.h>

#include <QRegularExpression>
#include <QSet>
#include <limits>
#include <nlohmann/json.hpp>

#include "foundation/type_error.h"

namespace {

// Plain YAML scalars that the core schema reads as something other than a text.
enum class YamlScalarKind { text, null, boolean, integer, real };

struct YamlScalar {
    YamlScalarKind kind = YamlScalarKind::text;
    bool flag = false;
    qint64 integer = 0;
    double real = 0;
};

YamlScalar resolvePlainScalar(const std::string& s)
{
    YamlScalar r;
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
        r.kind = YamlScalarKind::null;
        return r;
    }
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        r.kind = YamlScalarKind::boolean;
        r.flag = s[0] == 't' || s[0] == 'T';
        return r;
    }
    static const QRegularExpression decimal(QStringLiteral("^[-+]?[0-9]+$"));
    static const QRegularExpression hex(QStringLiteral("^0x[0-9a-fA-F]+$"));
    static const QRegularExpression octal(QStringLiteral("^0o[0-7]+$"));
    static const QRegularExpression real(
        QStringLiteral("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$|^[-+]?\\.(inf|Inf|INF)$|^\\.("
                       "nan|NaN|NAN)$"));
    const QString text = QString::fromStdString(s);
    bool ok = false;
    if (decimal.match(text).hasMatch()) {
        r.integer = text.toLongLong(&ok, 10);
    } else if (hex.match(text).hasMatch()) {
        r.integer = text.mid(2).toLongLong(&ok, 16);
    } else if (octal.match(text).hasMatch()) {
        r.integer = text.mid(2).toLongLong(&ok, 8);
    }
    if (ok) {
        r.kind = YamlScalarKind::integer;
        return r;
    }
    if (real.match(text).hasMatch()) {
        r.kind = YamlScalarKind::real;
        const QString lower = text.toLower();
        if (lower.endsWith(QLatin1String(".inf")))
            r.real = lower.startsWith(QLatin1Char('-')) ? -std::numeric_limits<double>::infinity()
                                                        : std::numeric_limits<double>::infinity();
        else if (lower == QLatin1String(".nan"))
            r.real = std::numeric_limits<double>::quiet_NaN();
        else
            r.real = text.toDouble();
    }
    return r;
}

YamlScalar resolveScalar(const YAML::Node& node)
{
    // Quoted scalars carry the non-specific tag "!" and are always texts, as are scalars tagged !!str.
    if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str")
        return {};
    return resolvePlainScalar(node.Scalar());
}

bool isYamlText(const YAML::Node& node)
{
    return node.IsScalar() && resolveScalar(node).kind == YamlScalarKind::text;
}

template <typename T>
void appendUnique(QList<T>& out, QSet<T>* seen, const T& v)
{
    if (seen) {
        if (seen->contains(v))
            return;
        seen->insert(v);
    }
    out.append(v);
}

void insertOrReplace(TextMap& map, const QString& key, const QString& value)
{
    for (auto& entry : map) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    map.append({key, value});
}

}  // namespace

std::optional<QStringList> ConvertUtils::getListStringFromDynamic(const Json& value, bool dedupe,
                                                                  const std::optional<QStringList>& fallback)
{
    if (!value.is_array())
        return fallback;
    QStringList out;
    out.reserve(qsizetype(value.size()));
    QSet<QString> seen;
    for (const auto& item : value)
        if (item.is_string())
            appendUnique(out, dedupe ? &seen : nullptr,
                         QString::fromStdString(item.get_ref<const std::string&>()));
    return out;
}

std::optional<QList<qint64>> ConvertUtils::getListIntFromDynamic(const Json& value, bool dedupe,
                                                                 const std::optional<QList<qint64>>& fallback)
{
    if (!value.is_array())
        return fallback;
    QList<qint64> out;
    out.reserve(qsizetype(value.size()));
    QSet<qint64> seen;
    for (const auto& item : value) {
        if (item.is_number_integer()) {
            // Unsigned values above the signed range cannot be held; they are not integers we can keep.
            if (item.is_number_unsigned() &&
                item.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
                continue;
            appendUnique(out, dedupe ? &seen : nullptr, item.get<qint64>());
        }
    }
    return out;
}

std::optional<QString> ConvertUtils::stringParse(const std::optional<QString>& text)
{
    if (!text || text->isEmpty() || *text == QLatin1String("undefined"))
        return std::nullopt;
    return text;
}

std::optional<qint64> ConvertUtils::intParse(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString t = text->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (t.front() == QLatin1Char('+') || t.front() == QLatin1Char('-')) {
        negative = t.front() == QLatin1Char('-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.size() > 2 && t[0] == QLatin1Char('0') && (t[1] == QLatin1Char('x') || t[1] == QLatin1Char('X'))) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return std::nullopt;
    for (QChar c : t) {
        // <cctype> is defined only for byte values: anything beyond ASCII is refused before it gets there.
        if (c.unicode() > 0x7f)
            return std::nullopt;
        const bool digit =
            base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9')) : isxdigit(c.unicode()) != 0;
        if (!digit)
            return std::nullopt;
    }
    bool ok = false;
    const quint64 magnitude = t.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    constexpr quint64 maxPositive = quint64(std::numeric_limits<qint64>::max());
    if (negative) {
        if (magnitude > maxPositive + 1)
            return std::nullopt;
        return magnitude == maxPositive + 1 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    }
    if (magnitude > maxPositive)
        return std::nullopt;
    return qint64(magnitude);
}

std::optional<qint64> ConvertUtils::intParseDynamic(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return intParse(QString::fromStdString(value.get_ref<const std::string&>()));
    if (value.is_number_integer() &&
        !(value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())))
        return value.get<qint64>();
    throw TypeError::at(QString(), QStringLiteral("an integer or a text"), value);
}

std::optional<bool> ConvertUtils::boolParse(const std::optional<QString>& text,
                                            const std::optional<QString>& alternative)
{
    if (!text)
        return std::nullopt;
    const QString lower = text->toLower();
    if (alternative && lower == alternative->toLower())
        return true;
    return lower == QLatin1String("1") || lower == QLatin1String("true");
}

std::optional<bool> ConvertUtils::boolParseDynamic(const Json& value,
                                                   const std::optional<QString>& alternative)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return boolParse(QString::fromStdString(value.get_ref<const std::string&>()), alternative);
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() == 1.0;
    return false;
}

QStringList ConvertUtils::convertList(const Json& list)
{
    return getListStringFromDynamic(list, false, QStringList()).value_or(QStringList());
}

std::optional<TextMap> ConvertUtils::convertMap(const Json& map)
{
    if (map.is_null())
        return std::nullopt;
    TextMap out;
    if (!map.is_object())
        return out;
    out.reserve(qsizetype(map.size()));
    for (auto it = map.begin(); it != map.end(); ++it)
        out.append({QString::fromStdString(it.key()), textForm(it.value())});
    return out;
}

std::optional<QStringList> ConvertUtils::convertYList(const YAML::Node& list)
{
    if (!list.IsDefined() || list.IsNull())
        return std::nullopt;
    QStringList out;
    if (!list.IsSequence())
        return out;
    for (const auto& item : list)
        if (isYamlText(item))
            out.append(QString::fromStdString(item.Scalar()));
    return out;
}

std::optional<TextMap> ConvertUtils::convertYMap(const YAML::Node& map)
{
    if (!map.IsDefined() || map.IsNull())
        return std::nullopt;
    TextMap out;
    if (!map.IsMap())
        return out;
    for (const auto& entry : map) {
        YAML::Node value = entry.second;
        if (value.IsSequence() && value.size() > 0)
            value = value[0];
        insertOrReplace(out, textForm(entry.first), textForm(value));
    }
    return out;
}

QString ConvertUtils::textForm(const Json& value)
{
    switch (value.type()) {
        case Json::value_t::string:
            return QString::fromStdString(value.get_ref<const std::string&>());
        case Json::value_t::null:
            return QStringLiteral("null");
        case Json::value_t::boolean:
            return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        default:
            return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

Json ConvertUtils::yamlScalar(const YAML::Node& value)
{
    if (!value.IsDefined() || !value.IsScalar())
        return nullptr;
    const YamlScalar s = resolveScalar(value);
    switch (s.kind) {
        case YamlScalarKind::null:
            return nullptr;
        case YamlScalarKind::boolean:
            return s.flag;
        case YamlScalarKind::integer:
            return s.integer;
        case YamlScalarKind::real:
            return s.real;
        default:
            return value.Scalar();
    }
}

QString ConvertUtils::textForm(const YAML::Node& value)
{
    if (!value.IsDefined() || value.IsNull())
        return QStringLiteral("null");
    if (value.IsScalar()) {
        const YamlScalar s = resolveScalar(value);
        switch (s.kind) {
            case YamlScalarKind::null:
                return QStringLiteral("null");
            case YamlScalarKind::boolean:
                return s.flag ? QStringLiteral("true") : QStringLiteral("false");
            case YamlScalarKind::integer:
                return QString::number(s.integer);
            default:
                return QString::fromStdString(value.Scalar());
        }
    }
    YAML::Emitter out;
    out << YAML::Flow << value;
    return QString::fromUtf8(out.c_str());
}

QString DurationExtension::formatLikeDHMS(std::chrono::microseconds duration)
{
    const qint64 total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (total == 0)
        return {};
    // Work on the magnitude so that only the first number carries the sign.
    const quint64 magnitude = total < 0 ? quint64(-(total + 1)) + 1 : quint64(total);
    const quint64 parts[3] = {magnitude / 3600, magnitude % 3600 / 60, magnitude % 60};
    const char units[3] = {'h', 'm', 's'};
    QString out;
    for (int i = 0; i < 3; ++i) {
        if (parts[i] == 0)
            continue;
        if (out.isEmpty() && total < 0)
            out += QLatin1Char('-');
        out += QString::number(parts[i]) + QLatin1Char(units[i]);
    }
    return out;
}
