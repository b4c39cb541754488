// What a subscription server sends besides the profile: the traffic header and an encrypted body. The
// first line is the "subscription-userinfo" value, the second the profile's password, the rest the body.
// Whatever comes, the traffic texts are amounts or empty, the record reads back as written, and a body that
// does not decrypt gives nothing, never a crash.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "fuzz_check.h"
#include "import/profile_download.h"
#include "stores/server_config.h"

namespace {

bool subscriptionFuzzAmount(const QString& text)
{
    static const QStringList units = {" B", " KB", " MB", " GB", " TB", " PB"};
    if (text.isEmpty() || text == QLatin1String("> 1000 PB"))
        return true;
    for (const QString& unit : units) {
        if (text.endsWith(unit)) {
            bool ok = false;
            text.chopped(unit.size()).toDouble(&ok);
            return ok;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString header = input.section(QLatin1Char('\n'), 0, 0);
    const QString password = input.section(QLatin1Char('\n'), 1, 1);
    const QString body = input.section(QLatin1Char('\n'), 2);

    HttpHeaders headers;
    headers.insert(QStringLiteral("subscription-userinfo"), header);
    const std::shared_ptr<SubscriptionTraffic> traffic = ProxyConfUtils::getTraffic(headers);
    FUZZ_CHECK(traffic);
    FUZZ_CHECK(subscriptionFuzzAmount(traffic->upload));
    FUZZ_CHECK(subscriptionFuzzAmount(traffic->download));
    FUZZ_CHECK(subscriptionFuzzAmount(traffic->total));
    traffic->getExpireTime(QStringLiteral("en"));
    SubscriptionTraffic again;
    again.fromJson(traffic->toJson());
    FUZZ_CHECK(again.toJson() == traffic->toJson());

    const std::optional<QString> plain = ProfileDecryptUtils::decryptProfileContent(password, body);
    FUZZ_CHECK(!plain || !plain->isEmpty());
    return 0;
}
