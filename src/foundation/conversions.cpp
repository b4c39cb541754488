/*
 * Turns loosely typed JSON, YAML and text into lists, maps, numbers and flags, and formats
 * durations and sizes for display. The JSON and YAML converters share the `textForm` overloads for
 * values that must become text, and the dynamic parsers hand strings to `intParse` and
 * `boolParse`. An absent result usually stands for a null or missing input, while a container of
 * the wrong kind gives an empty one or the caller's fallback.
 */
#include "foundation/conversions.h"

#include <yaml-cpp/yaml.h>

#include <QLocale>
#include <QSet>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "foundation/type_error.h"
#include "foundation/yaml_tree.h"

namespace {

// A null `seen` keeps duplicates; otherwise the first occurrence fixes the place in the list.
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

// A repeated key keeps its first position and takes the latest value. The scan is linear, so
// filling a map costs the square of its size.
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
    // The fallback is for non-arrays only; an empty array gives an empty list.
    if (!value.is_array())
        return fallback;
    QStringList out;
    out.reserve(qsizetype(value.size()));
    QSet<QString> seen;
    // Items of other types are skipped, not converted: ["a", 1, "a"] gives ["a"] with `dedupe` and
    // ["a", "a"] without.
    for (const auto& item : value)
        if (item.is_string())
            appendUnique(out, dedupe ? &seen : nullptr,
                         JsonUtils::fromUtf8(item.get_ref<const std::string&>()));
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
    // The match is exact, so "Undefined" or a text of blanks is returned unchanged.
    if (!text || text->isEmpty() || *text == QLatin1String("undefined"))
        return std::nullopt;
    return text;
}

// Strips the sign and the hex prefix by hand, then reads the rest as an unsigned magnitude, so the
// whole signed range can be checked afterwards. "-0x10" leaves "10" in base 16 and gives -16.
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
    // A bare "0x" is too short to count as a prefix; it stays decimal and is refused at the "x".
    if (t.size() > 2 && t[0] == QLatin1Char('0') && (t[1] == QLatin1Char('x') || t[1] == QLatin1Char('X'))) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return std::nullopt;
    // Checking each character also refuses a second sign: "+-5" arrives here as "-5" and fails.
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
        // The negative side reaches one further than the positive: 9223372036854775808 is valid
        // only with a minus. It is returned as the minimum directly, because that magnitude has no
        // positive `qint64` to negate.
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
    // Malformed text gives an absent result, but a real, a boolean, a list, an object or an
    // unsigned value above the signed range goes on to the throw, so callers must be ready for
    // both.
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
    // `alternative` is one more word for true, compared without regard to case. Any other text is
    // false, not absent, and blanks are not trimmed, so " true" is false.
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
    // Only a number equal to 1 is true, so 2 is false; lists and objects fall through to false as
    // well.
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
    // Keys within a JSON object are unique, so entries are appended without the lookup
    // `convertYMap` needs.
    for (auto it = map.begin(); it != map.end(); ++it)
        out.append({QString::fromStdString(it.key()), textForm(it.value())});
    return out;
}

std::optional<QStringList> ConvertUtils::convertYList(const YamlNode& list)
{
    if (!list.isDefined() || list.isNull())
        return std::nullopt;
    QStringList out;
    if (!list.isSequence())
        return out;
    out.reserve(qsizetype(list.size()));
    for (const YamlNode& item : list.items())
        if (item.isText())
            out.append(QString::fromUtf8(item.scalar()));
    return out;
}

std::optional<TextMap> ConvertUtils::convertYMap(const YamlNode& map)
{
    if (!map.isDefined() || map.isNull())
        return std::nullopt;
    TextMap out;
    if (!map.isMap())
        return out;
    for (const YamlEntry& entry : map.entries()) {
        YamlNode value = entry.second;
        // A list stands for its first item: a key with [a, b] gets "a". Only one level is
        // unwrapped, and an empty list keeps its own text form.
        if (value.isSequence() && value.size() > 0)
            value = value[0];
        // Keys meet in their text form, so the integer 1 and the text "1" share one entry and the
        // later value wins.
        insertOrReplace(out, textForm(entry.first), textForm(value));
    }
    return out;
}

QString ConvertUtils::textForm(const Json& value)
{
    switch (value.type()) {
        case Json::value_t::string:
            return JsonUtils::fromUtf8(value.get_ref<const std::string&>());
        case Json::value_t::null:
            return QStringLiteral("null");
        case Json::value_t::boolean:
            return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
        default:
            // The replace handler keeps invalid UTF-8 inside a nested value from making `dump`
            // throw.
            return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

Json ConvertUtils::yamlScalar(const YamlNode& value)
{
    // A list or map is treated as null here.
    switch (value.isScalar() ? value.value() : YamlNode::Value::null) {
        case YamlNode::Value::null:
            return nullptr;
        case YamlNode::Value::boolean:
            return value.flag();
        case YamlNode::Value::integer:
            return value.integer();
        case YamlNode::Value::real:
            return value.real();
        case YamlNode::Value::text:
            break;
    }
    return std::string(value.scalar());
}

namespace {

// Aliases let a short document name one node many times over, nested: the parser lets such a value
// stand for up to a few hundred thousand nodes, and writing it out whole takes seconds each time a
// field is read as text. Past this many nodes the text form is cut to its brackets.
constexpr std::size_t kMaxTextFormNodes = 1 << 14;

// Whether `value`, with its aliases written out, is at most `budget` nodes; spends the budget.
bool fitsTextForm(const YamlNode& value, std::size_t& budget)
{
    // The budget is shared by the whole recursion and a node reached through two aliases is paid
    // for twice. [a, b] costs three: the list and its two items. Stopping at zero bounds this walk
    // too, not just the writing.
    if (budget == 0)
        return false;
    --budget;
    if (value.isSequence()) {
        for (const YamlNode& item : value.items())
            if (!fitsTextForm(item, budget))
                return false;
    } else if (value.isMap()) {
        for (const YamlEntry& entry : value.entries())
            if (!fitsTextForm(entry.first, budget) || !fitsTextForm(entry.second, budget))
                return false;
    }
    return true;
}

}  // namespace

QString ConvertUtils::textForm(const YamlNode& value)
{
    if (!value.isDefined() || value.isNull())
        return QStringLiteral("null");
    if (value.isScalar()) {
        switch (value.value()) {
            case YamlNode::Value::null:
                return QStringLiteral("null");
            case YamlNode::Value::boolean:
                return value.flag() ? QStringLiteral("true") : QStringLiteral("false");
            case YamlNode::Value::integer:
                return QString::number(value.integer());
            // A real is given by its scalar text, not printed from the parsed number, so it is not
            // rounded here.
            case YamlNode::Value::real:
            case YamlNode::Value::text:
                break;
        }
        return QString::fromUtf8(value.scalar());
    }
    // This must come before the emitter, which would otherwise write the oversized value out in
    // full.
    if (std::size_t budget = kMaxTextFormNodes; !fitsTextForm(value, budget))
        return value.isMap() ? QStringLiteral("{...}") : QStringLiteral("[...]");
    YAML::Emitter out;
    out << YAML::Flow << value.toYamlCpp();
    return QString::fromUtf8(out.c_str());
}

QString DurationExtension::formatLikeDHMS(std::chrono::microseconds duration)
{
    // The cast drops the fraction towards zero, so anything shorter than a second either way gives
    // an empty text.
    const qint64 total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (total == 0)
        return {};
    // Work on the magnitude so that only the first number carries the sign.
    const quint64 magnitude = total < 0 ? quint64(-(total + 1)) + 1 : quint64(total);
    // Zero parts are left out: 3600 seconds give "1h", 3661 give "1h1m1s" and -90 give "-1m30s".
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

namespace {

// The unit steps of 1024 from the largest; a negative amount, or one above 2^60, is handled before.
QString sizeScaledText(double amount, int fixed)
{
    static const struct {
        double size;
        const char* unit;
    } kSteps[] = {{std::ldexp(1.0, 40), " TB"},
                  {std::ldexp(1.0, 30), " GB"},
                  {std::ldexp(1.0, 20), " MB"},
                  {std::ldexp(1.0, 10), " KB"}};
    // The comparison is strict, so exactly 2^50 still prints as 1024 TB.
    if (amount > std::ldexp(1.0, 50))
        return QString::number(amount / std::ldexp(1.0, 50), 'f', fixed) + QStringLiteral(" PB");
    // The first step that fits wins: 1536 passes over TB, GB and MB and gives "1.50 KB" with
    // `fixed` 2.
    for (const auto& step : kSteps) {
        if (amount >= step.size)
            return QString::number(amount / step.size, 'f', fixed) + QLatin1String(step.unit);
    }
    return {};
}

}  // namespace

QString SizeText::of(qint64 amount, int fixed)
{
    if (amount < 0)
        return {};
    // Whole amounts below 1024 are printed here without a decimal point: 512 gives "512 B", where
    // the `double` overload gives "512.0 B".
    if (amount >= 1024)
        return of(double(amount), fixed);
    return QString::number(amount) + QStringLiteral(" B");
}

QString SizeText::of(double amount, int fixed)
{
    // NaN needs its own test because every ordered comparison with it is false.
    if (std::isnan(amount) || amount < 0)
        return {};
    // Infinity ends here too, while exactly 2^60 goes on and prints as 1024 PB.
    if (amount > std::ldexp(1.0, 60))
        return QStringLiteral("> 1000 PB");
    if (amount >= 1024)
        return sizeScaledText(amount, fixed);
    QString text = QString::number(amount, 'g', QLocale::FloatingPointShortest);
    // A text with an exponent, such as "1e-05", is already complete and takes no ".0".
    if (!text.contains('.') && !text.contains('e'))
        text += QStringLiteral(".0");
    return text + QStringLiteral(" B");
}
