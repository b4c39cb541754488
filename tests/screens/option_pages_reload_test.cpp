// Edits on the TUN and DNS pages opened from the home screen while the core runs: the pages only flag
// the change, and the home screen's return step saves the settings and reloads the core once.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "home_fixture.h"
#include "platform/core_network_right.h"
#include "screens/options/tun_option_pages.h"
#include "screens/routing/dns_option_pages.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "support/core_schema.h"

namespace {

// Follows one unsaved change from an option page to the running core and the settings file. The
// test starts the core, flips one switch on the DNS page, visits the TUN page without changing it,
// then calls the home road's checkAndReload twice. Reload counts come from the service states the
// fixture gathers, so they are compared with a count taken after connecting.
class OptionPagesReloadTest : public HomeFixture {
protected:
    // Matches the label's full text on the current page only. Null means another kind of page is
    // on top or no row has the label, so callers assert before using the result.
    GroupItemRow* row(const QString& label) const
    {
        auto* page = qobject_cast<GroupScreen*>(navigator->currentPage());
        if (!page)
            return nullptr;
        for (GroupItemRow* r : page->findChildren<GroupItemRow*>())
            if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
                return r;
        return nullptr;
    }
    // Each reload is seen as one pass through the reasserting state. The list keeps growing, so
    // only differences between two counts mean anything.
    int reloads() const { return int(statesSeen.count(VpnServiceState::reasserting)); }
};

TEST_F(OptionPagesReloadTest, EditsReachTheRunningCoreOnceOnTheReturnHome)
{
    test::click(connectButton());
    ASSERT_TRUE(test::waitUntil([&] { return coreRunning(); }, 15000));
    test::drainPostedEvents();
    const int before = reloads();

    DnsOptionPages::showDns(home->context());
    test::drainPostedEvents();
    ASSERT_EQ(harness.topName(), "GroupScreen:dns");
    GroupItemRow* ecs = row(QStringLiteral("[Direct Traffic] Enable ECS"));
    ASSERT_NE(ecs, nullptr);
    test::click(ecs->findChild<GroupSwitchButton*>(QStringLiteral("switch")));
    test::drainPostedEvents();
    navigator->back();
    test::drainPostedEvents();

    CoreNetworkRight::setUserIdForTest(0u);
    TunOptionPages::showTun(home->context());
    test::drainPostedEvents();
    GroupItemRow* autoRoute = row(QStringLiteral("Auto Route"));
    ASSERT_NE(autoRoute, nullptr);
    EXPECT_FALSE(autoRoute->findChild<GroupSwitchButton*>(QStringLiteral("switch"))->isEnabled())
        << "TUN mode is off";
    navigator->back();
    test::drainPostedEvents();

    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(reloads(), before) << "the pages never touch the core";
    EXPECT_FALSE(SettingManager::getConfig().dns.enable_client_subnet);

    // An empty optional is the expected answer both times. The second call finds settingsDirty
    // already cleared and must leave the count alone.
    EXPECT_FALSE(test::run(home->road().checkAndReload()).has_value());
    EXPECT_EQ(reloads(), before + 1);
    EXPECT_FALSE(AppFlags::settingsDirty);
    // Read from disk, since the config in memory held the edit before the save.
    const auto saved = nlohmann::json::parse(readFile(QStringLiteral("zelvin_setting.json")).toStdString());
    EXPECT_EQ(saved["dns"]["enable_client_subnet"], false);
    EXPECT_THAT(test::validateCoreConfigFile(PathUtils::serviceCoreConfigFilePath()), ::testing::IsEmpty());

    EXPECT_FALSE(test::run(home->road().checkAndReload()).has_value());
    EXPECT_EQ(reloads(), before + 1) << "nothing left to reload";
}

}  // namespace
