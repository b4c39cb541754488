/*
 * Checks the in-memory lookups of ServerManager: the built-in groups, the recent and favourite
 * lists, and the text search over servers and tags. ServerManager keeps its state in statics, so
 * the fixture resets it both before and after each test, inside a temporary profile directory. The
 * tests build their records through lookupServer, hand them to ServerManager, and then read the
 * lists back from getUse() by reference.
 */
#include "stores/server_manager.h"

#include "store_test_helpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

ProxyConfigPtr lookupServer(const char* type, const char* tag, const char* group = "g",
                            const char* address = "a")
{
    auto s = std::make_shared<ProxyConfig>();
    // The record is filled through the JSON reader, and a false result from readInto means
    // success. The expectation is non-fatal, so a failed read still returns a record.
    EXPECT_FALSE(
        test::readInto(*s, Json{{"type", type}, {"tag", tag}, {"groupid", group}, {"server", address}}));
    return s;
}

class ServerLookupTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
    }
    void TearDown() override
    {
        // State is cleared while the temporary directory still exists, the reverse of the SetUp
        // order.
        ServerManager::resetForTest();
        TempProfileDir::TearDown();
    }
};

TEST_F(ServerLookupTest, PseudoGroupsAreLongLivedAndRefilled)
{
    const auto first = ServerManager::getByGroupId(QStringLiteral("urltest"));
    const auto again = ServerManager::getByGroupId(QStringLiteral("urltest"));
    // Compares the pointers, so a second call must hand back the same group object. The size check
    // below then shows that refilling it does not pile up servers.
    EXPECT_EQ(first, again);
    ASSERT_EQ(again->servers.size(), 1);
    EXPECT_EQ(again->servers[0]->tag(), QStringLiteral("urltest_out"));
    EXPECT_EQ(again->remark, QStringLiteral("Auto Select"));
    EXPECT_EQ(ServerManager::getByGroupId(QStringLiteral("direct"))->servers[0]->tag(),
              QStringLiteral("direct_out"));
    EXPECT_EQ(ServerManager::getByGroupId(QStringLiteral("block"))->servers[0]->tag(),
              QStringLiteral("block_out"));
    // This group still holds one server, but its tag is empty because it stands for whatever is
    // selected.
    EXPECT_TRUE(ServerManager::getByGroupId(QStringLiteral("currentSelected"))->servers[0]->tag().isEmpty());
    EXPECT_EQ(ServerManager::getByGroupId(QString()), nullptr);

    EXPECT_EQ(ServerManager::getUrltestTagForCustom(QStringLiteral("N")), QStringLiteral("urltest_out-N"));
    EXPECT_EQ(ServerManager::removeUrltestTagPrefixForCustom(QStringLiteral("urltest_out-N")),
              QStringLiteral("N"));
    // The bare tag passes through both functions unchanged; only the form with a dash and a name
    // is built or stripped.
    EXPECT_EQ(ServerManager::getUrltestTagForCustom(QStringLiteral("urltest_out")),
              QStringLiteral("urltest_out"));
    EXPECT_EQ(ServerManager::removeUrltestTagPrefixForCustom(QStringLiteral("urltest_out")),
              QStringLiteral("urltest_out"));
}

TEST_F(ServerLookupTest, RecentKeepsFiveNewestFirst)
{
    const auto a = lookupServer("vless", "a");
    ServerManager::addRecent(a);
    ServerManager::addRecent(lookupServer("vless", "b"));
    ServerManager::addRecent(lookupServer("vless", "a"));  // the same server, another record
    // A reference into the live state, so the later addRecent calls show through it without
    // fetching the list again.
    auto& recent = ServerManager::getUse().recent;
    ASSERT_EQ(recent.size(), 2);
    EXPECT_EQ(recent[0]->tag(), QStringLiteral("a"));
    // Same group and tag but another address: a different server here.
    ServerManager::addRecent(lookupServer("vless", "a", "g", "other"));
    EXPECT_EQ(recent.size(), 3);
    // The list was a(other), a, b. Three more make six, so b falls off the end and the order is e,
    // d, c, a(other), a.
    for (const char* tag : {"c", "d", "e"})
        ServerManager::addRecent(lookupServer("vless", tag));
    ASSERT_EQ(recent.size(), ServerManager::kMaxRecent);
    EXPECT_EQ(ServerManager::getMostRecent()->tag(), QStringLiteral("e"));
    EXPECT_EQ(recent.last()->tag(), QStringLiteral("a"));
    ServerManager::clearRecent();
    EXPECT_EQ(ServerManager::getMostRecent(), nullptr);
}

TEST_F(ServerLookupTest, FavouritesToggleByGroupAndTagAndKeepTen)
{
    auto& fav = ServerManager::getUse().fav;
    ServerManager::toggleFav(lookupServer("vless", "a", "g", "x"));
    // Appended directly, because toggling a second entry with the same group and tag would remove
    // the first instead of adding this one.
    ServerManager::getUse().fav.append(lookupServer("vless", "a", "g", "y"));
    ServerManager::toggleFav(lookupServer("trojan", "a", "g", "z"));  // removes both, adds nothing
    EXPECT_TRUE(fav.isEmpty());
    // Tags 0 to 9 fill the list, newest first. Adding "new" makes eleven, so the oldest, 0, is
    // dropped and 1 becomes the last.
    for (int i = 0; i < 10; ++i)
        ServerManager::toggleFav(lookupServer("vless", QByteArray::number(i).constData()));
    ServerManager::toggleFav(lookupServer("vless", "new"));
    ASSERT_EQ(fav.size(), ServerManager::kMaxFav);
    EXPECT_EQ(fav.first()->tag(), QStringLiteral("new"));
    EXPECT_EQ(fav.last()->tag(), QStringLiteral("1"));
}

TEST_F(ServerLookupTest, Search)
{
    const QList<ProxyConfigPtr> servers = {lookupServer("vless", "HK 01"), lookupServer("trojan", "us-2"),
                                           lookupServer("shadowsocks", "jp[1]")};
    struct Case {
        const char* text;
        QStringList tags;
    };
    // Matching ignores case, reads the text as a regular expression where it is one, and also
    // looks at the server type, which is how "trojan" finds us-2.
    const std::vector<Case> cases = {
        {"", {"HK 01", "us-2", "jp[1]"}},
        {"hk", {"HK 01"}},
        {"trojan", {"us-2"}},
        {"^(hk|us)", {"HK 01", "us-2"}},
        {"[", {"jp[1]"}},  // not an expression: plain containment still
                           // works
        {"\\d$", {"HK 01", "us-2"}},
        {"none", {}},
    };
    for (const Case& c : cases) {
        QStringList found;
        for (const auto& s : ServerManager::searchIn(servers, QString::fromUtf8(c.text)))
            found << s->tag();
        EXPECT_EQ(found, c.tags) << c.text;
        QStringList tags;
        for (const auto& s : servers)
            tags << s->tag();
        const QStringList fromTags = ServerManager::searchTagsIn(tags, QString::fromUtf8(c.text));
        // Empty text differs between the two searches: searchIn returns every server, while
        // searchTagsIn returns nothing.
        if (QByteArray(c.text).isEmpty()) {
            EXPECT_TRUE(fromTags.isEmpty());
        } else if (QByteArray(c.text) != "trojan") {  // tags alone know nothing of the type
            EXPECT_EQ(fromTags, c.tags) << c.text;
        }
    }
}

}  // namespace
