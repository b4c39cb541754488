/*
 * Checks the logic behind the server selection list without a widget: the order of sections and
 * groups, searching, sorting and hiding, the recommendation, ticking, and keywords carried into
 * the custom groups. Tests fill the global stores through addGroup() and addCustom(), then call
 * the static functions of ServerSelectList; rows are turned into short strings, so a whole list is
 * compared at once. The stores and flags outlive a test, which is why both SetUp and TearDown
 * reset them. Building rows can also change the set of expanded groups, so the order of calls
 * within a test matters.
 */
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "foundation/app_flags.h"
#include "import/qt_print.h"
#include "screens/home/server_select_list.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"

namespace {

struct ListServer {
    QString tag;
    QString latency;
    QString address = QStringLiteral("10.0.0.1");
};

// The stores in memory only: profiles of a few servers each, built per case.
class ServerSelectListTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        ServerManager::resetForTest();
        AppFlags::reset();
        // Cleared on top of the reset, so that a list holds just the groups its test adds.
        ServerManager::getConfig().items.clear();
    }

    void TearDown() override
    {
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        AppFlags::reset();
        TempProfileDir::TearDown();
    }

    // The returned group is the one in the store, not a copy: a test that changes its queue or its
    // servers changes what the list is built from.
    ServerConfigGroupItemPtr addGroup(const QString& id, const QList<ListServer>& servers, bool enable = true)
    {
        auto group = std::make_shared<ServerConfigGroupItem>();
        group->groupid = id;
        group->remark = id;
        group->enable = enable;
        int port = 1000;
        for (const ListServer& s : servers) {
            // Read from an outbound map, as the store does: the core's gathering takes only such servers.
            auto server = std::make_shared<ProxyConfig>();
            server->fromJson(Json{{"type", "socks"},
                                  {"tag", s.tag.toStdString()},
                                  {"server", s.address.toStdString()},
                                  {"server_port", ++port}});
            // The outbound map above carries neither group nor latency, so both are set after it
            // has been read.
            server->setGroupid(id);
            server->setLatency(s.latency);
            group->servers.append(server);
        }
        ServerManager::getConfig().items.append(group);
        return group;
    }

    // The custom group has no servers of its own; its rows come from its automatic groups.
    ServerConfigGroupItemPtr addCustom(bool enable, const QList<ProxyUrltest>& urltests)
    {
        auto custom = addGroup(QStringLiteral("custom"), {}, enable);
        custom->urltests = urltests;
        return custom;
    }

    // "kind:text" per row, so a failing case prints the whole list.
    static QStringList describe(const QList<ServerSelectRow>& rows)
    {
        QStringList out;
        for (const auto& row : rows) {
            switch (row.kind) {
                case ServerSelectRowKind::pseudo:
                    // Pseudo rows and sections print as their enum numbers, so the expected
                    // strings, such as "pseudo:2" or "section:0", must follow if those enums are
                    // reordered.
                    out << QStringLiteral("pseudo:%1").arg(int(row.pseudo));
                    break;
                case ServerSelectRowKind::sectionTitle:
                    out << QStringLiteral("section:%1").arg(int(row.section));
                    break;
                case ServerSelectRowKind::server:
                    // A 0 in front of a tag stands for a row without a number.
                    out << QStringLiteral("%1 %2").arg(row.number.value_or(0)).arg(row.server->tag());
                    break;
                case ServerSelectRowKind::groupTitle:
                    // The count is the replacement if there is one, else the number of servers.
                    // The custom group relies on the replacement: it prints [4] for four automatic
                    // groups although it holds no server.
                    out << QStringLiteral("group:%1[%2]")
                               .arg(row.group->groupid)
                               .arg(row.replaceCount.value_or(int(row.group->servers.size())));
                    break;
                case ServerSelectRowKind::groupTraffic:
                    out << QStringLiteral("traffic");
                    break;
                case ServerSelectRowKind::customUrltest:
                    out << QStringLiteral("urltest:%1 %2 %3")
                               .arg(row.server->tag(), row.server->latency(), row.text);
                    break;
                case ServerSelectRowKind::candidateWord:
                    out << QStringLiteral("word:") + row.text;
                    break;
            }
        }
        return out;
    }

    // Passes the member `expand` itself, from which ids of groups that are not shown can be
    // removed.
    QStringList build(const ServerSelectListInput& input)
    {
        return describe(ServerSelectList::build(input, expand));
    }

    static ServerSelectListInput homeInput()
    {
        ServerSelectListInput input;
        input.single.showUrltest = true;
        input.single.showDirect = true;
        return input;
    }

    static QStringList tagsOf(const QList<ProxyConfigPtr>& servers)
    {
        QStringList tags;
        for (const auto& server : servers)
            tags << server->tag();
        return tags;
    }

    GroupExpansion expand;
};

TEST_F(ServerSelectListTest, SingleModeShowsPseudoRowsSectionsAndCollapsedGroups)
{
    auto p1 = addGroup("p1", {{"HK 01", "120"}, {"JP 02", ""}});
    addGroup("p2", {{"US 03", "80"}});
    addGroup("empty", {});
    addGroup("off", {{"X", "5"}}, false);
    ServerManager::addRecent(p1->servers[1]);
    // The newest entry comes first, so the list is HK 01, JP 02. With the clone put in at index 1
    // it is HK 01, gone, JP 02, and the rows read 1 and 3.
    ServerManager::addRecent(p1->servers[0]);
    // A clone, since renaming the stored server would also change its row in p1.
    auto gone = p1->servers[0]->clone();
    gone->setTag("gone");
    ServerManager::getUse().recent.insert(1, gone);
    ServerManager::toggleFav(p1->servers[0]);
    // One of these groups has no servers and the other is disabled, so neither gets a title.
    expand = {"empty", "off"};

    ServerSelectListInput input = homeInput();
    input.recommended = ServerSelectList::loadRecommend(true);
    // The sections come as 0 for recommended, 1 for recent and 2 for favourites. The
    // recommendation goes by latency, US 03 at 80 before HK 01 at 120, and leaves out the untested
    // JP 02.
    EXPECT_THAT(build(input), ::testing::ElementsAre("pseudo:2", "pseudo:3", "section:0", "1 US 03",
                                                     "2 HK 01", "section:1", "1 HK 01", "3 JP 02",
                                                     "section:2", "1 HK 01", "group:p1[2]", "group:p2[1]"))
        << "the recent entry whose tag is gone leaves a gap in the numbers";
    EXPECT_TRUE(expand.isEmpty()) << "skipped groups leave the expanded set";

    // The settings hide sections; an expanded group lists its servers.
    SettingManager::getConfig().ui_screen.select_server_hide_recommand = true;
    SettingManager::getConfig().ui_screen.select_server_hide_recent = true;
    SettingManager::getConfig().ui_screen.select_server_hide_fav = true;
    expand = {"p1"};
    EXPECT_THAT(build(input), ::testing::ElementsAre("pseudo:2", "pseudo:3", "group:p1[2]", "1 HK 01",
                                                     "2 JP 02", "group:p2[1]"));

    // A search hides the sections and opens every group, also those without a match.
    SettingManager::getConfig().ui_screen.select_server_hide_recent = false;
    expand.clear();
    input.searchText = "hk";
    // Title counts ignore the search: p1 still says 2 though one of its servers is listed.
    EXPECT_THAT(build(input),
                ::testing::ElementsAre("pseudo:2", "pseudo:3", "group:p1[2]", "1 HK 01", "group:p2[1]"));
}

TEST_F(ServerSelectListTest, MultiModeListsCandidateWordsAndNoShortcuts)
{
    auto p1 = addGroup("p1", {{"HK 01", "120"}});
    addCustom(true, {ProxyUrltest{"fast", {"HK 01"}, {}}});
    ServerManager::toggleFav(p1->servers[0]);
    ServerManager::addRecent(p1->servers[0]);
    // Stored out of alphabetical order on purpose: the rows must keep "b" before "A".
    ServerManager::getUse().server_select_search_select = {"b", "A"};
    ServerSelectListInput input = homeInput();
    input.multi = true;
    input.single.showCustomGroup = true;
    // Favourites, recent servers, a recommendation and an expanded custom group are all supplied,
    // so their absence from the rows is the work of the mode.
    input.recommended = {p1->servers[0]};
    expand = {"p1", "custom"};
    EXPECT_THAT(build(input),
                ::testing::ElementsAre("section:3", "word:b", "word:A", "group:p1[1]", "1 HK 01"));
}

TEST_F(ServerSelectListTest, SortingAndHidingKeepWaitingGroupsInStoredOrder)
{
    auto group = addGroup("p1", {{"a", "300"}, {"b", ""}, {"c", "timeout"}, {"d", "120"}});
    struct Case {
        const char* name;
        bool hide;
        bool sort;
        QStringList order;
    };
    // Sorting puts the measured servers first, d at 120 before a at 300, and leaves b and c behind
    // them in stored order. Hiding drops c, which failed, but keeps b, which was not tested yet.
    const QList<Case> cases = {
        {"stored", false, false, {"a", "b", "c", "d"}},
        {"sorted", false, true, {"d", "a", "b", "c"}},
        {"hidden", true, false, {"a", "b", "d"}},
        {"both", true, true, {"d", "a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tagsOf(ServerSelectList::shownServers(*group, c.hide, c.sort)), c.order);
    }
    // With a server waiting in the queue, hiding and sorting are both suspended although both are
    // asked for, so rows do not move or vanish while results come in.
    group->groupTestQueue = {"b"};
    EXPECT_EQ(tagsOf(ServerSelectList::shownServers(*group, true, true)), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(ServerSelectListTest, RecommendTakesOneServerPerLatencyAndSkipsDisabled)
{
    struct Case {
        const char* name;
        QList<QList<ListServer>> groups;
        QString disabledTag;
        QStringList recommended;
    };
    // A later server replaces an earlier one of equal latency, so b takes the place of a at 50.
    // Three entries are kept, which drops e at 100. The disabled check comes after that
    // replacement: c pushes out a at 120 and is then skipped, a does not come back, and d at 130
    // is left.
    const QList<Case> cases = {
        {"equal latencies: the later wins",
         {{{"a", "50"}, {"b", "50", "10.0.0.2"}, {"c", "80", "10.0.0.3"}, {"d", "90", "10.0.0.4"}},
          {{"e", "100", "10.0.0.5"}}},
         {},
         {"b", "c", "d"}},
        {"same latency across profiles",
         {{{"a", "120"}}, {{"b", "120", "10.0.0.2"}}, {{"c", "120", "10.0.0.3"}}},
         {},
         {"c"}},
        {"the winner disabled",
         {{{"a", "120"}}, {{"c", "120", "10.0.0.3"}, {"d", "130", "10.0.0.4"}}},
         "c",
         {"d"}},
        {"untested and failed never", {{{"a", ""}, {"b", "timeout", "10.0.0.2"}}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerManager::getConfig().items.clear();
        // The disabled keys live in another store than the groups, so clearing the groups does not
        // remove them.
        ServerManager::getUse().disable.clear();
        int n = 0;
        for (const auto& servers : c.groups) {
            auto group = addGroup(QStringLiteral("g%1").arg(++n), servers);
            // An empty `disabledTag` matches no server, as all of them have a tag.
            for (const auto& server : group->servers)
                if (server->tag() == c.disabledTag)
                    ServerManager::getUse().disable << ServerUse::getDisableKey(*server);
        }
        EXPECT_EQ(tagsOf(ServerSelectList::loadRecommend(true)), c.recommended);
    }
    EXPECT_TRUE(ServerSelectList::loadRecommend(false).isEmpty());
}

TEST_F(ServerSelectListTest, SearchUsesSubstringsAndACaseInsensitiveExpression)
{
    addGroup("p1", {{"hk 01", ""}, {"HK 02", ""}, {"[x] jp", ""}, {"us", ""}});
    struct Case {
        QString search;
        QStringList shown;
    };
    // "[" is not a valid expression, so the plain substring has to find it. The anchored
    // expression finds "us" but not "[x] jp", whose tag has more in it than "jp". "socks" occurs
    // in no tag and matches through the type. Numbers count the matches, not the stored places:
    // "us" is 1 in one case and 4 in another.
    const QList<Case> cases = {
        {"hk", {"1 hk 01", "2 HK 02"}},
        // Taken from the keyword list as it stands: only the expression finds the lower-case tag.
        {"HK", {"1 hk 01", "2 HK 02"}},
        {"[", {"1 [x] jp"}},
        {"^(us|jp)$", {"1 us"}},
        {"socks", {"1 hk 01", "2 HK 02", "3 [x] jp", "4 us"}},
    };
    ServerSelectListInput input;
    // Multi mode without stored words or shortcuts leaves the group title as the only other row,
    // which is removed before the comparison.
    input.multi = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        input.searchText = c.search;
        QStringList rows = build(input);
        rows.removeFirst();
        EXPECT_EQ(rows, c.shown);
    }
}

TEST_F(ServerSelectListTest, CustomAutoSelectRowsShowTheBestMemberAndCounts)
{
    // Each group lists members by tag, by expression, or both. The two numbers are measured
    // members and all members: "fast" has a at 250 and b at 90 but c untested, hence 90 and 2/3.
    // The slow server at 12000 counts as measured, yet its latency is not shown. "^s" finds one
    // member of four socks servers, so it is held against the tag and not the type.
    addCustom(true, {ProxyUrltest{"fast", {"a", "b", "c"}, {}}, ProxyUrltest{"none", {"c"}, {}},
                     ProxyUrltest{"far", {"slow"}, {}}, ProxyUrltest{"byword", {}, {"^s"}}});
    addGroup("p1",
             {{"a", "250"}, {"b", "90", "10.0.0.2"}, {"c", "", "10.0.0.3"}, {"slow", "12000", "10.0.0.4"}});
    ServerSelectListInput input;
    input.single = {.showUrltest = false, .showDirect = false, .showCustomGroup = true};
    expand = {"custom"};
    ASSERT_TRUE(ServerSelectList::showsCustomRows(input, expand));
    // The members and the row servers are gathered into the input ahead of build(), and the flag
    // is set once they are there.
    ServerSelectList::fillUrltestCache(input.urltestMembers, input.customUrltests);
    input.urltestCacheReady = true;
    const QStringList rows = build(input);
    EXPECT_THAT(rows, ::testing::ElementsAre("group:custom[4]", "urltest:fast 90 2/3", "urltest:none  0/1",
                                             "urltest:far  1/1", "urltest:byword  1/1", "group:p1[4]"));

    // "fa" matches the names "fast" and "far" but not "none".
    input.searchText = "fa";
    EXPECT_THAT(build(input), ::testing::Contains("urltest:fast 90 2/3"));
    EXPECT_THAT(build(input), ::testing::Not(::testing::Contains("urltest:none  0/1")));

    // No groups: the title stays with its count of 0.
    ServerManager::getConfig().items.clear();
    // An ordinary group without servers loses its title, as the first test shows; the custom group
    // keeps it.
    addCustom(true, {});
    addGroup("p1", {{"a", "250"}});
    ServerSelectListInput empty;
    empty.single = input.single;
    ServerSelectList::fillUrltestCache(empty.urltestMembers, empty.customUrltests);
    empty.urltestCacheReady = true;
    EXPECT_THAT(build(empty), ::testing::ElementsAre("group:custom[0]", "group:p1[1]"));
}

TEST_F(ServerSelectListTest, GroupTicksFollowTheSearchAndSkipFailedServers)
{
    auto p1 = addGroup("p1", {{"hk 1", "100"}, {"jp 1", "100", "10.0.0.2"}, {"hk 2", "", "10.0.0.3"}});
    auto p2 = addGroup("p2", {{"hk 9", "x"}, {"us 9", "timeout", "10.0.0.2"}});
    QList<ProxyConfigPtr> selected = {p2->servers[0], p1->servers[1]};

    // With a search, the group's own entries are replaced by its matching servers.
    ServerSelectList::toggleServer(selected, p1->servers[1]);
    ASSERT_EQ(tagsOf(selected), (QStringList{"hk 9"}));
    ServerSelectList::toggleGroup(selected, *p1, "hk");
    EXPECT_EQ(tagsOf(selected), (QStringList{"hk 9", "hk 1", "hk 2"}));
    // Ticked does not mean complete: jp 1 is not selected, and the group still counts as ticked.
    EXPECT_TRUE(ServerSelectList::groupTicked(selected, *p1));

    // A ticked group unticks all of its servers, also those the search hid.
    selected.append(p1->servers[1]->clone());
    ServerSelectList::toggleGroup(selected, *p1, "us");
    EXPECT_EQ(tagsOf(selected), (QStringList{"hk 9"}));

    // Without a search failed servers are left out; a group of only failed ones stays unticked.
    selected.clear();
    // "x" is not a number and counts as failed just like "timeout", which leaves p2 with nothing
    // to add.
    ServerSelectList::toggleGroup(selected, *p2, {});
    EXPECT_TRUE(selected.isEmpty());
    EXPECT_FALSE(ServerSelectList::groupTicked(selected, *p2));
    // hk 2 has an empty latency, which means untested and not failed, so it is added.
    ServerSelectList::toggleGroup(selected, *p1, {});
    EXPECT_EQ(tagsOf(selected), (QStringList{"hk 1", "jp 1", "hk 2"}));
}

TEST_F(ServerSelectListTest, KeywordsSortAndFollowIntoTheCustomGroups)
{
    QStringList words = {"b", "A", "a", " lead"};
    ServerSelectList::sortKeywords(words);
    // The leading blank is neither trimmed nor ignored, and "A" and "a" stay two separate words.
    EXPECT_EQ(words, (QStringList{" lead", "A", "a", "b"}));

    struct Case {
        const char* name;
        bool customEnabled;
        QString word;
        std::optional<QString> replacement;
        QStringList regexsAfter;
        bool dirty;
    };
    // "HK" stands twice in the group, so both places must be renamed or removed. A disabled custom
    // group gets the new word too but does not set the flag, and neither does a word that no group
    // uses.
    const QList<Case> cases = {
        {"rename, enabled", true, "HK", QString("JP"), {"JP", "x", "JP"}, true},
        {"rename, disabled", false, "HK", QString("JP"), {"JP", "x", "JP"}, false},
        {"delete", true, "HK", std::nullopt, {"x"}, true},
        {"unused", true, "none", std::nullopt, {"HK", "x", "HK"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerManager::getConfig().items.clear();
        // The flag is global and would stay true from the round before.
        AppFlags::serverDirty = false;
        auto custom = addCustom(c.customEnabled, {ProxyUrltest{"g", {}, {"HK", "x", "HK"}}});
        ServerSelectList::carryKeywordIntoUrltests(c.word, c.replacement);
        EXPECT_EQ(custom->urltests[0].regexs, c.regexsAfter);
        EXPECT_EQ(AppFlags::serverDirty, c.dirty);
    }
}

}  // namespace
