#include "support/core_control_fixture.h"

#include <QStringList>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/path_utils.h"
#include "platform/launch_at_startup.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"

namespace test {

void CoreControlFixture::SetUp()
{
    TempProfileDir::SetUp();
    SettingManager::resetForTest();
    ServerManager::resetForTest();
    VPNService::resetBuildForTest();
    VPNService::resetControlForTest();
    VPNService::onEventStateChanged().clear();
    VpnServicePlatform::resetInstanceForTest();
    VpnServiceDesktop::resetForTest();
    LaunchAtStartup::resetForTest();
    native = std::make_shared<VpnServiceNativeLinux>(file(QStringLiteral("autostart")));
    VpnServiceDesktop::setNativeChannel(native);
    VPNService::resetSystemProxyForTest();
    VPNService::setLanAddressesForTest(QStringList{});

    // The program and its core service live in the test's folder.
    PathUtils::setExeDirForTest(path());
    ASSERT_EQ(installCoreServiceStandIn(path()), PathUtils::serviceExePath());
    SettingManager::getConfig().proxy.control_port = freeLoopbackPort();
}

void CoreControlFixture::TearDown()
{
    VPNService::onEventStateChanged().clear();
    VpnServiceDesktop::resetForTest();
    VpnServicePlatform::resetInstanceForTest();
    VPNService::resetControlForTest();
    VPNService::resetSystemProxyForTest();
    LaunchAtStartup::resetForTest();
    ServerManager::resetForTest();
    VPNService::resetBuildForTest();
    SettingManager::resetForTest();
    TempProfileDir::TearDown();
}

}  // namespace test
