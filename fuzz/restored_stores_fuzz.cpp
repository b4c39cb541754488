// A store file from a backup the user restores: the settings, the routing groups and the server use
// records. Whatever the file holds, each reader refuses it with a type error or reads a record whose
// written form reads back the same.
#include <cstdint>

#include "fuzz_support.h"
#include "stores/diversion_group_config.h"
#include "stores/server_use.h"
#include "stores/setting_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<Json> json = JsonUtils::parse(content);
    if (!json || !(json->is_object() || json->is_null()))
        return 0;
    fuzzReadRoundTrip<SettingConfig>(*json);
    fuzzReadRoundTrip<DiversionGroupConfig>(*json);
    if (json->is_object())
        fuzzReadRoundTrip<ServerUse>(*json);
    return 0;
}
