// Server and DNS latency tests through the running stand-in core service: the scheduler's bound as the
// core sees it, the texts stored from its replies, the history pass and the DNS query it receives.
#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>

#include "core/controller/clash_api.h"
#include "core/latency_controller.h"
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

namespace {

class LatencyEndToEndTest : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so it has to be
        // checked here before going on with a half-made fixture.
        if (HasFatalFailure())
            return;
        SettingConfig& settings = SettingManager::getConfig();
        // Keeps the test run from changing the system proxy of the machine it runs on.
        settings.proxy.auto_set_system_proxy = false;
        settings.url_test = QStringLiteral("http://probe.example/generate_204");
        // Counts finished batches only; reports with the flag unset leave the number alone.
        ServerManager::onEventTestLatency().add(
            [this](const QString&, const QString&, bool, bool finished) { batchEnds += finished ? 1 : 0; });
    }
    // The service is stopped first, then running latency tests get up to three seconds to end,
    // because their reports still reach the listener that writes to this fixture.
    void TearDown() override
    {
        test::run(VPNService::stop());
        test::waitUntil([] { return !ServerManager::hasTestOutboundServer(); }, 3000);
        CoreControlFixture::TearDown();
    }

    // One profile "p" of `count` servers "s-0", "s-1", ..., built into the core's configuration and
    // started.
    void startWith(int count)
    {
        Json servers = Json::array();
        // Tag and port follow the index: s-0 has port 2000 and s-49 has port 2049.
        for (int i = 0; i < count; ++i)
            servers.push_back(Json{{"type", "socks"},
                                   {"tag", "s-" + std::to_string(i)},
                                   {"server", "127.0.0.1"},
                                   {"server_port", 2000 + i}});
        const Json store = {
            {"items", Json::array({Json{
                          {"groupid", "p"}, {"type", "singbox"}, {"remark", "p"}, {"servers", servers}}})}};
        // The store has to be on disk before ServerManager::init() loads it, and the servers have
        // to be loaded before getUrltest() can feed them to setServer().
        writeFile(QStringLiteral("zelvin_subscribe.json"), JsonUtils::dump(store));
        test::run(ServerManager::init());
        test::run(VPNService::init());
        VPNServiceSetServerOptions options;
        const auto built = test::run(VPNService::setServer(ServerManager::getUrltest(), options,
                                                           PathUtils::serviceCoreConfigFilePath()));
        // These calls return an optional error, so an empty result means success. A failed ASSERT
        // leaves startWith() but not the test that called it.
        ASSERT_FALSE(built) << built->message.toStdString();
        const auto started = test::run(VPNService::start(std::chrono::seconds(20)));
        ASSERT_FALSE(started) << started->message.toStdString();
    }

    // What the stand-in counted.
    Json standInStats()
    {
        // Goes through the same control port and secret as the app's own calls, so the service
        // must be running. If the request or the parsing fails, the result is a null document.
        const auto reply =
            test::run(HttpUtils::httpGetRequest(QStringLiteral("http://127.0.0.1:%1/standin/stats")
                                                    .arg(SettingManager::getConfig().proxy.control_port),
                                                std::nullopt, ClashApi::getHeaders(ClashApi::getSecret())));
        EXPECT_FALSE(reply.error) << reply.error->message.toStdString();
        return JsonUtils::parse(reply.data.value_or(QString())).value_or(Json());
    }

    QString latencyOf(const QString& tag)
    {
        // Profile "p" must be loaded and the tag must be in it, since neither lookup is checked.
        return ServerManager::getByGroupId("p")->getByTag(tag)->latency();
    }

    // Starts at zero for every test, because GoogleTest makes a new fixture object for each.
    int batchEnds = 0;
};

// One service run carries four steps that build on each other: a group test, a history pass over
// its results, a stop, and a refused second test.
TEST_F(LatencyEndToEndTest, GroupTestHistoryAndStop)
{
    // Long enough that all twenty calls are in flight together even on a busy machine.
    test::ScopedEnv slow("ZELVIN_STANDIN_CALL_DELAY_MS", "200");
    // Set before startWith(), so the service already has these values when it starts.
    test::ScopedEnv fails("ZELVIN_STANDIN_DELAY_FAIL_TAGS", "s-3,s-4");
    test::ScopedEnv message("ZELVIN_STANDIN_DELAY_FAIL_MESSAGE",
                            "Get \"http://probe.example/generate_204\": context deadline exceeded");
    test::ScopedEnv delays("ZELVIN_STANDIN_TAG_DELAYS", "s-0=137");
    // The space and the line break around the address are deliberate: the stored value below has
    // neither.
    test::ScopedEnv exitIp("ZELVIN_STANDIN_EXIT_IP", " 203.0.113.9\n");
    // Only two servers have a history: s-1 with a delay, s-2 with a zero delay and an error. The
    // rest show what happens to servers it does not mention.
    test::ScopedEnv history("ZELVIN_STANDIN_HISTORY", R"({"history":{"s-1":{"delay":321,"err":""},
        "s-2":{"delay":0,"err":"Get \"http://probe.example/generate_204\": EOF"}}})");
    // Fifty servers against a limit of twenty need at least three waves (20 + 20 + 10), so the
    // limit really comes into play.
    startWith(50);
    SettingManager::getConfig().latency_check_concurrency = 20;
    SettingManager::getConfig().latency_check_resolve_ip = true;

    ASSERT_FALSE(test::run(ServerManager::testOutboundLatencyForGroup("p")));
    // Waits for both the finished report and the last server to leave the tested list, so the
    // values read below no longer change.
    ASSERT_TRUE(
        test::waitUntil([&] { return batchEnds == 1 && !ServerManager::hasTestOutboundServer(); }, 20000));
    const Json stats = standInStats();
    // One call per server, the two failing ones included: a failure is not tried again.
    EXPECT_EQ(stats["delay_calls"], 50);
    // The core never sees more than the limit at once, and a good part of it is used; on a busy
    // machine the last calls of a wave may leave before the next wave's first ones arrive.
    EXPECT_LE(stats["delay_max_in_flight"].get<int>(), 20);
    // Without a lower bound, testing the servers one after another would pass as well.
    EXPECT_GT(stats["delay_max_in_flight"].get<int>(), 10);
    EXPECT_EQ(latencyOf("s-0"), "137");
    EXPECT_EQ(latencyOf("s-5"), "50");
    // The core's "context deadline exceeded" is stored as this short text instead of the full
    // error.
    EXPECT_EQ(latencyOf("s-3"), "Connect Timeout");
    EXPECT_EQ(ServerManager::getByGroupId("p")->getByTag("s-0")->outlet_ip(), "203.0.113.9");

    int historyCalls = 0;
    ServerManager::onLatencyHistoryUpdated().add([&](const QList<ProxyConfigPtr>&) { ++historyCalls; });
    test::run(ServerManager::updateLatencyByHistory());
    // One report for the whole pass, although two servers changed.
    EXPECT_EQ(historyCalls, 1);
    EXPECT_EQ(latencyOf("s-1"), "321");
    // With a zero delay the error text is stored in place of a number.
    EXPECT_EQ(latencyOf("s-2"), "Get \"\": EOF") << "the test URL is taken out of the error";
    EXPECT_EQ(latencyOf("s-0"), "137") << "servers the history lacks keep their latency";

    test::run(VPNService::stop());
    EXPECT_EQ(test::run(ServerManager::testOutboundLatencyForGroup("p")),
              std::optional<QString>("service is not running"));
    // A refused test must not leave any server marked as being tested.
    EXPECT_FALSE(ServerManager::isTestLatency("p"));
}

TEST_F(LatencyEndToEndTest, DnsLatencyResults)
{
    struct Case {
        const char* name;
        const char* reply;  // scripted reply body; empty for the stand-in's own
        // At most one of latency and error is set. The "no latency" case has neither: a valid
        // reply without a value is not an error.
        std::optional<qint64> latency;
        std::optional<QString> error;
    };
    // The last two failures differ in where the text comes from: the "err" field of a JSON reply,
    // or the whole body when it is not JSON.
    const Case cases[] = {
        {"latency", R"({"latency":23,"addr":["192.0.2.10"]})", 23, std::nullopt},
        {"no latency", R"({"addr":[]})", std::nullopt, std::nullopt},
        {"core error", R"({"err":"lookup probe.example.org: no such host"})", std::nullopt,
         "lookup probe.example.org: no such host"},
        {"not JSON", "upstream broke", std::nullopt, "upstream broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round and is set before the service starts, so each round needs its own
        // start and stop to see its reply.
        test::ScopedEnv reply("ZELVIN_STANDIN_DNS_REPLY", c.reply);
        startWith(1);
        const auto result =
            test::run(ServerManager::testDNSConnectLatency({"udp://192.0.2.53", "local"}, "direct_out"));
        EXPECT_EQ(result.data, c.latency);
        EXPECT_EQ(result.error ? std::optional<QString>(result.error->message) : std::nullopt, c.error);
        test::run(VPNService::stop());
        // Drops the loaded profile, so the next startWith() begins from an empty store.
        ServerManager::resetForTest();
    }
}

TEST_F(LatencyEndToEndTest, DnsLatencyRequestReachesTheCore)
{
    SettingConfig& settings = SettingManager::getConfig();
    settings.region_code = QStringLiteral("us");
    settings.dns.test_domain = QStringLiteral("probe.example.org");
    // The tested address is also one of the resolvers, which shows below how the two roles are
    // kept apart.
    settings.dns.resolver_addresses = QStringList({"udp://192.0.2.1", "udp://192.0.2.53"});
    startWith(1);
    // Testing through s-0 adds a second entry for the address, with a "detour:" tag and the detour
    // key. The test batch points to that entry, while the resolver batch keeps using the plain
    // one, so names are looked up without the tested server.
    const auto result = test::run(ServerManager::testDNSConnectLatency({"udp://192.0.2.53"}, "s-0"));
    EXPECT_EQ(result.data, std::optional<qint64>(1))
        << (result.error ? result.error->message.toStdString() : "");

    const Json queries = standInStats()["dns_queries"];
    ASSERT_EQ(queries.size(), 1u);
    const Json expected = Json::parse(R"({
      "servers": [
        {"tag": "udp://192.0.2.1", "type": "udp", "server": "192.0.2.1", "server_port": 53,
         "domain_resolver": {"server": "dns_latency_test_resolver_tag", "strategy": "ipv4_only"}},
        {"tag": "udp://192.0.2.53", "type": "udp", "server": "192.0.2.53", "server_port": 53,
         "domain_resolver": {"server": "dns_latency_test_resolver_tag", "strategy": "ipv4_only"}},
        {"tag": "detour:udp://192.0.2.53", "type": "udp", "server": "192.0.2.53", "server_port": 53,
         "detour": "s-0",
         "domain_resolver": {"server": "dns_latency_test_resolver_tag", "strategy": "ipv4_only"}},
        {"tag": "dns_latency_test_tag", "type": "batch", "servers": ["detour:udp://192.0.2.53"]},
        {"tag": "dns_latency_test_resolver_tag", "type": "batch", "servers": ["udp://192.0.2.1", "udp://192.0.2.53"]}
      ],
      "tag": "dns_latency_test_tag", "domain": "probe.example.org", "strategy": "ipv4_only"})");
    // Comparing indented text checks the order of the keys too and makes a mismatch readable line
    // by line.
    EXPECT_EQ(queries[0].dump(2), expected.dump(2));

    // An unusable address is refused before anything is sent.
    const auto refused =
        test::run(ServerManager::testDNSConnectLatency({"gopher://192.0.2.9"}, "direct_out"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->message, "invalid dns server: gopher://192.0.2.9");
    // Still the one query from before, so the refused address never reached the service.
    EXPECT_EQ(standInStats()["dns_queries"].size(), 1u);
}

// Needs no running service, because the request is built from the query alone.
TEST(DnsLatencyRequest, DirectLookupsTestTheAddressesThemselves)
{
    DnsLatencyQuery query;
    // The same address appears twice here and once more among the tested servers, so repeats
    // within a list and across both lists are covered.
    query.resolverServers = {"udp://192.0.2.1", "udp://192.0.2.1"};
    query.servers = {"local", "udp://192.0.2.1", "tls://dns.example"};
    query.outboundTag = "direct_out";
    query.domain = "probe.example.org";
    query.strategy = "prefer_ipv4";
    const auto request = LatencyController::buildDnsQueryRequest(query);
    ASSERT_TRUE(request.data);
    QStringList tags;
    for (const auto& server : request.data->servers)
        tags.append(server->tag);
    // The resolver comes first, then the tested addresses not yet present, then the two batch
    // entries. With "direct_out" no "detour:" copies are made.
    EXPECT_EQ(tags, QStringList({"udp://192.0.2.1", "local", "tls://dns.example", "dns_latency_test_tag",
                                 "dns_latency_test_resolver_tag"}))
        << "an address in both lists is sent once";
    const Json json = request.data->toJson();
    // Index 3 is the test batch, after the three addresses. It names all three in the order of the
    // query, including the one already sent as a resolver.
    EXPECT_EQ(json["servers"][3]["servers"], Json::array({"local", "udp://192.0.2.1", "tls://dns.example"}));
    EXPECT_EQ(json["servers"][0]["domain_resolver"]["strategy"], "prefer_ipv4");
}

}  // namespace
