/*
 * Prepares the core service's settings file and checks both what is written and what the platform
 * channel receives. A fixture replaces the channel by one that records its arguments, fixes the
 * clock at a chosen distance from the build date and points the paths at a temporary folder. Tests
 * change the live settings, call prepare() and compare the parsed file with the recorded call. A
 * second theme is the minimum version for error reports, which depends on build age, a remote
 * value and the user's choice.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "core/controller/clash_api.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_platform.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "core/vpn_service_config.h"
#include "foundation/app_version.h"
#include "foundation/clock.h"
#include "foundation/path_utils.h"
#include "platform/device_identity.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// The arguments of one prepareConfig call, held by value so that they can be examined after the
// call has returned.
struct Handed {
    Json config;
    QString path;
    QList<int> excludePorts;
    QString exePath;
};

// The platform as the desktop has it, remembering what the preparation handed
// over.
class RecordingChannel : public VpnServiceChannel {
public:
    // Borrows the list without owning it. The list has to outlive the channel, which the fixture
    // ensures by removing the channel in TearDown while its own member still exists.
    explicit RecordingChannel(QList<Handed>* handed) : handed_(handed) {}
    void prepareConfig(const Json& config, const QString& path, const QList<int>& excludePorts,
                       const QString& exePath) override
    {
        handed_->append({config, path, excludePorts, exePath});
        // Passes the call on after recording it, so the preparation goes through the same steps as
        // with the ordinary channel.
        VpnServiceChannel::prepareConfig(config, path, excludePorts, exePath);
    }

private:
    QList<Handed>* handed_;
};

LocalTime daysAfterBuild(double days)
{
    // Computed in 64 bits because 30.01 days are already 2592864000 milliseconds, more than a
    // 32-bit int holds. Fractions count: 0.01 day is 864 seconds, enough to step over the 30-day
    // limit.
    const qint64 ms = AppUtils::buildDateTime().toMSecsSinceEpoch() + qint64(days * 86400.0 * 1000.0);
    return LocalTime{ms * 1000, 0};
}

class ServiceSettingsFile : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        ClashApi::resetForTest();
        VPNService::resetControlForTest();
        VpnServicePlatform::resetInstanceForTest();
        // Without this channel `handed` would stay empty, so a refusal ends the setup.
        ASSERT_TRUE(VpnServicePlatform::setInstance(std::make_unique<RecordingChannel>(&handed)));
        PathUtils::setExeDirForTest(path() + QStringLiteral("/exe"));
        // By default the build counts as old, so tests that set no clock of their own get the
        // raised minimum version.
        Clock::setSource([] { return daysAfterBuild(400); });
    }
    void TearDown() override
    {
        // The clock source is global as well; left in place it would shift the time for tests of
        // other fixtures.
        Clock::reset();
        VpnServicePlatform::resetInstanceForTest();
        VPNService::resetControlForTest();
        ClashApi::resetForTest();
        SettingManager::resetForTest();
        TempProfileDir::TearDown();
    }

    // Runs one preparation and returns the file as parsed JSON, or null when it cannot be opened
    // or parsed. Each call also adds one entry to `handed`, which the tests count.
    Json prepare()
    {
        EXPECT_FALSE(test::run(VPNService::_prepareConfig()));
        QFile f(PathUtils::serviceConfigFilePath());
        if (!f.open(QIODevice::ReadOnly))
            return Json();
        return JsonUtils::parse(f.readAll()).value_or(Json());
    }

    // A reference to the live settings: a change made through it counts from the next prepare()
    // on.
    static SettingConfig& settings() { return SettingManager::getConfig(); }

    QList<Handed> handed;
};

TEST_F(ServiceSettingsFile, WritesEveryKeyInOrderAndHandsTheSameToThePlugin)
{
    SettingConfigItemProxy& p = settings().proxy;
    // Seven consecutive numbers, so the list of excluded ports further down shows which setting
    // each entry came from and in which order.
    p.mixed_port = 1001;
    p.mixed_direct_port = 1002;
    p.mixed_forword_port = 1003;
    p.mixed_net_share_port = 1004;
    p.mixed_forword_net_share_port = 1005;
    p.control_port = 1006;
    p.cluster_port = 1007;
    settings().ui.wake_lock = true;
    settings().auto_connect_at_boot = true;
    settings().tun.exclude_apns = true;
    settings().tun.auto_route_use_sub_ranges_by_default = true;

    const Json j = prepare();
    std::vector<std::string> keys;
    // Walks the keys in the order of the file, so a key that moved fails just as one that is
    // missing or new.
    for (const auto& [key, value] : j.items())
        keys.push_back(key);
    const std::vector<std::string> expectedKeys = {"control_port",
                                                   "base_dir",
                                                   "work_dir",
                                                   "cache_dir",
                                                   "core_path",
                                                   "log_path",
                                                   "err_path",
                                                   "id",
                                                   "version",
                                                   "name",
                                                   "secret",
                                                   "install_refer",
                                                   "prepare",
                                                   "wake_lock",
                                                   "auto_connect_at_boot",
                                                   "include_all_networks",
                                                   "exclude_local_networks",
                                                   "exclude_cellular_services",
                                                   "exclude_apns",
                                                   "exclude_device_communication",
                                                   "enforce_routes",
                                                   "auto_route_use_sub_ranges_by_default",
                                                   "disconnect_after_sleep_seconds",
                                                   "sentry_minversion"};
    EXPECT_EQ(keys, expectedKeys);

    EXPECT_EQ(j["control_port"], 1006);
    EXPECT_EQ(j["base_dir"].get<QString>(), PathUtils::profileDir());
    EXPECT_EQ(j["work_dir"].get<QString>(), PathUtils::appAssetsDir());
    EXPECT_EQ(j["cache_dir"].get<QString>(), PathUtils::cacheDir());
    EXPECT_EQ(j["core_path"].get<QString>(), PathUtils::serviceCoreConfigFilePath());
    EXPECT_EQ(j["log_path"].get<QString>(), PathUtils::serviceLogFilePath());
    EXPECT_EQ(j["err_path"].get<QString>(), PathUtils::serviceStdErrorFilePath());
    EXPECT_EQ(j["id"].get<QString>(), Did::getDid());
    EXPECT_EQ(j["version"].get<QString>(), QStringLiteral("1.2.20.2308"));
    EXPECT_EQ(j["name"].get<QString>(), QStringLiteral("Zelvin"));
    EXPECT_EQ(j["secret"].get<QString>(), ClashApi::getSecret());
    EXPECT_EQ(j["install_refer"].get<QString>(), QStringLiteral("linux"));
    EXPECT_EQ(j["prepare"], false);
    EXPECT_EQ(j["wake_lock"], true);
    EXPECT_EQ(j["auto_connect_at_boot"], true);
    EXPECT_EQ(j["exclude_apns"], true);
    EXPECT_EQ(j["include_all_networks"], false);
    EXPECT_EQ(j["auto_route_use_sub_ranges_by_default"], true);
    EXPECT_EQ(j["disconnect_after_sleep_seconds"], 0);
    // Long after the build and no remote value: a core service of this version stays silent.
    EXPECT_EQ(j["sentry_minversion"].get<QString>(), QStringLiteral("1.2.20.2309"));
    // The file contains the controller secret, so no other user of the machine may read it.
    EXPECT_TRUE(test::isOwnerOnly(PathUtils::serviceConfigFilePath()));

    ASSERT_EQ(handed.size(), 1);
    // Ties the two outputs together: the channel gets the same content that was read back from
    // disk.
    EXPECT_EQ(handed[0].config, j);
    EXPECT_EQ(handed[0].path, PathUtils::serviceConfigFilePath());
    // The control and cluster ports are excluded along with the five proxy ports.
    EXPECT_EQ(handed[0].excludePorts, (QList<int>{1001, 1002, 1003, 1004, 1005, 1006, 1007}));
    EXPECT_EQ(handed[0].exePath, PathUtils::serviceExePath());
}

TEST_F(ServiceSettingsFile, IsRewrittenAtEveryPreparationWithTheSettingsOfThatMoment)
{
    // The port used when the settings were not touched, which the failed-write test relies on too.
    EXPECT_EQ(prepare()["control_port"], 3057);

    settings().proxy.control_port = 4057;
    settings().disconnect_after_sleep_seconds = 90;
    settings().tun.enable = true;
    // The tunnel is switched on but the rights are missing; "prepare" needs both, so it turns true
    // only after the next change.
    VPNService::runAsAdmin = false;
    Json j = prepare();
    EXPECT_EQ(j["control_port"], 4057);
    EXPECT_EQ(j["disconnect_after_sleep_seconds"], 90);
    // TUN needs administrator rights; without them the core service is not asked
    // to prepare it.
    EXPECT_EQ(j["prepare"], false);

    VPNService::runAsAdmin = true;
    EXPECT_EQ(prepare()["prepare"], true);
    // Three calls, three hand-overs: nothing is skipped because a file already exists.
    EXPECT_EQ(handed.size(), 3);
}

TEST_F(ServiceSettingsFile, ErrorReportVersionGate)
{
    const QString next = AppUtils::getNextBuildinVersion();
    // The version after the running one, 1.2.20.2308. As a minimum it shuts out this build and
    // admits any later one.
    ASSERT_EQ(next, QStringLiteral("1.2.20.2309"));
    struct Case {
        const char* name;
        bool improvementOff;
        double daysSinceBuild;
        QString remote;
        QString expected;
    };
    const Case cases[] = {
        {"fresh build, improvement on: remote as it is", false, 1, QString(), QString()},
        {"fresh build keeps a lower remote value", false, 29.9, QStringLiteral("1.2.0.0"),
         QStringLiteral("1.2.0.0")},
        {"improvement off raises an empty value", true, 1, QString(), next},
        {"improvement off raises this version", true, 1, QStringLiteral("1.2.20.2308"), next},
        {"improvement off keeps a higher value", true, 1, QStringLiteral("1.2.21.0"),
         QStringLiteral("1.2.21.0")},
        {"old build raises an empty value", false, 30.01, QString(), next},
        {"old build keeps a higher value", false, 400, QStringLiteral("1.3.0.0"), QStringLiteral("1.3.0.0")},
    };
    for (const Case& c : cases) {
        // Captures the number by value, because the clock keeps the function beyond this
        // statement.
        Clock::setSource([d = c.daysSinceBuild] { return daysAfterBuild(d); });
        EXPECT_EQ(VpnServiceConfig::sentryMinVersionGate(c.remote, c.improvementOff), c.expected) << c.name;
    }
}

TEST_F(ServiceSettingsFile, RemoteMinimumVersionReachesTheFile)
{
    RemoteConfig remote;
    // Higher than the next version, so it survives although the fixture's clock makes the build
    // 400 days old.
    remote.sentry_min_version = QStringLiteral("1.3.0.0");
    RemoteConfigManager::setConfigForTest(remote);
    const Json j = prepare();
    // The fixture does not reset the remote values, so the test does it itself as soon as the file
    // has been made.
    RemoteConfigManager::resetForTest();
    EXPECT_EQ(j["sentry_minversion"].get<QString>(), QStringLiteral("1.3.0.0"));
}

TEST_F(ServiceSettingsFile, AFailedWriteStopsNothing)
{
    // A folder where the file should be: the write cannot succeed.
    ASSERT_TRUE(QDir().mkpath(PathUtils::serviceConfigFilePath()));
    // The failed write is not reported as an error, and the preparation continues.
    EXPECT_FALSE(test::run(VPNService::_prepareConfig()));
    ASSERT_EQ(handed.size(), 1);
    // The channel receives the complete configuration from memory, so it does not depend on the
    // file.
    EXPECT_EQ(handed[0].config["control_port"], 3057);
}

}  // namespace
