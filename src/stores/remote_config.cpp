#include "stores/remote_config.h"

#include <optional>

namespace {

const QString kRulesetRepository = QStringLiteral("/Vornhal/zelvin-ruleset");

std::optional<RemoteConfig>& remoteConfigSlot()
{
    static std::optional<RemoteConfig> config;
    return config;
}

RemoteISPConfig& ispConfigSlot()
{
    static RemoteISPConfig config;
    return config;
}

QString repositoryUrl(const QString& path)
{
    return RemoteConfigHosts::current().codeHostingSite + kRulesetRepository + path;
}

}  // namespace

RemoteConfigHosts& RemoteConfigHosts::current()
{
    static RemoteConfigHosts hosts;
    return hosts;
}

void RemoteConfigHosts::resetForTest()
{
    current() = RemoteConfigHosts();
}

RemoteConfig::RemoteConfig()
    : sentry(RemoteConfigHosts::current().errorReportHost),
      geosite_rulesets(defaultGeositeRulesets()),
      geoip_rulesets(defaultGeoipRulesets()),
      acl_rulesets(defaultAclRulesets())
{
}

QString RemoteConfig::domain()
{
    return RemoteConfigHosts::current().domain;
}

QString RemoteConfig::defaultGeositeRulesets()
{
    return repositoryUrl(QStringLiteral("/raw/sing/geo/geosite"));
}

QString RemoteConfig::defaultGeoipRulesets()
{
    return repositoryUrl(QStringLiteral("/raw/sing/geo/geoip"));
}

QString RemoteConfig::defaultAclRulesets()
{
    return repositoryUrl(QStringLiteral("/raw/sing/ACL4SSR"));
}

RemoteConfig& RemoteConfigManager::getConfig()
{
    auto& slot = remoteConfigSlot();
    if (!slot)
        slot.emplace();
    return *slot;
}

void RemoteConfigManager::setConfigForTest(const RemoteConfig& config)
{
    remoteConfigSlot() = config;
}

void RemoteConfigManager::resetForTest()
{
    remoteConfigSlot().reset();
}

RemoteISPConfig& RemoteISPConfigManager::getConfig()
{
    return ispConfigSlot();
}

void RemoteISPConfigManager::setConfigForTest(const RemoteISPConfig& config)
{
    ispConfigSlot() = config;
}

void RemoteISPConfigManager::resetForTest()
{
    ispConfigSlot() = RemoteISPConfig();
}
