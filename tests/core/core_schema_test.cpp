/*
 * Checks the validator that other tests run over the configs built for the core. The tests change
 * one minimal valid document and compare the full list of faults, each a JSON path followed by a
 * reason. An empty list means that the document passed, so a check that could not run has to
 * answer with a fault of its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/core_schema.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Builds a new document on each call, so a test may change its copy freely. Tests address members
// by index: outbound 0 is "direct_out", and the first one pushed becomes 1.
Json minimalConfig()
{
    return Json::parse(R"({
        "log": {"disabled": false, "level": "error", "output": "service_core.log", "timestamp": true},
        "dns": {"final": "dns_direct_out", "servers": [
            {"tag": "udp://8.8.8.8", "type": "udp", "server": "8.8.8.8", "server_port": 53}
        ], "rules": [], "strategy": "ipv4_only"},
        "inbounds": [{"type": "mixed", "tag": "mixed_in_rule", "listen": "127.0.0.1", "listen_port": 3067}],
        "outbounds": [{"type": "direct", "tag": "direct_out"}],
        "route": {"final": "direct_out", "rules": [{"action": "sniff"}]}
    })");
}

TEST(CoreSchemaCheck, PassesAValidDocument)
{
    EXPECT_THAT(test::validateCoreConfig(minimalConfig()), IsEmpty());
}

// The report must point at the faulty member, not at the union the member belongs to.
TEST(CoreSchemaCheck, NamesEachFaultByItsPlace)
{
    Json config = minimalConfig();
    // Two faults in one server are both reported: the wrong type at the member's own path, the
    // unknown key at the path of the object holding it.
    config["dns"]["servers"][0]["server_port"] = "53";
    config["dns"]["servers"][0]["bogus"] = true;
    config["outbounds"].push_back(Json::parse(R"({"type": "no_such_kind", "tag": "x"})"));
    config["route"]["final"] = 7;

    EXPECT_THAT(test::validateCoreConfig(config),
                ElementsAre("/dns/servers/0: Additional properties are not allowed ('bogus' was unexpected)",
                            "/dns/servers/0/server_port: '53' is not of type 'integer'",
                            "/outbounds/1: unknown type \"no_such_kind\"",
                            "/route/final: 7 is not of type 'string'"));
}

// Forms the core takes although the schema refuses them pass; the same kinds of object still get
// their own fields checked.
TEST(CoreSchemaCheck, ToleratesOnlyTheListedDeviations)
{
    Json config = minimalConfig();
    config["outbounds"].push_back(Json::parse(R"({"type": "block", "tag": "block_out"})"));
    config["dns"]["servers"].push_back(Json::parse(R"({"tag": "dns_direct_out", "type": "batch",
                                                      "servers": ["udp://8.8.8.8"]})"));
    EXPECT_THAT(test::validateCoreConfig(config), IsEmpty());

    // The tolerated "block" and "batch" entries are still in the document, yet only this key is
    // reported.
    config["outbounds"][0]["local_port"] = 1;
    EXPECT_THAT(
        test::validateCoreConfig(config),
        ElementsAre("/outbounds/0: Additional properties are not allowed ('local_port' was unexpected)"));
}

// A listed key of the program's core passes alone; beside a key nobody takes, the fault is reported.
TEST(CoreSchemaCheck, ListedKeysDoNotHideAnotherFault)
{
    Json config = minimalConfig();
    config["outbounds"].push_back(
        Json::parse(R"({"type": "trojan", "tag": "t", "server": "h", "password": "p",
        "tls_fragment": {"enabled": true}, "turn_relay": {"realm": "r"}})"));
    EXPECT_THAT(test::validateCoreConfig(config), IsEmpty());

    // One unknown key ends the allowance for the whole object: "tls_fragment" and "turn_relay",
    // which passed a moment ago, are now listed beside it.
    config["outbounds"][1]["bogus"] = 1;
    EXPECT_THAT(test::validateCoreConfig(config),
                ElementsAre("/outbounds/1: Additional properties are not allowed ('bogus', 'tls_fragment', "
                            "'turn_relay' were unexpected)"));
}

TEST(CoreSchemaCheck, AFileThatIsNotJsonIsNotReportedAsPassing)
{
    const std::vector<std::string> faults =
        test::validateCoreConfigFile(QStringLiteral("/nonexistent/x.json"));
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_THAT(faults[0], ::testing::StartsWith("schema check not run: "));
}

}  // namespace
