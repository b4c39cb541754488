#include "foundation/json_whole_number.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "foundation/json_record.h"

namespace JsonRecord {

namespace {

std::optional<qint64> asWholeInteger(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<quint64>() > quint64(std::numeric_limits<qint64>::max())
                   ? std::nullopt
                   : std::optional<qint64>(qint64(value.get<quint64>()));
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // -2^63 converts exactly; 2^63 is the first double beyond the range.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return qint64(d);
    }
    return std::nullopt;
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
    if (value.is_number_float()) {
        const std::optional<qint64> n = asWholeInteger(value);
        return n ? Json(*n) : value;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = withWholeIntegers(it.value());
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value)
            out.push_back(withWholeIntegers(item));
        return out;
    }
    return value;
}

}  // namespace JsonRecord
