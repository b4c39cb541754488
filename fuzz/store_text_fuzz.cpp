// Reading a profile store's text. The quick reading either declines a text and leaves the store as it
// was, or reads exactly what the plain parse-then-read gives; and what it read is written back as the
// same text the ordinary writer makes, which reads again unchanged.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

#include "foundation/json_record.h"
#include "foundation/json_utils.h"
#include "fuzz_check.h"
#include "stores/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    ServerConfig quick;
    quick.items.append(std::make_shared<ServerConfigGroupItem>());
    if (!quick.readStoreText(content)) {
        FUZZ_CHECK(quick.items.size() == 1);
        return 0;
    }
    const std::optional<Json> parsed = JsonUtils::parse(content);
    FUZZ_CHECK(parsed.has_value());
    ServerConfig plain;
    plain.items.append(std::make_shared<ServerConfigGroupItem>());
    FUZZ_CHECK(!JsonRecord::guard([&] { plain.fromJson(*parsed); }).has_value());
    FUZZ_CHECK(quick.items.size() == plain.items.size());
    const QByteArray quickJson = JsonUtils::dump(quick.toJson());
    FUZZ_CHECK(quickJson == JsonUtils::dump(plain.toJson()));

    const QByteArray written = ServerConfig::storeText(quick.storeForm());
    FUZZ_CHECK(written == JsonUtils::dump(quick.toJson(), 2));
    ServerConfig again;
    FUZZ_CHECK(again.readStoreText(written));
    FUZZ_CHECK(JsonUtils::dump(again.toJson()) == quickJson);
    return 0;
}
