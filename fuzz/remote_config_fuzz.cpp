// The maker's configuration document and an ISP's configuration document, as the online checks read
// them. Whatever the reply holds, reading either refuses it with a type error or gives a record whose
// written form reads back the same; the rule-set bases are never empty and a donation link off the
// maker's domain is never kept.
#include <cstdint>

#include "fuzz_support.h"
#include "stores/isp_config.h"
#include "stores/remote_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<Json> json = JsonUtils::parse(content);
    if (!json || !json->is_object())
        return 0;

    RemoteConfig config;
    const std::optional<QString> configFault = JsonRecord::guard([&] { config.fromJson(*json); });
    if (configFault)
        FUZZ_CHECK(!configFault->isEmpty());
    FUZZ_CHECK(!config.geosite_rulesets.isEmpty() && !config.geoip_rulesets.isEmpty() &&
               !config.acl_rulesets.isEmpty());
    FUZZ_CHECK(config.donate_url.isEmpty() || RemoteConfig::isSelfHost(config.donate_url));
    if (!configFault)
        fuzzWrittenReadsBack(config);

    RemoteISPConfig isp;
    const std::optional<QString> ispFault = JsonRecord::guard([&] { isp.fromJson(*json); });
    if (ispFault)
        FUZZ_CHECK(!ispFault->isEmpty());
    FUZZ_CHECK(isp.notice_update_interval >= 10);
    FUZZ_CHECK(!isp.proxy_domains.contains(QString()));
    if (!ispFault)
        fuzzWrittenReadsBack(isp);
    // An id from the document reaches an address only when it is one plain path segment.
    if (!RemoteConfig::isValidIspId(isp.pid))
        FUZZ_CHECK(RemoteConfig::ispPrepare(isp.pid).isEmpty());
    return 0;
}
