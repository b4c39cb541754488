#pragma once

// Small helpers the fuzz targets share.
#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "foundation/json_record.h"
#include "foundation/json_utils.h"
#include "fuzz_check.h"

// Some readers hand work to a worker or wait on the event loop; they need an application object.
inline void fuzzEnsureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A record's written text reads back to the same record.
template <typename Record>
void fuzzWrittenReadsBack(const Record& record)
{
    const Json written = record.toJson();
    FUZZ_CHECK(written.is_object());
    Record again;
    FUZZ_CHECK(
        !JsonRecord::guard([&] { again.fromJson(Json::parse(JsonUtils::dump(written).toStdString())); }));
    FUZZ_CHECK(again.toJson() == written);
}

// Reads `json` into a fresh `Record`: a refusal must say why; a record read whole reads back as
// written.
template <typename Record>
void fuzzReadRoundTrip(const Json& json)
{
    Record record;
    const std::optional<QString> fault = JsonRecord::guard([&] { record.fromJson(json); });
    if (fault) {
        FUZZ_CHECK(!fault->isEmpty());
        return;
    }
    fuzzWrittenReadsBack(record);
}
