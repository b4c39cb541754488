/*
 * Exercises the loading and saving of the diversion sets against a real file in a temporary
 * profile directory. A load fills a DiversionGroupConfig from the file, rewrites old code
 * spellings and prunes sets whose profile is not in the ServerConfig it is given; a save writes
 * the config back. Damage found by a load is remembered inside DiversionStore until the next save,
 * which copies the file aside first. That shared state, and the cached geosite codes, are why the
 * fixture resets both before and after each test.
 */
#include "stores/diversion_store.h"

#include "foundation/error_reporter_utils.h"
#include "foundation/path_utils.h"
#include "stores/diversion_group_config.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_config.h"
#include "support/temp_profile_dir.h"

#include <gtest/gtest.h>
#include <QDir>
#include <nlohmann/json.hpp>

namespace {

const QString kFile = QStringLiteral("zelvin_routing_group.json");

class DiversionStoreTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        RulesetCodesUtils::resetForTest();
        DiversionStore::resetForTest();
        // A geosite list of this test: "category-ads" is only known in its "@ads" spelling.
        const QString exeDir = path() + QStringLiteral("/exe");
        // The exe directory is moved into the temporary profile before siteCodesPath() is asked
        // for, so the list below is written inside the test's own directory.
        PathUtils::setExeDirForTest(exeDir);
        const QString codes = RulesetCodesUtils::siteCodesPath();
        QDir().mkpath(QFileInfo(codes).absolutePath());
        QFile f(codes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // "known" is listed in both spellings and "unknown" in neither ad spelling, so the load
        // test can tell a needed rename from one that must not happen: known-ads and unknown-ads
        // both stay as they are.
        f.write("category@ads\ngoogle\nunknown\nknown-ads\nknown@ads\n");
    }
    void TearDown() override
    {
        RulesetCodesUtils::resetForTest();
        DiversionStore::resetForTest();
        TempProfileDir::TearDown();
    }

    // Builds a profile store that holds nothing but group ids, which is all the tests need to
    // steer the pruning.
    static ServerConfig profiles(const QStringList& ids)
    {
        ServerConfig config;
        for (const QString& id : ids) {
            auto group = std::make_shared<ServerConfigGroupItem>();
            group->groupid = id;
            config.items.append(group);
        }
        return config;
    }

    static QStringList itemIds(const DiversionGroupConfig& config)
    {
        QStringList ids;
        for (const auto& item : config.items)
            ids << item->groupid;
        return ids;
    }
};

}  // namespace

TEST_F(DiversionStoreTest, MissingFileGivesTheCustomItemAndWritesNothing)
{
    DiversionGroupConfig config;
    // The custom item comes from the load itself here, as there is no file to read it from.
    DiversionStore::load(config, profiles({"custom"}));
    EXPECT_EQ(itemIds(config), QStringList({"custom"}));
    EXPECT_TRUE(config.items[0]->editAble);
    EXPECT_FALSE(QFile::exists(file(kFile)));
}

TEST_F(DiversionStoreTest, EmptyFileReadsNothingAndIsKeptAside)
{
    // An existing file of zero bytes is not treated like an absent one: the load does not even add
    // the custom item.
    writeFile(kFile, "");
    DiversionGroupConfig config;
    DiversionStore::load(config, profiles({"custom"}));
    EXPECT_TRUE(config.items.isEmpty());
    // An empty store is damage (every save writes it whole): it is kept aside before the next write.
    DiversionStore::save(config);
    EXPECT_EQ(QDir(path()).entryList({kFile + QStringLiteral(".broken-*")}, QDir::Files).size(), 1);
}

// Renamed ad codes, pruned orphans and dropped duplicate rule sets reach the file at the next save.
TEST_F(DiversionStoreTest, LoadNormalisesAndSaveWritesTheCurrentForm)
{
    writeFile(kFile, test::fixture(QStringLiteral("stores/fixtures/routing_legacy.json")));
    DiversionGroupConfig config;
    DiversionStore::load(config, profiles({"custom", "g1", "g2"}));
    // The order is that of the file, not of the profile list, which names custom first. The set
    // "gone" is pruned because no profile has that id.
    EXPECT_EQ(itemIds(config), QStringList({"g1", "custom", "g2"}));
    // The repeated category@ads is still in the loaded list; the comparison with the saved text
    // below is what covers its removal.
    EXPECT_EQ(config.items[0]->groups[0]->rule_set_build_in,
              QStringList({"geosite:category@ads", "geosite:category@ads", "geosite:google",
                           "geosite:unknown-ads", "geoip:cn", "geosite:a:b-ads", "geosite:known-ads"}));

    DiversionStore::save(config);
    // The fixture is trimmed because a line break at its end is not part of what the store writes.
    EXPECT_EQ(readFile(kFile).toStdString(),
              test::fixture(QStringLiteral("stores/fixtures/routing_current.json")).trimmed().toStdString());
    EXPECT_TRUE(test::isOwnerOnly(file(kFile)));

    // The written form loads back to itself.
    DiversionGroupConfig again;
    DiversionStore::load(again, profiles({"custom", "g1", "g2"}));
    EXPECT_EQ(JsonUtils::dump(again.toJson()), JsonUtils::dump(config.toJson()));
}

TEST_F(DiversionStoreTest, PruningFollowsTheProfileStore)
{
    struct Case {
        const char* name;
        QStringList profileIds;
        bool profileStoreRead;
        QStringList items;
    };
    // An empty profile list means "no profiles" only when the profile store was really read; then
    // everything but custom goes. When it could not be read, the same empty list prunes nothing,
    // so one unreadable store does not cost the user the sets of the other.
    const Case cases[] = {
        {"profile store read", {"custom", "g2"}, true, {"custom", "g2"}},
        {"profile store empty", {}, true, {"custom"}},
        {"profile store unreadable", {}, false, {"g1", "custom", "g2", "gone"}},
    };
    for (const Case& c : cases) {
        writeFile(kFile, test::fixture(QStringLiteral("stores/fixtures/routing_legacy.json")));
        DiversionGroupConfig config;
        DiversionStore::load(config, profiles(c.profileIds), c.profileStoreRead);
        EXPECT_EQ(itemIds(config), c.items) << c.name;
        // Stops before the next line indexes config.items with a position taken from the expected
        // list.
        ASSERT_EQ(config.items.size(), c.items.size());
        EXPECT_EQ(config.items[c.items.indexOf("custom")]->groups.size(), 3) << c.name;
    }
}

// A file that fails part-way keeps what was read before the fault, and is copied aside before it is
// replaced; the copy is made once.
TEST_F(DiversionStoreTest, BrokenFileIsKeptAsideBeforeTheNextSave)
{
    // The JSON is well formed, but the second item has a number as its remark. Reading stops
    // there, after the custom item was taken in complete, and g1 is not added.
    const QByteArray broken =
        R"({"items": [{"groupid": "custom", "groups": [{"name": "mine", "domain": ["secret.example"]}]},
                      {"groupid": "g1", "remark": 7}]})";
    writeFile(kFile, broken);
    DiversionGroupConfig config;
    DiversionStore::load(config, profiles({"custom", "g1"}));
    EXPECT_EQ(itemIds(config), QStringList({"custom"}));
    EXPECT_EQ(config.items[0]->groups[0]->name, "mine");

    // The second save follows a good write, so it must find no damage left to copy; a second copy
    // would fail the count below.
    DiversionStore::save(config);
    DiversionStore::save(config);
    const QStringList copies = QDir(path()).entryList({kFile + QStringLiteral(".broken-*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readFile(copies[0]), broken);
    EXPECT_TRUE(test::isOwnerOnly(file(copies[0])));
    EXPECT_TRUE(readFile(kFile).contains("secret.example"));

    // Text that ends too early and a root that is not an object give nothing at all, not even the
    // custom item that is complete in the first text. Only a fault inside well-formed JSON keeps
    // the part before it.
    for (const QByteArray& text : {QByteArray("{\"items\": [{\"groupid\": \"custom\"}"), QByteArray("[1]")}) {
        writeFile(kFile, text);
        DiversionGroupConfig c;
        DiversionStore::load(c, profiles({"custom"}));
        EXPECT_TRUE(c.items.isEmpty()) << text.toStdString();
    }
}

TEST_F(DiversionStoreTest, FullDiskRaisesTheNotice)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    // The store's file name becomes a link to a device that opens normally but fails each write
    // with "no space left", so the save meets a full disk without filling one.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), file(kFile)));
    int notices = 0;
    ErrorReporterUtils::setNoSpaceAlertForTest([&] { ++notices; });
    DiversionGroupConfig config;
    config.items.append(DiversionGroupConfig::newCustomItem());
    DiversionStore::save(config);
    // The hook refers to a local counter, so it is removed before the test returns.
    ErrorReporterUtils::setNoSpaceAlertForTest(nullptr);
    EXPECT_EQ(notices, 1);
}
