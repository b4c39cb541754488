/*
 * Turns JSON numbers into signed 64-bit integers, with one range check behind two policies.
 * truncatedInteger cuts a fraction off, while asWholeInteger refuses it before using the same
 * conversion. wholeInteger reports a refusal through fail; makeWholeIntegers leaves the value as
 * it was.
 */
#include "foundation/json_whole_number.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "foundation/json_record.h"

namespace JsonRecord {

std::optional<qint64> truncatedInteger(const Json& value)
{
    // Tested first because is_number_integer is also true for unsigned values, and a large one
    // would turn negative.
    if (value.is_number_unsigned()) {
        const quint64 n = value.get<quint64>();
        if (n > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(n);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (!value.is_number_float())
        return std::nullopt;
    const double d = value.get<double>();
    // -2^63 converts exactly; 2^63 is the first double beyond the range.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}

namespace {

std::optional<qint64> asWholeInteger(const Json& value)
{
    // 443.0 passes and 443.5 is refused; infinity equals its own truncation and is stopped by the
    // range check.
    if (value.is_number_float() && std::trunc(value.get<double>()) != value.get<double>())
        return std::nullopt;
    return truncatedInteger(value);
}

}  // namespace

qint64 wholeInteger(const Json& value, const char* key)
{
    const std::optional<qint64> n = asWholeInteger(value);
    if (!n)
        fail(key, "integer", value);
    return *n;
}

Json withWholeIntegers(const Json& value)
{
    Json out = value;
    makeWholeIntegers(out);
    return out;
}

void makeWholeIntegers(Json& value)
{
    if (value.is_number_float()) {
        if (const std::optional<qint64> n = asWholeInteger(value))
            value = *n;
    } else if (value.is_structured()) {
        for (Json& item : value)
            makeWholeIntegers(item);
    }
}

}  // namespace JsonRecord
