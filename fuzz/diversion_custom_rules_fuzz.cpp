// Reading a custom-rules file. Whatever the content, the reader never throws past its caller, keeps
// only rules with a name, a condition and entries the core accepts, names every rule it leaves out,
// and what it keeps reads back the same after it is written.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "foundation/json_utils.h"
#include "fuzz_check.h"
#include "stores/diversion_custom_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<Json> json = JsonUtils::parse(content);
    if (!json || !(json->is_null() || json->is_object()))
        return 0;
    DiversionCustomRules rules;
    rules.fromJson(*json);
    for (const QString& line : rules.rejected)
        FUZZ_CHECK(line.contains(QStringLiteral(": ")));
    for (const DiversionCustomRule& rule : rules.rules) {
        FUZZ_CHECK(!rule.name.isEmpty());
        FUZZ_CHECK(rule.hasCondition());
        FUZZ_CHECK(!DiversionCustomRules::firstInvalidEntry(rule));
    }
    const Json written = rules.toJson();
    DiversionCustomRules again;
    again.fromJson(Json::parse(JsonUtils::dump(written).toStdString()));
    FUZZ_CHECK(again.rejected.isEmpty());
    FUZZ_CHECK(again.toJson() == written);
    return 0;
}
