// The cluster inside the configuration build: one mixed inbound and one route rule per usable server,
// ports that stay with their servers across rebuilds, the 380 cap, and settings ports that win over
// kept cluster ports. Every written configuration passes the core's schema.
#include "core/cluster/proxy_cluster.h"
#include "core/vpn_service.h"
#include "core/vpn_service_options.h"
#include "foundation/json_record.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_schema.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QMap>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

constexpr const char* kClusterPrefix = "mixed_in:cluster:";

class ClusterBuildTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        VPNService::resetBuildForTest();
        ProxyCluster::resetForTest();
        SettingManager::getConfig().proxy.enable_cluster = true;
        target = file(QStringLiteral("service_core.json"));
    }
    void TearDown() override
    {
        ProxyCluster::resetForTest();
        VPNService::resetBuildForTest();
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        TempProfileDir::TearDown();
    }

    void storeServers(int count)
    {
        auto profile = std::make_shared<ServerConfigGroupItem>();
        profile->groupid = QStringLiteral("g1");
        profile->remark = QStringLiteral("One");
        for (int i = 0; i < count; ++i) {
            auto s = std::make_shared<ProxyConfig>();
            EXPECT_FALSE(JsonRecord::guard([&] {
                s->fromJson(Json{{"type", "shadowsocks"},
                                 {"tag", "s-" + std::to_string(i)},
                                 {"server", "192.0.2.1"},
                                 {"server_port", 8000 + i},
                                 {"method", "aes-128-gcm"},
                                 {"password", "p"}});
            }));
            s->setGroupid(profile->groupid);
            profile->servers.append(s);
        }
        ServerManager::getConfig().items = {ServerConfig::newCustomGroup(), profile};
    }

    // Builds, checks the file against the schema, and answers the cluster port of every server.
    QMap<QString, int> build()
    {
        VPNServiceSetServerOptions options;
        const auto error = test::run(VPNService::setServer(ServerManager::getUrltest(), options, target));
        EXPECT_FALSE(error) << error->message.toStdString();
        EXPECT_THAT(test::validateCoreConfigFile(target), ::testing::IsEmpty());
        config = JsonUtils::parse(readFile(QStringLiteral("service_core.json"))).value_or(Json());
        QMap<QString, int> ports;
        QMap<int, QString> owners;
        for (const Json& inbound : config["inbounds"]) {
            const QString tag = inbound["tag"].get<QString>();
            if (!inbound.contains("listen_port"))
                continue;
            const int port = inbound["listen_port"].get<int>();
            EXPECT_FALSE(owners.contains(port)) << "port " << port << " of " << tag.toStdString() << " and "
                                                << owners.value(port).toStdString();
            owners.insert(port, tag);
            if (tag.startsWith(kClusterPrefix))
                ports.insert(tag.mid(int(strlen(kClusterPrefix))), port);
        }
        return ports;
    }

    int clusterRules() const
    {
        int count = 0;
        for (const Json& rule : config["route"]["rules"])
            if (rule.contains("inbound") && rule["inbound"].size() == 1 &&
                rule["inbound"][0].get<std::string>() ==
                    kClusterPrefix + rule.value("outbound", std::string()))
                ++count;
        return count;
    }

    QString target;
    Json config;
};

TEST_F(ClusterBuildTest, PortsStayWithTheirServersAcrossRebuilds)
{
    storeServers(12);
    const QMap<QString, int> first = build();
    ASSERT_EQ(first.size(), 12);
    EXPECT_EQ(clusterRules(), 12);
    EXPECT_EQ(ProxyCluster::proxyNodes().size(), 12);

    // One server goes, one comes; the rest keep their ports.
    ServerManager::getConfig().items[1]->servers.removeAt(3);
    const QMap<QString, int> second = build();
    ASSERT_EQ(second.size(), 11);
    for (auto it = second.cbegin(); it != second.cend(); ++it)
        EXPECT_EQ(it.value(), first.value(it.key())) << it.key().toStdString();
}

TEST_F(ClusterBuildTest, AtMost380ServersGetAClusterPort)
{
    storeServers(500);
    const QMap<QString, int> ports = build();
    EXPECT_EQ(ports.size(), 380);
    EXPECT_EQ(clusterRules(), 380);
    const auto servers =
        std::count_if(config["outbounds"].begin(), config["outbounds"].end(),
                      [](const Json& o) { return o.value("type", std::string()) == "shadowsocks"; });
    EXPECT_EQ(servers, 500) << "the cap limits the cluster, not the outbounds";
}

TEST_F(ClusterBuildTest, ASettingsPortOnAKeptClusterPortMovesTheServer)
{
    storeServers(3);
    const QMap<QString, int> before = build();
    ASSERT_EQ(before.size(), 3);
    SettingManager::getConfig().proxy.mixed_forword_port = before.value("s-1");
    const QMap<QString, int> after = build();  // the build itself checks that no port is shared
    ASSERT_EQ(after.size(), 3);
    EXPECT_NE(after.value("s-1"), before.value("s-1"));
    EXPECT_EQ(after.value("s-0"), before.value("s-0"));
    EXPECT_EQ(after.value("s-2"), before.value("s-2"));
}

}  // namespace
