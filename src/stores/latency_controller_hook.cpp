/*
 * Keeps one process-wide set of calls and forwards each latency request to the matching member.
 * The member is looked up anew at every request, so one made before `install` gets a fallback:
 * false, an empty address or a `kNotRunning` failure.
 */
#include "stores/latency_controller_hook.h"

#include <utility>

namespace {

LatencyControllerHook::Calls& installed()
{
    // Built on first use, so it is ready even for an install made during static initialization.
    static LatencyControllerHook::Calls calls;
    return calls;
}

}  // namespace

void LatencyControllerHook::install(Calls calls)
{
    // Replaces the set whole: a member left empty in `calls` is gone even if the earlier set had
    // it.
    installed() = std::move(calls);
}

const LatencyControllerHook::Calls& LatencyControllerHook::calls()
{
    return installed();
}

QCoro::Task<bool> LatencyControllerHook::started()
{
    // Copied: the call may outlive an install that replaces it.
    const auto call = installed().started;
    co_return call ? co_await call() : false;
}

QCoro::Task<ReturnResult<QString>> LatencyControllerHook::getDelay(QString tag, int timeoutSeconds,
                                                                   QString url)
{
    const auto call = installed().getDelay;
    if (!call)
        co_return ReturnResult<QString>::failure(kNotRunning);
    co_return co_await call(std::move(tag), timeoutSeconds, std::move(url));
}

QCoro::Task<ReturnResult<QString>> LatencyControllerHook::getExitIp(QString tag)
{
    const auto call = installed().getExitIp;
    if (!call)
        co_return ReturnResult<QString>::failure(kNotRunning);
    co_return co_await call(std::move(tag));
}

QCoro::Task<ReturnResult<QString>> LatencyControllerHook::getGroupDelayHistory()
{
    const auto call = installed().getGroupDelayHistory;
    if (!call)
        co_return ReturnResult<QString>::failure(kNotRunning);
    co_return co_await call();
}

QCoro::Task<DnsLatencyReply> LatencyControllerHook::dnsQuery(DnsLatencyQuery query)
{
    const auto call = installed().dnsQuery;
    // `sent` is false here even for a well-formed query; the error in `result` tells the cause.
    if (!call)
        co_return DnsLatencyReply{false, ReturnResult<qint64>::failure(kNotRunning)};
    co_return co_await call(std::move(query));
}

QString LatencyControllerHook::exitIpUrl()
{
    return installed().exitIpUrl;
}

bool LatencyControllerHook::coreAwaits(const QString& tag)
{
    // A reference is enough, as the call ends before this returns, with no suspension in between.
    const auto& awaits = installed().coreAwaits;
    return awaits && awaits(tag);
}
