/*
 * Brings the program's process-wide state back between tests by calling one reset after another,
 * in a fixed order. The core control goes first, then stores and online managers, languages,
 * platform and foundation, and last the resets that other test executables registered. Those wait
 * in one list that lives as long as the process, so a registration holds for every later run. A
 * checker dirties one piece of state at a time and runs the same full reset over it.
 */
#include "support/reset_all_state.h"

#include <gtest/gtest.h>
#include <vector>

#include "core/cluster/proxy_cluster.h"
#include "core/config/builder_inbounds.h"
#include "core/controller/clash_api.h"
#include "core/geoip_subnet_utils.h"
#include "core/netcheck/net_check_steps.h"
#include "core/rule_set_cache.h"
#include "core/rule_set_fetcher.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "core/vpn_service/vpn_service_platform.h"
#include "foundation/app_flags.h"
#include "foundation/clock.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "import/auto_conf.h"
#include "import/v2ray_links_warp.h"
#include "online/auto_update_manager.h"
#include "online/isp_config_updater.h"
#include "online/lan_sync_server.h"
#include "online/notice_manager.h"
#include "online/remote_check.h"
#include "online/remote_config_updater.h"
#include "online/warp_utils.h"
#include "online/webdav_utils.h"
#include "platform/core_network_right.h"
#include "platform/desktop_session.h"
#include "platform/launch_at_startup.h"
#include "platform/package_installer.h"
#include "platform/tun_interface.h"
#include "stores/remote_config.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "stores/store_file.h"
#include "support/temp_profile_dir.h"

namespace test {

namespace {

// The list is a local static, built at the first call, so a registration made while other globals
// are still being initialised finds it ready.
std::vector<std::function<void()>>& addedResets()
{
    static std::vector<std::function<void()>> resets;
    return resets;
}

}  // namespace

// Nothing removes an entry or looks for duplicates: a reset added twice runs twice, and one added
// inside a test body stays for all tests after it.
void addStateReset(std::function<void()> reset)
{
    addedResets().push_back(std::move(reset));
}

void resetAllState()
{
    // The core first: its reset ends a held process while the paths still name its files.
    VpnServiceDesktop::resetForTest();
    VpnServiceNativeCalls::resetForTest();
    VpnServicePlatform::resetInstanceForTest();
    VPNService::resetControlForTest();
    VPNService::resetSystemProxyForTest();
    VPNService::resetBuildForTest();
    VPNService::resetStagingForTest();
    RuleSetCache::setLeftOut({});
    RuleSetFetcher::resetForTest();
    VPNService::onEventStateChanged().clear();
    ProxyCluster::resetForTest();
    ClashApi::resetForTest();
    NetCheckSteps::resetForTest();
    SingboxInboundTunOptions::resetAddressesForTest();
    TunInterface::resetForTest();
    CoreNetworkRight::resetForTest();
    GeoipSubnetUtils::resetForTest();
    RulesetCodesUtils::resetForTest();
    AutoConfUtils::resetImportersForTest();

    ServerManager::resetForTest();
    StoreFile::resetForTest();
    SettingManager::resetForTest();
    RemoteConfigHosts::resetForTest();
    RemoteConfigManager::resetForTest();
    RemoteISPConfigManager::resetForTest();
    RemoteCheck::resetTimersForTest();
    RemoteConfigUpdater::resetForTest();
    RemoteISPConfigUpdater::resetForTest();
    CloudflareWarpUtils::resetForTest();
    WebdavUtils::resetForTest();
    LanSyncServer::resetForTest();
    WarpImportBudget::resetForTest();
    NoticeManager::resetForTest();
    AutoUpdateManager::resetForTest();

    LocaleSettings::instance().resetForTest();
    Translations::setTableDirForTest({});
    Translations::resetTablesForTest();
    AppLocaleUtils::setDeviceLocaleSourceForTest({});

    LaunchAtStartup::resetForTest();
    PackageInstaller::resetForTest();
    DesktopSession::resetForTest();
    resetFoundationState();
    AppFlags::reset();
    Clock::reset();

    // Added resets run in the order they were registered, after flags and clock are back, so they
    // may rely on the state above being fresh. A reset must not call `addStateReset` itself:
    // growing the vector during this loop would invalidate its iterators.
    for (const auto& reset : addedResets())
        reset();
}

// Each case gets a full reset of its own, so what one leaves dirty is not carried by design into
// the next. With three cases `resetAllState` runs three times; with an empty list nothing is
// checked.
void expectResetAllStateCleans(const std::vector<StateResetCase>& cases)
{
    for (const StateResetCase& c : cases) {
        // Puts the case's name into the failure message, since the expectation below reads the
        // same for every case.
        SCOPED_TRACE(c.name);
        c.dirty();
        resetAllState();
        // `EXPECT_TRUE` does not end the function, so one failing case still lets the remaining
        // ones run.
        EXPECT_TRUE(c.clean());
    }
}

}  // namespace test
