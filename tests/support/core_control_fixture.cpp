/*
 * Confines the core control to a test's own folder. The base class's set-up has to come first,
 * since the recorded autostart file, the program folder and the copied service all lie in the
 * folder it provides, and its tear-down comes last. Tests then write a profile and build the core
 * configuration on top of that state.
 */
#include "support/core_control_fixture.h"

#include <QDir>
#include <QStringList>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "core/vpn_service_options.h"
#include "foundation/path_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"
#include "support/wait.h"

namespace test {

void CoreControlFixture::SetUp()
{
    TempProfileDir::SetUp();
    native = std::make_shared<VpnServiceNativeLinux>(file(QStringLiteral("autostart")));
    VpnServiceNativeCalls::setNativeChannel(native);
    VPNService::setLanAddressesForTest(QStringList{});

    // The program and its core service live in the test's folder.
    PathUtils::setExeDirForTest(path());
    // The copy answers an empty path on failure, so this one comparison catches a failed copy as
    // well as a program folder that is not in effect. A mismatch ends the set-up before any port
    // is changed.
    ASSERT_EQ(installCoreServiceStandIn(path()), PathUtils::serviceExePath());
    useFreePorts(SettingManager::getConfig());
}

void CoreControlFixture::writeTwoServerProfile() const
{
    QDir().mkpath(PathUtils::uiAssetsDir());
    writeFile(QStringLiteral("zelvin_subscribe.json"), R"({"items":[
          {"groupid":"p1","type":"singbox","remark":"one","servers":[
            {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":1081},
            {"type":"socks","tag":"JP 02","server":"127.0.0.1","server_port":1082}]}]})");
}

TagSet CoreControlFixture::buildCoreConfig()
{
    VPNServiceSetServerOptions options;
    const auto err = test::run(
        VPNService::setServer(ServerManager::getUrltest(), options, PathUtils::serviceCoreConfigFilePath()));
    // This expectation does not stop the test: after a failed build the caller still gets whatever
    // tags the options hold.
    EXPECT_FALSE(err.has_value()) << (err ? err->message.toStdString() : "");
    return options.outboundTags;
}

ProxyConfigPtr CoreControlFixture::firstStoredServer()
{
    for (const auto& group : ServerManager::getConfig().items)
        if (!group->servers.isEmpty())
            return group->servers.first();
    return nullptr;
}

void CoreControlFixture::TearDown()
{
    // Before the core's reset ends a held process: a test's listeners may hold its locals.
    VPNService::onEventStateChanged().clear();
    TempProfileDir::TearDown();
}

}  // namespace test
