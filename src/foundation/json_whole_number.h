#pragma once

#include <optional>

#include "foundation/json_utils.h"

namespace JsonRecord {

// A whole number in the signed 64-bit range, also when written with a zero fraction ("443.0"): JSON
// does not tell the two apart, the core's schema takes both as integers, and converted or hand-edited
// outbounds carry both. Any other value fails at `key` as `integer` does.
qint64 wholeInteger(const Json& value, const char* key);

// `value` with every whole number written with a zero fraction, at any depth, turned into an integer:
// readers of integers and lists of integers then take both forms.
Json withWholeIntegers(const Json& value);
// The same change made in place, for a map the caller owns.
void makeWholeIntegers(Json& value);

// A JSON number as a 64-bit integer, a fraction cut off toward zero; none for any other value and for a
// number that no 64-bit integer holds (converting one would be undefined).
std::optional<qint64> truncatedInteger(const Json& value);

}  // namespace JsonRecord
