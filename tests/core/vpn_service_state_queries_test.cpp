/*
 * Checks the queries that depend on the service state: the state itself, whether the service is
 * started, and which local ports a request should try. The fixture installs a platform that reads
 * its state through a pointer to a fixture field, so assigning the field changes the answer of the
 * next query. Ports come from SettingManager, which is reset around each test. When the service
 * isn't connected there is a single attempt without a port; when it is, the strategy decides which
 * ports are tried and in what order.
 */
#include <gtest/gtest.h>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_platform.h"
#include "stores/setting_manager.h"
#include "support/wait.h"

namespace {

// The plugin with a state the test sets; everything else is the real channel.
class StatePlatform : public VpnServiceChannel {
public:
    // Borrows the pointer; the state it points to must outlive this platform.
    explicit StatePlatform(VpnServiceState* state) : state_(state) {}
    VpnServiceState currentState() override { return *state_; }

private:
    VpnServiceState* state_;
};

class VpnServiceStateQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingManager::resetForTest();
        // The platform is handed over by unique_ptr but points back into the fixture, so TearDown
        // has to remove it before the fixture is destroyed.
        ASSERT_TRUE(VpnServicePlatform::setInstance(std::make_unique<StatePlatform>(&state)));
    }
    void TearDown() override
    {
        VpnServicePlatform::resetInstanceForTest();
        SettingManager::resetForTest();
    }
    using Ports = QList<std::optional<int>>;
    VpnServiceState state = VpnServiceState::invalid;
};

TEST_F(VpnServiceStateQueriesTest, NotConnectedMeansOneDirectAttempt)
{
    // Lists the states other than connected. The transitional ones count as not started too,
    // reasserting included.
    for (VpnServiceState s :
         {VpnServiceState::invalid, VpnServiceState::disconnected, VpnServiceState::connecting,
          VpnServiceState::reasserting, VpnServiceState::disconnecting}) {
        state = s;
        EXPECT_EQ(test::run(VPNService::getState()), s);
        EXPECT_FALSE(test::run(VPNService::getStarted()));
        for (ProxyStrategy strategy : {ProxyStrategy::preferProxy, ProxyStrategy::preferDirect,
                                       ProxyStrategy::onlyProxy, ProxyStrategy::onlyDirect})
            EXPECT_EQ(test::run(VPNService::getPortsBySetting(strategy)), Ports{std::nullopt});
        // The expected list holds one empty optional and isn't an empty list: there is still one
        // attempt, made without a proxy port. Even onlyProxy behaves this way above.
        EXPECT_EQ(test::run(VPNService::getPortsByPrefer(true)), Ports{std::nullopt});
        EXPECT_EQ(test::run(VPNService::getPortsByPrefer(false)), Ports{std::nullopt});
        EXPECT_EQ(VPNService::getPortProxy(), 3066);  // whatever the state
    }
}

TEST_F(VpnServiceStateQueriesTest, ConnectedPortOrders)
{
    state = VpnServiceState::connected;
    EXPECT_TRUE(test::run(VPNService::getStarted()));
    // 3066 is the forwarding port and 3065 the direct one. The prefer strategies return both in
    // opposite orders as a fallback, the only strategies return one.
    EXPECT_EQ(test::run(VPNService::getPortsBySetting(ProxyStrategy::preferProxy)), (Ports{3066, 3065}));
    EXPECT_EQ(test::run(VPNService::getPortsBySetting(ProxyStrategy::preferDirect)), (Ports{3065, 3066}));
    EXPECT_EQ(test::run(VPNService::getPortsBySetting(ProxyStrategy::onlyProxy)), Ports{3066});
    EXPECT_EQ(test::run(VPNService::getPortsBySetting(ProxyStrategy::onlyDirect)), Ports{3065});
    EXPECT_EQ(test::run(VPNService::getPortsByPrefer(true)), (Ports{3066, 3065}));
    EXPECT_EQ(test::run(VPNService::getPortsByPrefer(false)), (Ports{3065, 3066}));

    // The ports are the settings of the moment.
    SettingManager::getConfig().proxy.mixed_direct_port = 5000;
    // Changed while connected and without restarting anything; the next query must already return
    // 5001 before 5000.
    SettingManager::getConfig().proxy.mixed_forword_port = 5001;
    EXPECT_EQ(test::run(VPNService::getPortsByPrefer(true)), (Ports{5001, 5000}));
    EXPECT_EQ(VPNService::getPortProxy(), 5001);
}

}  // namespace
