#pragma once

#include "core/config/builder_route.h"
#include "core/config/singbox_config.h"
#include "core/config/singbox_dns.h"
#include "stores/remote_config.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace test {

// One route build with every input at hand; tests change the settings, stores and inputs, then call
// build().
class RouteBuildTest : public TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        ServerManager::resetForTest();
        RemoteConfigHosts::resetForTest();
        RemoteConfigManager::resetForTest();
        RemoteISPConfigManager::resetForTest();
        SettingConfig& s = settings();
        s.region_code = QStringLiteral("zz");
        s.dns.enable_static_ip_for_resolver = false;
        s.private_direct = false;
        for (const char* tag : {"urltest_out", "direct_out", "block_out"})
            tags.insert(QString::fromLatin1(tag));
    }
    void TearDown() override
    {
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        RemoteConfigManager::resetForTest();
        RemoteISPConfigManager::resetForTest();
        TempProfileDir::TearDown();
    }

    static SettingConfig& settings() { return SettingManager::getConfig(); }

    // A server outbound of the build, its tag in the tag set.
    void addOutbound(const QString& tag, const QString& server, const QString& type = QStringLiteral("vless"))
    {
        outbounds.push_back(Json{{"type", type}, {"tag", tag}, {"server", server}, {"server_port", 443}});
        tags.insert(tag);
    }
    void select(const QString& tag, const QString& type = QStringLiteral("vless"))
    {
        selected = Json{{"tag", tag}, {"type", type}};
    }

    SingboxRoute build()
    {
        return SingboxConfigBuilder::route(geositeDir, geoipDir, aclDir, geositeCodes, geoipCodes, aclCodes,
                                           tunMode, outbounds, tags, selected, triples, dns, regionSubnet,
                                           groupFilter, SingboxExportType::zelvin);
    }

    // The rules after the last one named `name` (the fixed rules before it are checked elsewhere).
    static Json rulesAfter(const Json& rules, const QString& name)
    {
        qsizetype last = -1;
        for (qsizetype i = 0; i < qsizetype(rules.size()); ++i)
            if (JsonUtils::str(rules[i], "name") == name)
                last = i;
        Json tail = Json::array();
        for (qsizetype i = last + 1; i < qsizetype(rules.size()); ++i)
            tail.push_back(rules[i]);
        return tail;
    }

    QString geositeDir = QStringLiteral("/assets/geosite");
    QString geoipDir = QStringLiteral("/assets/geoip");
    QString aclDir = QStringLiteral("/assets/acl");
    QSet<QString> geositeCodes;
    QSet<QString> geoipCodes;
    QSet<QString> aclCodes;
    bool tunMode = false;
    Json outbounds = Json::array();
    TagSet tags;
    std::optional<Json> selected;
    QList<DiversionGroupRule> triples;
    SingboxDNSOptions dns;
    std::optional<QString> regionSubnet;
    QString groupFilter;
};

// Whole JSON compared as text, so a failure shows both sides with their key order.
#define EXPECT_JSON_EQ(actual, expectedText) EXPECT_EQ((actual).dump(2), Json::parse(expectedText).dump(2))

}  // namespace test
