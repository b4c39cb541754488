/*
 * Registers callbacks through which lower layers pull settings, remote config and device identity,
 * so they need not depend on the stores. Each callback looks its source up when called, not at
 * install, so a later change of a setting is seen without installing again.
 */
#include "stores/store_hooks.h"

#include "foundation/error_reporter_utils.h"
#include "foundation/http_utils.h"
#include "foundation/service_query.h"
#include "platform/device_identity.h"
#include "stores/isp_config.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"

void StoreHooks::install()
{
    HttpUtils::setRequestContextSource([] {
        const SettingConfig& config = SettingManager::getConfig();
        return HttpRequestContext{config.user_agents, config.proxy.socks_local_username,
                                  config.proxy.socks_local_password};
    });
    AppUrlUtils::setIspIdSource([] { return RemoteISPConfigManager::ispIdForQuery(); });
    HttpUtils::setHwidHeadersSource([] { return HwidUtils::getHwidHeaders(); });
    // Fills the caller's object in place and touches only these members; the rest of it stays as
    // the caller set it.
    ServiceQueryInputs::setSettingsAndDeviceSource([](ServiceQueryInputs& in) {
        const SettingConfig& config = SettingManager::getConfig();
        in.regionCode = config.region_code;
        in.languageTag = config.language_tag;
        in.did = Did::getDid();
        in.firstTime = Did::getFirstTime();
        in.installReferrer = InstallReferrerUtils::getString();
        in.installTimestamp = InstallDateUtils::getTS();
    });
    SentryUtilsPrivate::setSources(
        [] {
            // The values below are matched by position, so their order must follow the struct's.
            const RemoteConfig& remote = RemoteConfigManager::getConfig();
            return ErrorReportSettings{SettingManager::getConfig().disable_app_improve_data,
                                       remote.sentry_min_version, remote.analytics_min_version,
                                       remote.sentry};
        },
        [] {
            return ErrorReportDevice{Did::getDid(), Did::getFirstTime(), InstallReferrerUtils::getString()};
        });
}
