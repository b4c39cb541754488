/*
 * Turns stored outbound choices into the ordered list of routing rules and checks which choices
 * survive. The fixture loads profiles and routing groups into ServerManager's shared state, then
 * appends choices in a scrambled order, some pointing at things that are disabled or don't exist.
 * The tests ask for the resolved rules and compare their order and outbound tags. That state
 * outlives a test, so it is reset on both sides of each one.
 */
#include "stores/server_manager.h"

#include "store_test_helpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

class DiversionGroupsTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        Json profiles = Json::parse(R"({"items":[
          {"groupid":"custom","type":"singbox","urltests":[{"remark":"empty"},{"remark":"mine","tags":["s1"]}]},
          {"groupid":"p2","type":"singbox","servers":[{"type":"vless","tag":"s2","server":"b","server_port":2}]},
          {"groupid":"p1","type":"singbox","servers":[{"type":"vless","tag":"s1","server":"a","server_port":1}]},
          {"groupid":"off","type":"singbox","enable":false}]})");
        ASSERT_FALSE(test::readInto(ServerManager::getConfig(), profiles));
        // Profiles are numbered in list order, which puts p2 before p1. The routing groups below
        // list p1 first, so "C" coming before "A" and "B" shows that the profiles decide the
        // order.
        qint64 i = 0;
        for (const auto& g : ServerManager::getConfig().items)
            g->index = i++;
        Json routing = Json::parse(R"({"items":[
          {"groupid":"custom","groups":[{"name":"late"},{"name":"early"}]},
          {"groupid":"p1","groups":[{"name":"A","domain":["a"]},{"name":"B","domain":["b"]}]},
          {"groupid":"p2","groups":[{"name":"C","domain":["c"]}]},
          {"groupid":"off","groups":[{"name":"D","domain":["d"]}]}]})");
        ASSERT_FALSE(test::readInto(ServerManager::getDiversionGroupConfig(), routing));
        // The user moved "early" before "late".
        ServerManager::getDiversionGroupConfig().items[0]->groups[0]->index = 5;
        ServerManager::getDiversionGroupConfig().items[0]->groups[1]->index = 1;
        auto& use = ServerManager::getUse();
        // The geosite rules come out in this order, cn before google, although the choices are
        // added the other way round. The choice for "dropped" has no code here and yields no rule.
        use.geosite = {QStringLiteral("cn"), QStringLiteral("google")};
        add("final", "", "direct", "direct_out");
        add("geosite", "google", "urltest", "urltest_out");
        add("geosite", "cn", "p1", "s1");
        add("geosite", "dropped", "p1", "s1");
        add("p1", "B", "p1", "s1");
        add("p1", "A", "urltest", "urltest_out");
        add("p2", "C", "p2", "s2");
        add("off", "D", "p2", "s2");
        add("custom", "late", "urltest", "mine");
        add("custom", "early", "urltest", "empty");
        add("custom", "early", "p1", "s1");
        add("custom", "deleted", "p1", "s1");
    }
    void TearDown() override
    {
        ServerManager::resetForTest();
        TempProfileDir::TearDown();
    }
    // Appends a choice without checking that its names exist, which lets the fixture plant stale
    // ones such as "deleted".
    static void add(const char* id, const char* name, const char* serverGroup, const char* serverName)
    {
        auto c = std::make_shared<DiversionGroupSetting>();
        c->diversion_groupid = QString::fromUtf8(id);
        c->diversion_name = QString::fromUtf8(name);
        c->server_groupid = QString::fromUtf8(serverGroup);
        c->server_name = QString::fromUtf8(serverName);
        ServerManager::getUse().diversion_group.append(c);
    }
};

TEST_F(DiversionGroupsTest, RulesFollowCustomProfilesCodesThenFinal)
{
    QStringList rules;
    for (const auto& rule : ServerManager::getDiversionGroups())
        rules << rule.group->name + QStringLiteral("->") + rule.outbound->tag();
    // Twelve choices give eight rules. Lost are "early" to the empty URL test, "dropped", "D" of
    // the disabled profile and "deleted". The final rule has no name, hence the bare arrow.
    EXPECT_EQ(rules, (QStringList{"early->s1",  // the choice naming an empty URL-test group is dropped
                                  "late->mine", "C->s2", "A->urltest_out", "B->s1", "cn->s1",
                                  "google->urltest_out", "->direct_out"}));
    // The custom rule groups were renumbered by their order.
    const auto custom = ServerManager::getDiversionCustomGroup();
    // Resolving the rules has a side effect on the stored groups: they are sorted by index and
    // renumbered from zero, so 1 and 5 became 0 and 1.
    EXPECT_EQ(custom->groups[0]->name, QStringLiteral("early"));
    EXPECT_EQ(custom->groups[1]->index, 1);
}

TEST_F(DiversionGroupsTest, DisabledCustomGroupAndNoChoices)
{
    ServerManager::getCustomGroup()->enable = false;
    for (const auto& rule : ServerManager::getDiversionGroups())
        EXPECT_NE(rule.group->groupid, QStringLiteral("custom"));
    ServerManager::getUse().diversion_group.clear();
    EXPECT_TRUE(ServerManager::diversionGroupSorted().isEmpty());
    // Without choices even the final rule is gone, as no default is put in its place.
    EXPECT_TRUE(ServerManager::getDiversionGroups().isEmpty());
    // No routing group with this id was loaded, yet the lookup finds one, whereas an unknown id
    // gives null.
    EXPECT_EQ(ServerManager::getDiversionGroupByGroupId(QStringLiteral("geoip"))->groupid,
              QStringLiteral("geoip"));
    EXPECT_EQ(ServerManager::getDiversionGroupByGroupId(QStringLiteral("nope")), nullptr);
}

}  // namespace
