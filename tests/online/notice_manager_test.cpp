/*
 * Tests how notices are picked from a remote list, stored, marked as read and loaded again, for
 * the program's own source and for that of the bound ISP. One stub server answers both, choosing
 * the reply by path. Time moves only when a test advances the clock, and timers run only when it
 * fires them, so gates and delays are checked exactly. `restart` drops the state in memory and
 * runs `init` over the files, which shows what really reached the disk.
 */
#include "online/notice_manager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/app_version.h"
#include "online/isp_config_updater.h"
#include "online/remote_check_fixture.h"
#include "stores/isp_config.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using test::reply;
using test::StubRequest;
using test::StubResponse;

// An entry of the remote list; `extra` is spliced in as further keys.
QByteArray entry(const QString& title, const QString& extra = QString())
{
    // `extra` must start with a comma. A key it repeats, such as channel, overrides the earlier
    // one. The title is not escaped, so it must hold no quotes or backslashes.
    return (QStringLiteral(R"({"platform": "windows", "channel": "*", "update_time": "2026-02-28 09:00:00",)"
                           R"( "title": ")") +
            title + QStringLiteral(R"(", "content": "body")") + extra + QStringLiteral("}"))
        .toUtf8();
}

QByteArray list(std::initializer_list<QByteArray> entries)
{
    // A size above 1 means an entry already follows the bracket, so commas fall only between
    // entries; no entries give "[]".
    QByteArray out = "[";
    for (const QByteArray& e : entries)
        out += (out.size() > 1 ? "," : "") + e;
    return out + "]";
}

class NoticeManagerTest : public test::RemoteCheckFixture {
protected:
    void SetUp() override
    {
        RemoteCheckFixture::SetUp();
        server.setHandler([this](const StubRequest& r) {
            return QByteArray(r.target).startsWith("/isp-notice") ? ispResponse : response;
        });
        ASSERT_TRUE(server.listen());
        RemoteConfigHosts::current().configHost = QString::fromLatin1(server.baseUrl());
        SettingManager::getConfig().region_code = "DE";
    }

    // Answers the title or the error message, so one string comparison covers both outcomes.
    QString noticeOf(const QByteArray& body)
    {
        response = reply(200, body);
        const ReturnResult<ZelvinNoticeItem> r =
            test::run(ZelvinUtils::getNotice(RemoteConfig::noticeUrl(), false));
        return r.error ? r.error->message : r.data->title;
    }
    // A process start as far as the notices go: fresh state, then `init` over the files on disk.
    void restart()
    {
        NoticeManager::resetForTest();
        // Listeners and timers from before the restart must go, or they would act beside those set
        // up by the new `init`.
        VPNService::onEventStateChanged().clear();
        timers.clear();
        test::run(NoticeManager::init());
    }
    // Text that is not JSON makes the parser throw, which fails the test.
    Json stored(const char* file) const { return Json::parse(readFile(file).toStdString()); }
    int requests() const { return int(server.requests().size()); }

    test::HttpStubServer server;
    StubResponse response = reply(200, list({entry("First")}));
    StubResponse ispResponse = reply(200, list({entry("Isp")}));
};

TEST_F(NoticeManagerTest, TheFirstEntryThatAppliesToThisProgramIsPicked)
{
    const QString version = AppUtils::getBuildinVersion();
    struct Case {
        const char* name;
        QByteArray body;
        QString expected;
    };
    // Names are split at commas and not trimmed: "store, linux" gives " linux", which does not
    // match, while "store,linux" does. The clock stands at 10:00:00, so an expiry of 09:59:59 is
    // one second past. An entry with a value of the wrong kind is skipped and the search goes on
    // to the next, and a body without a list ends as "not found" like a list with no match.
    const Case cases[] = {
        {"another platform first",
         list({R"({"platform": "mac", "channel": "*", "title": "Mac", "content": "x"})", entry("Win")}),
         "Win"},
        {"another channel, then every channel",
         list({entry("Other", R"(, "channel": "store")"), entry("Every")}), "Every"},
        {"a blank after the comma is part of the name",
         list({entry("Blank", R"(, "channel": "store, linux")")}), "not found"},
        {"the install channel named", list({entry("Named", R"(, "channel": "store,linux")")}), "Named"},
        {"an empty channel never applies", list({entry("Empty", R"(, "channel": "")")}), "not found"},
        {"region upper case in the list", list({entry("Region", R"(, "region_code": "FR,DE")")}), "Region"},
        {"another region", list({entry("Fr", R"(, "region_code": "fr")")}), "not found"},
        {"another version", list({entry("Old", R"(, "version_regex": "0.0.0.1")")}), "not found"},
        {"this version among others",
         list({entry("Mine", QStringLiteral(R"(, "version_regex": "0.0.0.1,)") + version + "\"")}), "Mine"},
        {"expired", list({entry("Gone", R"(, "expire_time": "2026-03-01 09:59:59")")}), "not found"},
        {"expiry that does not parse", list({entry("Bad", R"(, "expire_time": "soon")")}), "not found"},
        {"expiry ahead", list({entry("Ahead", R"(, "expire_time": "2026-03-02 00:00:00")")}), "Ahead"},
        {"a value of the wrong kind", list({R"({"platform": 3})", entry("Late")}), "not found"},
        {"no array", "{}", "not found"},
        {"empty body", "", "not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(noticeOf(c.body), c.expected);
    }
    response = reply(500, "");
    EXPECT_EQ(test::run(ZelvinUtils::getNotice(QString(), false)).error->message, "url is empty");
}

TEST_F(NoticeManagerTest, ANewNoticeIsStoredOnceUnreadAndItsReadMarkSurvivesARestart)
{
    int events = 0;
    test::run(NoticeManager::init());
    NoticeManager::onEventCheck().add([&] { ++events; });
    ASSERT_EQ(fire(3000ms), 1);
    // Firing the timer only starts the check; wait for it to end before looking at the results.
    test::waitUntil([&] { return !NoticeManager::selfSource().busy(); });

    ASSERT_NE(NoticeManager::firstUnread(), nullptr);
    EXPECT_EQ(NoticeManager::firstUnread()->title, "First");
    EXPECT_FALSE(stored("notice.json")["items"][0]["readed"].get<bool>());
    // The source's callback after 300 ms, the manager's listeners 300 ms after that.
    EXPECT_EQ(events, 0);
    // Two calls are needed: `fire` collects the due timers before running them, so the 300 ms
    // timer set by the first callback waits for the second call.
    fire(300ms);
    fire(300ms);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(pendingDelays(), QList<qint64>({10800000}));

    // Due again, the same entry with another title: not stored twice, and nothing rescheduled.
    advance(3h);
    // The update time and content stay the same, so a changed title alone does not make a new
    // notice.
    response = reply(200, list({entry("Renamed")}));
    // Removes the 3 h timer of the first check, so the list below shows only what this one adds.
    clearPending();
    test::run(NoticeManager::selfSource().check());
    EXPECT_EQ(NoticeManager::getNotices().first()->items.size(), 1);
    EXPECT_TRUE(pendingDelays().isEmpty());
    // A notice already stored is no failure: the gate keeps its full length.
    EXPECT_EQ(NoticeManager::selfSource().checkInterval(), 10800s);

    NoticeManager::markRead(*NoticeManager::firstUnread());
    restart();
    EXPECT_EQ(NoticeManager::getNotices().first()->items.size(), 1);
    EXPECT_EQ(NoticeManager::firstUnread(), nullptr);
}

TEST_F(NoticeManagerTest, LoadingDropsOldAndExpiredItemsAndReadsMissingMarksAsRead)
{
    // Age counts in whole days up to 30. At 2026-03-01 10:00:00 the first item is exactly 31 days
    // old and goes; the second, one second younger, counts as 30 and stays. A date that does not
    // parse keeps its item, sorted last.
    writeFile("notice.json", R"({"latest_check": "2026-03-01 09:00:00.000", "items": [
        {"update_time": "2026-01-29 10:00:00", "title": "old", "readed": false},
        {"update_time": "2026-01-29 10:00:01", "title": "thirty days", "readed": false},
        {"update_time": "2026-02-20 10:00:00", "title": "expired", "expire_time": "2026-02-28 00:00:00"},
        {"update_time": "someday", "title": "unparsed"},
        {"update_time": "2026-02-27 10:00:00", "title": "newer"}]})");
    restart();
    QStringList titles;
    for (const NoticeItem& item : NoticeManager::getNotices().first()->items)
        titles << item.title;
    EXPECT_EQ(titles, QStringList({"newer", "thirty days", "unparsed"}));
    EXPECT_TRUE(NoticeManager::getNotices().first()->items.first().readed);
    // Within the stored gate nothing is fetched.
    fire(3000ms);
    test::spin(20);
    EXPECT_EQ(requests(), 0);

    // A file that cannot be parsed gives an empty list, and `init` still completes.
    writeFile("notice.json", "{broken");
    restart();
    EXPECT_TRUE(NoticeManager::getNotices().first()->items.isEmpty());
}

TEST_F(NoticeManagerTest, AFailedFetchShortensTheGateAndSchedulesNothing)
{
    // The server answers 200, but no entry applies here; that counts as a failed fetch too.
    response = reply(200, list({entry("Other", R"(, "channel": "store")")}));
    test::run(NoticeManager::init());
    clearPending();
    test::run(NoticeManager::selfSource().check());
    EXPECT_EQ(NoticeManager::selfSource().checkInterval(), 600s);
    EXPECT_TRUE(pendingDelays().isEmpty());
    // The attempt is stamped in the file although no notice was stored.
    EXPECT_FALSE(stored("notice.json")["latest_check"].get<std::string>().empty());

    // Nine minutes later a resume finds the gate still closed.
    advance(9min);
    AppLifecycleStateNofity::statePaused("test");
    AppLifecycleStateNofity::stateResumed("test");
    // The 3000 ms timer of `init` was cleared above, so one that runs here was set by the resume.
    fire(3000ms);
    test::spin(20);
    EXPECT_EQ(requests(), 1);
    // Nine minutes and one make 600 s, at which the gate opens.
    advance(1min);
    test::run(NoticeManager::selfSource().check());
    EXPECT_EQ(requests(), 2);
}

TEST_F(NoticeManagerTest, TheIspSourceFollowsTheBindingAndPrefixesItsTitles)
{
    RemoteISPConfig isp;
    isp.pid = "isp-1";
    isp.name = "Net";
    // The path starts with /isp-notice, which makes the handler answer with `ispResponse`.
    isp.notice = QString::fromLatin1(server.baseUrl()) + "/isp-notice.json";
    isp.notice_update_interval = 30;
    test::run(RemoteISPConfigManager::reset(isp));
    test::run(NoticeManager::init());
    test::run(NoticeManager::ispSource().check());

    // Guards the index below: the program's own source comes first, the ISP's second.
    ASSERT_EQ(NoticeManager::getNotices().size(), 2);
    const NoticeItem& item = NoticeManager::getNotices()[1]->items.first();
    EXPECT_EQ(item.title, "[Net]Isp");
    EXPECT_EQ(item.isp_id, "isp-1");
    // The interval is given in minutes: 30 becomes 1800 s.
    EXPECT_EQ(NoticeManager::ispSource().checkInterval(), 1800s);
    EXPECT_EQ(stored("isp_notice.json")["items"][0]["title"], "[Net]Isp");

    // Unbound: the source is off and its file stays; bound again, the file is read back.
    test::run(RemoteISPConfigManager::reset(RemoteISPConfig()));
    // Changing the binding comes first; `resetISP` then makes the notice source follow it.
    test::run(NoticeManager::resetISP());
    EXPECT_EQ(NoticeManager::getNotices().size(), 1);
    EXPECT_TRUE(NoticeManager::ispSource().url.isEmpty());
    test::run(RemoteISPConfigManager::reset(isp));
    test::run(NoticeManager::resetISP());
    EXPECT_EQ(NoticeManager::getNotices()[1]->items.size(), 1);
}

}  // namespace
