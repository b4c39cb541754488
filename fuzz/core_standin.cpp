// The libFuzzer builds leave out the core's controller client and service control (the fuzz compiler
// cannot build the core); the readers of the core's layer fuzzed here link against these answers of a
// core that is not running. None of them is reached by a fuzzed input.
#include "core/controller/clash_api.h"
#include "core/vpn_service.h"

namespace {

QCoro::Task<ReturnResult<QString>> coreStandinNotRunning()
{
    co_return ReturnResult<QString>::failure(QStringLiteral("the core is not running"));
}

}  // namespace

QString ClashApi::getSecret()
{
    return {};
}

QCoro::Task<ReturnResult<QString>> ClashApi::getDelay(int, QString, int, QString)
{
    return coreStandinNotRunning();
}

QCoro::Task<ReturnResult<QString>> ClashApi::outboundQuery(int, QString, QString)
{
    return coreStandinNotRunning();
}

QCoro::Task<ReturnResult<QString>> ClashApi::dnsQueryWithDefaultRouter(int, QString, QString)
{
    return coreStandinNotRunning();
}

QCoro::Task<ReturnResult<QList<QPair<QString, qint64>>>> ClashApi::getRemoteRulesetsCount(int)
{
    co_return ReturnResult<QList<QPair<QString, qint64>>>::failure(QStringLiteral("the core is not running"));
}

ProxyConfigPtr VPNService::_current()
{
    return nullptr;
}
