/*
 * Fetches the remote configuration and swaps it in whole for the one in use. Start-up loads the
 * stored copy, then starts the shared check with its triggers and a 1800 s timer. A check that
 * passes the gate fetches, replaces, saves and tells the listeners; a failed one leaves the
 * configuration in use as it is, apart from its latest_check.
 */
#include "online/remote_config_updater.h"

#include "core/vpn_service.h"
#include "foundation/http_utils.h"
#include "online/remote_check.h"
#include "stores/setting_manager.h"

namespace {

constexpr std::chrono::seconds kFetchTimeout{10};

RemoteCheck& remoteCheck()
{
    static RemoteCheck check(RemoteConfigUpdater::kInterval);
    return check;
}

void startCheck()
{
    RemoteConfigUpdater::_check();
}

}  // namespace

QCoro::Task<ReturnResult<RemoteConfig>> AutoupdateUtils::getRemoteConfig(bool onlyProxy)
{
    HttpPortList ports{VPNService::getPortProxy()};
    if (!onlyProxy)
        ports = co_await VPNService::getPortsByPrefer(false);
    const QString url = RemoteConfig::configUrl();
    const ReturnResult<QString> reply = co_await RemoteCheck::getThroughPorts(url, ports, kFetchTimeout);
    if (reply.error)
        co_return ReturnResult<RemoteConfig>::failure(reply.error->message);
    RemoteConfig config;
    // This reader refuses nothing itself, so an error below means an empty, malformed or wrongly
    // typed document, and the perhaps partly filled config is dropped.
    const auto read = [&config](const Json& map) -> std::optional<QString> {
        config.fromJson(map);
        return std::nullopt;
    };
    if (auto error = RemoteCheck::readDocument(reply.data.value_or(QString()), read,
                                               QStringLiteral("AutoupdateUtils getRemoteConfig exception ")))
        co_return ReturnResult<RemoteConfig>::failure(*error);
    co_return ReturnResult<RemoteConfig>::success(std::move(config));
}

QCoro::Task<> RemoteConfigUpdater::init()
{
    // Loaded first, because the first check holds the stored latest_check against the gate.
    co_await RemoteConfigManager::_loadConfig();
    remoteCheck().start(&startCheck, RemoteCheck::kPeriod);
}

EventRegistry<>& RemoteConfigUpdater::onEventCheck()
{
    static EventRegistry<> registry;
    return registry;
}

QCoro::Task<> RemoteConfigUpdater::_check()
{
    RemoteCheck& check = remoteCheck();
    if (check.checking())
        co_return;
    const bool onlyWhenConnected = SettingManager::getConfig().update_when_connected;
    const bool mayFetch = co_await RemoteCheck::mayFetchNow();
    if (!mayFetch)
        co_return;
    // The await above may have let another check begin.
    if (!check.isDue(RemoteConfigManager::getConfig().latest_check))
        co_return;
    // A failed check does not save, so this stamp then lives in memory only.
    RemoteConfigManager::getConfig().latest_check = check.begin();

    ReturnResult<RemoteConfig> result = co_await AutoupdateUtils::getRemoteConfig(onlyWhenConnected);
    if (result.error || !result.data) {
        check.finish(RemoteCheck::Outcome::failed);
        co_return;
    }
    RemoteConfig fetched = std::move(*result.data);
    // The fetched configuration replaces the old one together with its latest_check, so it needs a
    // stamp of its own before the save.
    fetched.latest_check = LatestCheckTime::now();
    RemoteConfigManager::replaceConfig(std::move(fetched));
    RemoteConfigManager::_saveConfig();
    check.succeeded(onEventCheck());
}

void RemoteConfigUpdater::resetForTest()
{
    remoteCheck().resetForTest();
    onEventCheck().clear();
}
