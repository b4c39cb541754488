/*
 * Forwards profile conversion, traffic reading and the port choice to one process-wide set of
 * calls, which `install` replaces whole. A missing call gives an error, a null record or a single
 * direct request.
 */
#include "stores/profile_converter_hook.h"

#include <utility>

namespace {

ProfileConverterHook::Calls& converterHookCalls()
{
    static ProfileConverterHook::Calls calls;
    return calls;
}

}  // namespace

void ProfileConverterHook::install(Calls calls)
{
    converterHookCalls() = std::move(calls);
}

const ProfileConverterHook::Calls& ProfileConverterHook::calls()
{
    return converterHookCalls();
}

// The task holds `profile`, `ruleSetItems` and the pointers without copying what they refer to, so
// those objects must live until it finishes.
QCoro::Task<std::optional<ReturnResultError>> ProfileConverterHook::tryConvert(
    QString source, bool isFile, ServerConfigGroupItem& profile,
    QList<ServerDiversionGroupRuleSetItem>& ruleSetItems, ServerDiversionGroupItem* diversion,
    RemoteContent* remoteContent, ImportOutcome* outcome)
{
    // A copy: a test may install another converter while this one runs.
    const auto convert = converterHookCalls().tryConvert;
    if (!convert)
        co_return makeError(QString(kNoConverter));
    std::optional<ReturnResultError> error =
        co_await convert(std::move(source), isFile, profile, ruleSetItems, diversion, remoteContent, outcome);
    co_return error;
}

std::shared_ptr<SubscriptionTraffic> ProfileConverterHook::getTraffic(
    const std::optional<HttpHeaders>& headers)
{
    const auto& read = converterHookCalls().getTraffic;
    return read ? read(headers) : nullptr;
}

QCoro::Task<QList<std::optional<int>>> ProfileConverterHook::portsBySetting(ProxyStrategy strategy)
{
    const auto ports = converterHookCalls().portsBySetting;
    if (!ports)
        co_return QList<std::optional<int>>{std::nullopt};
    QList<std::optional<int>> list = co_await ports(strategy);
    // The list returned has at least one entry: an empty answer becomes one absent entry, a direct
    // request, while 2080 followed by an absent entry stays as it is.
    if (list.isEmpty())
        list.append(std::nullopt);
    co_return list;
}
