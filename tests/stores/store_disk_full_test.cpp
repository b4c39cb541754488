// Every store on a full disk: the save fails whole, the file on disk keeps its bytes, and the user is
// told through the disk-full road.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <functional>
#include <memory>

#include "foundation/error_reporter_utils.h"
#include "foundation/path_utils.h"
#include "stores/diversion_group_config.h"
#include "stores/remote_config.h"
#include "stores/server_config.h"
#include "stores/server_manager.h"
#include "stores/server_use.h"
#include "stores/setting_manager.h"
#include "support/small_volume.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

class StoreDiskFullTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        volume = std::make_unique<test::SmallVolume>(path(), 1 << 20);
        if (!volume->mounted())
            GTEST_SKIP() << "cannot mount a small volume here";
    }
    void TearDown() override
    {
        ServerManager::resetForTest();
        volume.reset();
        TempProfileDir::TearDown();
    }
    std::unique_ptr<test::SmallVolume> volume;
};

TEST_F(StoreDiskFullTest, SaveOfEveryStoreFailsWholeAndTellsTheUser)
{
    const QString big(96 * 1024, QLatin1Char('x'));
    const struct {
        const char* file;
        std::function<void()> grow;
        std::function<void()> save;
    } stores[] = {
        {"zelvin_subscribe.json", [&] { ServerManager::getCustomGroup()->remark = big; },
         [] { test::run(ServerManager::saveServerConfig()); }},
        {"zelvin_subscribe_use.json", [&] { ServerManager::getUse().geosite = QStringList{big}; },
         [] { test::run(ServerManager::saveUse()); }},
        {"zelvin_routing_group.json",
         [&] {
             auto rules = std::make_shared<DiversionRulesGroup>();
             rules->domain = QStringList{big};
             ServerManager::getDiversionCustomGroup()->groups.append(rules);
         },
         [] { test::run(ServerManager::saveDiversionGroupConfig()); }},
        {"zelvin_setting.json", [&] { SettingManager::getConfig().origin_sb_profile = big; },
         [] { test::run(SettingManager::save()); }},
        {"remote_config.json", [&] { RemoteConfigManager::getConfig().donate_url = big; },
         [] { test::run(RemoteConfigManager::_saveConfig()); }},
    };
    for (const auto& s : stores) {
        SCOPED_TRACE(s.file);
        s.save();
        const QByteArray before = readFile(s.file);
        ASSERT_FALSE(before.isEmpty());

        ASSERT_TRUE(volume->fillLeaving(24 * 1024));
        int notices = 0;
        ErrorReporterUtils::setNoSpaceAlertForTest([&] { ++notices; });
        s.grow();
        s.save();
        ErrorReporterUtils::setNoSpaceAlertForTest(nullptr);
        EXPECT_GE(notices, 1);
        EXPECT_TRUE(readFile(s.file) == before) << "the store on disk keeps its bytes";
        volume->release();
    }
}

}  // namespace
