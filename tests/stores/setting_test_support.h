#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/json_record.h"
#include "foundation/json_utils.h"

namespace settingtest {

// One reading case: a JSON input, the values expected in the written JSON (JSON pointers to values)
// and, for a fault, a text the error must contain.
struct ReadCase {
    std::string name;
    std::string input;
    std::string expect;  // object of "/pointer": value
    std::string fault;   // empty: the reading must succeed
};

inline void checkOutput(const Json& out, const std::string& expectText, const std::string& caseName)
{
    const Json expect = Json::parse(expectText);
    for (auto it = expect.begin(); it != expect.end(); ++it) {
        const Json::json_pointer ptr(it.key());
        ASSERT_TRUE(out.contains(ptr)) << caseName << ": no " << it.key() << " in " << out.dump();
        EXPECT_EQ(out.at(ptr), it.value()) << caseName << ": " << it.key();
    }
}

inline void checkFault(const std::optional<QString>& error, const std::string& fault,
                       const std::string& caseName)
{
    if (fault.empty()) {
        EXPECT_FALSE(error.has_value()) << caseName << ": " << error.value_or(QString()).toStdString();
    } else {
        ASSERT_TRUE(error.has_value()) << caseName << ": expected a fault";
        EXPECT_TRUE(error->contains(QString::fromStdString(fault)))
            << caseName << ": " << error->toStdString();
    }
}

// Reads every case into a fresh section and checks its JSON.
template <typename Section>
void runSectionCases(const std::vector<ReadCase>& cases)
{
    for (const ReadCase& c : cases) {
        Section section;
        const auto error = JsonRecord::guard([&] { section.fromJson(Json::parse(c.input)); });
        checkFault(error, c.fault, c.name);
        if (c.fault.empty())
            checkOutput(section.toJson(), c.expect, c.name);
    }
}

}  // namespace settingtest
