#include "stores/remote_config.h"
#include "core/config/singbox_dns.h"

#include <gtest/gtest.h>

namespace {

class RemoteConfigDefaults : public ::testing::Test {
protected:
    void TearDown() override
    {
        RemoteConfigHosts::resetForTest();
        RemoteConfigManager::resetForTest();
        RemoteISPConfigManager::resetForTest();
    }
};

TEST_F(RemoteConfigDefaults, BuiltInValuesUntilOneIsLoaded)
{
    const RemoteConfig& config = RemoteConfigManager::getConfig();
    EXPECT_TRUE(config.sentry_min_version.isEmpty());
    EXPECT_TRUE(config.analytics_min_version.isEmpty());
    EXPECT_TRUE(config.forwards.isEmpty());
    EXPECT_FALSE(config.sentry.isEmpty());
    EXPECT_EQ(config.geosite_rulesets, "https://github.com/Vornhal/zelvin-ruleset/raw/sing/geo/geosite");
    EXPECT_EQ(config.geoip_rulesets, "https://github.com/Vornhal/zelvin-ruleset/raw/sing/geo/geoip");
    EXPECT_EQ(config.acl_rulesets, "https://github.com/Vornhal/zelvin-ruleset/raw/sing/ACL4SSR");

    const RemoteISPConfig& isp = RemoteISPConfigManager::getConfig();
    EXPECT_TRUE(isp.pid.isEmpty());
    EXPECT_TRUE(isp.proxy_domains.isEmpty());
}

TEST_F(RemoteConfigDefaults, OwnDomainIsTheOneTheDnsCleaningKeepsOut)
{
    EXPECT_EQ(RemoteConfig::domain(), QString(SingboxDNSStaticIps::kOwnServiceDomain));
}

TEST_F(RemoteConfigDefaults, HostTableMovesEveryDefault)
{
    RemoteConfigHosts::current().codeHostingSite = "http://127.0.0.1:8080";
    RemoteConfigHosts::current().errorReportHost = "report.test";
    RemoteConfigHosts::current().domain = "maker.test";
    RemoteConfigManager::resetForTest();

    const RemoteConfig& config = RemoteConfigManager::getConfig();
    EXPECT_EQ(config.geoip_rulesets, "http://127.0.0.1:8080/Vornhal/zelvin-ruleset/raw/sing/geo/geoip");
    EXPECT_EQ(config.sentry, "report.test");
    EXPECT_EQ(RemoteConfig::domain(), "maker.test");
}

}  // namespace
