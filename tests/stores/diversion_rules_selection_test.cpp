// The outbound and DNS choices of the diversion groups: how a stored choice reads, and how picking
// stores, replaces or removes it.
#include "stores/diversion_rules_selection.h"

#include "foundation/app_flags.h"
#include "store_test_helpers.h"
#include "stores/server_manager.h"

#include <gtest/gtest.h>

namespace {

// Gives each test a temporary profile directory and a fresh server store with two profiles: p1,
// enabled, holding s1, and off, disabled, holding s9. The disabled one lets a choice point at a
// server that exists but must still not be selected.
class DiversionRulesSelectionTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        // readInto returns a fault text when reading stops part-way, so no value here means the
        // whole setup document was accepted.
        ASSERT_FALSE(test::readInto(ServerManager::getConfig(), Json::parse(R"({"items":[
          {"groupid":"p1","type":"singbox","servers":[{"type":"socks","tag":"s1","server":"a","server_port":1}]},
          {"groupid":"off","type":"singbox","enable":false,
           "servers":[{"type":"socks","tag":"s9","server":"b","server_port":2}]}]})")));
    }
    void TearDown() override
    {
        ServerManager::resetForTest();
        TempProfileDir::TearDown();
    }
    static DiversionRulesGroup group(const char* id, const char* name)
    {
        DiversionRulesGroup g;
        g.groupid = QString::fromLatin1(id);
        g.name = QString::fromLatin1(name);
        return g;
    }
    // Appends a choice straight to the live store without going through setRuleSelected, so the
    // reading test does not rest on the picking code. Each choice gets a DNS server, so an empty
    // DNS list in a result comes from the reading side.
    static void store(const char* id, const char* name, const char* serverGroup, const char* server)
    {
        auto s = std::make_shared<DiversionGroupSetting>();
        s->diversion_groupid = QString::fromLatin1(id);
        s->diversion_name = QString::fromLatin1(name);
        s->server_groupid = QString::fromLatin1(serverGroup);
        s->server_name = QString::fromLatin1(server);
        s->dns_servers = {QStringLiteral("udp://1.1.1.1")};
        ServerManager::getUse().diversion_group.append(s);
    }
};

}  // namespace

TEST_F(DiversionRulesSelectionTest, AStoredChoiceReadsAsItsServerLabelAndDns)
{
    store("p1", "direct", "direct", "direct_out");
    store("p1", "block", "block", "block_out");
    store("p1", "auto", "urltest", "urltest_out");
    store("p1", "mine", "urltest", "urltest_out-mine");
    store("p1", "server", "p1", "s1");
    // These two can no longer be resolved: s2 is not a server of p1, and s9 exists but its profile
    // is disabled. Both must read exactly like a group without a choice.
    store("p1", "gone", "p1", "s2");
    store("p1", "off", "off", "s9");
    // Stored under a name the table does not ask for: the lookup uses "final" as the name, so this
    // choice can be found by its group id alone.
    store("final", "whatever", "direct", "direct_out");
    struct Case {
        const char* id;
        const char* name;
        const char* groupid;
        const char* tag;
        const char* label;
        bool dns;
    };
    // The built-in outbounds have fixed labels, so urltest_out reads "Auto Select", while
    // urltest_out-mine shows its own tag and the profile server s1 leaves the label empty. Block
    // reads without DNS although a DNS server was stored with it.
    const Case cases[] = {
        {"p1", "direct", "direct", "direct_out", "Direct", true},
        {"p1", "block", "block", "block_out", "Block", false},
        {"p1", "auto", "urltest", "urltest_out", "Auto Select", true},
        {"p1", "mine", "urltest", "urltest_out-mine", "urltest_out-mine", true},
        {"p1", "server", "p1", "s1", "", true},
        {"p1", "gone", "", "", "", false},
        {"p1", "off", "", "", "", false},
        {"p1", "none", "", "", "", false},
        {"final", "final", "direct", "direct_out", "Direct", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DiversionRuleSelection s = DiversionRulesSelection::getSelected(group(c.id, c.name));
        EXPECT_EQ(s.server->groupid(), QString::fromLatin1(c.groupid));
        EXPECT_EQ(s.server->tag(), QString::fromLatin1(c.tag));
        EXPECT_EQ(s.label, QString::fromLatin1(c.label));
        EXPECT_EQ(!s.dnsServers.isEmpty(), c.dns);
    }
    // With no choices left, "final" still falls back to a label, unlike the p1 group "none" above,
    // whose label is empty.
    ServerManager::getUse().diversion_group.clear();
    EXPECT_EQ(DiversionRulesSelection::getSelected(group("final", "final")).label,
              QStringLiteral("Current Selected"));
}

TEST_F(DiversionRulesSelectionTest, PickingStoresReplacesOrRemovesTheChoice)
{
    const DiversionRulesGroup code = group("geosite", "cn");
    const DiversionRulesGroup profileGroup = group("p1", "g");
    // Cleared first, so the later check proves that the pick itself marked the servers as changed.
    AppFlags::serverDirty = false;
    DiversionRulesSelection::setRuleSelected(code, *ServerManager::getDirect(), true);
    ASSERT_TRUE(DiversionRulesSelection::settingOf(code));
    EXPECT_TRUE(AppFlags::serverDirty);
    // DNS is set between two picks of different outbounds, so the second pick shows that replacing
    // the outbound edits the stored choice and does not start a new one.
    DiversionRulesSelection::setDnsSelected(code, {QStringLiteral("udp://8.8.8.8")});
    DiversionRulesSelection::setRuleSelected(code, *ServerManager::getBlock(), true);
    EXPECT_EQ(DiversionRulesSelection::settingOf(code)->server_name, QStringLiteral("block_out"));
    EXPECT_EQ(DiversionRulesSelection::settingOf(code)->dns_servers, QStringList{"udp://8.8.8.8"})
        << "DNS kept";
    DiversionRulesSelection::setRuleSelected(code, *ServerManager::getBlock(), true);
    EXPECT_FALSE(DiversionRulesSelection::settingOf(code)) << "picking the stored choice again removes it";

    // Something has to be stored first, otherwise picking none would have nothing to remove and
    // the check would prove nothing.
    DiversionRulesSelection::setRuleSelected(code, *ServerManager::getDirect(), true);
    DiversionRulesSelection::setRuleSelected(code, *ServerManager::getNone(), true);
    EXPECT_FALSE(DiversionRulesSelection::settingOf(code)) << "none removes a code's choice";
    DiversionRulesSelection::setRuleSelected(profileGroup, *ServerManager::getDirect(), false);
    DiversionRulesSelection::setRuleSelected(profileGroup, *ServerManager::getNone(), false);
    ASSERT_TRUE(DiversionRulesSelection::settingOf(profileGroup)) << "none is kept for a profile's group";
    EXPECT_TRUE(DiversionRulesSelection::settingOf(profileGroup)->server_groupid.isEmpty());
    EXPECT_TRUE(DiversionRulesSelection::getSelected(profileGroup).server->groupid().isEmpty());
}
