#pragma once

#include "core/controller/clash_api.h"
#include "foundation/return_result.h"
#include "stores/latency_controller_hook.h"

#include <QString>

// The controller calls behind the stores' latency tests, installed into `LatencyControllerHook`.
class LatencyController {
public:
    static void install();

    // The core's request for one timed lookup: every resolver and tested address as a server of its
    // own (host names resolved by the resolver batch), the tested servers once more with the outbound
    // as detour when it is not "direct_out", then the test batch and the resolver batch. The error is
    // the address that is not a DNS server.
    static ReturnResult<DNSQueryRequest> buildDnsQueryRequest(const DnsLatencyQuery& query);

    // The latency of a reply body: its "latency" (none when absent) or its "err"; a body that is not
    // such JSON is the error itself.
    static ReturnResult<qint64> readDnsQueryReply(const QString& body);
};
