/*
 * Drives the profile updates, reloads and traffic refreshes of ServerManager with a set clock, the
 * fixture's converter in place of real downloads, and a loopback HTTP stub for traffic. A profile
 * starts with an "old-" tag and the converter answers its link with a "new-" tag, so the tag shows
 * whether an update went through. The converter's call list shows which profiles were tried and in
 * what order. The tests also read the state the roads share: the reload queues, the list of
 * updated profiles waiting to be announced, and the AppFlags.
 */
#include "profile_ops_fixture.h"

#include "support/free_ports.h"
#include "support/http_stub_server.h"

#include <QTcpServer>

namespace {

using test::ProfileOpsTest;

// Adds remote profiles to the base fixture without going through a download, so the converter's
// call list holds nothing but what the tested road did.
class SubscriptionUpdateTest : public ProfileOpsTest {
protected:
    // A remote profile with an interval and a last download time, stored directly.
    ServerConfigGroupItemPtr putRemote(const QString& id, const QString& link, std::optional<int> minutes,
                                       const QString& updateTime, bool enable = true)
    {
        // Starts as a local profile; the link set next is what makes it remote.
        const auto group = putLocal(id, {QStringLiteral("old-") + id}, enable);
        group->urlOrPath = link;
        // Without a value the profile gets no interval here, and the periodic run passes it by.
        if (minutes)
            group->updateDuration = std::chrono::minutes(*minutes);
        // Kept as text, so a case can store an empty or unreadable time.
        group->updateTime = updateTime;
        // The answer belongs to the link, not to the id. A test that wants a failure sets the
        // error on this same entry afterwards.
        converter.profiles[link].tags = {QStringLiteral("new-") + id};
        return group;
    }
};

// One periodic run over all the rows at once decides which are due, so the table checks the choice
// and the order together.
TEST_F(SubscriptionUpdateTest, DueTimeTable)
{
    // With a 30 minute interval the limit is 1800 s. A download at 12:00:01 is 1799 s old and not
    // due; one at 12:00:00 is exactly 1800 s old and due.
    setNow(QStringLiteral("2026-03-01T12:30:00"));
    struct Case {
        const char* id;
        const char* link;
        std::optional<int> minutes;
        const char* updateTime;
        bool enable;
        bool due;
    };
    // An empty or unreadable time counts as due, a time in the future does not, and a disabled
    // profile is updated like an enabled one. The row with microseconds is 250 µs short of the
    // full interval and is still due. A path or an empty link is not fetched even with an interval
    // and no time.
    const Case cases[] = {
        {"no-interval", "https://h/a", std::nullopt, "", true, false},
        {"local-file", "C:/profiles/b.json", 30, "", true, false},
        {"no-link", "", 30, "", true, false},
        {"empty-time", "https://h/c", 30, "", true, true},
        {"not-a-time", "https://h/d", 30, "yesterday", true, true},
        {"1799-s-ago", "https://h/e", 30, "2026-03-01 12:00:01.000", true, false},
        {"1800-s-ago", "https://h/f", 30, "2026-03-01 12:00:00.000", true, true},
        {"micro-digits", "https://h/g", 30, "2026-03-01 12:00:00.000250", true, true},
        {"disabled", "https://h/h", 30, "2026-03-01 11:00:00.000", false, true},
        {"in-the-future", "https://h/i", 30, "2026-03-02 12:00:00.000", true, false},
    };
    // Filled in the order the profiles are stored, which is the order the run must fetch them in.
    QStringList expected;
    for (const Case& c : cases) {
        putRemote(QLatin1String(c.id), QLatin1String(c.link), c.minutes, QLatin1String(c.updateTime),
                  c.enable);
        if (c.due)
            expected << QLatin1String(c.link);
    }
    test::run(ServerManager::updateSubscription());
    EXPECT_EQ(converter.sources(), expected);
    for (const Case& c : cases) {
        const auto group = ServerManager::getByGroupId(QLatin1String(c.id));
        // value(0) gives an empty string for a profile without servers, so such a profile reads as
        // not updated instead of going out of range.
        EXPECT_EQ(tagsOf(group).value(0).startsWith(QStringLiteral("new-")), c.due) << c.id;
    }
    // The periodic run leaves the change flags alone.
    EXPECT_FALSE(AppFlags::profileUpdated);
    EXPECT_FALSE(AppFlags::serverDirty);
}

// A failed try is stamped like a good one, so a dead link waits a full interval before the next
// try.
TEST_F(SubscriptionUpdateTest, AFailingProfileIsTriedOncePerIntervalAndKeepsItsServers)
{
    setNow(QStringLiteral("2026-03-01T12:00:00"));
    const auto group = putRemote(QStringLiteral("f"), QStringLiteral("https://h/fail"), 60, QString());
    converter.profiles[QStringLiteral("https://h/fail")].error =
        QStringLiteral("download profile failed: boom");

    test::run(ServerManager::updateSubscription());
    EXPECT_EQ(converter.calls.size(), 1);
    EXPECT_EQ(tagsOf(group), QStringList{"old-f"});
    // The stamp is the time of the failed try. Were it left empty, the profile would be due again
    // at each periodic run.
    EXPECT_EQ(group->updateTime, "2026-03-01 12:00:00.000");

    setNow(QStringLiteral("2026-03-01T12:59:59"));
    test::run(ServerManager::updateSubscription());
    EXPECT_EQ(converter.calls.size(), 1);

    // The interval is 60 minutes: at 12:59:59 the try is 3599 s old and nothing happens, at
    // 13:00:00 it is 3600 s old and the link is tried again.
    setNow(QStringLiteral("2026-03-01T13:00:00"));
    test::run(ServerManager::updateSubscription());
    EXPECT_EQ(converter.calls.size(), 2);
    EXPECT_EQ(tagsOf(group), QStringList{"old-f"});
}

// Holds the converter inside the first download and pokes at the manager meanwhile: a second
// periodic run and a reload of the busy profile must both come to nothing.
TEST_F(SubscriptionUpdateTest, OneRunAtATimeAndOneAnnouncementAtItsEnd)
{
    putRemote(QStringLiteral("a"), QStringLiteral("https://h/a"), 30, QString());
    putRemote(QStringLiteral("b"), QStringLiteral("https://h/b"), 30, QString());
    QList<QStringList> announced;
    ServerManager::onEventUpdateConfig().add([&](const ServerManager::GroupList& groups) -> QCoro::Task<> {
        QStringList ids;
        for (const auto& g : groups)
            ids << g->groupid;
        announced << ids;
        co_return;
    });

    converter.hold = true;
    // Started without test::run, because the task cannot finish while the converter holds it. It
    // stops inside the download of "a" and is finished further down.
    auto run = ServerManager::updateSubscription();
    // One waiting call, though both profiles are due: "b" is not begun before "a" is done.
    ASSERT_EQ(converter.waiting, 1);
    EXPECT_TRUE(ServerManager::isReloading(QStringLiteral("a")));
    // A trigger during the run is dropped, not queued.
    test::run(ServerManager::updateSubscription());
    EXPECT_EQ(converter.calls.size(), 1);
    // A reload of the busy profile is refused and changes nothing.
    const auto refused = test::run(ServerManager::reload(QStringLiteral("a")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "reloading");

    // The hold is lifted before the release; otherwise the download of "b" would be held in its
    // turn and the run would not end.
    converter.hold = false;
    converter.release();
    test::run(std::move(run));
    EXPECT_EQ(converter.sources(), (QStringList{"https://h/a", "https://h/b"}));
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0], (QStringList{"a", "b"}));
    // The announcement takes the collected profiles with it, so a later one does not name them
    // again.
    EXPECT_TRUE(ServerManager::updatedConfigs().isEmpty());
    EXPECT_FALSE(ServerManager::isReloading(QStringLiteral("a")));

    // The run is over: the next trigger runs again (nothing is due now).
    test::run(ServerManager::updateSubscription());
    // Both profiles were stamped a moment ago and have 30 minutes to go, so the count stays.
    EXPECT_EQ(converter.calls.size(), 2);
}

// Finished reloads are collected while anything is still busy, and are announced together by the
// first reload that ends with nothing else running.
TEST_F(SubscriptionUpdateTest, TheAnnouncementWaitsUntilNothingIsBusy)
{
    putRemote(QStringLiteral("a"), QStringLiteral("https://h/a"), std::nullopt, QString());
    putRemote(QStringLiteral("b"), QStringLiteral("https://h/b"), std::nullopt, QString());
    QList<int> announced;
    ServerManager::onEventUpdateConfig().add([&](const ServerManager::GroupList& groups) -> QCoro::Task<> {
        announced << int(groups.size());
        co_return;
    });
    // An entry in the traffic queue is enough to count as busy, even though no profile here has
    // this id.
    ServerManager::remoteTrafficReloading().insert(QStringLiteral("elsewhere"));
    EXPECT_FALSE(test::run(ServerManager::reload(QStringLiteral("a"))).has_value());
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(ServerManager::updatedConfigs().size(), 1);
    EXPECT_FALSE(test::run(ServerManager::reload(QStringLiteral("a"))).has_value());
    EXPECT_EQ(ServerManager::updatedConfigs().size(), 1);  // one entry per profile

    ServerManager::remoteTrafficReloading().clear();
    EXPECT_FALSE(test::run(ServerManager::reload(QStringLiteral("b"))).has_value());
    // One announcement with two profiles: "a", held back earlier, and "b", whose reload found
    // nothing busy any more.
    EXPECT_EQ(announced, QList<int>{2});
    EXPECT_TRUE(ServerManager::updatedConfigs().isEmpty());
}

TEST_F(SubscriptionUpdateTest, ReloadRefusalsAndChangeFlags)
{
    putLocal(QStringLiteral("local"), {QStringLiteral("l")});
    // These ids all end in the same message, and the empty call list below shows that the refusal
    // comes before the converter is asked.
    for (const char* id : {"local", "unknown", "urltest"}) {
        const auto error = test::run(ServerManager::reload(QLatin1String(id)));
        ASSERT_TRUE(error) << id;
        EXPECT_EQ(error->message, "Invalid URL") << id;
    }
    EXPECT_TRUE(converter.calls.isEmpty());

    struct Case {
        bool enable;
        bool reloadAfter;
        bool profileUpdated;
        bool serverDirty;
    };
    // An enabled profile raises profileUpdated, and serverDirty as well if it asks for a reload
    // after an update. A disabled one raises neither, whatever it asks for.
    for (const Case& c :
         {Case{true, true, true, true}, Case{true, false, true, false}, Case{false, true, false, false}}) {
        // The flags are shared by the whole process; one left up by the case before would blur
        // this one.
        AppFlags::reset();
        const auto group =
            putRemote(QStringLiteral("r"), QStringLiteral("https://h/r"), std::nullopt, QString(), c.enable);
        group->reloadAfterProfileUpdate = c.reloadAfter;
        EXPECT_FALSE(test::run(ServerManager::reload(QStringLiteral("r"))).has_value());
        EXPECT_EQ(AppFlags::profileUpdated, c.profileUpdated);
        EXPECT_EQ(AppFlags::serverDirty, c.serverDirty);
        // The id is used again by the next case, so the profile has to go first.
        test::run(ServerManager::removeGroup(QStringLiteral("r"), false));
    }

    // A failed reload says why and keeps the servers.
    const auto group = putRemote(QStringLiteral("x"), QStringLiteral("https://h/x"), std::nullopt, QString());
    converter.profiles[QStringLiteral("https://h/x")].error = QStringLiteral("download profile failed: gone");
    const auto failed = test::run(ServerManager::reload(QStringLiteral("x")));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, "download profile failed: gone");
    EXPECT_EQ(tagsOf(group), QStringList{"old-x"});
}

TEST_F(SubscriptionUpdateTest, EveryRoadPassesTheStoredOptions)
{
    // Disabled on purpose: the periodic run, the single reload and the reload of all must each
    // still fetch it.
    const auto group =
        putRemote(QStringLiteral("enc"), QStringLiteral("https://h/enc"), 30, QString(), false);
    group->decryptPassword = QStringLiteral("pw");
    putLocal(QStringLiteral("local"), {QStringLiteral("l")});
    const std::pair<const char*, std::function<void()>> roads[] = {
        {"periodic", [] { test::run(ServerManager::updateSubscription()); }},
        {"reload", [] { test::run(ServerManager::reload(QStringLiteral("enc"))); }},
        {"reloadAll", [] { test::run(ServerManager::reloadAll()); }},
    };
    for (const auto& [name, road] : roads) {
        converter.calls.clear();
        // An empty time makes the profile due, so the periodic road fetches it wherever it stands
        // in the list.
        group->updateTime.clear();
        road();
        // The local profile is stored too, so a single call also shows that no road fetches it.
        ASSERT_EQ(converter.calls.size(), 1) << name;
        EXPECT_EQ(converter.calls[0].groupid, "enc") << name;
        EXPECT_EQ(converter.calls[0].decryptPassword, "pw") << name;
    }
    EXPECT_TRUE(ServerManager::remoteReloading().isEmpty());
}

// The queue sets the order, not the store: "c" was queued beforehand and goes first although it is
// stored last, then come "a" and "b". The local profile is not queued, and "vanished", which has
// no profile, is dropped without stopping the rest.
TEST_F(SubscriptionUpdateTest, ReloadAllDrainsTheQueueInOrder)
{
    putRemote(QStringLiteral("a"), QStringLiteral("https://h/a"), std::nullopt, QString());
    putLocal(QStringLiteral("local"), {QStringLiteral("l")});
    putRemote(QStringLiteral("b"), QStringLiteral("https://h/b"), std::nullopt, QString(), false);
    // Put there by another road a moment earlier: drained too.
    ServerManager::remoteReloading().insert(QStringLiteral("c"));
    putRemote(QStringLiteral("c"), QStringLiteral("https://h/c"), std::nullopt, QString());
    ServerManager::remoteReloading().insert(QStringLiteral("vanished"));
    int announcements = 0;
    ServerManager::onEventUpdateConfig().add([&](const ServerManager::GroupList&) -> QCoro::Task<> {
        ++announcements;
        co_return;
    });
    test::run(ServerManager::reloadAll());
    EXPECT_EQ(converter.sources(), (QStringList{"https://h/c", "https://h/a", "https://h/b"}));
    EXPECT_TRUE(ServerManager::remoteReloading().isEmpty());
    // Three profiles were reloaded, yet the announcement comes once, when the queue is empty.
    EXPECT_EQ(announcements, 1);
}

// A port nothing listens on.
quint16 closedLoopbackPort()
{
    return test::freeLoopbackPort();
}

// Sends the traffic request through a list of local proxy ports and checks the answer in the
// result, in the group, in the saved store and in the events.
TEST_F(SubscriptionUpdateTest, TrafficRefreshOverThePortList)
{
    const auto group = putRemote(QStringLiteral("t"), QStringLiteral("http://subscription.test/sub?token=x"),
                                 std::nullopt, QString());
    // The total "old" is a marker: a refresh that fails must leave it in the group.
    const auto before = std::make_shared<SubscriptionTraffic>();
    before->total = QStringLiteral("old");
    group->traffic = before;

    QStringList events;
    const int listener = ListenerIds::next();
    ServerManager::onEventRemoteTrafficReloadStart().set(listener,
                                                         [&](const QString& id) { events << "start " + id; });
    ServerManager::onEventRemoteTrafficReloadEnd().set(listener,
                                                       [&](const QString& id) { events << "end " + id; });

    // A null error means the refresh must succeed; totalAfter is what the group holds afterwards
    // in either case.
    struct Case {
        const char* name;
        int status;
        QList<std::pair<QByteArray, QByteArray>> headers;
        const char* error;
        const char* totalAfter;
    };
    // The failing rows come first because the last one replaces the marker. The 404 row carries a
    // readable header, which shows that the status is judged before the header. In the last row
    // 2048 bytes become "2.0 KB", 2048 / 1024.
    const Case cases[] = {
        {"no userinfo header", 200, {}, "Parsing Profile failed", "old"},
        {"not found",
         404,
         {{"Subscription-Userinfo", "upload=1; download=2; total=3"}},
         "http statusCode:404",
         "old"},
        {"userinfo header",
         200,
         {{"Subscription-Userinfo", "upload=1; download=2; total=2048; expire=0"}},
         nullptr,
         "2.0 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub is the core's local proxy port, tried after a port nothing listens on: the HEAD request
        // reaches it in absolute form.
        bool busyDuringRequest = false;
        test::HttpStubServer proxy([&](const test::StubRequest&) {
            // Read while the request is being answered, the one moment at which the profile must
            // count as busy; after the call it must not.
            busyDuringRequest = ServerManager::isReloadingTraffic(QStringLiteral("t"));
            test::StubResponse answer;
            answer.status = c.status;
            answer.reason = c.status == 200 ? "OK" : "Not Found";
            answer.headers = c.headers;
            return answer;
        });
        ASSERT_TRUE(proxy.listen());
        // The closed port comes first, so the request arrives only if the refresh goes on to the
        // next port after a failed connection.
        converter.ports = {closedLoopbackPort(), proxy.port()};
        events.clear();

        const auto result = test::run(ServerManager::reloadTraffic(QStringLiteral("t")));
        EXPECT_TRUE(busyDuringRequest);
        EXPECT_FALSE(ServerManager::isReloadingTraffic(QStringLiteral("t")));
        ASSERT_EQ(proxy.requests().size(), 1)
            << (result.error ? result.error->message.toStdString() : std::string());
        EXPECT_EQ(proxy.requests()[0].method, "HEAD");
        EXPECT_EQ(proxy.requests()[0].target, "http://subscription.test/sub?token=x");
        if (c.error) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->message, c.error);
        } else {
            ASSERT_FALSE(result.error) << result.error->message.toStdString();
            ASSERT_TRUE(result.data);
            EXPECT_EQ(result.data->total, c.totalAfter);
            // The save may end after the result is returned, so the file is waited for.
            ASSERT_TRUE(test::waitUntil(
                [&] { return readFile(QStringLiteral("zelvin_subscribe.json")).contains(c.totalAfter); }));
        }
        ASSERT_TRUE(group->traffic);
        EXPECT_EQ(group->traffic->total, c.totalAfter);
        ASSERT_TRUE(test::waitUntil([&] { return events.size() == 2; }));
        // The end event follows the start after a failure too; a listener can rely on the pair.
        EXPECT_EQ(events, (QStringList{"start t", "end t"}));
        proxy.close();
    }

    // A profile without a link is refused with the same message as in a reload.
    putLocal(QStringLiteral("local"), {QStringLiteral("l")});
    const auto invalid = test::run(ServerManager::reloadTraffic(QStringLiteral("local")));
    ASSERT_TRUE(invalid.error);
    EXPECT_EQ(invalid.error->message, "Invalid URL");
}

}  // namespace
