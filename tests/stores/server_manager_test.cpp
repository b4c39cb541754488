/*
 * Drives ServerManager through its whole store cycle: load, normalise, change, save and reload,
 * with real files in a temporary profile directory. Most tests write store files by hand, run
 * init() or a single load, inspect the state in memory, then save and read the files back. Others
 * cover damaged and oversized stores, overlapping saves, the listener registries, the dirty flag
 * and the subscription update triggers. ServerManager, RulesetCodesUtils, StoreFile and AppFlags
 * hold process-wide state, so the order of resets and restored settings matters between tests.
 */
#include "stores/server_manager.h"

#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "store_test_helpers.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/store_file.h"
#include "stores/store_size_rule.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace {

class ServerManagerTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        RulesetCodesUtils::resetForTest();
        // Points the executable directory into the temporary profile, so files looked up beside
        // the program come from the test and not from the machine it runs on.
        PathUtils::setExeDirForTest(path() + QStringLiteral("/exe"));
    }
    void TearDown() override
    {
        ServerManager::resetForTest();
        RulesetCodesUtils::resetForTest();
        TempProfileDir::TearDown();
    }
    // Creates the parent directory first, since QFile does not create missing directories when it
    // opens a file for writing. The ASSERT only leaves this helper; the calling test carries on.
    void writeCodes(const QString& codePath, const QByteArray& codes)
    {
        QDir().mkpath(QFileInfo(codePath).absolutePath());
        QFile f(codePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(codes);
    }
    // Text that does not parse becomes a null Json, so the caller's comparison fails instead of
    // the parse.
    Json readJson(const QString& name) { return JsonUtils::parse(readFile(name)).value_or(Json()); }
};

// The custom group sits in the middle on purpose: loading must keep the file's order and not move
// it to the front.
const char* kProfiles = R"({"items":[
  {"groupid":"p1","type":"singbox","remark":"one","servers":[{"type":"vless","tag":"s1","server":"a","server_port":1}]},
  {"groupid":"custom","type":"singbox"},
  {"groupid":"p2","type":"singbox","servers":[{"type":"trojan","tag":"t1","server":"b","server_port":2}]}]})";

// Supplies the only rules a selection may refer to besides the ruleset codes: custom/mine and
// p1/r1.
const char* kRouting = R"({"items":[{"groupid":"custom","groups":[{"name":"mine","index":0}]},
  {"groupid":"p1","groups":[{"name":"r1","domain":["x"]}]}]})";

TEST_F(ServerManagerTest, LoadsTheThreeStoresInOrderAndNormalisesTheSelections)
{
    // Only google and cn are known site codes, so the selection "gone" below has nothing to refer
    // to.
    writeCodes(RulesetCodesUtils::siteCodesPath(), "google\ncn\n");
    writeCodes(RulesetCodesUtils::ipCodesPath(), "");
    writeFile(QStringLiteral("zelvin_subscribe.json"), kProfiles);
    writeFile(QStringLiteral("zelvin_routing_group.json"), kRouting);
    // Mixes two key spellings, routing_ and diversion_, and each fault a selection can have: an
    // unknown code, an exact repeat, an unknown group, a deleted rule, a missing server and a
    // removed server group. The pair "custo" and "mmine" joins to the same text as "custom" and
    // "mine", so it would pass for a known rule if the two names were compared without a
    // separator.
    writeFile(QStringLiteral("zelvin_subscribe_use.json"), R"({
      "geosite":["google","gone","google"], "geoip":["anything"],
      "recent":[{"type":"selector","tag":"x","groupid":"g"},{"type":"vless","tag":"s1"}],
      "add_profile_select":["kept?"],
      "routing_group":[
        {"routing_groupid":"geosite","routing_name":"google","server_groupid":"selector","server_name":"x"},
        {"routing_groupid":"geosite","routing_name":"gone","server_groupid":"direct","server_name":"direct_out"},
        {"diversion_groupid":"custom","diversion_name":"mine","server_groupid":"p2","server_name":"t1"},
        {"diversion_groupid":"custom","diversion_name":"mine","server_groupid":"p2","server_name":"t1"},
        {"diversion_groupid":"custo","diversion_name":"mmine","server_groupid":"p2","server_name":"t1"},
        {"diversion_groupid":"custom","diversion_name":"deleted","server_groupid":"direct","server_name":"direct_out"},
        {"diversion_groupid":"p1","diversion_name":"r1","server_groupid":"p2","server_name":"t1"},
        {"diversion_groupid":"p1","diversion_name":"r1","server_groupid":"p2","server_name":"missing"},
        {"diversion_groupid":"removed","diversion_name":"r1","server_groupid":"direct","server_name":"direct_out"},
        {"diversion_groupid":"geosite","diversion_name":"cn","server_groupid":"removed","server_name":"x"}]})");
    test::run(ServerManager::init());

    const auto& items = ServerManager::getConfig().items;
    ASSERT_EQ(items.size(), 3);
    // The index is each group's position in the list, renumbered or assigned on load.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(items[i]->index, i);
    EXPECT_EQ(items[1]->groupid, QStringLiteral("custom"));

    const ServerUse& use = ServerManager::getUse();
    // "gone" is not in the code list and the second "google" is a repeat, so three entries become
    // one.
    EXPECT_EQ(use.geosite, QStringList{QStringLiteral("google")});
    EXPECT_EQ(use.geoip, QStringList{QStringLiteral("anything")});  // an empty code list checks nothing
    ASSERT_EQ(use.recent.size(), 2);
    EXPECT_EQ(use.recent[0]->type(), QStringLiteral("urltest"));
    EXPECT_EQ(use.recent[0]->tag(), QStringLiteral("urltest_out"));
    // The second recent entry has no groupid in the file and reads as belonging to the urltest
    // group.
    EXPECT_EQ(use.recent[1]->groupid(), QStringLiteral("urltest"));

    QStringList kept;
    for (const auto& c : use.diversion_group)
        kept << c->diversion_groupid + QLatin1Char('/') + c->diversion_name + QLatin1Char('/') +
                    c->server_groupid + QLatin1Char('/') + c->server_name;
    // Of the ten stored selections three survive, in file order, and the first has its selector
    // turned into urltest. The fourth entry is the final selection, which loading appends when the
    // file has none; it points to the current server and so has no server name.
    EXPECT_EQ(kept, (QStringList{QStringLiteral("geosite/google/urltest/urltest_out"),
                                 QStringLiteral("custom/mine/p2/t1"), QStringLiteral("p1/r1/p2/t1"),
                                 QStringLiteral("final//currentSelected/")}));

    test::run(ServerManager::saveUse());
    const Json saved = readJson(QStringLiteral("zelvin_subscribe_use.json"));
    // Compares a vector, so the order of the keys counts as well as their presence. The old
    // routing_group key is gone: its entries are now under diversion_group.
    EXPECT_EQ(test::keysOf(saved),
              (std::vector<std::string>{"disable", "select_default", "recent", "fav", "geosite", "geoip",
                                        "acl", "ruleset_direct_download", "diversion_group",
                                        "server_select_search_select", "add_profile_select"}));
    // The stored "kept?" does not survive the round trip.
    EXPECT_TRUE(saved["add_profile_select"].empty());
    EXPECT_EQ(saved["diversion_group"].size(), 4u);
}

// A recent entry in the old selector form reads as the automatic selection, and the file keeps the
// stored form through any number of loads and saves, so each load converts it again.
TEST_F(ServerManagerTest, ARecentSelectorIsConvertedOnLoadAndStoredAsItWas)
{
    writeFile(QStringLiteral("zelvin_subscribe.json"), kProfiles);
    // The first entry carries an outbounds list that the converted form has no use for, and the
    // second has no groupid; both must come back from the save as they were. The third is no
    // selector and shows that other types are left alone.
    const char* stored[] = {
        R"({"type":"selector","tag":"x","groupid":"g","outbounds":["a","b"]})",
        R"({"type":"selector","tag":"urltest_out"})",
        R"({"groupid":"p1","type":"tor","tag":"onion"})",
    };
    QByteArray recent = "[";
    for (const char* entry : stored)
        recent += QByteArray(recent.size() > 1 ? "," : "") + entry;
    recent += "]";
    writeFile(QStringLiteral("zelvin_subscribe_use.json"), "{\"recent\":" + recent + "}");
    // The second round loads the file that the first one saved, which shows that saving does not
    // slowly change the stored form.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        test::run(ServerManager::init());
        const ServerUse& use = ServerManager::getUse();
        ASSERT_EQ(use.recent.size(), 3);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(use.recent[i]->type(), QStringLiteral("urltest"));
            EXPECT_EQ(use.recent[i]->groupid(), QStringLiteral("urltest"));
            EXPECT_EQ(use.recent[i]->tag(), QStringLiteral("urltest_out"));
        }
        EXPECT_EQ(use.recent[2]->type(), QStringLiteral("tor"));
        test::run(ServerManager::saveUse());
        const Json saved = readJson(QStringLiteral("zelvin_subscribe_use.json"));
        const Json savedRecent = saved.value("recent", Json::array());
        ASSERT_EQ(savedRecent.size(), 3u) << saved.dump();
        for (std::size_t i = 0; i < 3; ++i) {
            const Json& entry = savedRecent.at(i);
            const Json original = Json::parse(stored[i]);
            // Walks the keys of the stored entry, not of the saved one, so it proves that nothing
            // was lost or changed. The two checks after it catch keys that a save might add.
            for (const auto& [key, value] : original.items())
                EXPECT_EQ(entry.value(key, Json()), value) << i << " " << key;
            EXPECT_FALSE(entry.contains("server")) << entry.dump();
            EXPECT_FALSE(entry.contains("server_port")) << entry.dump();
        }
        // Drops the state in memory, so that the next round can only get its entries from the
        // file.
        ServerManager::resetForTest();
    }
}

TEST_F(ServerManagerTest, MissingAndEmptyFiles)
{
    test::run(ServerManager::init());
    // With no files at all, init still leaves one group in memory, with diversion rules switched
    // on.
    ASSERT_EQ(ServerManager::getConfig().items.size(), 1);
    EXPECT_TRUE(ServerManager::getConfig().items[0]->enableDiversionRules);
    EXPECT_TRUE(ServerManager::getUse().diversion_group.isEmpty());  // no selection file: no final added
    // Loading alone must not create the file; only a save does.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("zelvin_subscribe.json"))));

    ServerManager::resetForTest();
    writeFile(QStringLiteral("zelvin_subscribe.json"), "");
    writeFile(QStringLiteral("zelvin_subscribe_use.json"), "");
    // The two loads run separately here, because init would hide that the profile load by itself
    // leaves an empty list.
    test::run(ServerManager::loadServerConfig());
    EXPECT_TRUE(ServerManager::getConfig().items.isEmpty());
    test::run(ServerManager::loadUse());
    // The selection load asks for the custom group, which then exists at the front; an empty selection
    // store is damage like a broken one, so it is not normalised.
    ASSERT_EQ(ServerManager::getConfig().items.size(), 1);
    EXPECT_TRUE(ServerManager::getUse().diversion_group.isEmpty());
    // Saves replace a store whole, so an empty one is damage: it is kept aside before it is written.
    test::run(ServerManager::saveServerConfig());
    test::run(ServerManager::saveUse());
    // One copy for each of the two damaged stores.
    EXPECT_EQ(QDir(path()).entryList({QStringLiteral("*.broken-*")}).size(), 2);
}

// A large store is read and written by a worker: the load and the save hand control back to the event
// loop while they run, and what they read and write is the whole store.
TEST_F(ServerManagerTest, LargeStoreLoadsAndSavesOffTheEventLoop)
{
    // The servers are there for bulk: 4000 of them push the file past the worker threshold, which
    // the ASSERT below confirms before anything is concluded from the timing.
    Json servers = Json::array();
    for (int i = 0; i < 4000; ++i)
        servers.push_back(Json{{"type", "socks"},
                               {"tag", "node " + std::to_string(i)},
                               {"server", "192.0.2.1"},
                               {"server_port", 1080 + i}});
    const Json store = {{"items",
                         {{{"groupid", "custom"}, {"type", "singbox"}},
                          {{"groupid", "big"}, {"type", "singbox"}, {"servers", servers}}}}};
    writeFile(QStringLiteral("zelvin_subscribe.json"), QByteArray::fromStdString(store.dump(2)));
    ASSERT_GT(QFileInfo(file(QStringLiteral("zelvin_subscribe.json"))).size(), StoreFile::kWorkerThreshold);

    QCoro::Task<> loading = ServerManager::loadServerConfig();
    // A QCoro task starts running as soon as it is called, so a load done entirely on the calling
    // thread would already be ready here.
    EXPECT_FALSE(loading.isReady()) << "the load ran on the event loop";
    test::run(std::move(loading));
    ASSERT_EQ(ServerManager::getConfig().items.size(), 2);
    ASSERT_EQ(ServerManager::getConfig().items[1]->servers.size(), 4000);
    EXPECT_EQ(ServerManager::getConfig().items[1]->servers[3999]->tag(), "node 3999");

    // Changes one field after the load, so the check at the end can tell a freshly written file
    // from the one the test wrote itself.
    ServerManager::getConfig().items[1]->remark = QStringLiteral("saved");
    QCoro::Task<> saving = ServerManager::saveServerConfig();
    EXPECT_FALSE(saving.isReady()) << "the save ran on the event loop";
    test::run(std::move(saving));
    const Json saved = Json::parse(readFile(QStringLiteral("zelvin_subscribe.json")).toStdString());
    EXPECT_EQ(saved["items"][1]["remark"], "saved");
    EXPECT_EQ(saved["items"][1]["servers"].size(), 4000u);
}

// A store far larger than any this program writes is not read (a start would take minutes and
// gigabytes). What the program then holds is not the user's store: nothing is saved over the file, and
// no profile can be added to it, until the user sets it aside.
TEST_F(ServerManagerTest, StoreAboveTheSizeCapIsHeldUnchangedUntilTheUserSetsItAside)
{
    const QString store = file(QStringLiteral("zelvin_subscribe.json"));
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Starts like a real store, then grows to one byte over the cap. The inner scope closes
        // the file before its time is taken, so a late flush cannot alter it.
        f.write("{\"items\": [");
        ASSERT_TRUE(f.resize(StoreFile::kMaxStoreBytes + 1));  // sparse: costs no disk
    }
    // Kept to prove later that the file was not even rewritten with the same content.
    const QDateTime written = QFileInfo(store).lastModified();
    QByteArray content;
    const auto error = StoreFile::readBytes(store, content);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("larger than 128 MB")) << error->toStdString();
    // The buffer stays empty on refusal, so no caller can mistake a partial read for the store.
    EXPECT_TRUE(content.isEmpty());

    test::run(ServerManager::init());
    // The program still works with a custom group in memory, though that group does not come from
    // the user's file.
    EXPECT_TRUE(ServerManager::getCustomGroup());
    ASSERT_EQ(StoreFile::heldFiles().size(), 1);
    EXPECT_EQ(StoreFile::heldFiles()[0].first, store);
    EXPECT_TRUE(StoreFile::heldFiles()[0].second.contains("larger than 128 MB"));

    // This save must do nothing: the state in memory lacks the user's profiles, and writing it
    // would replace them. The size and time checks below confirm it.
    test::run(ServerManager::saveServerConfig());
    writeFile(QStringLiteral("links.txt"), "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#one\n");
    const auto refused = test::run(ServerManager::addLocalConfig(
        QStringLiteral("links"), file(QStringLiteral("links.txt")), {}, false, false));
    ASSERT_TRUE(refused.has_value());
    // The message names the held file, so the user can tell which one to set aside.
    EXPECT_TRUE(refused->message.contains(store)) << refused->message.toStdString();
    EXPECT_EQ(QFileInfo(store).size(), StoreFile::kMaxStoreBytes + 1);
    EXPECT_EQ(QFileInfo(store).lastModified(), written);
    // A held file is also not copied aside by itself, unlike a damaged one; that step waits for
    // setAsideHeld.
    EXPECT_TRUE(QDir(path()).entryList({QStringLiteral("zelvin_subscribe.json.broken-*")}).isEmpty());

    // The user's choice: the file goes aside whole, and the store starts empty.
    const std::optional<QString> aside = StoreFile::setAsideHeld(store);
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(QFileInfo(*aside).size(), StoreFile::kMaxStoreBytes + 1);
    EXPECT_TRUE(StoreFile::heldFiles().isEmpty());
    test::run(ServerManager::saveServerConfig());
    // The hold is gone, so this save writes a new, nearly empty store at the same path.
    EXPECT_LT(QFileInfo(store).size(), 4096);
    // The same call that was refused above now succeeds, which shows that the hold was the only
    // reason for the refusal.
    const auto added = test::run(ServerManager::addLocalConfig(
        QStringLiteral("links"), file(QStringLiteral("links.txt")), {}, false, false));
    EXPECT_FALSE(added.has_value()) << added->message.toStdString();
    // Removes the oversized file as soon as it is no longer needed.
    QFile::remove(*aside);
}

// A body whose servers alone would pass the store's cap is refused while it is read, a share-link list
// and a Clash file alike: the refusal is the size rule's and names only the servers made before it
// passed, and neither the file nor what the program holds changes.
TEST_F(ServerManagerTest, ABodyWhoseServersPassTheStoreCapIsRefusedWhileItIsRead)
{
    writeFile(QStringLiteral("zelvin_subscribe.json"), kProfiles);
    test::run(ServerManager::init());
    // Saves once so that the file is in the program's own format; onDisk then serves as an exact
    // baseline for the byte comparisons below.
    test::run(ServerManager::saveServerConfig());
    const QByteArray onDisk = readFile(QStringLiteral("zelvin_subscribe.json"));
    const qsizetype groups = ServerManager::getConfig().items.size();
    constexpr int kEntries = 20000;
    QByteArray links;
    QByteArray clash = "proxies:\n";
    for (int i = 0; i < kEntries; ++i) {
        const QByteArray n = QByteArray::number(i);
        links +=
            "trojan://secret" + n + "@n" + n + ".example:443?security=tls&sni=t.example#node%20" + n + '\n';
        clash += "  - {name: \"node " + n + "\", type: trojan, server: n" + n +
                 ".example, port: 443, password: pw, sni: t.example}\n";
    }
    // Room for a few thousand of these servers: the scaled cap stands for the real one.
    StoreFile::setMaxStoreBytesForTest(onDisk.size() + 1024 * 1024);
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {{"links.txt", links}, {"clash.yaml", clash}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(QString::fromLatin1(c.name), c.body);
        const auto refused = test::run(ServerManager::addLocalConfig(
            QStringLiteral("huge"), file(QString::fromLatin1(c.name)), {}, false, false));
        ASSERT_TRUE(refused.has_value());
        const QString& text = refused->message;
        EXPECT_TRUE(text.contains(QStringLiteral("more than the profile store can hold")))
            << text.toStdString();
        // Takes the server count out of the message. The digits are grouped with commas, which
        // must be removed before toInt can read them.
        const QRegularExpressionMatch counted =
            QRegularExpression(QStringLiteral("hold ([0-9,]+) servers")).match(text);
        ASSERT_TRUE(counted.hasMatch()) << text.toStdString();
        // A count below 20000 proves that reading stopped part way; a check made after reading the
        // whole body would name all the entries.
        EXPECT_LT(counted.captured(1).remove(u',').toInt(), kEntries) << text.toStdString();
        EXPECT_EQ(readFile(QStringLiteral("zelvin_subscribe.json")), onDisk);
        EXPECT_EQ(ServerManager::getConfig().items.size(), groups);
        // No group may be left behind for the refused file, not even an empty one.
        EXPECT_FALSE(ServerManager::getGroupByUrlOrPath(file(QString::fromLatin1(c.name))));
    }
    // The cap is process-wide, so it is put back for the tests that run after this one.
    StoreFile::setMaxStoreBytesForTest(StoreFile::kMaxStoreBytes);
}

// The refusal gives a store's size beside the cap it passed, so the two never read the same.
TEST_F(ServerManagerTest, TheSizeRefusalNeverGivesTheCapsOwnSizeAsTooMuch)
{
    constexpr qint64 kMiB = 1024 * 1024;
    // Sizes are shown in units of 1024 * 1024 bytes and rounded up to a tenth. One byte over the
    // cap would read as 128 with ordinary rounding, but gives 128.1; whole values such as 129
    // carry no decimal.
    const qint64 cap = StoreFile::kMaxStoreBytes;
    const struct {
        qint64 bytes;
        const char* size;
    } cases[] = {{cap + 1, "(128.1 MB)"},
                 {cap + kMiB / 2, "(128.5 MB)"},
                 {cap + kMiB, "(129 MB)"},
                 {3 * cap, "(384 MB)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QString text = StoreSizeRule::refusal(180224, c.bytes);
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.size))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("180,224 servers"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("can hold (128 MB)"))) << text.toStdString();
    }
}

TEST_F(ServerManagerTest, BrokenStoresKeepWhatWasReadAndAreCopiedAsideBeforeTheFirstWrite)
{
    // The remark of p2 is a number where text is expected. Reading stops there, so p3 is lost too
    // although it is well formed, and only p1 is kept.
    const QByteArray broken = R"({"items":[{"groupid":"p1","type":"singbox"},{"groupid":"p2","remark":5},
                                 {"groupid":"p3"}]})";
    writeFile(QStringLiteral("zelvin_subscribe.json"), broken);
    writeFile(QStringLiteral("zelvin_subscribe_use.json"), "not json");
    test::run(ServerManager::init());
    // The groups before the fault, and the custom group the selection load asked for.
    QStringList ids;
    for (const auto& g : ServerManager::getConfig().items)
        ids << g->groupid;
    // The custom group is put in front of what was read, so p1 moves to the second place.
    EXPECT_EQ(ids, (QStringList{"custom", "p1"}));
    EXPECT_TRUE(ServerManager::getUse().diversion_group.isEmpty());

    test::run(ServerManager::saveServerConfig());
    test::run(ServerManager::saveUse());
    const QStringList asides = QDir(path()).entryList({QStringLiteral("*.broken-*")});
    ASSERT_EQ(asides.size(), 2);
    for (const QString& name : asides) {
        // The copies hold the original bytes, including the groups that could not be read, so
        // nothing the user had is lost by the save.
        if (name.startsWith(QStringLiteral("zelvin_subscribe.json")))
            EXPECT_EQ(readFile(name), broken);
        else
            EXPECT_EQ(readFile(name), QByteArray("not json"));
    }
    // Only once: the second save writes over the file without a further copy.
    test::run(ServerManager::saveServerConfig());
    EXPECT_EQ(QDir(path()).entryList({QStringLiteral("*.broken-*")}).size(), 2);
}

// One server that cannot be read costs that server only, never the profile around it or the store.
TEST_F(ServerManagerTest, AnUnreadableServerIsSkippedAndTheRestOfTheStoreLoads)
{
    Log::resetForTest(false);
    // An empty optional means the log started; the log file is needed for the checks at the end.
    ASSERT_EQ(Log::init(), std::nullopt);
    // Faults of different kinds sit between good entries: a port given as text, an entry that is
    // no object, and a latency given as a number. The port 443.0 is no fault, because its value is
    // whole. Good entries after each fault, and in the next group, show that reading goes on.
    const QByteArray stored = R"({"items":[
  {"groupid":"p1","type":"singbox","servers":[
    {"type":"vless","tag":"good-1","server":"a","server_port":1},
    {"type":"vless","tag":"bad-port","server":"b","server_port":"s3cr3t-443"},
    {"type":"trojan","tag":"whole","server":"c","server_port":443.0},
    "not a server",
    {"type":"vless","tag":"bad-latency","latency":7,"password":"hunter2"},
    {"type":"vless","tag":"good-2","server":"d","server_port":2}]},
  {"groupid":"p2","type":"singbox","servers":[{"type":"vless","tag":"good-3","server":"e","server_port":3}]}]})";
    writeFile(QStringLiteral("zelvin_subscribe.json"), stored);
    test::run(ServerManager::init());

    QStringList tags;
    for (const auto& g : ServerManager::getConfig().items)
        for (const auto& server : g->servers)
            tags << g->groupid + QLatin1Char('/') + server->tag();
    // Four of the seven entries remain, in their stored order.
    EXPECT_EQ(tags, (QStringList{"p1/good-1", "p1/whole", "p1/good-2", "p2/good-3"}));
    EXPECT_EQ(ServerManager::getConfig().getByTag(QStringLiteral("whole"))->server_port(), 443);

    // Nothing was set aside or written back: the file changes with the user's next change only.
    EXPECT_TRUE(QDir(path()).entryList({QStringLiteral("*.broken-*")}).isEmpty());
    EXPECT_EQ(readFile(QStringLiteral("zelvin_subscribe.json")), stored);

    // Log lines are queued and written later, so the file is read only once the queue is empty and
    // no write is running.
    ASSERT_TRUE(test::waitUntil([] { return !Log::output().busy() && Log::output().queued() == 0; }));
    const QString log = QString::fromUtf8(readFile(QStringLiteral("app.log")));
    EXPECT_TRUE(log.contains("tag [bad-port]") && log.contains("\"server_port\"")) << log.toStdString();
    EXPECT_TRUE(log.contains("tag [bad-latency]") && log.contains("\"latency\"")) << log.toStdString();
    // The log names the tag and the faulty key but never the values, since a server entry can
    // contain passwords.
    EXPECT_FALSE(log.contains("s3cr3t") || log.contains("hunter2")) << log.toStdString();
}

// Holds every write open until released, so saves overlap as they would with a slow disk.
struct HeldWrites {
    // Single shot, so each release lets exactly one held write go on and the next one waits for
    // its own release.
    HeldWrites() { timer.setSingleShot(true); }
    // Lets the held write go on in the next loop turn.
    void release() { timer.start(0); }
    int started = 0;
    QTimer timer;
};

// Counts the write before suspending, so a test can see that it began while it is still held. The
// coroutine must already be waiting when the timer fires, or that signal is missed, and the
// HeldWrites object must outlive it.
QCoro::Task<> holdWrite(HeldWrites* held)
{
    ++held->started;
    co_await qCoro(&held->timer, &QTimer::timeout);
}

TEST_F(ServerManagerTest, ASaveAskedForDuringASaveRunsOnceMoreAfterwards)
{
    // Describes one store: how to change it, how to save it, and how to recognise change number n
    // in its file. This lets the same sequence run against all three.
    struct Case {
        ServerManager::Store store;
        const char* file;
        std::function<void(int)> edit;
        std::function<QCoro::Task<>()> save;
        std::function<bool(const Json&, int)> holds;
    };
    const std::vector<Case> cases = {
        {ServerManager::Store::profiles, "zelvin_subscribe.json",
         [](int n) { ServerManager::getCustomGroup()->remark = QString::number(n); },
         &ServerManager::saveServerConfig,
         [](const Json& j, int n) { return j["items"][0]["remark"] == std::to_string(n); }},
        {ServerManager::Store::use, "zelvin_subscribe_use.json",
         [](int n) { ServerManager::getUse().select_default = QString::number(n); }, &ServerManager::saveUse,
         [](const Json& j, int n) { return j["select_default"] == std::to_string(n); }},
        {ServerManager::Store::diversion, "zelvin_routing_group.json",
         [](int n) { ServerManager::getDiversionCustomGroup()->remark = QString::number(n); },
         &ServerManager::saveDiversionGroupConfig,
         [](const Json& j, int n) { return j["items"][0]["remark"] == std::to_string(n); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ServerManager::resetForTest();
        HeldWrites held;
        // The hook refers to the local held object, so it is cleared at the end of the loop body,
        // before that object is destroyed.
        ServerManager::setBeforeWriteForTest([&](ServerManager::Store) { return holdWrite(&held); });
        c.edit(1);
        auto first = c.save();
        // The first save reaches its write inside the call itself, and then stays held there.
        ASSERT_EQ(held.started, 1);
        // Changes 2 and 3 are made while write 1 is held. Each asks for a save, but both only
        // wait: the count of started writes stays at one.
        c.edit(2);
        auto second = c.save();
        c.edit(3);
        auto third = c.save();
        EXPECT_EQ(held.started, 1);  // nothing overlaps
        bool secondDone = false;
        // The task and the flag are passed as parameters, which are kept in the coroutine's own
        // frame. Captures would live in the temporary lambda, which is gone after this statement
        // while the coroutine still runs.
        auto watcher = [](QCoro::Task<> t, bool* done) -> QCoro::Task<> {
            co_await std::move(t);
            *done = true;
        }(std::move(second), &secondDone);
        held.release();
        // Finishing the first write starts the follow-up run, which is held in turn.
        ASSERT_TRUE(test::waitUntil([&] { return held.started == 2; }));
        EXPECT_FALSE(secondDone);  // its change is in the run that has not written yet
        if (c.store != ServerManager::Store::diversion) {
            // The first write put change 1 in the file although 3 was already in memory, so its
            // content was fixed before the write was held.
            EXPECT_TRUE(c.holds(readJson(QLatin1String(c.file)), 1));
        }
        held.release();
        // The second request completes only when the follow-up run has been written, so a caller
        // that awaits its save can rely on its change being on disk.
        ASSERT_TRUE(test::waitUntil([&] { return secondDone; }));
        test::run(std::move(first));
        test::run(std::move(third));
        EXPECT_EQ(held.started, 2);  // the two requests made meanwhile share one run
        // The shared run writes the latest state, change 3, which also covers the caller that
        // asked after change 2.
        EXPECT_TRUE(c.holds(readJson(QLatin1String(c.file)), 3));
        ServerManager::setBeforeWriteForTest(nullptr);
    }
}

TEST_F(ServerManagerTest, RegistriesReplaceInPlaceAndToleranceOfSelfRemoval)
{
    QStringList calls;
    const int a = ListenerIds::next(), b = ListenerIds::next();
    auto& removed = ServerManager::onEventRemoveConfig();
    removed.set(a, [&](const QString&, bool, bool) { calls << "a"; });
    // This listener removes itself while the registry is calling it, which must neither break the
    // round nor bring it back in the next one.
    removed.set(b, [&](const QString&, bool, bool) {
        calls << "b";
        ServerManager::removeListener(b);
    });
    // Setting an id again swaps the callback but keeps its place, so a2 still runs before b. The
    // first round gives a2 and b, the second only a2.
    removed.set(a, [&](const QString&, bool, bool) { calls << "a2"; });
    removed.fire(QStringLiteral("g"), true, false);
    removed.fire(QStringLiteral("g"), true, false);
    EXPECT_EQ(calls, (QStringList{"a2", "b", "a2"}));

    // Awaited listeners run one after the other.
    QStringList order;
    HeldWrites gate;
    // The first listener suspends at the gate. If the registry started all its listeners at once,
    // "second" would appear before "first-end".
    ServerManager::onEventReloadFromZip().set(a, [&]() -> QCoro::Task<> {
        order << "first-start";
        co_await qCoro(&gate.timer, &QTimer::timeout);
        order << "first-end";
    });
    ServerManager::onEventReloadFromZip().set(b, [&]() -> QCoro::Task<> {
        order << "second";
        co_return;
    });
    auto firing = ServerManager::onEventReloadFromZip().fire();
    // Firing runs up to the first suspension right away, and the second listener has not been
    // touched yet.
    EXPECT_EQ(order, QStringList{"first-start"});
    gate.release();
    test::run(std::move(firing));
    EXPECT_EQ(order, (QStringList{"first-start", "first-end", "second"}));

    // Both traffic listeners go with one id, and removal reaches every registry.
    ServerManager::onEventRemoteTrafficReloadStart().set(a, [](const QString&) {});
    ServerManager::onEventRemoteTrafficReloadEnd().set(a, [](const QString&) {});
    ServerManager::onEventTestLatency().set(a, [](const QString&, const QString&, bool, bool) {});
    // One call clears the id from every registry checked below, including those set earlier in
    // this test.
    ServerManager::removeListener(a);
    EXPECT_FALSE(ServerManager::onEventRemoteTrafficReloadStart().contains(a));
    EXPECT_FALSE(ServerManager::onEventRemoteTrafficReloadEnd().contains(a));
    EXPECT_FALSE(ServerManager::onEventTestLatency().contains(a));
    EXPECT_FALSE(ServerManager::onEventReloadFromZip().contains(a));
    EXPECT_FALSE(ServerManager::onEventRemoveConfig().contains(a));
}

TEST_F(ServerManagerTest, DirtyFlagIsTheProcessWideOne)
{
    // The flag is checked from both sides: set through ServerManager and read in AppFlags, then
    // the other way round. A private copy in either place would fail one of the two.
    ServerManager::setDirty(true);
    EXPECT_TRUE(AppFlags::serverDirty);
    AppFlags::serverDirty = false;
    EXPECT_FALSE(ServerManager::getDirty());
    ServerManager::setDirty(true);
    // A reset must clear the shared flag as well, or it would leak into the next test.
    ServerManager::resetForTest();
    EXPECT_FALSE(AppFlags::serverDirty);
}

TEST_F(ServerManagerTest, ResumeAndConnectTriggerTheSubscriptionUpdateAlsoAfterUninit)
{
    int runs = 0;
    // The probe counts update runs, so the test can see each trigger arrive.
    ServerManager::setSubscriptionUpdateProbeForTest([&] { ++runs; });
    // Shortens only the delay after a trigger; the other delays keep their default values.
    ServerManager::setSubscriptionUpdateDelaysForTest({.afterTriggerMs = 50});
    test::run(ServerManager::init());
    // The events are fired after uninit, so the listeners for resume and connection must stay
    // registered past it.
    test::run(ServerManager::uninit());
    // Each pair goes through the opposite state first, so that the resume and the connect are real
    // changes of state.
    AppLifecycleStateNofity::statePaused(QStringLiteral("test"));
    AppLifecycleStateNofity::stateResumed(QStringLiteral("test"));
    VPNService::onEventStateChanged().fire(VpnServiceState::disconnected, {});
    VPNService::onEventStateChanged().fire(VpnServiceState::connected, {});
    // Nothing runs within the event itself; the update waits for the delay set above.
    EXPECT_EQ(runs, 0);
    // The two triggers are counted separately, one run for the resume and one for the connection.
    EXPECT_TRUE(test::waitUntil([&] { return runs == 2; }));
}

}  // namespace
