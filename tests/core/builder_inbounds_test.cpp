/*
 * Changes the global settings, builds the inbound list and compares the resulting JSON. The
 * settings, the remembered tun addresses and the interface lookup are static and outlive a test,
 * so the fixture puts them into a known state first. Table tests send their rows through the same
 * build as the plain tests. Comparisons mostly go through dump(), so that key order and the
 * difference between null and a missing key count too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/builder_inbounds.h"
#include "platform/tun_interface.h"
#include "stores/setting_manager.h"

namespace {

// Resets on both sides of a test, so neither the leftovers of an earlier suite nor the changes
// made here reach another test in the same process.
class InboundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingManager::resetForTest();
        SingboxInboundTunOptions::resetAddressesForTest();
        // Reports no interface name as taken, so the tun entry does not depend on the adapters of
        // the machine running the tests.
        TunInterface::setInterfaceExistsForTest([](const QString&) { return false; });
    }
    void TearDown() override
    {
        SettingManager::resetForTest();
        SingboxInboundTunOptions::resetAddressesForTest();
        TunInterface::resetForTest();
    }

    static SettingConfig& settings() { return SettingManager::getConfig(); }

    static Json build(bool tunMode)
    {
        return SingboxConfigBuilder::inbounds(tunMode, SingboxExportType::zelvin);
    }
    // Relies on the tun entry being first. Each call runs a whole new build, which may also update
    // the remembered tun addresses.
    static Json tun() { return build(true).at(0); }
    static Json tunAddress() { return tun().at("address"); }
};

TEST_F(InboundsTest, DefaultsGiveTheThreeLoopbackPortsInOrder)
{
    const Json expected = Json::parse(R"([
      {"type":"mixed","tag":"mixed_in_direct","set_system_proxy":false,"users":null,
       "listen":"127.0.0.1","listen_port":3065},
      {"type":"mixed","tag":"mixed_in_proxy","set_system_proxy":false,"users":null,
       "listen":"127.0.0.1","listen_port":3066},
      {"type":"mixed","tag":"mixed_in_rule","set_system_proxy":false,"users":null,
       "listen":"127.0.0.1","listen_port":3067}])");
    EXPECT_EQ(build(false).dump(), expected.dump());
}

TEST_F(InboundsTest, TunModePutsTheTunInboundFirstWithEveryKeyInOrder)
{
    const Json expected = Json::parse(R"({
      "type":"tun","tag":"tun_in","interface_name":"zelvin-tun0",
      "address":["10.20.0.1/30"],"route_exclude_address":null,"mtu":4064,"auto_route":true,
      "strict_route":false,"loopback_address":"","stack":"gvisor","platform":null,
      "include_package":null,"exclude_package":null,"udp_timeout":"5m"})");
    const Json list = build(true);
    // Stops on a wrong count, since at() throws for a missing index. One tun entry and three
    // loopback ports make four.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.at(0).dump(), expected.dump());
    EXPECT_EQ(list.at(1).at("tag"), "mixed_in_direct");
}

struct AddressCase {
    const char* setting;
    const char* expected;
    const char* currentAfter;
};

class TunIpv4AddressTest : public InboundsTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(TunIpv4AddressTest, PrefixIsClampedAndInvalidSettingsKeepTheCurrentAddress)
{
    const AddressCase& c = GetParam();
    settings().tun.ipv4_address = QString::fromUtf8(c.setting);
    EXPECT_EQ(tunAddress().dump(), Json::array({c.expected}).dump()) << c.setting;
    EXPECT_EQ(SingboxInboundTunOptions::ipv4Address, QString::fromUtf8(c.currentAfter));
}

// Prefixes end up between 24 and 30: 28 stays, 16 rises to 24, 31 drops to 30, and a missing or
// unreadable one becomes 30. Text that is empty, out of range, of the other family or has two
// slashes leaves the default address in place.
INSTANTIATE_TEST_SUITE_P(Table, TunIpv4AddressTest,
                         ::testing::Values(AddressCase{"172.21.0.1", "172.21.0.1/30", "172.21.0.1"},
                                           AddressCase{"172.21.0.1/28", "172.21.0.1/28", "172.21.0.1"},
                                           AddressCase{"172.21.0.1/16", "172.21.0.1/24", "172.21.0.1"},
                                           AddressCase{"172.21.0.1/31", "172.21.0.1/30", "172.21.0.1"},
                                           AddressCase{"172.21.0.1/x", "172.21.0.1/30", "172.21.0.1"},
                                           AddressCase{"", "10.20.0.1/30", "10.20.0.1"},
                                           AddressCase{"300.1.1.1", "10.20.0.1/30", "10.20.0.1"},
                                           AddressCase{"fdfe:dcba:9876::1", "10.20.0.1/30", "10.20.0.1"},
                                           AddressCase{"172.21.0.1/24/8", "10.20.0.1/30", "10.20.0.1"}));

class TunIpv6AddressTest : public InboundsTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(TunIpv6AddressTest, PrefixIsClampedAndFollowsTheIpv4Entry)
{
    const AddressCase& c = GetParam();
    // The default strategy lists no IPv6 entry, so these rows need another one.
    settings().ip_strategy = IPStrategy::preferIPv4;
    settings().tun.ipv6_address = QString::fromUtf8(c.setting);
    EXPECT_EQ(tunAddress().dump(), Json::array({"10.20.0.1/30", c.expected}).dump()) << c.setting;
    EXPECT_EQ(SingboxInboundTunOptions::ipv6Address, QString::fromUtf8(c.currentAfter));
}

// IPv6 prefixes end up between 64 and 126: 48 rises to 64, 100 stays, 127 drops to 126, and none
// given means 126. An IPv4 address counts as invalid here.
INSTANTIATE_TEST_SUITE_P(
    Table, TunIpv6AddressTest,
    ::testing::Values(AddressCase{"fdfe:dcbc:9876::1", "fdfe:dcbc:9876::1/126", "fdfe:dcbc:9876::1"},
                      AddressCase{"fdfe:dcbc:9876::1/48", "fdfe:dcbc:9876::1/64", "fdfe:dcbc:9876::1"},
                      AddressCase{"fdfe:dcbc:9876::1/127", "fdfe:dcbc:9876::1/126", "fdfe:dcbc:9876::1"},
                      AddressCase{"fdfe:dcbc:9876::1/100", "fdfe:dcbc:9876::1/100", "fdfe:dcbc:9876::1"},
                      AddressCase{"10.20.0.1", "fdfe:dcba:9876::1/126", "fdfe:dcba:9876::1"},
                      AddressCase{"", "fdfe:dcba:9876::1/126", "fdfe:dcba:9876::1"}));

TEST_F(InboundsTest, AnInvalidSettingFallsBackToTheLastValidAddressOfEarlierBuilds)
{
    settings().ip_strategy = IPStrategy::ipv6Only;
    settings().tun.ipv4_address = QStringLiteral("172.22.0.1/26");
    settings().tun.ipv6_address = QStringLiteral("fdfe:dcbb:9876::1");
    // Run only for its side effect of remembering both addresses.
    build(true);
    settings().tun.ipv4_address = QStringLiteral("not an address");
    settings().tun.ipv6_address = QString();
    // Only the address is remembered, not its prefix: the earlier /26 is gone and the fallback
    // gets /30.
    EXPECT_EQ(tunAddress().dump(), Json::array({"172.22.0.1/30", "fdfe:dcbb:9876::1/126"}).dump());
}

TEST_F(InboundsTest, Ipv4OnlyKeepsTheIpv6AddressOut)
{
    settings().ip_strategy = IPStrategy::ipv4Only;
    settings().tun.ipv6_address = QStringLiteral("fdfe:dcbc:9876::1");
    EXPECT_EQ(tunAddress().dump(), Json::array({"10.20.0.1/30"}).dump());
    // The IPv6 setting is valid, yet under this strategy it is not even taken over as the current
    // address.
    EXPECT_EQ(SingboxInboundTunOptions::ipv6Address, QStringLiteral("fdfe:dcba:9876::1"));
}

TEST_F(InboundsTest, ExpertTunSettingsApplyOnlyOutsideNoviceMode)
{
    // A reference into the live settings, so the same values are in force for both builds below
    // and only the novice flag differs.
    SettingConfigItemTUN& t = settings().tun;
    t.stack = QStringLiteral("system");
    t.auto_route = false;
    t.strict_route = true;
    t.loopback_address = QStringLiteral("10.7.0.1");
    t.route_exclude_address = {QStringLiteral("192.168.0.0/16"), QStringLiteral("fc00::/7")};
    t.udp_timeout = 3725;
    t.mtu = 1500;

    settings().novice = false;
    Json expert = tun();
    EXPECT_EQ(expert.at("stack"), "system");
    EXPECT_EQ(expert.at("auto_route"), false);
    EXPECT_EQ(expert.at("strict_route"), true);
    EXPECT_EQ(expert.at("loopback_address"), "10.7.0.1");
    EXPECT_EQ(expert.at("route_exclude_address").dump(), R"(["192.168.0.0/16","fc00::/7"])");
    // 3725 seconds are 3600 + 120 + 5, hence 1h2m5s.
    EXPECT_EQ(expert.at("udp_timeout"), "1h2m5s");
    EXPECT_EQ(expert.at("mtu"), 1500);

    settings().novice = true;
    Json novice = tun();
    EXPECT_EQ(novice.at("stack"), "gvisor");
    EXPECT_EQ(novice.at("auto_route"), true);
    EXPECT_EQ(novice.at("strict_route"), false);
    EXPECT_EQ(novice.at("loopback_address"), "");
    EXPECT_TRUE(novice.at("route_exclude_address").is_null());
    // The mtu is the exception: the user's value applies in novice mode too.
    EXPECT_EQ(novice.at("mtu"), 1500);
}

TEST_F(InboundsTest, StackAndMtuFallBackToSafeValues)
{
    // Neither lwip nor an mtu of 0 is accepted, so both give way to the defaults.
    settings().tun.stack = QStringLiteral("lwip");
    settings().tun.mtu = 0;
    const Json t = tun();
    EXPECT_EQ(t.at("stack"), "gvisor");
    EXPECT_EQ(t.at("mtu"), 4064);

    settings().tun.stack = QStringLiteral("mixed");
    EXPECT_EQ(tun().at("stack"), "mixed");
}

struct UsersCase {
    const char* username;
    const char* password;
    const char* expected;  // the "users" value
};

class LocalUsersTest : public InboundsTest, public ::testing::WithParamInterface<UsersCase> {};

TEST_P(LocalUsersTest, LoopbackPortsCarryUsersOnlyWithNameAndPassword)
{
    const UsersCase& c = GetParam();
    settings().proxy.socks_local_username = QString::fromUtf8(c.username);
    settings().proxy.socks_local_password = QString::fromUtf8(c.password);
    for (const Json& inbound : build(false))
        EXPECT_EQ(inbound.at("users").dump(), Json::parse(c.expected).dump()) << inbound.at("tag");
}

// A name without a password, or the reverse, gives null rather than a half-filled user.
INSTANTIATE_TEST_SUITE_P(Table, LocalUsersTest,
                         ::testing::Values(UsersCase{"alice", "", "null"}, UsersCase{"", "secret", "null"},
                                           UsersCase{"alice", "secret",
                                                     R"([{"username":"alice","password":"secret"}])"}));

TEST_F(InboundsTest, NetShareAddsTheSharedPortsWithTheirOwnUsers)
{
    SettingConfigItemProxy& p = settings().proxy;
    p.setAllowAllInbounds(true);
    p.mixed_forword_net_share_port = 5066;
    p.mixed_net_share_port = 5067;
    p.socks_local_username = QStringLiteral("local");
    p.socks_local_password = QStringLiteral("pw1");
    p.socks_username = QStringLiteral("shared");
    p.socks_password = QStringLiteral("pw2");

    const Json list = build(false);
    // Three loopback ports plus the two shared ones given a number above.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list.at(2).at("users").dump(), R"([{"username":"local","password":"pw1"}])");
    const Json expected = Json::parse(R"([
      {"type":"mixed","tag":"mixed_in_proxy:netshare","set_system_proxy":false,
       "users":[{"username":"shared","password":"pw2"}],"listen":"0.0.0.0","listen_port":5066},
      {"type":"mixed","tag":"mixed_in_rule:netshare","set_system_proxy":false,
       "users":[{"username":"shared","password":"pw2"}],"listen":"0.0.0.0","listen_port":5067}])");
    EXPECT_EQ(Json::array({list.at(3), list.at(4)}).dump(), expected.dump());

    // Without a password the users are dropped but the shared port stays in the list, so index 4
    // still exists.
    p.socks_password.clear();
    EXPECT_TRUE(build(false).at(4).at("users").is_null());
}

TEST_F(InboundsTest, LoopbackHostSharesNothing)
{
    // A shared port number alone is not enough: with a loopback host the list stays at the tun
    // entry and the three loopback ports.
    settings().proxy.host = QStringLiteral("127.0.0.1");
    settings().proxy.mixed_net_share_port = 5067;
    EXPECT_EQ(build(true).size(), 4u);
}

}  // namespace
