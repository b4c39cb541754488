// The WARP registration service's reply, read the way a registration reads it, and turned into the
// parameters of a WireGuard server. Whatever the reply holds, it is refused with a reason or gives a
// record that reads back as written, and the server made of it has a port a socket can have.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "foundation/json_record.h"
#include "fuzz_check.h"
#include "online/warp_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Json json = Json::parse(data, data + size, nullptr, false);
    if (!json.is_object())
        return 0;
    WarpRegisterAccountResponse reply;
    const std::optional<QString> fault = JsonRecord::guard([&] { reply.fromJson(json); });
    if (fault) {
        FUZZ_CHECK(!fault->isEmpty());
        return 0;
    }
    const Json written = reply.toJson();
    WarpRegisterAccountResponse again;
    FUZZ_CHECK(!JsonRecord::guard([&] { again.fromJson(written); }));
    FUZZ_CHECK(again.toJson() == written);

    const ReturnResult<WireGuardConfig> config =
        CloudflareWarpUtils::convertTo(reply, QStringLiteral("cHJpdmF0ZSBrZXkgb2YgMzIgYnl0ZXMgZm9yIHRlc3Q="));
    FUZZ_CHECK(config.error.has_value() == reply.config.peers.isEmpty());
    if (config.data) {
        FUZZ_CHECK(config.data->server_port >= 0 && config.data->server_port <= 65535);
        FUZZ_CHECK(config.data->toJson().is_object());
    }
    return 0;
}
