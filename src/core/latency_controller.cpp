/*
 * Supplies the latency tests with their calls to the core and translates DNS tests in both
 * directions. `install` fills a table of callbacks; the ones that talk to the core's HTTP
 * interface look up the control port at the time of the call. A DNS test goes through
 * `dnsLatency`, which builds the request, sends it and hands the body to `readDnsQueryReply`.
 */
#include "core/latency_controller.h"

#include "core/vpn_service.h"
#include "foundation/json_record.h"
#include "stores/setting_manager.h"

#include <nlohmann/json.hpp>

namespace {

const QString kLatencyDirectOut = QStringLiteral("direct_out");

// Read anew for each call, so a port changed in the settings is picked up without installing
// again.
int controlPort()
{
    return SettingManager::getConfig().proxy.control_port;
}

// The tag is taken by value so that it lives in the coroutine's own frame and not in the caller's.
QCoro::Task<ReturnResult<QString>> exitIp(QString tag)
{
    const auto reply = co_await ClashApi::getHttpRequestByProxy(controlPort(), std::move(tag));
    if (reply.error || !reply.data)
        co_return ReturnResult<QString>{false, reply.error, std::nullopt};
    co_return ReturnResult<QString>::success(reply.data->body);
}

// The first field of the reply tells whether the query got as far as being sent: false when the
// request could not be built, true from then on, even if the call or the core's answer failed.
QCoro::Task<DnsLatencyReply> dnsLatency(DnsLatencyQuery query)
{
    auto request = LatencyController::buildDnsQueryRequest(query);
    if (request.error || !request.data)
        co_return DnsLatencyReply{false, ReturnResult<qint64>{false, request.error, std::nullopt}};
    const auto reply = co_await ClashApi::dnsQuery(controlPort(), std::move(*request.data));
    if (reply.error)
        co_return DnsLatencyReply{true, ReturnResult<qint64>{false, reply.error, std::nullopt}};
    co_return DnsLatencyReply{true, LatencyController::readDnsQueryReply(reply.data.value_or(QString()))};
}

std::shared_ptr<SingboxDNSServerBatchOptions> latencyBatch(const QString& tag, const QStringList& members)
{
    auto options = std::make_shared<SingboxDNSServerBatchOptions>();
    options->tag = tag;
    options->servers = members;
    return options;
}

}  // namespace

void LatencyController::install()
{
    LatencyControllerHook::Calls calls;
    calls.started = [] { return VPNService::getCoreStarted(); };
    calls.getDelay = [](QString tag, int timeoutSeconds, QString url) {
        return ClashApi::getDelay(controlPort(), std::move(tag), timeoutSeconds, std::move(url));
    };
    calls.getExitIp = &exitIp;
    calls.getGroupDelayHistory = [] { return ClashApi::getGroupDelayHistory(controlPort()); };
    calls.dnsQuery = &dnsLatency;
    calls.coreAwaits = [](const QString& tag) { return VPNService::stagedServerPending(tag); };
    calls.exitIpUrl = ClashApi::kIpEchoUrl;
    LatencyControllerHook::install(std::move(calls));
}

ReturnResult<DNSQueryRequest> LatencyController::buildDnsQueryRequest(const DnsLatencyQuery& query)
{
    // Resolver addresses come first, then the tested servers not yet among them;
    // `removeDuplicates` also catches repeats inside the resolver list. Resolvers A, A with
    // servers A, B give A, B.
    QStringList addresses = query.resolverServers;
    for (const QString& server : query.servers)
        if (!addresses.contains(server))
            addresses.append(server);
    addresses.removeDuplicates();

    SingboxDNSDomainResolver resolver;
    resolver.server = SingboxDNSTags::kLatencyTestResolver;
    resolver.strategy = query.strategy;
    auto plain = SingboxDNSTryParseList(addresses, std::nullopt, resolver);
    if (plain.error)
        return {false, plain.error, std::nullopt};

    DNSQueryRequest request;
    request.servers = plain.data.value_or(QList<SingboxDNSServerPtr>());
    QStringList members = query.servers;
    // For another outbound the tested servers are parsed a second time with that outbound, and the
    // batch lists the tags of these copies. The plain entries stay in the request, since the
    // resolver batch refers to its servers without the detour.
    if (query.outboundTag != kLatencyDirectOut) {
        auto detoured = SingboxDNSTryParseList(query.servers, query.outboundTag, resolver);
        if (detoured.error)
            return {false, detoured.error, std::nullopt};
        members.clear();
        for (const SingboxDNSServerPtr& server : detoured.data.value_or(QList<SingboxDNSServerPtr>())) {
            request.servers.append(server);
            members.append(server->tag);
        }
    }
    request.servers.append(latencyBatch(SingboxDNSTags::kLatencyTest, members));
    // This batch carries the tag that `resolver.server` names above, so it must be in the request
    // for that reference to resolve.
    request.servers.append(latencyBatch(SingboxDNSTags::kLatencyTestResolver, query.resolverServers));
    request.tag = SingboxDNSTags::kLatencyTest;
    request.domain = query.domain;
    request.strategy = query.strategy;
    return ReturnResult<DNSQueryRequest>::success(std::move(request));
}

ReturnResult<qint64> LatencyController::readDnsQueryReply(const QString& body)
{
    const auto json = JsonUtils::parse(body);
    DNSQueryResponse response;
    // The order matters: `*json` may be read only after the first test. A body that is not a
    // usable reply becomes the error text itself.
    if (!json || !json->is_object() || JsonRecord::guard([&] { response.fromJson(*json); }))
        return ReturnResult<qint64>::failure(body);
    // An error in the reply wins over any latency that came with it.
    if (response.err)
        return ReturnResult<qint64>::failure(*response.err);
    ReturnResult<qint64> result;
    result.data = response.latency;
    return result;
}
