#include <gtest/gtest.h>
#include <QRegularExpression>

#include "foundation/http_utils.h"
#include "foundation/service_query.h"
#include "stores/setting_manager.h"
#include "stores/store_hooks.h"
#include "support/temp_profile_dir.h"

namespace {

class StoreHooksTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        SettingManager::getConfig().user_agents = QStringList{"MyClient/2.0"};
        SettingManager::getConfig().region_code = "DE";
        SettingManager::getConfig().proxy.socks_local_username = "local";
        SettingManager::getConfig().proxy.socks_local_password = "secret";
    }
    void TearDown() override
    {
        SettingManager::resetForTest();
        TempProfileDir::TearDown();  // installs the hooks again for the tests after this one
    }
};

}  // namespace

// Without the stores' sources the lower layers answer empty settings and identity parts, and never
// reach the settings or create a device id.
TEST_F(StoreHooksTest, LowerLayersWithoutTheSourcesAnswerEmptyParts)
{
    HttpUtils::setRequestContextSource(nullptr);
    HttpUtils::setHwidHeadersSource(nullptr);
    ServiceQueryInputs::setSettingsAndDeviceSource(nullptr);

    EXPECT_FALSE(HttpUtils::getUserAgents().contains("MyClient/2.0"));
    EXPECT_FALSE(HttpUtils::getUserAgents().isEmpty());  // the built-in agents stay
    const ServiceQueryInputs in = ServiceQueryInputs::current();
    EXPECT_TRUE(in.regionCode.isEmpty());
    EXPECT_TRUE(in.languageTag.isEmpty());
    EXPECT_TRUE(in.did.isEmpty());
    EXPECT_FALSE(in.firstTime);
    EXPECT_EQ(in.installTimestamp, 0);
    EXPECT_FALSE(in.systemLanguageCode.isEmpty());  // the lower layer's own part is still read
}

TEST_F(StoreHooksTest, InstalledSourcesReadTheSettingsAndTheDeviceIdentity)
{
    StoreHooks::install();

    EXPECT_TRUE(HttpUtils::getUserAgents().contains("MyClient/2.0"));
    SettingManager::getConfig().user_agents = QStringList{"Later/1.0"};
    EXPECT_TRUE(HttpUtils::getUserAgents().contains("Later/1.0"));  // read afresh each time
    const ServiceQueryInputs in = ServiceQueryInputs::current();
    EXPECT_EQ(in.regionCode, "DE");
    EXPECT_EQ(in.languageTag, SettingManager::getConfig().language_tag);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(in.did).hasMatch()) << in.did.toStdString();
    EXPECT_TRUE(in.firstTime);
    EXPECT_GT(in.installTimestamp, 0);
}
