/*
 * Turns servers held in the store into outbound lists and checks the outcome: which servers are
 * gathered, how latency sorts them, which ones automatic selection picks and what custom urltest
 * groups contain. Helpers build servers and groups in memory, and the fixture puts them directly
 * into the global managers without going through a store file. The code under test then fills a
 * tag set and optional lists, which are compared in order. Because the managers are shared by the
 * whole process, they are reset before and after each test.
 */
#include "core/vpn_service.h"

#include "core/config/singbox_config.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Builds the expected lists; comparing two QStringLists also compares their order.
QStringList texts(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

// Fills the server through fromJson and not through setters, so that it also carries its raw map.
// An empty latency leaves the key out, which stands for a server that was never tested.
ProxyConfigPtr gatherServer(const char* tag, const char* address = "1.1.1.1", int port = 443,
                            const char* latency = "")
{
    auto s = std::make_shared<ProxyConfig>();
    Json map{{"type", "vless"}, {"tag", tag}, {"server", address}, {"server_port", port}};
    if (*latency)
        map["latency"] = latency;
    // The guard returns an error if reading the map fails. EXPECT is needed here because the fatal
    // ASSERT macros can't be used in a function that returns a value.
    EXPECT_FALSE(JsonRecord::guard([&] { s->fromJson(map); }));
    return s;
}

// Stamps the group id on each server before the list is moved into the group; after the move the
// parameter can no longer be relied on to hold them.
ServerConfigGroupItemPtr group(const char* id, const char* remark, QList<ProxyConfigPtr> servers,
                               bool enable = true)
{
    auto g = std::make_shared<ServerConfigGroupItem>();
    g->groupid = QString::fromUtf8(id);
    g->remark = QString::fromUtf8(remark);
    g->enable = enable;
    for (const auto& s : servers)
        s->setGroupid(g->groupid);
    g->servers = std::move(servers);
    return g;
}

// Keeps order and duplicates, so a server gathered twice would show.
QStringList tagsOf(const QList<ProxyConfigPtr>& servers)
{
    QStringList out;
    for (const auto& s : servers)
        out.append(s->tag());
    return out;
}

class GatherTest : public test::TempProfileDir {
protected:
    // The base class prepares the temporary profile directory before the managers are reset, and
    // TearDown undoes this in reverse order.
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        // Starts from a store holding nothing but the custom group, which getCustomGroup needs
        // later. Groups added by the tests follow it.
        ServerManager::getConfig().items = {ServerConfig::newCustomGroup()};
    }
    void TearDown() override
    {
        ServerManager::resetForTest();
        SettingManager::resetForTest();
        TempProfileDir::TearDown();
    }

    void addGroup(const ServerConfigGroupItemPtr& g) { ServerManager::getConfig().items.append(g); }
};

TEST_F(GatherTest, TakesUsableServersOfEnabledProfilesInStoreOrder)
{
    // Built with setters, so it has a type, tag and address but no raw map. It must be left out,
    // since there is no map to pass on.
    auto noRaw = std::make_shared<ProxyConfig>();
    noRaw->setType(QStringLiteral("vless"));
    noRaw->setTag(QStringLiteral("no-raw"));
    noRaw->setServer(QStringLiteral("9.9.9.9"));
    // Of these six servers a and b remain. The others fall out for an empty tag, an empty address,
    // a disabled entry and a missing raw map.
    addGroup(group("g1", "One",
                   {gatherServer("a"), gatherServer("", "2.2.2.2"), gatherServer("no-address", ""),
                    gatherServer("off", "3.3.3.3", 8443), noRaw, gatherServer("b", "4.4.4.4")}));
    addGroup(group("g2", "Two", {gatherServer("hidden")}, false));
    // The first server of a tag wins, even across profiles; the custom remark keeps its own key.
    addGroup(group("g3", "urltest_out", {gatherServer("a", "5.5.5.5"), gatherServer("c", "6.6.6.6")}));
    // Disabled servers are matched by type, address and port joined with semicolons, not by tag;
    // this entry hits the server tagged off.
    ServerManager::getUse().disable = {QStringLiteral("vless;3.3.3.3;8443")};
    // The log has to be open before gathering, because the last check reads a message from it.
    ASSERT_EQ(Log::init(), std::nullopt);

    TagSet tags;
    QList<ProxyConfigPtr> servers;
    Json maps = Json::array();
    // Refers to the two locals above, so the call fills servers and maps even though this object
    // is const.
    const VPNService::OutboundLists lists{servers, maps};
    VPNService::RemarkTags remarks;
    VPNService::getOutboundsWithoutUrltest(tags, &lists, &remarks);

    EXPECT_EQ(tags.list(), texts({"a", "b", "c"}));
    EXPECT_EQ(tagsOf(servers), texts({"a", "b", "c"}));
    EXPECT_EQ(servers[2]->server(), QStringLiteral("6.6.6.6"));
    ASSERT_EQ(maps.size(), 3u);
    // Pins the whole map with its key order, so a field added or moved on the way to the core
    // would be noticed.
    EXPECT_EQ(maps[0].dump(), R"({"type":"vless","tag":"a","server":"1.1.1.1","server_port":443})");
    EXPECT_EQ(maps[2]["tag"], "c");
    // The remark One gets the urltest_out- prefix, while a remark that already equals urltest_out
    // stays as it is. The disabled profile has no entry, and a isn't listed under the second
    // profile.
    const VPNService::RemarkTags expected{{QStringLiteral("urltest_out-One"), texts({"a", "b"})},
                                          {QStringLiteral("urltest_out"), texts({"c"})}};
    EXPECT_EQ(remarks, expected);
    // A server with nowhere to go (a WireGuard server without a peer) is named where it is left out.
    EXPECT_TRUE(test::waitUntil([&] {
        // Polled, so the test doesn't depend on the message being in the file when the gathering
        // call returns.
        return readFile(QStringLiteral("app.log"))
            .contains("servers without an address left out: no-address");
    })) << readFile(QStringLiteral("app.log")).toStdString();
}

TEST_F(GatherTest, TagSetAloneAndEmptyStoreFallsBackToDirect)
{
    // With no usable server the set receives direct_out, so the caller doesn't end up with an
    // empty set.
    TagSet tags;
    VPNService::getOutboundsWithoutUrltest(tags);
    EXPECT_EQ(tags.list(), texts({"direct_out"}));

    // A tag set that already holds tags is only extended.
    addGroup(group("g1", "One", {gatherServer("a"), gatherServer("b")}));
    // b keeps its first place and isn't added again, a follows it, and direct_out isn't needed.
    TagSet taken;
    taken.insert(QStringLiteral("b"));
    VPNService::getOutboundsWithoutUrltest(taken);
    EXPECT_EQ(taken.list(), texts({"b", "a"}));
}

TEST_F(GatherTest, SortsByMeasuredLatencyWithFailuresLast)
{
    // Latencies are compared as numbers after trimming: 20, 100, 300, although \" 100 \" would
    // sort first as text. The untested server follows the measured ones, and the text Connect
    // Timeout counts as a failure and goes last.
    addGroup(group("g1", "One",
                   {gatherServer("slow", "1.1.1.1", 1, "300"), gatherServer("untested", "1.1.1.2", 1),
                    gatherServer("failed", "1.1.1.3", 1, "Connect Timeout"),
                    gatherServer("fast", "1.1.1.4", 1, "20"), gatherServer("mid", "1.1.1.5", 1, " 100 ")}));
    TagSet tags;
    QList<ProxyConfigPtr> servers;
    Json maps = Json::array();
    const VPNService::OutboundLists lists{servers, maps};
    // The remark map is optional and skipped here; the last argument turns the sorting on.
    VPNService::getOutboundsWithoutUrltest(tags, &lists, nullptr, true);

    EXPECT_EQ(tagsOf(servers), texts({"fast", "mid", "slow", "untested", "failed"}));
    EXPECT_EQ(maps[0]["tag"], "fast");
    // The tag set keeps store order: only the lists are sorted.
    EXPECT_EQ(tags.list(), texts({"slow", "untested", "failed", "fast", "mid"}));
}

// One combination of the automatic selection settings and the tags it should give, in order.
struct AutoSelectCase {
    const char* name;
    bool prioritizeFav;
    bool filter;
    int limit;
    const char* expected;  // tags joined by ","
};

// Inherits the gathering fixture, so each row starts with fresh managers and can't see the
// settings of the row before.
class AutoSelectTest : public GatherTest, public ::testing::WithParamInterface<AutoSelectCase> {};

TEST_P(AutoSelectTest, PicksMembers)
{
    const AutoSelectCase& c = GetParam();
    auto& autoSelect = SettingManager::getConfig().auto_select;
    autoSelect.prioritize_my_fav = c.prioritizeFav;
    autoSelect.filter = c.filter;
    autoSelect.limited_num = c.limit;

    // One measured server, one untested and two failed. Both failure texts are used to show that a
    // latency that is text counts as failed whatever its wording.
    const QList<ProxyConfigPtr> candidates{gatherServer("a", "1", 1, "Connect Timeout"),
                                           gatherServer("b", "2", 1, "80"), gatherServer("c", "3", 1),
                                           gatherServer("d", "4", 1, "timeout")};
    TagSet tags;
    for (const auto& s : candidates)
        tags.insert(s->tag());
    // Favourites: one outside the tag set, one failed, one untested, one without a tag.
    ServerManager::getUse().fav = {gatherServer("gone"), gatherServer("d", "4", 1, "timeout"),
                                   gatherServer("c", "3", 1), gatherServer("", "5")};

    const TagSet result = VPNService::getOutboundsForUrltest(tags, candidates);
    EXPECT_EQ(result.list().join(QLatin1Char(',')), QString::fromUtf8(c.expected)) << c.name;
}

// The filter runs before the limit: with a limit of 1 the result is b, whereas limiting first
// would have kept the failed a. Favourites ignore the limit, so a limit of 1 still gives d and c,
// and the filter then removes the failed d.
INSTANTIATE_TEST_SUITE_P(Settings, AutoSelectTest,
                         ::testing::Values(AutoSelectCase{"all candidates", false, false, 2000, "a,b,c,d"},
                                           AutoSelectCase{"limit", false, false, 2, "a,b"},
                                           AutoSelectCase{"filter drops failed", false, true, 2000, "b,c"},
                                           AutoSelectCase{"filter and limit", false, true, 1, "b"},
                                           AutoSelectCase{"favourites first, no limit", true, false, 1,
                                                          "d,c"},
                                           AutoSelectCase{"favourites filtered", true, true, 2000, "c"}),
                         [](const auto& info) {
                             // GoogleTest accepts just letters, digits and underscores in
                             // parameter names, so \"favourites first, no limit\" becomes
                             // favourites_first__no_limit. Rows must stay distinct after this
                             // replacement.
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

TEST_F(GatherTest, AutoSelectNeverEndsEmptyWhileThereAreCandidates)
{
    auto& autoSelect = SettingManager::getConfig().auto_select;
    autoSelect.filter = true;
    const QList<ProxyConfigPtr> failed{gatherServer("a", "1", 1, "Connect Timeout"),
                                       gatherServer("b", "2", 1, "err"), gatherServer("c", "3", 1, "err")};
    TagSet tags;
    for (const auto& s : failed)
        tags.insert(s->tag());

    // Filtering would remove all three failed servers, so the selection falls back to the
    // unfiltered candidates and still applies the limit of 2.
    autoSelect.limited_num = 2;
    EXPECT_EQ(VPNService::getOutboundsForUrltest(tags, failed).list(), texts({"a", "b"}));
    // Even a limit of 0 leaves one member, the first candidate.
    autoSelect.limited_num = 0;
    EXPECT_EQ(VPNService::getOutboundsForUrltest(tags, failed).list(), texts({"a"}));
    // The tag set is still full here, so this shows that the result depends on the candidates and
    // is empty without them.
    EXPECT_TRUE(VPNService::getOutboundsForUrltest(tags, {}).isEmpty());
}

TEST_F(GatherTest, CustomUrltestGroupsOverTheTagSet)
{
    auto custom = ServerManager::getCustomGroup();
    ASSERT_TRUE(custom);
    const auto urltest = [](const char* remark, QStringList tags, QStringList regexs) {
        ProxyUrltest u;
        u.remark = QString::fromUtf8(remark);
        u.tags = std::move(tags);
        u.regexs = std::move(regexs);
        return u;
    };
    // Fast lists hk-2 twice and a tag that doesn't exist, and its pattern matches hk-1 and hk-2.
    // Explicit tags come first and repeats are dropped, which gives hk-2,hk-1.
    custom->urltests = {urltest("Fast", texts({"hk-2", "gone", "hk-2"}), texts({"hk"})),
                        urltest("Empty", texts({"gone"}), {}), urltest("urltest_out", texts({"us-1"}), {}),
                        urltest("Taken", texts({"us-1"}), {}), urltest("Regex", {}, texts({"^us-\\d$"}))};
    // The last tag equals the prefixed name of the group Taken, which creates a clash with an
    // outbound that already exists.
    TagSet tags;
    for (const char* tag : {"hk-1", "hk-2", "us-1", "urltest_out-Taken"})
        tags.insert(QString::fromUtf8(tag));

    // Flattens the groups to name=members, so one string comparison covers names, members and both
    // orders.
    const auto describe = [](const QList<SingboxOutboundUrltest>& groups) {
        QStringList out;
        for (const auto& g : groups)
            out.append(g.tag + QLatin1Char('=') + g.outbounds.join(QLatin1Char(',')));
        return out.join(QLatin1Char(' '));
    };
    // With these flags names carry the prefix, Empty is dropped for lack of members and Taken is
    // dropped because its prefixed name is already a tag.
    EXPECT_EQ(describe(VPNService::getUrltests(tags, false, true)),
              QStringLiteral("urltest_out-Fast=hk-2,hk-1 urltest_out=us-1 urltest_out-Regex=us-1"));
    // With the flags reversed the remarks are returned unprefixed, and both Empty and Taken stay
    // in the list.
    EXPECT_EQ(describe(VPNService::getUrltests(tags, true, false)),
              QStringLiteral("Fast=hk-2,hk-1 Empty= urltest_out=us-1 Taken=us-1 Regex=us-1"));
    EXPECT_EQ(VPNService::getUrltests(tags, false, true).first().toJson().dump(),
              R"({"type":"urltest","tag":"urltest_out-Fast","interrupt_exist_connections":false,)"
              R"("outbounds":["hk-2","hk-1"]})");
}

}  // namespace
