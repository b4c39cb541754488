#pragma once

#include "foundation/json_record.h"
#include "foundation/json_utils.h"
#include "support/temp_profile_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace test {

// A fixture file below tests/stores/fixtures, decoded.
inline Json storeFixture(const char* name)
{
    const auto json = JsonUtils::parse(fixture(QStringLiteral("stores/fixtures/") + QLatin1String(name)));
    EXPECT_TRUE(json.has_value()) << name;
    return json.value_or(Json());
}

// Reads `json` into `record` as a store load does: the fault's text, or none.
template <typename Record>
std::optional<QString> readInto(Record& record, const Json& json)
{
    return JsonRecord::guard([&] { record.fromJson(json); });
}

inline std::vector<std::string> keysOf(const Json& obj)
{
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

}  // namespace test
