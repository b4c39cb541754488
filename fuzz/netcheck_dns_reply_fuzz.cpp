// The core's answer to the network check's DNS query, as the check reads it to show a row. Whatever
// the answer holds, the reading gives a row: an error text when the answer is not a JSON object, and
// otherwise whatever fields are there, values of another kind read as missing.
#include <cstdint>

#include "core/netcheck/net_check_steps.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzEnsureApplication();
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const NetCheckDnsReply row = NetCheckSteps::decodeDataFromDnsQueryWithDefaultRouter(reply);
    if (row.err)
        FUZZ_CHECK(!row.err->isEmpty());
    return 0;
}
