/*
 * Checks how the record of the bound ISP is read, written, kept on disk and put into signed
 * queries. The record tests use RemoteISPConfig alone and need no directory: they feed JSON
 * through readInto, which returns a fault text on failure and nothing on success. The file tests
 * go through RemoteISPConfigManager, whose one held record is shared by reset, _loadConfig,
 * getConfig and ispIdForQuery. Because that record outlives a test, the fixture drops it in
 * TearDown, and tests drop it by hand where a load has to come from disk.
 */
#include "stores/isp_config.h"
#include "foundation/service_query.h"
#include "stores/remote_config.h"
#include "stores/store_test_helpers.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <QUrlQuery>
#include <functional>

namespace {

using test::keysOf;
using test::readInto;

// Takes the parsed value without a check, so the text passed in must be well-formed JSON;
// malformed input is tested through the file instead.
Json parseIsp(const char* text)
{
    return JsonUtils::parse(QByteArray(text)).value();
}

struct IspReadCase {
    const char* name;
    const char* json;
    std::function<void(const RemoteISPConfig&)> check;
};

TEST(RemoteISPConfigRecord, ReadingRules)
{
    // The interval is clamped at both ends: 5 is raised to the floor of 10, and 99999999999999,
    // too large for an int, becomes the largest int. An absent or empty traffic link takes the
    // value of home.
    const std::vector<IspReadCase> cases = {
        {"defaults", "{}",
         [](const RemoteISPConfig& c) {
             EXPECT_EQ(c, RemoteISPConfig());
             EXPECT_EQ(c.notice_update_interval, 180);
         }},
        {"interval below the floor", R"({"notice_update_interval": 5})",
         [](const RemoteISPConfig& c) { EXPECT_EQ(c.notice_update_interval, 10); }},
        {"interval kept", R"({"notice_update_interval": 60})",
         [](const RemoteISPConfig& c) { EXPECT_EQ(c.notice_update_interval, 60); }},
        {"interval huge", R"({"notice_update_interval": 99999999999999})",
         [](const RemoteISPConfig& c) {
             EXPECT_EQ(c.notice_update_interval, std::numeric_limits<int>::max());
         }},
        {"traffic link missing", R"({"home": "https://h"})",
         [](const RemoteISPConfig& c) { EXPECT_EQ(c.get_tranffic, "https://h"); }},
        {"traffic link empty", R"({"home": "https://h", "get_tranffic": ""})",
         [](const RemoteISPConfig& c) { EXPECT_EQ(c.get_tranffic, "https://h"); }},
        {"traffic link own", R"({"home": "https://h", "get_tranffic": "https://t"})",
         [](const RemoteISPConfig& c) { EXPECT_EQ(c.get_tranffic, "https://t"); }},
        {"proxy domains", R"({"proxy_domains": ["a.example", "", "a.example", 7, "b.example"]})",
         [](const RemoteISPConfig& c) {
             // Of the five entries, the empty one, the repeated one and the number are dropped,
             // and the order of the rest is kept. The number is not turned into text here, unlike
             // a numeric pid.
             EXPECT_EQ(c.proxy_domains, QStringList({"a.example", "b.example"}));
         }},
        {"proxy domains not a list", R"({"proxy_domains": "a.example"})",
         [](const RemoteISPConfig& c) { EXPECT_TRUE(c.proxy_domains.isEmpty()); }},
        {"numeric id", R"({"pid": 123})", [](const RemoteISPConfig& c) { EXPECT_EQ(c.pid, "123"); }},
        {"text id", R"({"pid": "isp-7"})", [](const RemoteISPConfig& c) { EXPECT_EQ(c.pid, "isp-7"); }},
        {"null id", R"({"pid": null})", [](const RemoteISPConfig& c) { EXPECT_EQ(c.pid, ""); }},
        {"profile flag", R"({"get_profile": true})",
         [](const RemoteISPConfig& c) { EXPECT_TRUE(c.get_profile); }},
    };
    for (const IspReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteISPConfig config;
        // A value from before the read must not survive it: a key that is absent resets its field
        // to the default.
        config.name = "stale";
        EXPECT_FALSE(readInto(config, parseIsp(c.json)));
        // The defaults case already compares the whole record with a fresh one in its own check.
        if (QLatin1String(c.name) != QLatin1String("defaults")) {
            EXPECT_EQ(config.name, "");
        }
        c.check(config);
    }
}

TEST(RemoteISPConfigRecord, EveryKeyWrittenInOrderAndReadBack)
{
    RemoteISPConfig config;
    ASSERT_FALSE(readInto(config, parseIsp(R"({"pid": "p1", "name": "N", "home": "https://h",
        "get_profile": true, "proxy_domains": ["x.example"], "notice_update_interval": 60})")));
    // Written from a default record, so the list of keys also shows that empty fields are not left
    // out.
    const Json written = RemoteISPConfig().toJson();
    EXPECT_EQ(keysOf(written), (std::vector<std::string>{
                                   "latest_check", "pid", "name", "home", "connect", "faq", "get_tranffic",
                                   "get_profile", "customer_service", "follow", "notice", "config",
                                   "panel_system", "proxy_domains", "notice_update_interval"}));
    EXPECT_EQ(written["notice_update_interval"], 180);
    EXPECT_EQ(config.toJson()["notice_update_interval"], 60);

    RemoteISPConfig again;
    ASSERT_FALSE(readInto(again, config.toJson()));
    EXPECT_EQ(again, config);
}

TEST(RemoteISPConfigRecord, WrongKindStopsAtItsKey)
{
    // "notice" stands between the last two.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"home", false}, {"get_tranffic", false}, {"get_profile", false}, {"notice_update_interval", true}};
    for (const auto& [key, noticeRead] : cases) {
        SCOPED_TRACE(key);
        Json doc = parseIsp(R"({"pid": "p1", "name": "N", "home": "https://h", "get_tranffic": "https://t",
            "get_profile": true, "notice": "https://n", "notice_update_interval": 60})");
        // An array is the wrong kind for each of the tested keys, whether they expect text, a flag
        // or a number.
        doc[key] = Json::array();
        RemoteISPConfig config;
        // Shows how far the read came. With a bad home, pid is already "p1" but notice still says
        // "old"; with a bad notice_update_interval, which is read after notice, the new notice is
        // in place. A failed read therefore leaves a partly updated record.
        config.notice = "old";
        const auto fault = readInto(config, doc);
        ASSERT_TRUE(fault);
        EXPECT_TRUE(fault->contains(QStringLiteral("\"%1\"").arg(QLatin1String(key))))
            << fault->toStdString();
        EXPECT_EQ(config.pid, "p1");
        EXPECT_EQ(config.notice, noticeRead ? "https://n" : "old");
    }
}

// The manager is reset while the temporary directory still exists, and the base class removes the
// directory afterwards.
class RemoteISPConfigFileTest : public test::TempProfileDir {
protected:
    void TearDown() override
    {
        RemoteISPConfigManager::resetForTest();
        test::TempProfileDir::TearDown();
    }
    static constexpr const char* kFile = "isp_config.json";
};

TEST_F(RemoteISPConfigFileTest, ResetBindsSavesAndUnbinds)
{
    // The counter is compared with its value at the start, so the test does not depend on how many
    // resets ran earlier in the process.
    const quint64 before = RemoteISPConfigManager::resetCount();
    RemoteISPConfig bound;
    bound.pid = "isp-1";
    bound.name = "Provider";
    test::run(RemoteISPConfigManager::reset(bound));
    EXPECT_EQ(RemoteISPConfigManager::resetCount(), before + 1);
    EXPECT_TRUE(test::isOwnerOnly(file(kFile)));
    // Pins the layout as well as the values: two spaces of indentation, and latest_check as the
    // first key even though it is empty.
    EXPECT_TRUE(readFile(kFile).startsWith("{\n  \"latest_check\": \"\",\n  \"pid\": \"isp-1\""));

    // Drops the record held in memory, so the comparison after the load can only succeed with what
    // was saved.
    RemoteISPConfigManager::resetForTest();
    test::run(RemoteISPConfigManager::_loadConfig());
    EXPECT_EQ(RemoteISPConfigManager::getConfig(), bound);

    // Passing an empty record is how a binding is removed; the reload then has to come back
    // without a pid.
    test::run(RemoteISPConfigManager::reset(RemoteISPConfig()));
    RemoteISPConfigManager::resetForTest();
    test::run(RemoteISPConfigManager::_loadConfig());
    EXPECT_TRUE(RemoteISPConfigManager::getConfig().pid.isEmpty());
}

TEST_F(RemoteISPConfigFileTest, MalformedFileMeansNoBinding)
{
    // The three contents are a text cut off in the middle, valid JSON whose root is a string and
    // not an object, and an empty file.
    for (const QByteArray& content : {QByteArray("{\"pid\": "), QByteArray("\"isp-1\""), QByteArray("")}) {
        SCOPED_TRACE(content.toStdString());
        writeFile(kFile, content);
        // A leftover binding in memory must be cleared by the failed load, not kept as a fallback.
        RemoteISPConfigManager::getConfig().pid = "stale";
        test::run(RemoteISPConfigManager::_loadConfig());
        EXPECT_EQ(RemoteISPConfigManager::getConfig(), RemoteISPConfig());
    }
}

// The signed query of every maker request names the bound ISP, but only a valid id.
TEST_F(RemoteISPConfigFileTest, SignedQueryCarriesTheIspId)
{
    // Builds the signed query anew on each call, so it reflects the pid held at that moment.
    const auto ispIdOfQuery = [] {
        return QUrlQuery(test::run(AppUrlUtils::getQueryParamsForUrl())).queryItemValue("isp_id");
    };
    EXPECT_EQ(ispIdOfQuery(), "");
    // An id with characters outside the accepted set is sent as empty, not escaped or shortened.
    // Put in unchanged, "a&b=c" would end the isp_id value at the "&" and add a parameter b of its
    // own.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"isp_7-a", "isp_7-a"}, {"../other", ""}, {"a&b=c", ""}, {"", ""}};
    for (const auto& [pid, sent] : cases) {
        RemoteISPConfigManager::getConfig().pid = pid;
        EXPECT_EQ(RemoteISPConfigManager::ispIdForQuery(), sent) << pid;
        EXPECT_EQ(ispIdOfQuery(), sent) << pid;
    }
}

}  // namespace
