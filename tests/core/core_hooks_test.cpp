/*
 * Checks the link between CoreConnectedHook, where the stores add their listeners, and the state
 * event of VPNService. CoreHooks::install() sets the link up and
 * CoreConnectedHook::install(nullptr, nullptr) takes it away; both act on state that the tests
 * share.
 */
#include <gtest/gtest.h>

#include "core/core_hooks.h"
#include "core/vpn_service.h"
#include "stores/core_connected_hook.h"

namespace {

class CoreHooksTest : public ::testing::Test {
protected:
    // Puts the link back after each test, since the first one removes it.
    void TearDown() override { CoreHooks::install(); }
};

}  // namespace

TEST_F(CoreHooksTest, WithoutTheCoreAListenerIsNeitherAddedNorCalled)
{
    CoreConnectedHook::install(nullptr, nullptr);
    const int before = VPNService::onEventStateChanged().size();
    int calls = 0;
    const int id = CoreConnectedHook::add([&] { ++calls; });
    // Id 0 stands for "nothing was added", and remove() takes it without harm.
    EXPECT_EQ(id, 0);
    EXPECT_EQ(VPNService::onEventStateChanged().size(), before);
    VPNService::onEventStateChanged().fire(VpnServiceState::connected, {});
    CoreConnectedHook::remove(id);
    EXPECT_EQ(calls, 0);
}

// Only the "connected" state reaches a stores listener, until it is removed by its id.
TEST_F(CoreHooksTest, ConnectedStateReachesTheListenerUntilItIsRemoved)
{
    CoreHooks::install();
    int calls = 0;
    const int id = CoreConnectedHook::add([&] { ++calls; });
    // The id handed out is the one of the VPNService event itself, so it can be looked up there.
    ASSERT_TRUE(VPNService::onEventStateChanged().contains(id));

    for (VpnServiceState other :
         {VpnServiceState::invalid, VpnServiceState::disconnected, VpnServiceState::connecting,
          VpnServiceState::reasserting, VpnServiceState::disconnecting})
        VPNService::onEventStateChanged().fire(other, {});
    EXPECT_EQ(calls, 0);
    VPNService::onEventStateChanged().fire(VpnServiceState::connected, {});
    EXPECT_EQ(calls, 1);

    CoreConnectedHook::remove(id);
    EXPECT_FALSE(VPNService::onEventStateChanged().contains(id));
    VPNService::onEventStateChanged().fire(VpnServiceState::connected, {});
    EXPECT_EQ(calls, 1);
}
