#pragma once

#include <QString>
#include <string>
#include <vector>

#include "foundation/json_utils.h"

namespace test {

// Checks a core configuration against the core's published JSON schema (installed by
// scripts/install-deps.sh below third_party/npm). Answers one text per fault, "/json/pointer: message",
// and nothing when the document passes, so a test reads
//
//     EXPECT_THAT(test::validateCoreConfig(config.toJson()), ::testing::IsEmpty());
//
// and a failure lists every fault. Forms the core takes although the schema refuses them are listed,
// each with its reason, in tools/schema/known_deviations.json, the one place for such exceptions; add
// an entry there rather than filtering faults in a test. When the check itself cannot run (schema not
// installed, the validator missing or failing) the answer is one text beginning "schema check not run: ",
// so the test fails instead of passing unchecked.
std::vector<std::string> validateCoreConfig(const Json& config);

// The same for a configuration file on disk (a golden "service_core.json", for instance).
std::vector<std::string> validateCoreConfigFile(const QString& path);

// Where the schema is expected.
QString coreSchemaPath();

}  // namespace test
