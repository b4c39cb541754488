/*
 * Fetches the configuration document of the bound ISP and puts it in place of the stored record.
 * The shared check object triggers a gated check, which stamps the attempt, awaits the fetch, and
 * then either replaces and saves the record or, on failure, saves the stamp alone. The fetch is a
 * coroutine, so other code can run and change the binding while it waits. The stored record has to
 * be loaded before the triggers start, because the check reads the ISP id and the last check time
 * from it.
 */
#include "online/isp_config_updater.h"

#include "core/vpn_service.h"
#include "foundation/http_utils.h"
#include "online/remote_check.h"
#include "platform/url_launcher_utils.h"
#include "stores/remote_config.h"

namespace {

constexpr std::chrono::seconds kIspFetchTimeout{5};

RemoteCheck& ispCheck()
{
    static RemoteCheck check(RemoteISPConfigUpdater::kInterval);
    return check;
}

// The task is not awaited: a QCoro task starts running when it is called and goes on after its
// handle is gone.
void startIspCheck()
{
    RemoteISPConfigUpdater::_check();
}

}  // namespace

QCoro::Task<ReturnResult<RemoteISPConfig>> ZelvinUtils::getRemoteISPConfig(QString ispId)
{
    using Result = ReturnResult<RemoteISPConfig>;
    if (ispId.isEmpty())
        co_return Result::failure(QStringLiteral("ISP code is empty"));
    if (!RemoteConfig::isValidIspId(ispId))
        co_return Result::failure(QStringLiteral("ISP code is invalid"));
    const QString url = co_await UrlLauncherUtils::reorganizationUrlWithAnchor(
        RemoteConfig::ispPrepare(ispId), QString(), ispId);
    const HttpPortList ports = co_await VPNService::getPortsByPrefer(true);
    const ReturnResult<QString> reply = co_await RemoteCheck::getThroughPorts(url, ports, kIspFetchTimeout);
    if (reply.error)
        co_return Result::failure(reply.error->message);
    RemoteISPConfig config;
    const auto read = [&config, &ispId](const Json& map) -> std::optional<QString> {
        config.fromJson(map);
        // The document decides the binding, but never moves it to another ISP.
        if (!config.pid.isEmpty() && config.pid != ispId)
            return QStringLiteral("the document is for another ISP");
        return std::nullopt;
    };
    if (auto error = RemoteCheck::readDocument(reply.data.value_or(QString()), read,
                                               QStringLiteral("ZelvinUtils getRemoteISPConfig exception ")))
        co_return Result::failure(*error);
    co_return Result::success(std::move(config));
}

QCoro::Task<> RemoteISPConfigUpdater::init()
{
    co_await RemoteISPConfigManager::_loadConfig();
    ispCheck().start(&startIspCheck, RemoteCheck::kPeriod);
}

EventRegistry<>& RemoteISPConfigUpdater::onEventCheck()
{
    static EventRegistry<> registry;
    return registry;
}

QCoro::Task<> RemoteISPConfigUpdater::_check()
{
    RemoteCheck& check = ispCheck();
    RemoteISPConfig& current = RemoteISPConfigManager::getConfig();
    if (current.pid.isEmpty() || !check.isDue(current.latest_check))
        co_return;
    // Stamped before the fetch suspends, so a second check that starts meanwhile meets the new
    // time at the gate.
    current.latest_check = check.begin();
    // Taken before the await: a different count afterwards means the record was reset meanwhile,
    // and the result belongs to the earlier binding.
    const quint64 binding = RemoteISPConfigManager::resetCount();

    ReturnResult<RemoteISPConfig> result = co_await ZelvinUtils::getRemoteISPConfig(current.pid);
    if (result.error || !result.data) {
        check.finish(RemoteCheck::Outcome::failed);
        // Keeps the time of the failed attempt.
        RemoteISPConfigManager::_saveConfig();
        co_return;
    }
    if (RemoteISPConfigManager::resetCount() != binding) {
        check.finish(RemoteCheck::Outcome::dropped);
        co_return;
    }
    RemoteISPConfig fetched = std::move(*result.data);
    // The fetched record replaces the current one whole, so the stamp set above would be lost
    // without this line.
    fetched.latest_check = LatestCheckTime::now();
    RemoteISPConfigManager::replaceConfig(std::move(fetched));
    RemoteISPConfigManager::_saveConfig();
    check.succeeded(onEventCheck());
}

void RemoteISPConfigUpdater::resetForTest()
{
    ispCheck().resetForTest();
    onEventCheck().clear();
}
