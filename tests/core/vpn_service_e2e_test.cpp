// One connection's whole life against the stand-in core service: start, reload after a settings
// change, stop, with the files the core reads and the states every listener saw.
#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config.h"
#include "core/controller/clash_api.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "core/vpn_service_options.h"
#include "foundation/path_utils.h"
#include "platform/launch_at_startup.h"
#include "platform/vpn_service_platform_native.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

using S = VpnServiceState;

// Gives null both when the file can't be opened and when its text doesn't parse, so a missing file
// shows up as a failed comparison in the test.
Json readJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    return JsonUtils::parse(QString::fromUtf8(f.readAll())).value_or(Json());
}

// The object and key checks come first because indexing a const nlohmann value with a missing key
// is undefined. A null document therefore yields an empty list.
QStringList outboundTags(const Json& core)
{
    QStringList tags;
    if (core.is_object() && core.contains("outbounds"))
        for (const Json& o : core["outbounds"])
            tags.append(JsonUtils::str(o, "tag"));
    return tags;
}

// Adds a delay probe to the control fixture, used to learn which outbounds the running core knows
// instead of trusting the file alone.
class VpnServiceEndToEndTest : public test::CoreControlFixture {
protected:
    // Reads the control port from the settings at call time. The result holds data when the
    // controller answered for that tag; the probe URL is on loopback, so no outside host is
    // involved.
    ReturnResult<QString> delayOf(const QString& tag)
    {
        return test::run(ClashApi::getDelay(SettingManager::getConfig().proxy.control_port, tag, 2,
                                            QStringLiteral("http://127.0.0.1/")));
    }
};

TEST_F(VpnServiceEndToEndTest, StartReloadAfterASettingsChangeAndStop)
{
    // Two managers listen from their start-up on.
    QList<S> first;
    // Both lists are captured by reference below, so they must outlive the state events. Two
    // listeners show that one event reaches each of them in the same order.
    QList<S> second;
    VPNService::onEventStateChanged().add([&](S s, const VpnServiceStateMap&) { first.append(s); });
    VPNService::onEventStateChanged().add([&](S s, const VpnServiceStateMap&) { second.append(s); });

    // A store with one profile of two servers.
    writeFile(QStringLiteral("zelvin_subscribe.json"), R"({"items":[
      {"groupid":"p1","type":"singbox","remark":"one","servers":[
        {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":1081},
        {"type":"socks","tag":"JP 02","server":"127.0.0.1","server_port":1082}]}]})");
    // The store file must be written before this call, which loads it; the two tags checked
    // further down come from there.
    test::run(ServerManager::init());

    // The listeners are already attached here, so the stop that start-up performs is recorded as
    // the first two states.
    test::run(VPNService::init());
    EXPECT_EQ(first, (QList<S>{S::disconnecting, S::disconnected})) << "the leftover stop passes the fan-out";
    EXPECT_TRUE(QFile::exists(PathUtils::serviceConfigFilePath()));

    // Gathers the outbounds and prepares the configuration. The tag set it returns also sets the
    // time limit for start and reload, 20 seconds for a set this small.
    const TagSet tags = buildCoreConfig();
    EXPECT_TRUE(tags.contains(QStringLiteral("HK 01")) && tags.contains(QStringLiteral("JP 02")));
    const auto timeout = VPNService::getTimeoutByOutboundCount(int(tags.size()), VPNService::getTunMode());
    EXPECT_EQ(timeout, 20s);
    // The result is an optional error, so no value means success. The dereference in the message
    // is evaluated only once the assertion has failed.
    const auto started = test::run(VPNService::start(timeout));
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    EXPECT_TRUE(test::run(VPNService::getStarted()));
    EXPECT_TRUE(native->systemProxy().enabled);
    EXPECT_EQ(native->systemProxy().url,
              QStringLiteral("127.0.0.1:%1;").arg(SettingManager::getConfig().proxy.mixed_port));
    EXPECT_TRUE(delayOf(QStringLiteral("JP 02")).data.has_value());
    // Read back from the file the core uses. The two server tags come from the store, while
    // urltest_out is added by the configuration builder.
    const QStringList written = outboundTags(readJson(PathUtils::serviceCoreConfigFilePath()));
    EXPECT_TRUE(written.contains("HK 01") && written.contains("JP 02") && written.contains("urltest_out"));
    // Checks that the service settings agree with the application: same control port, same secret
    // and the paths that PathUtils hands out.
    Json service = readJson(PathUtils::serviceConfigFilePath());
    EXPECT_EQ(service["control_port"], SettingManager::getConfig().proxy.control_port);
    EXPECT_EQ(JsonUtils::str(service, "core_path"), PathUtils::serviceCoreConfigFilePath());
    EXPECT_EQ(JsonUtils::str(service, "err_path"), PathUtils::serviceStdErrorFilePath());
    EXPECT_EQ(JsonUtils::str(service, "secret"), ClashApi::getSecret());
    EXPECT_EQ(service["auto_connect_at_boot"], false);

    // The user changes settings; the running core follows on reload.
    SettingManager::getConfig().dev.enable_debug_log = true;
    SettingManager::getConfig().auto_connect_at_boot = true;
    // Changing the settings touches memory only, so the file still has the old level until the
    // configuration is built again and reloaded.
    EXPECT_EQ(readJson(PathUtils::serviceCoreConfigFilePath())["log"]["level"], "error");
    // Must precede the reload; the trace level expected below comes from this build.
    buildCoreConfig();
    const auto reloaded = test::run(VPNService::reload(timeout));
    ASSERT_FALSE(reloaded.has_value()) << reloaded->message.toStdString();
    EXPECT_EQ(VpnServicePlugin::currentState(), S::connected);
    const Json core = readJson(PathUtils::serviceCoreConfigFilePath());
    EXPECT_EQ(core["log"]["level"], "trace");
    service = readJson(PathUtils::serviceConfigFilePath());
    EXPECT_EQ(service["auto_connect_at_boot"], true) << "the service settings are written again";
    EXPECT_TRUE(delayOf(QStringLiteral("JP 02")).data.has_value());
    EXPECT_TRUE(delayOf(QStringLiteral("HK 01")).data.has_value());
    EXPECT_TRUE(native->systemProxy().enabled) << "the reload keeps the system proxy";

    // Taken before the stop, while the service process is still known, so its end can be followed
    // afterwards.
    const qint64 pid = VpnServiceDesktop::processIdForTest();
    test::run(VPNService::stop());
    EXPECT_FALSE(test::run(VPNService::getStarted()));
    EXPECT_FALSE(native->systemProxy().enabled);
    // The exe link vanishes once the process is reaped, and it has no readable target while the
    // process is a zombie. Either one counts as ended, and polling allows for a short delay after
    // stop.
    EXPECT_TRUE(test::waitUntil([pid] {
        return !QFile::exists(QStringLiteral("/proc/%1/exe").arg(pid)) ||
               QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).isEmpty();
    }));

    // Four pairs in order: the leftover stop during init, the start, the reload through
    // reasserting, and the final stop. A repeated or missing event in either list breaks the
    // comparison.
    const QList<S> expected = {S::disconnecting, S::disconnected, S::connecting,    S::connected,
                               S::reasserting,   S::connected,    S::disconnecting, S::disconnected};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

}  // namespace
