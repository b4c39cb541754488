/*
 * Checks how ServerManager removes, enables, merges, reorders and renames profiles. The tests put
 * profiles and diversion sets straight into the in-memory stores, call one operation, run its
 * coroutine to the end where it has one, and then compare the stores with the expected order and
 * content. Where saving matters they also read the JSON files back, or check that none was
 * written. ServerManager's state is static, so a reference such as the one from getUse() shows
 * changes made by later calls, and the fixture resets that state around each test.
 */
#include "profile_ops_fixture.h"

namespace {

using test::ProfileOpsTest;

class ProfileEditTest : public ProfileOpsTest {
protected:
    // Builds a new ProxyConfig rather than taking the one held by the group, so a favourite made
    // here shares only group id and tag with the real server. Operations that clean up or move
    // favourites therefore have to match on those two values, not on the pointer.
    static ProxyConfigPtr selection(const QString& groupId, const QString& tag)
    {
        auto server = std::make_shared<ProxyConfig>();
        server->fromJson(test::FakeConverter::serverJson(tag));
        server->setGroupid(groupId);
        return server;
    }
    // The first two arguments name the rule group being routed, the last two the server it is sent
    // to. A choice can thus refer to a profile from either side, which the removal test relies on.
    static DiversionGroupSettingPtr choice(const QString& diversionId, const QString& name,
                                           const QString& serverGroup, const QString& serverName)
    {
        auto c = std::make_shared<DiversionGroupSetting>();
        c->diversion_groupid = diversionId;
        c->diversion_name = name;
        c->server_groupid = serverGroup;
        c->server_name = serverName;
        return c;
    }
    // Appends in memory only and uses the id as remark too. The "custom" set is already there
    // after loading, so sets added here come behind it.
    static void putDiversionSet(const QString& groupId)
    {
        auto item = std::make_shared<ServerDiversionGroupItem>();
        item->groupid = groupId;
        item->remark = groupId;
        ServerManager::getDiversionGroupConfig().items.append(item);
    }
    static QStringList diversionIds()
    {
        QStringList ids;
        for (const auto& item : ServerManager::getDiversionGroupConfig().items)
            ids << item->groupid;
        return ids;
    }
    // Flattens entries to "group/tag", for example "p2/c", so one comparison covers owner, tag and
    // order.
    static QStringList selectionIds(const QList<ProxyConfigPtr>& list)
    {
        QStringList ids;
        for (const auto& s : list)
            ids << s->groupid() + QLatin1Char('/') + s->tag();
        return ids;
    }
};

TEST_F(ProfileEditTest, RemovingAProfileTakesEverythingThatPointsToIt)
{
    putLocal(QStringLiteral("p1"), {QStringLiteral("a"), QStringLiteral("b")});
    putLocal(QStringLiteral("p2"), {QStringLiteral("c")});
    putDiversionSet(QStringLiteral("p1"));
    ServerUse& use = ServerManager::getUse();
    use.fav = {selection("p1", "a"), selection("p2", "c")};
    use.recent = {selection("p1", "b"), selection("p2", "c")};
    // The first choice belongs to p1's own diversion set, the second sends a foreign rule to a
    // server of p1, so both must go. The other two never mention p1 and must survive in their
    // order.
    use.diversion_group = {choice("p1", "r1", "direct", "direct_out"), choice("geosite", "cn", "p1", "a"),
                           choice("custom", "mine", "p2", "c"), choice("final", "", "currentSelected", "")};
    // Marks p1 as if a reload and a traffic query were under way, so that the checks below can
    // show that removal clears both marks.
    ServerManager::remoteReloading().insert(QStringLiteral("p1"));
    ServerManager::remoteTrafficReloading().insert(QStringLiteral("p1"));
    std::vector<std::tuple<QString, bool, bool>> removed;
    // The event carries the id, whether the profile was enabled, and whether it had a diversion
    // set.
    ServerManager::onEventRemoveConfig().add([&](const QString& id, bool enabled, bool diversion) {
        removed.emplace_back(id, enabled, diversion);
    });

    ASSERT_TRUE(test::run(ServerManager::removeGroup(QStringLiteral("p1"), true)));
    EXPECT_EQ(groupIds(), (QStringList{"custom", "p2"}));
    EXPECT_EQ(selectionIds(use.fav), QStringList{"p2/c"});
    EXPECT_EQ(selectionIds(use.recent), QStringList{"p2/c"});
    // An assertion rather than an expectation, because the next lines index into the list.
    ASSERT_EQ(use.diversion_group.size(), 2);
    EXPECT_EQ(use.diversion_group[0]->diversion_groupid, "custom");
    EXPECT_EQ(use.diversion_group[1]->diversion_groupid, "final");
    EXPECT_EQ(diversionIds(), QStringList{"custom"});
    EXPECT_FALSE(ServerManager::isReloading(QStringLiteral("p1")));
    EXPECT_FALSE(ServerManager::isReloadingTraffic(QStringLiteral("p1")));
    // Saved.
    EXPECT_EQ(readStore(QStringLiteral("zelvin_subscribe.json"))["items"].size(), 2u);
    // Only the "custom" set is left, since p1's set was the one other entry.
    EXPECT_EQ(readStore(QStringLiteral("zelvin_routing_group.json"))["items"].size(), 1u);
    EXPECT_EQ(readStore(QStringLiteral("zelvin_subscribe_use.json"))["fav"].size(), 1u);
    // The test does not count on the event arriving before the removal task ends, so it waits for
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return !removed.empty(); }));
    EXPECT_EQ(removed[0], std::make_tuple(QStringLiteral("p1"), true, true));

    // Refused or unknown ids change nothing, not even what is stored under an unknown id.
    use.diversion_group.append(choice("unknown", "r", "direct", "direct_out"));
    putDiversionSet(QStringLiteral("unknown"));
    // "unknown" has a choice and a diversion set but no profile. The three choices expected below
    // are the two survivors plus the one just added, so a cleanup that ran before the profile
    // lookup would show up here.
    for (const char* id : {"", "custom", "unknown"}) {
        EXPECT_FALSE(test::run(ServerManager::removeGroup(QLatin1String(id), true))) << id;
        EXPECT_EQ(groupIds(), (QStringList{"custom", "p2"})) << id;
        EXPECT_EQ(use.diversion_group.size(), 3) << id;
        EXPECT_EQ(diversionIds(), (QStringList{"custom", "unknown"})) << id;
    }
    // Takes out the two leftovers of the unknown id so that they play no part in the last removal.
    use.diversion_group.removeLast();
    ServerManager::getDiversionGroupConfig().items.removeLast();
    // A disabled profile without a diversion set, unsaved: the event says so.
    putLocal(QStringLiteral("p3"), {QStringLiteral("d")}, false);
    ASSERT_TRUE(test::run(ServerManager::removeGroup(QStringLiteral("p3"), false)));
    ASSERT_TRUE(test::waitUntil([&] { return removed.size() == 2; }));
    EXPECT_EQ(removed[1], std::make_tuple(QStringLiteral("p3"), false, false));
}

// Removes a profile while its conversion is parked in the fake converter, then lets the conversion
// succeed. The late result must not bring the profile back.
TEST_F(ProfileEditTest, AProfileRemovedDuringItsDownloadStaysRemoved)
{
    const QString link = QStringLiteral("https://h/sub");
    const auto group = putLocal(QStringLiteral("r"), {QStringLiteral("old")});
    group->urlOrPath = link;
    converter.profiles[link].tags = {QStringLiteral("new")};
    // Has to be set before the reload starts, otherwise the conversion would run through without
    // stopping.
    converter.hold = true;
    auto reload = ServerManager::reload(QStringLiteral("r"));
    // QCoro tasks start running when called, so the reload has already reached the converter.
    // Without this check the removal might happen before the download and prove nothing.
    ASSERT_EQ(converter.waiting, 1);
    ASSERT_TRUE(test::run(ServerManager::removeGroup(QStringLiteral("r"), true)));
    EXPECT_FALSE(ServerManager::isReloading(QStringLiteral("r")));
    converter.release();
    const auto error = test::run(std::move(reload));
    // The fake serves this link without an error, so the error can only stem from the profile
    // having gone in the meantime.
    EXPECT_TRUE(error.has_value());
    EXPECT_EQ(groupIds(), QStringList{"custom"});
    EXPECT_FALSE(ServerManager::hasGroupByUrlOrPath(link));
}

// Disabling must empty both test queues, and enabling again must not refill them.
TEST_F(ProfileEditTest, EnablingAndDisabling)
{
    const auto group = putLocal(QStringLiteral("g"), {QStringLiteral("a")});
    group->groupTestQueue = {QStringLiteral("a")};
    group->serverTestQueue = {QStringLiteral("a")};
    QStringList heard;
    // The co_return makes the lambda a coroutine, as its Task return type needs. It never
    // suspends, so an entry is in the list as soon as the handler has been called.
    ServerManager::onEventEnableConfig().add([&](const QString& id, bool on) -> QCoro::Task<> {
        heard << id + (on ? " on" : " off");
        co_return;
    });
    ASSERT_TRUE(test::run(ServerManager::enableGroup(QStringLiteral("g"), false)));
    EXPECT_FALSE(group->enable);
    EXPECT_TRUE(group->groupTestQueue.isEmpty());
    EXPECT_TRUE(group->serverTestQueue.isEmpty());
    ASSERT_TRUE(test::run(ServerManager::enableGroup(QStringLiteral("g"), true)));
    EXPECT_TRUE(group->enable);
    EXPECT_TRUE(group->groupTestQueue.isEmpty());
    EXPECT_FALSE(test::run(ServerManager::enableGroup(QStringLiteral("none"), true)));
    // The failed call for "none" leaves no entry, so the event is raised only for the two profile
    // changes that took place.
    EXPECT_EQ(heard, (QStringList{"g off", "g on"}));
    // Nothing saved here: the profile list saves when it closes.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("zelvin_subscribe.json"))));
}

TEST_F(ProfileEditTest, MergeRetagsMovesFavouritesAndRemovesTheSources)
{
    // Target and l1 are off and l2 is on, so the true result below can come only from l2 among the
    // merged local profiles.
    const auto target = putLocal(QStringLiteral("t"), {QStringLiteral("x")}, false);
    const auto first = putLocal(QStringLiteral("l1"), {QStringLiteral("x"), QStringLiteral("y")}, false);
    const auto second = putLocal(QStringLiteral("l2"), {QStringLiteral("x")}, true);
    const auto remote = putLocal(QStringLiteral("r"), {QStringLiteral("z")});
    // A link turns this otherwise local profile into a remote one, which a merge must leave alone.
    remote->urlOrPath = QStringLiteral("https://h/r");
    // A measured value on y shows whether the server keeps its state when it moves.
    first->servers[1]->setLatency(QStringLiteral("42"));
    ServerUse& use = ServerManager::getUse();
    use.fav = {selection("l2", "x"), selection("l1", "y"), selection("r", "z")};

    // The list holds a repeat, the target itself, a remote profile and an unknown id on purpose.
    // None of them may add servers or make the merge fail.
    const bool enabled = test::run(
        ServerManager::mergeGroup({QStringLiteral("l1"), QStringLiteral("l2"), QStringLiteral("r"),
                                   QStringLiteral("l1"), QStringLiteral("t"), QStringLiteral("missing")},
                                  QStringLiteral("t")));
    EXPECT_TRUE(enabled);  // l2 was on
    // Sources are taken in list order. The target holds x, so l1's x becomes x-1 while y is free
    // and keeps its tag; l2's x then finds x and x-1 taken and becomes x-2.
    EXPECT_EQ(tagsOf(target), (QStringList{"x", "x-1", "y", "x-2"}));
    // Moved servers must name their new group and be numbered by position, here 0 to 3.
    for (qsizetype i = 0; i < target->servers.size(); ++i) {
        EXPECT_EQ(target->servers[i]->groupid(), "t");
        EXPECT_EQ(target->servers[i]->index(), i);
    }
    EXPECT_EQ(target->getByTag(QStringLiteral("y"))->latency(), "42");
    EXPECT_EQ(groupIds(), (QStringList{"custom", "t", "r"}));
    EXPECT_EQ(tagsOf(remote), QStringList{"z"});
    // Favourites follow their servers, new tags included.
    EXPECT_EQ(selectionIds(use.fav), (QStringList{"t/x-2", "t/y", "r/z"}));
    EXPECT_EQ(readStore(QStringLiteral("zelvin_subscribe_use.json"))["fav"].size(), 3u);
    // The three saved profiles are custom, t and r; l1 and l2 are gone from the file as well.
    EXPECT_EQ(readStore(QStringLiteral("zelvin_subscribe.json"))["items"].size(), 3u);

    // Nothing enabled anywhere: false, so the caller leaves the core alone.
    const auto quiet = putLocal(QStringLiteral("q"), {QStringLiteral("w")}, false);
    // The remote profile r is still enabled, so the false result below depends on q and t, not on
    // the whole store.
    target->enable = false;
    EXPECT_FALSE(test::run(ServerManager::mergeGroup({QStringLiteral("q")}, QStringLiteral("t"))));
    EXPECT_EQ(tagsOf(target).last(), "w");
    // Unknown, pseudo or remote targets take nothing.
    putLocal(QStringLiteral("s"), {QStringLiteral("v")});
    // The source s is enabled, so false here means a refusal and not merely that nothing was on.
    // It must also still exist, because a refused merge may not consume its source.
    for (const char* to : {"missing", "direct", "r"}) {
        EXPECT_FALSE(test::run(ServerManager::mergeGroup({QStringLiteral("s")}, QLatin1String(to)))) << to;
        EXPECT_TRUE(ServerManager::getByGroupId(QStringLiteral("s"))) << to;
    }
}

TEST_F(ProfileEditTest, ReorderNumbersTheNamedProfilesAndSortsStably)
{
    for (const char* id : {"a", "b", "c"})
        putLocal(QLatin1String(id), {QStringLiteral("s")});
    putDiversionSet(QStringLiteral("a"));
    putDiversionSet(QStringLiteral("c"));
    // custom 0, a 1, b 2, c 3
    test::run(
        ServerManager::reorderGroup({QStringLiteral("c"), QStringLiteral("gone"), QStringLiteral("a")}));
    // c 1, a 2; custom and b keep 0 and 2, b stays behind a as before.
    EXPECT_EQ(groupIds(), (QStringList{"custom", "c", "a", "b"}));
    // The unknown id uses up no number: c gets 1 and a gets 2. Counting "gone" would have given a
    // 3 and put it behind b.
    EXPECT_EQ(ServerManager::getByGroupId(QStringLiteral("a"))->index, 2);
    const Json stored = readStore(QStringLiteral("zelvin_subscribe.json"));
    // Position 0 in the file is custom, so c is expected at 1.
    EXPECT_EQ(stored["items"][1]["groupid"], "c");
    // The diversion order changes only when every set is named ("custom" is not).
    EXPECT_EQ(diversionIds(), (QStringList{"custom", "a", "c"}));

    // All three sets are named, with c twice. The repeat is dropped and the order becomes c,
    // custom, a.
    test::run(ServerManager::reorderDiversionGroup(
        {QStringLiteral("c"), QStringLiteral("c"), QStringLiteral("custom"), QStringLiteral("a")}));
    EXPECT_EQ(diversionIds(), (QStringList{"c", "custom", "a"}));
    const Json routing = readStore(QStringLiteral("zelvin_routing_group.json"));
    EXPECT_EQ(routing["items"][0]["groupid"], "c");
    // A repeated id does not take a set twice to push another out.
    test::run(ServerManager::reorderDiversionGroup(
        {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("c")}));
    // Three ids for three sets, but a appears twice and custom is missing. A check that compared
    // only the counts would accept this list and lose custom.
    EXPECT_EQ(diversionIds(), (QStringList{"c", "custom", "a"}));
}

TEST_F(ProfileEditTest, NewLinkAndRemark)
{
    putLocal(QStringLiteral("g"), {QStringLiteral("s")});
    putDiversionSet(QStringLiteral("g"));
    // These calls return no task to run. The two with the id "none" must pass without creating a
    // profile.
    ServerManager::modifyUrl(QStringLiteral("g"), QStringLiteral("https://h/new"));
    ServerManager::modifyRemark(QStringLiteral("g"), QStringLiteral("renamed"));
    ServerManager::modifyUrl(QStringLiteral("none"), QStringLiteral("https://h/x"));
    ServerManager::modifyRemark(QStringLiteral("none"), QStringLiteral("x"));
    const auto group = ServerManager::getByGroupId(QStringLiteral("g"));
    EXPECT_EQ(group->urlOrPath, "https://h/new");
    EXPECT_EQ(group->remark, "renamed");
    // The new remark also reaches the diversion set that shares the profile's id.
    EXPECT_EQ(ServerManager::getDiversionGroupByGroupId(QStringLiteral("g"))->remark, "renamed");
    EXPECT_FALSE(ServerManager::hasGroupByRemark(QStringLiteral("x")));
    // Both changes stay in memory; writing the store is left to the caller.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("zelvin_subscribe.json"))));
}

}  // namespace
