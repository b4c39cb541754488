// The answer of a public IP-information service, as the home card's exit-address check reads it.
// Whatever a service answers, the reading gives nothing or an address that is one; the country is
// whatever text came, never a crash.
#include <QHostAddress>
#include <cstdint>

#include "foundation/network_utils.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const OutletIpService& service : NetworkUtils::outletIpServices()) {
        const std::optional<OutletIpInfo> info = NetworkUtils::outletIpFrom(service, reply);
        if (info)
            FUZZ_CHECK(!QHostAddress(info->ip).isNull());
    }
    return 0;
}
