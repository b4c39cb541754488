/*
 * Tests adding, updating and refusing profiles through ServerManager. Most tests replace the
 * download with the fixture's fake converter: a test fills converter.profiles under a link, starts
 * an add, and the converter answers with those tags, rules, traffic or error while recording the
 * call. The result is then checked in three places, namely the live records, the store files on
 * disk and the add event. The fixture's store already holds one profile without servers, which is
 * why the item counts are one higher than the profiles a test adds. Setting converter.hold keeps
 * conversions waiting until release(), which lets two adds overlap. The last test runs the real
 * converter against a local HTTP server.
 */
#include "profile_ops_fixture.h"

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_platform.h"
#include "stores/store_file.h"
#include "support/http_stub_server.h"

#include <QFileInfo>
#include <QUuid>

namespace {

using test::FakeProfile;
using test::ProfileOpsTest;

class ProfileAddTest : public ProfileOpsTest {};

TEST_F(ProfileAddTest, NewProfileIsAppendedSavedAndAnnouncedOnce)
{
    putLocal(QStringLiteral("local"), {QStringLiteral("l1")});
    // A gap in the numbering: with 6 as the highest index in use, the new profile must get 7, not
    // a number taken from how many items there are.
    ServerManager::getConfig().items.last()->index = 6;
    QList<ServerConfigGroupItemPtr> added;
    ServerManager::onEventAddConfig().add([&](ServerConfigGroupItemPtr group) { added << group; });

    RemoteContent content;
    // The options carry a plain pointer to content, which the add fills with the downloaded text,
    // so content has to outlive the call.
    ProfileAddOptions options;
    options.remoteContent = &content;
    options.remark = QStringLiteral("Mine");
    const auto group = addRemote(QStringLiteral("https://example.org/a"), {"s1", "s2"}, options);
    ASSERT_TRUE(group);

    EXPECT_EQ(groupIds().last(), group->groupid);
    const QUuid id(group->groupid);
    // The generated id must be a random UUID without braces in lower case.
    EXPECT_FALSE(id.isNull());
    EXPECT_EQ(id.version(), QUuid::Random);
    EXPECT_EQ(group->groupid, group->groupid.toLower());
    EXPECT_EQ(group->index, 7);
    EXPECT_EQ(group->remark, "Mine");
    EXPECT_EQ(tagsOf(group), (QStringList{"s1", "s2"}));
    EXPECT_EQ(content.text(), "content of https://example.org/a");
    EXPECT_FALSE(converter.calls[0].isFile);
    // keepDiversionRules was not set, so the converter is not asked to hand over any rules.
    EXPECT_FALSE(converter.calls[0].diversionGiven);

    // All three stores are on disk, the profile store with the new group.
    const Json stored = readStore(QStringLiteral("zelvin_subscribe.json"));
    ASSERT_EQ(stored["items"].size(), 3u);
    EXPECT_EQ(stored["items"][2]["groupid"], group->groupid.toStdString());
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("zelvin_routing_group.json"))));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("zelvin_subscribe_use.json"))));

    // The event arrives through the event loop after the add has returned, hence the wait. The
    // extra spin afterwards gives a second, unwanted announcement time to show up.
    ASSERT_TRUE(test::waitUntil([&] { return !added.isEmpty(); }));
    EXPECT_EQ(added[0], group);
    test::spin(30);
    EXPECT_EQ(added.size(), 1);
}

// An id that the caller supplies but the store does not know is used as it stands and not replaced
// by a generated one. This path raises no add event, and the spin gives a late one time to arrive
// before the zero is checked.
TEST_F(ProfileAddTest, AGivenUnknownIdAppendsWithThatIdAndAnnouncesNothing)
{
    int added = 0;
    ServerManager::onEventAddConfig().add([&](ServerConfigGroupItemPtr) { ++added; });
    ProfileAddOptions options;
    options.groupid = QStringLiteral("given-id");
    const auto group = addRemote(QStringLiteral("https://example.org/b"), {"s"}, options);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->groupid, "given-id");
    test::spin(30);
    EXPECT_EQ(added, 0);
}

// Downloads a profile that is already stored and checks field by field which side wins. The stored
// record first gets values that differ from the defaults, then the options get values that
// contradict them, so neither a lost value nor a wrongly taken one can go unnoticed.
TEST_F(ProfileAddTest, ReDownloadUpdatesInPlaceByTheFieldTable)
{
    const QString link = QStringLiteral("https://example.org/sub");
    const auto stored = addRemote(link, {"keep", "gone"});
    ASSERT_TRUE(stored);
    const QString id = stored->groupid;
    stored->getByTag(QStringLiteral("keep"))->setLatency(QStringLiteral("120"));
    stored->enable = false;
    stored->index = 9;
    stored->editAble = true;
    stored->userAgentAppend = true;
    stored->userAgentCompatible = QStringLiteral("ua");
    stored->proxyFilter = {ProxyFilterMethod::include, QStringLiteral("HK")};
    stored->proxyFilterRemove = {QStringLiteral("dropped")};
    stored->reloadAfterProfileUpdate = false;
    stored->testLatencyAfterProfileUpdate = true;
    stored->testLatencyAutoRemove = true;
    stored->decryptPassword = QStringLiteral("secret");
    // The tag lists mix a server that survives the next download with one that does not. Served
    // again with keep and new, the profile must lose "gone" from both queues: the first shrinks to
    // keep, the second becomes empty.
    stored->urltests = {ProxyUrltest{QStringLiteral("fast"), {QStringLiteral("keep")}, {}}};
    stored->groupTestQueue = {QStringLiteral("keep"), QStringLiteral("gone")};
    stored->serverTestQueue = {QStringLiteral("gone")};
    stored->updateDuration = std::chrono::seconds(3600);

    // Fixes the clock, so the update time can be compared as an exact text.
    setNow(QStringLiteral("2026-05-01T10:00:00"));
    converter.profiles[link].tags = {QStringLiteral("keep"), QStringLiteral("new")};
    converter.profiles[link].traffic = std::make_shared<SubscriptionTraffic>();
    ProfileAddOptions options;
    options.groupid = id;
    options.source = link;
    options.remark = QStringLiteral("renamed");
    options.type = SubscriptionLinkType::clash;
    options.website = QStringLiteral("https://site");
    options.xhwid = true;
    options.enableDiversionRules = true;
    options.proxyStrategy = ProxyStrategy::onlyDirect;
    options.userAgentCompatibles = {QStringLiteral("agent")};
    options.ispId = QStringLiteral("isp-1");
    options.ispUser = QStringLiteral("user-1");
    // These three contradict the stored values on purpose: for a profile that already exists, the
    // stored ones must win.
    options.userAgentAppend = false;
    options.reloadAfterProfileUpdate = true;
    options.decryptPassword = QStringLiteral("other");
    const auto result = test::run(ServerManager::loadFrom(options, false));
    ASSERT_FALSE(result.error.has_value());

    // The starting profile and this one: the update added no third item.
    ASSERT_EQ(ServerManager::getConfig().items.size(), 2);
    const auto group = ServerManager::getByGroupId(id);
    // The very same object is updated, not replaced, so pointers to the profile held elsewhere go
    // on showing the current data.
    ASSERT_EQ(group, stored);
    // Taken from the download.
    EXPECT_EQ(group->remark, "renamed");
    EXPECT_EQ(group->type, SubscriptionLinkType::clash);
    EXPECT_EQ(group->site, "https://site");
    EXPECT_TRUE(group->xhwid);
    EXPECT_TRUE(group->enableDiversionRules);
    EXPECT_EQ(group->proxyStrategy, ProxyStrategy::onlyDirect);
    EXPECT_EQ(group->userAgentCompatibles, QStringList{"agent"});
    ASSERT_TRUE(group->isp);
    EXPECT_EQ(group->isp->id, "isp-1");
    EXPECT_EQ(group->isp->user, "user-1");
    EXPECT_TRUE(group->traffic);
    EXPECT_EQ(group->updateTime, "2026-05-01 10:00:00.000");
    EXPECT_EQ(tagsOf(group), (QStringList{"keep", "new"}));
    // Latency of a surviving tag stays; a new tag starts empty.
    EXPECT_EQ(group->getByTag(QStringLiteral("keep"))->latency(), "120");
    EXPECT_EQ(group->getByTag(QStringLiteral("new"))->latency(), "");
    // Kept.
    EXPECT_FALSE(group->enable);
    EXPECT_EQ(group->index, 9);
    EXPECT_TRUE(group->editAble);
    EXPECT_TRUE(group->userAgentAppend);
    EXPECT_EQ(group->userAgentCompatible, "ua");
    EXPECT_EQ(group->proxyFilter.method, ProxyFilterMethod::include);
    EXPECT_EQ(group->proxyFilterRemove, QStringList{"dropped"});
    EXPECT_FALSE(group->reloadAfterProfileUpdate);
    EXPECT_TRUE(group->testLatencyAfterProfileUpdate);
    EXPECT_TRUE(group->testLatencyAutoRemove);
    EXPECT_EQ(group->decryptPassword, "secret");
    ASSERT_EQ(group->urltests.size(), 1);
    EXPECT_EQ(group->groupTestQueue, QStringList{"keep"});
    EXPECT_TRUE(group->serverTestQueue.isEmpty());
    // No duration given keeps the stored one; one given replaces it.
    EXPECT_EQ(group->updateDuration, std::chrono::seconds(3600));
    // The returned record shows the stored switch.
    ASSERT_TRUE(result.data.has_value());
    EXPECT_FALSE((*result.data)->enable);

    // The same options are run again with a duration added, which is the single difference from
    // the run above.
    options.updateDuration = std::chrono::seconds(600);
    test::run(ServerManager::loadFrom(options, false));
    EXPECT_EQ(group->updateDuration, std::chrono::seconds(600));
}

// Runs two kinds of failed update against one stored profile. They differ in the update time: a
// failed download moves it to the present, 09:00, while a download that works but holds no servers
// leaves it at 08:00. Servers and file stay the same in both.
TEST_F(ProfileAddTest, FailuresLeaveTheStoredProfileAsItWas)
{
    const QString link = QStringLiteral("https://example.org/f");
    setNow(QStringLiteral("2026-05-01T08:00:00"));
    const auto stored = addRemote(link, {"s1"});
    ASSERT_TRUE(stored);
    const QByteArray onDisk = readFile(QStringLiteral("zelvin_subscribe.json"));

    struct Case {
        const char* name;
        FakeProfile served;
        const char* error;
        const char* updateTimeAfter;
    };
    const Case cases[] = {
        {"download fails",
         FakeProfile{{}, QStringLiteral("download profile failed: http statusCode: 500"), {}, {}},
         "download profile failed: http statusCode: 500", "2026-05-01 09:00:00.000"},
        {"no servers", FakeProfile{},
         "No server avaliable, Make sure the Profile Link or Profile File is valid;  if your Profile comes "
         "from "
         "GitHub, please obtain the link from the [Raw] button on the page",
         "2026-05-01 08:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set back for each case, because the first one moves the time and would otherwise decide
        // what the second one sees.
        stored->updateTime = QStringLiteral("2026-05-01 08:00:00.000");
        setNow(QStringLiteral("2026-05-01T09:00:00"));
        converter.profiles[link] = c.served;
        // Rebuilds the options from the stored record, so the add finds the existing profile and
        // takes the update path.
        ProfileAddOptions options = ServerManager::reloadOptionsOf(*stored);
        const auto error = test::run(ServerManager::addRemoteConfig(options));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message, c.error);
        EXPECT_EQ(tagsOf(stored), QStringList{"s1"});
        EXPECT_EQ(stored->updateTime, c.updateTimeAfter);
        // Nothing is written: a moved update time waits for the next save.
        EXPECT_EQ(readFile(QStringLiteral("zelvin_subscribe.json")), onDisk);
    }
}

// The store's one size rule is the loader's cap: an add or an update whose store would not load at the
// next start is refused with the figures, and neither the file nor what the program holds changes.
TEST_F(ProfileAddTest, AnAddOrUpdateTheLoaderWouldRefuseLeavesTheStoreAsItWas)
{
    const QString link = QStringLiteral("https://example.org/grow");
    const auto stored = addRemote(link, {"s1", "s2"});
    ASSERT_TRUE(stored);
    const QString store = file(QStringLiteral("zelvin_subscribe.json"));
    // Room for about ten more servers of this size: the scaled cap stands for the real one.
    const qint64 serverBytes = 220;
    // The cap is the present file size plus 2,200 bytes. Forty servers at about 220 bytes each
    // need some 8,800, so both cases go over it, while the one extra server added at the end fits.
    StoreFile::setMaxStoreBytesForTest(QFileInfo(store).size() + 10 * serverBytes);
    const QByteArray onDisk = readFile(QStringLiteral("zelvin_subscribe.json"));

    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("n%1").arg(i);
    struct Case {
        const char* name;
        QString source;
        QString groupid;  // empty: a new profile
        QString servers;  // the count the text names
    };
    // The refusal names the servers the whole store would hold. A new profile adds 40 to the 2
    // already stored, giving 42; an update replaces those 2, giving 40.
    const Case cases[] = {
        {"a new profile", QStringLiteral("https://example.org/big"), {}, "42"},
        {"an update in place", link, stored->groupid, "40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        converter.profiles[c.source].tags = many;
        ProfileAddOptions options =
            c.groupid.isEmpty() ? ProfileAddOptions{} : ServerManager::reloadOptionsOf(*stored);
        // Set for both cases: the new profile has no source yet, and for the update it is the same
        // link again.
        options.source = c.source;
        if (options.remark.isEmpty())
            options.remark = QStringLiteral("big");
        const auto error = test::run(ServerManager::addRemoteConfig(options));
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->message.contains(c.servers + QStringLiteral(" servers")))
            << error->message.toStdString();
        EXPECT_TRUE(error->message.contains(QStringLiteral("more than the profile store can hold")))
            << error->message.toStdString();
        EXPECT_EQ(readFile(QStringLiteral("zelvin_subscribe.json")), onDisk);
        // The live record is checked as well as the file, since a refused update must not leave
        // the 40 new tags in memory.
        EXPECT_EQ(tagsOf(ServerManager::getGroupByUrlOrPath(link)), (QStringList{"s1", "s2"}));
        EXPECT_FALSE(ServerManager::getGroupByUrlOrPath(QStringLiteral("https://example.org/big")));
    }

    // What fits is stored as before.
    converter.profiles[link].tags = {"s1", "s2", "s3"};
    const auto fits = test::run(ServerManager::addRemoteConfig(ServerManager::reloadOptionsOf(*stored)));
    EXPECT_FALSE(fits.has_value()) << fits->message.toStdString();
    EXPECT_EQ(tagsOf(ServerManager::getGroupByUrlOrPath(link)), (QStringList{"s1", "s2", "s3"}));
    // Equality is allowed: a store exactly as large as the cap still loads.
    EXPECT_LE(QFileInfo(store).size(), StoreFile::maxStoreBytes());
}

// Two large profiles added at the same time: each fits beside the stored ones, both together do not. The
// first one stored counts for the second, although its save is still being written, so the second is
// refused with the size rule's text and changes nothing; the store on disk loads whole at the next start.
TEST_F(ProfileAddTest, TwoLargeAddsAtOnceNeverPassTheSizeRuleTogether)
{
    const auto small = addRemote(QStringLiteral("https://example.org/small"), {"s1"});
    ASSERT_TRUE(small);
    // Enough servers that the measure and the save both run on a worker, as they do for real stores.
    QStringList first;
    QStringList second;
    for (int i = 0; i < 6000; ++i) {
        first << QStringLiteral("a%1").arg(i);
        second << QStringLiteral("b%1").arg(i);
    }
    const QString store = file(QStringLiteral("zelvin_subscribe.json"));
    // What one of them takes in the store, written alone.
    ServerConfig alone;
    // Builds the first profile in memory, outside the store, in order to measure it. The servers
    // come from the same serverJson the fake converter uses, and id and remark have the length the
    // real add will give them, so the size matches what the store will need.
    auto measured = std::make_shared<ServerConfigGroupItem>();
    measured->groupid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    measured->remark = QStringLiteral("first");
    for (const QString& tag : first) {
        auto server = std::make_shared<ProxyConfig>();
        server->fromJson(test::FakeConverter::serverJson(tag));
        server->setGroupid(measured->groupid);
        measured->servers.append(server);
    }
    alone.items.append(measured);
    // Serialised in the form the store writes. With P as this size, the cap set next leaves 1.5 P
    // free: the first add fits and leaves about 0.5 P, and the second, which needs about P, does
    // not.
    const qint64 oneProfile = ServerConfig::storeText(alone.storeForm()).size();
    // Room for one of them, not for both: the scaled cap stands for the real one.
    StoreFile::setMaxStoreBytesForTest(QFileInfo(store).size() + oneProfile * 3 / 2);
    const QString linkA = QStringLiteral("https://example.org/first");
    const QString linkB = QStringLiteral("https://example.org/second");
    converter.profiles[linkA].tags = first;
    converter.profiles[linkB].tags = second;

    // Both conversions are held until both adds have got that far, so neither add can see the
    // other's profile when it starts.
    converter.hold = true;
    // The options live only inside the lambda, so they are moved into the task, which goes on
    // running after the lambda has returned.
    auto addOf = [](const QString& link, const QString& remark) {
        ProfileAddOptions options;
        options.source = link;
        options.remark = remark;
        return ServerManager::addRemoteConfig(std::move(options));
    };
    // Two levels are needed: the outer one says whether the add has finished, the inner one
    // whether it failed. With a single optional, an add that is still running would look like one
    // that succeeded.
    std::optional<std::optional<ReturnResultError>> resultA;
    std::optional<std::optional<ReturnResultError>> resultB;
    auto taskA = addOf(linkA, QStringLiteral("first"));
    auto taskB = addOf(linkB, QStringLiteral("second"));
    taskA.then([&](std::optional<ReturnResultError> e) { resultA = e; });
    taskB.then([&](std::optional<ReturnResultError> e) { resultB = e; });
    ASSERT_TRUE(test::waitUntil([&] { return converter.waiting == 2; }));
    converter.release();
    // The handlers write into the locals above, so both have to be finished before the results are
    // read. The long limit leaves time for storing thousands of servers.
    ASSERT_TRUE(test::waitUntil([&] { return resultA && resultB; }, 120000));

    EXPECT_FALSE(resultA->has_value()) << (*resultA)->message.toStdString();
    ASSERT_TRUE(resultB->has_value());
    // The count is 1 server of the small profile plus 6,000 from each add, so the second add was
    // measured against the first. The number is accepted with or without a thousands separator.
    EXPECT_TRUE((*resultB)->message.contains(QStringLiteral("12,001 servers")) ||
                (*resultB)->message.contains(QStringLiteral("12001 servers")))
        << (*resultB)->message.toStdString();
    EXPECT_TRUE((*resultB)->message.contains(QStringLiteral("more than the profile store can hold")))
        << (*resultB)->message.toStdString();
    EXPECT_FALSE(ServerManager::getGroupByUrlOrPath(linkB));
    const QStringList before = groupIds();
    // The three items are the starting profile, the small one and the first of the large ones.
    EXPECT_EQ(readStore(QStringLiteral("zelvin_subscribe.json"))["items"].size(), 3u);
    EXPECT_LE(QFileInfo(store).size(), StoreFile::maxStoreBytes());
    // b0 is the first tag of the refused profile; the quotes make it match as a whole JSON string.
    EXPECT_FALSE(readFile(QStringLiteral("zelvin_subscribe.json")).contains("\"b0\""));

    // The next start reads every profile.
    const qint64 cap = StoreFile::maxStoreBytes();
    // The cap is read before the stores are reset and set again before they are loaded, so the
    // simulated restart is held to the same limit as the adds.
    resetStores();
    StoreFile::setMaxStoreBytesForTest(cap);
    loadStores();
    // No store file is being held back, meaning that the load met none it had to refuse.
    EXPECT_TRUE(StoreFile::heldFiles().isEmpty());
    EXPECT_EQ(groupIds(), before);
    EXPECT_EQ(ServerManager::getGroupByUrlOrPath(linkA)->servers.size(), 6000);
}

// Follows the routing rules of a profile through three downloads: the first creates a set and one
// choice per rule, the second replaces the set but keeps the choices, and the third, with the
// switch off, removes the set.
TEST_F(ProfileAddTest, KeptDiversionRulesGetFirstChoicesOnceAndFollowTheSwitch)
{
    const QString link = QStringLiteral("https://example.org/rules");
    // Each rule has a name and its candidate outbounds, and the first candidate decides the
    // initial choice: "to-direct" lists DIRECT before Proxy and becomes direct. The match is
    // exact, so "direct" in lower case, like a proxy name or an empty list, falls back to
    // currentSelected.
    converter.profiles[link].rules = {
        {QStringLiteral("to-direct"), {QStringLiteral("DIRECT"), QStringLiteral("Proxy")}},
        {QStringLiteral("to-block"), {QStringLiteral("BLOCK")}},
        {QStringLiteral("to-proxy"), {QStringLiteral("Proxy")}},
        {QStringLiteral("lower-case"), {QStringLiteral("direct")}},
        {QStringLiteral("none"), {}},
    };
    ProfileAddOptions options;
    options.keepDiversionRules = true;
    const auto group = addRemote(link, {"s1"}, options);
    ASSERT_TRUE(group);
    EXPECT_TRUE(converter.calls[0].diversionGiven);

    // Searches the live list and returns the shared record itself, so a change made through the
    // result is a change to the stored choice. It gives null when the profile has no choice of
    // that name.
    auto choiceOf = [&](const QString& name) -> DiversionGroupSettingPtr {
        for (const auto& c : ServerManager::getUse().diversion_group)
            if (c->diversion_groupid == group->groupid && c->diversion_name == name)
                return c;
        return nullptr;
    };
    const std::pair<const char*, std::pair<const char*, const char*>> expected[] = {
        {"to-direct", {"direct", "direct_out"}}, {"to-block", {"block", "block_out"}},
        {"to-proxy", {"currentSelected", ""}},   {"lower-case", {"currentSelected", ""}},
        {"none", {"currentSelected", ""}},
    };
    for (const auto& [name, outbound] : expected) {
        const auto choice = choiceOf(QLatin1String(name));
        ASSERT_TRUE(choice) << name;
        EXPECT_EQ(choice->server_groupid, outbound.first) << name;
        EXPECT_EQ(choice->server_name, outbound.second) << name;
        EXPECT_TRUE(choice->dns_servers.isEmpty());
    }
    const auto diversion = ServerManager::getDiversionGroupByGroupId(group->groupid);
    ASSERT_TRUE(diversion);
    EXPECT_EQ(diversion->urlOrPath, link);
    EXPECT_EQ(diversion->remark, group->remark);
    EXPECT_EQ(diversion->groups.size(), 5);

    // The user's choice survives a re-download that keeps the rules; the rules are the new ones.
    choiceOf(QStringLiteral("to-direct"))->server_groupid = QStringLiteral("block");
    converter.profiles[link].rules = {{QStringLiteral("to-direct"), {QStringLiteral("DIRECT")}}};
    // Counted before the rules shrink from five to one. The number must stay the same afterwards:
    // choices for rules that have disappeared are kept, and the remaining rule does not get a
    // second one.
    const qsizetype choices = ServerManager::getUse().diversion_group.size();
    ASSERT_FALSE(
        test::run(ServerManager::addRemoteConfig(ServerManager::reloadOptionsOf(*group))).has_value());
    // The downloaded rule still names DIRECT, so a first choice made again would show up here as
    // "direct".
    EXPECT_EQ(choiceOf(QStringLiteral("to-direct"))->server_groupid, "block");
    EXPECT_EQ(ServerManager::getUse().diversion_group.size(), choices);
    EXPECT_EQ(ServerManager::getDiversionGroupByGroupId(group->groupid)->groups.size(), 1);
    // The choices are kept in another file than the rules, so the re-download has to have written
    // that one too.
    const Json use = readStore(QStringLiteral("zelvin_subscribe_use.json"));
    EXPECT_NE(use.dump().find("to-direct"), std::string::npos);

    // Switched off: the next download drops the profile's set and leaves the choices.
    group->keepDiversionRules = false;
    ASSERT_FALSE(
        test::run(ServerManager::addRemoteConfig(ServerManager::reloadOptionsOf(*group))).has_value());
    EXPECT_FALSE(ServerManager::getDiversionGroupByGroupId(group->groupid));
    EXPECT_EQ(ServerManager::getUse().diversion_group.size(), choices);
    // The id is searched for in the whole text, so no remnant of the set may stay anywhere in the
    // file.
    const Json routing = readStore(QStringLiteral("zelvin_routing_group.json"));
    EXPECT_EQ(routing.dump().find(group->groupid.toStdString()), std::string::npos);

    // A profile whose format carries no rules still gets an (empty) set and no choices.
    ProfileAddOptions plain;
    plain.keepDiversionRules = true;
    const auto other = addRemote(QStringLiteral("https://example.org/plain"), {"p"}, plain);
    const auto otherSet = ServerManager::getDiversionGroupByGroupId(other->groupid);
    ASSERT_TRUE(otherSet);
    // The set itself exists but is empty, which keeps "rules wanted, none delivered" apart from
    // "no rules wanted", where there is no set at all.
    EXPECT_TRUE(otherSet->groups.isEmpty());
    EXPECT_EQ(ServerManager::getUse().diversion_group.size(), choices);
}

// Two adds of the same link run at once, and neither finds a stored profile when it starts. The
// one that finishes later must notice the profile the other has stored meanwhile and update it;
// without that second look the link would be stored twice.
TEST_F(ProfileAddTest, OverlappingAddsOfOneLinkEndAsOneProfile)
{
    const QString link = QStringLiteral("https://example.org/twice");
    converter.profiles[link].tags = {QStringLiteral("s")};
    converter.hold = true;
    ProfileAddOptions options;
    options.source = link;
    auto first = ServerManager::addRemoteConfig(options);
    auto second = ServerManager::addRemoteConfig(options);
    // Checked without waiting: each add runs up to its conversion before the call returns, so both
    // are already held here.
    ASSERT_EQ(converter.waiting, 2);
    // Holding is switched off before the release, so a conversion that starts afterwards would not
    // get stuck.
    converter.hold = false;
    converter.release();
    EXPECT_FALSE(test::run(std::move(first)).has_value());
    EXPECT_FALSE(test::run(std::move(second)).has_value());
    qsizetype withLink = 0;
    for (const auto& group : ServerManager::getConfig().items)
        withLink += group->urlOrPath == link ? 1 : 0;
    EXPECT_EQ(withLink, 1);
}

// Checks the path before anything else happens: an empty path, a file that does not exist and a
// folder are each refused, and the converter's call list stays empty. After that a real file is
// added to see which defaults a local profile gets.
TEST_F(ProfileAddTest, LocalFilesAreCheckedThenConvertedWithTheLocalDefaults)
{
    const auto emptyPath =
        test::run(ServerManager::addLocalConfig(QStringLiteral("r"), {}, {}, false, false));
    ASSERT_TRUE(emptyPath);
    EXPECT_EQ(emptyPath->message, "The file path can not be empty");
    const QString missing = file(QStringLiteral("missing.json"));
    const auto notThere =
        test::run(ServerManager::addLocalConfig(QStringLiteral("r"), missing, {}, false, false));
    ASSERT_TRUE(notThere);
    EXPECT_EQ(notThere->message, QStringLiteral("File does not exist:") + missing);
    const auto folder =
        test::run(ServerManager::addLocalConfig(QStringLiteral("r"), path(), {}, false, false));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(converter.calls.isEmpty());

    const QString local = file(QStringLiteral("mine.json"));
    // The content does not matter, as the fake converter answers by path; the file only has to
    // exist.
    writeFile(QStringLiteral("mine.json"), "{}");
    converter.profiles[local].tags = {QStringLiteral("f1")};
    const auto error = test::run(ServerManager::addLocalConfig(
        QStringLiteral("from file"), local, ProxyFilter{ProxyFilterMethod::exclude, QStringLiteral("x")},
        true, true));
    ASSERT_FALSE(error.has_value());
    ASSERT_EQ(converter.calls.size(), 1);
    EXPECT_TRUE(converter.calls[0].isFile);
    const auto group = ServerManager::getGroupByUrlOrPath(local);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->remark, "from file");
    EXPECT_EQ(group->proxyFilter.method, ProxyFilterMethod::exclude);
    EXPECT_TRUE(group->keepDiversionRules);
    EXPECT_TRUE(group->testLatencyAutoRemove);
    // A local file gets these values without the caller naming them: no reload after an update, no
    // appended user agent, the preferProxy strategy and no update interval, so the profile has
    // none of its own.
    EXPECT_FALSE(group->reloadAfterProfileUpdate);
    EXPECT_FALSE(group->userAgentAppend);
    EXPECT_EQ(group->proxyStrategy, ProxyStrategy::preferProxy);
    EXPECT_FALSE(group->updateDuration.has_value());
}

// Covers profiles made by hand and the searches by name and link. A name already in use is
// refused, but names are compared with case, so "Hand made" is accepted beside "hand made".
TEST_F(ProfileAddTest, CustomProfilesAndTheLookups)
{
    ASSERT_TRUE(ServerManager::addLocalCustomConfig(QStringLiteral("hand made")));
    EXPECT_FALSE(ServerManager::addLocalCustomConfig(QStringLiteral("hand made")));
    EXPECT_TRUE(ServerManager::addLocalCustomConfig(QStringLiteral("Hand made")));
    ASSERT_EQ(ServerManager::getConfig().items.size(), 3);
    const auto custom = ServerManager::getConfig().items[1];
    EXPECT_EQ(custom->remark, "hand made");
    EXPECT_TRUE(custom->editAble);
    EXPECT_TRUE(custom->enable);
    EXPECT_EQ(custom->type, SubscriptionLinkType::singbox);
    // Numbering goes on from the starting profile, so the first custom one gets 1.
    EXPECT_EQ(custom->index, 1);
    EXPECT_FALSE(QUuid(custom->groupid).isNull());
    // The caller saves.
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("zelvin_subscribe.json"))));

    EXPECT_TRUE(ServerManager::hasGroupByRemark(QStringLiteral("hand made")));
    EXPECT_FALSE(ServerManager::hasGroupByRemark(QStringLiteral("HAND MADE")));
    // Local custom profiles have no link: an empty text matches nothing.
    EXPECT_FALSE(ServerManager::hasGroupByUrlOrPath({}));
    EXPECT_FALSE(ServerManager::getGroupByUrlOrPath({}));
    // Links are compared with case as well, so the same address ending in "L" is not found.
    const auto remote = addRemote(QStringLiteral("https://example.org/l"), {"s"});
    EXPECT_EQ(ServerManager::getGroupByUrlOrPath(QStringLiteral("https://example.org/l")), remote);
    EXPECT_FALSE(ServerManager::hasGroupByUrlOrPath(QStringLiteral("https://example.org/L")));
    // The next index is one above the highest in use, which here is that of the profile added
    // last; an empty store starts again at 0.
    EXPECT_EQ(ServerManager::getNewMaxIndex(), remote->index + 1);
    ServerManager::getConfig().items.clear();
    EXPECT_EQ(ServerManager::getNewMaxIndex(), 0);
}

// The core's state as the test sets it; the rest is the real channel.
class StoppedCorePlatform : public VpnServiceChannel {
public:
    VpnServiceState currentState() override { return VpnServiceState::disconnected; }
};

// Runs a whole add without the fake converter: the HTTP request, the parsing, the storing and the
// event. The core is reported as disconnected, so the outcome does not depend on a running one.
TEST_F(ProfileAddTest, EndToEndWithTheRealConverterAgainstALoopbackSubscription)
{
    test::installLayerHooks();
    ASSERT_TRUE(VpnServicePlatform::setInstance(std::make_unique<StoppedCorePlatform>()));
    test::HttpStubServer origin([](const test::StubRequest& request) {
        test::StubResponse r;
        // Any other path is answered with 404, which the failing add at the end of the test relies
        // on.
        if (request.target != "/sub/token") {
            r.status = 404;
            r.reason = "Not Found";
            return r;
        }
        r.body = R"({"outbounds":[
            {"type":"socks","tag":"one","server":"192.0.2.9","server_port":1080},
            {"type":"socks","tag":"two","server":"192.0.2.10","server_port":1080}]})";
        // The usage figures travel in this header, not in the body. total=1000 is shown as "1000
        // B", so it is not yet converted to a larger unit.
        r.headers = {{"Subscription-Userinfo", "upload=100; download=200; total=1000; expire=0"}};
        return r;
    });
    ASSERT_TRUE(origin.listen());
    QList<ServerConfigGroupItemPtr> added;
    ServerManager::onEventAddConfig().add([&](ServerConfigGroupItemPtr group) { added << group; });

    const QString link = QString::fromLatin1(origin.baseUrl()) + QStringLiteral("/sub/token");
    ProfileAddOptions options;
    options.source = link;
    options.remark = QStringLiteral("loopback");
    RemoteContent content;
    options.remoteContent = &content;
    const auto error = test::run(ServerManager::addRemoteConfig(options));
    ASSERT_FALSE(error.has_value()) << error->message.toStdString();

    const auto group = ServerManager::getGroupByUrlOrPath(link);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->type, SubscriptionLinkType::singbox);
    EXPECT_EQ(tagsOf(group), (QStringList{"one", "two"}));
    // Servers find their profile through this id, so each one must carry that of the new group.
    for (const auto& server : group->servers)
        EXPECT_EQ(server->groupid(), group->groupid);
    ASSERT_TRUE(group->traffic);
    EXPECT_EQ(group->traffic->total, "1000 B");
    EXPECT_FALSE(content.isEmpty());
    const Json stored = readStore(QStringLiteral("zelvin_subscribe.json"));
    EXPECT_NE(stored.dump().find("192.0.2.10"), std::string::npos);
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }));

    // A link that fails changes nothing.
    options.source = QString::fromLatin1(origin.baseUrl()) + QStringLiteral("/nothing");
    // The options still have the first remark and no group id, so only the failed download can
    // keep a third profile from being added.
    const auto failed = test::run(ServerManager::addRemoteConfig(options));
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->message.startsWith(QStringLiteral("download profile failed: ")))
        << failed->message.toStdString();
    EXPECT_EQ(ServerManager::getConfig().items.size(), 2);
    origin.close();
    // The platform instance is shared by the whole process and would otherwise stay disconnected
    // for the tests that run later.
    VpnServicePlatform::resetInstanceForTest();
}

}  // namespace
