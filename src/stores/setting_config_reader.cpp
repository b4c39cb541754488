/*
 * Reads typed values out of one JSON object and remembers the first fault instead of throwing. The
 * typed reads first check failed(), then look the key up through value(), and either assign the
 * field or record a message through failType(). Since a fault blocks the later reads, callers can
 * issue a run of them and check error() once at the end. readSection in the header puts the
 * section's key before the message, so nested faults read like a path.
 */
#include "stores/setting_config_reader.h"

#include "foundation/conversions.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

// The JSON library calls integers and reals alike "number"; naming reals apart keeps the message
// for 7.5 clear where a whole number was expected.
const char* typeName(const Json& value)
{
    if (value.is_number_float())
        return "real number";
    return value.type_name();
}

// The value must be a string, as get_ref throws on any other type; callers test is_string() first.
QString textOf(const Json& value)
{
    return QString::fromStdString(value.get_ref<const std::string&>());
}

}  // namespace

// Only a reference is kept, so the map must outlive the reader and any pointer that value()
// returns.
SettingConfigReader::SettingConfigReader(const Json& map) : map_(map)
{
}

const Json* SettingConfigReader::value(const char* key) const
{
    if (!map_.is_object())
        return nullptr;
    const auto it = map_.find(key);
    if (it == map_.end() || it->is_null())
        return nullptr;
    return &*it;
}

void SettingConfigReader::fail(const QString& message)
{
    if (!error_)
        error_ = message;
}

void SettingConfigReader::failType(const char* key, const char* expected)
{
    const Json* v = value(key);
    fail(QStringLiteral("%1: expected %2, found %3")
             .arg(QLatin1String(key), QLatin1String(expected), QLatin1String(v ? typeName(*v) : "nothing")));
}

void SettingConfigReader::boolean(const char* key, bool& field, bool missing)
{
    if (failed())
        return;
    const Json* v = value(key);
    if (!v)
        field = missing;
    else if (v->is_boolean())
        field = v->get<bool>();
    else
        failType(key, "bool");
}

// The two-argument overload passes the field itself as `missing`, so an absent key assigns it to
// itself and changes nothing.
void SettingConfigReader::string(const char* key, QString& field, const QString& missing)
{
    if (failed())
        return;
    const Json* v = value(key);
    if (!v)
        field = missing;
    else if (v->is_string())
        field = textOf(*v);
    else
        failType(key, "text");
}

void SettingConfigReader::integer(const char* key, int& field, int missing)
{
    if (failed())
        return;
    const Json* v = value(key);
    if (!v) {
        field = missing;
        return;
    }
    const std::optional<qint64> n = wholeNumber(*v);
    if (!n) {
        failType(key, "whole number");
        return;
    }
    // Saturates instead of wrapping: 3000000000 becomes 2147483647.
    field = int(std::clamp<qint64>(*n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void SettingConfigReader::duration(const char* key, qint64& field)
{
    // Reads into an empty local, so an absent key or a fault leaves the caller's field as it was.
    std::optional<qint64> read;
    duration(key, read);
    if (read)
        field = *read;
}

void SettingConfigReader::duration(const char* key, std::optional<qint64>& field)
{
    if (failed())
        return;
    const Json* v = value(key);
    if (!v)
        return;
    const std::optional<qint64> n = wholeNumber(*v);
    if (!n) {
        failType(key, "whole number");
        return;
    }
    field = *n;
}

void SettingConfigReader::stringList(const char* key, QStringList& field, const QStringList& missing)
{
    if (failed())
        return;
    field = listOf(value(key), missing);
}

QStringList SettingConfigReader::listOf(const Json* value, const QStringList& missing)
{
    if (!value)
        return missing;
    return ConvertUtils::getListStringFromDynamic(*value, true, missing).value_or(missing);
}

// An empty answer can mean an absent key or a fault; only failed() tells them apart.
std::optional<QString> SettingConfigReader::optString(const char* key)
{
    if (failed())
        return std::nullopt;
    const Json* v = value(key);
    if (!v)
        return std::nullopt;
    if (!v->is_string()) {
        failType(key, "text");
        return std::nullopt;
    }
    return textOf(*v);
}

std::optional<qint64> SettingConfigReader::wholeNumber(const Json& value)
{
    // Must be tested before is_number_integer(), which is also true for unsigned values:
    // 9223372036854775808 would then turn negative instead of saturating at 9223372036854775807.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::numeric_limits<qint64>::max();
        return qint64(u);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    return std::nullopt;
}
