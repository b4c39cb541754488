/*
 * Gathers the settings, folders and identity values the core service needs into one
 * VpnServiceConfig, turns it into JSON and writes it to the service's configuration file. The JSON
 * goes to VpnServicePlugin::prepareConfig first, together with the ports the user configured, and
 * to the disk after that. A failed write is logged and passed to the error reporter, and does not
 * change the result.
 */
#include "core/controller/clash_api.h"
#include "core/vpn_service.h"
#include "core/vpn_service/recomputable_file.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "core/vpn_service_config.h"
#include "foundation/app_version.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "platform/device_identity.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"

namespace {

// The maker's minimum version for error reports of the core service.
QString remoteSentryMinVersion()
{
    return RemoteConfigManager::getConfig().sentry_min_version;
}

}  // namespace

QCoro::Task<bool> VPNService::_prepareConfig()
{
    // Both references point into the live settings; the body has no co_await, so one pass reads
    // one state of them.
    const SettingConfig& settings = SettingManager::getConfig();
    const SettingConfigItemProxy& proxy = settings.proxy;
    // The core service must not pick any of these for its own loopback ports.
    const QList<int> excludePorts = proxy.configuredPorts();
    const bool tunMode = getTunModeForRun();
    const QString configPath = PathUtils::serviceConfigFilePath();
    const QString installRefer = InstallReferrerUtils::getString();

    VpnServiceConfig config;
    config.control_port = proxy.control_port;
    config.base_dir = PathUtils::profileDir();
    config.work_dir = PathUtils::appAssetsDir();
    config.cache_dir = PathUtils::cacheDir();
    // Only the path is recorded here. The core's own configuration is a separate file, the one
    // sendLater names when it calls setServer.
    config.core_path = PathUtils::serviceCoreConfigFilePath();
    config.log_path = PathUtils::serviceLogFilePath();
    config.err_path = PathUtils::serviceStdErrorFilePath();
    config.id = Did::getDid();
    config.version = AppUtils::getBuildinVersion();
    config.name = QStringLiteral("Zelvin");
    // Zashboard::getUrl takes its secret from the same call, and its controller port from the same
    // proxy.control_port, so the dashboard address and this file agree.
    config.secret = ClashApi::getSecret();
    config.install_refer = installRefer;
    config.prepare = tunMode;
    config.wake_lock = settings.ui.wake_lock;
    config.auto_connect_at_boot = settings.auto_connect_at_boot;
    config.include_all_networks = settings.tun.include_all_networks;
    config.exclude_local_networks = settings.tun.exclude_local_networks;
    config.exclude_cellular_services = settings.tun.exclude_cellular_services;
    config.exclude_apns = settings.tun.exclude_apns;
    config.exclude_device_communication = settings.tun.exclude_device_communication;
    config.enforce_routes = settings.tun.enforce_routes;
    config.auto_route_use_sub_ranges_by_default = settings.tun.auto_route_use_sub_ranges_by_default;
    // An unset delay is written as 0.
    config.disconnect_after_sleep_seconds = settings.disconnect_after_sleep_seconds.value_or(0);
    // The remote minimum version is not written as it came: the gate also takes the user's
    // disable_app_improve_data choice into account.
    config.sentry_minversion =
        VpnServiceConfig::sentryMinVersionGate(remoteSentryMinVersion(), settings.disable_app_improve_data);

    const Json json = config.toJson();
    VpnServicePlugin::prepareConfig(json, configPath, excludePorts, PathUtils::serviceExePath());

    // The result holds the error text on failure and is empty on success.
    const std::optional<QString> failed = writeRecomputableFile(configPath, JsonUtils::dump(json));
    if (failed) {
        Log::w(QStringLiteral("VPNService._prepareConfig write ") + configPath + QStringLiteral(" failed: ") +
               *failed);
        ErrorReporterUtils::tryReportNoSpace(*failed);
    }
    co_return false;
}
