/*
 * Checks the remote configuration record, its JSON reading and writing, and the managers that hold
 * the copy in use. The cases work on process-wide state (the host table, the managers' records and
 * the clock), so the fixtures reset it after a case. A typical case fills a record through
 * `readInto`, which answers a fault text or nothing, and compares fields or written keys with
 * those of a fresh `RemoteConfig`. The last cases go through a real file in a temporary profile
 * directory, where the manager has to be changed or reset before a load for the load to prove
 * something.
 */
#include "stores/remote_config.h"
#include "core/config/singbox_dns.h"
#include "foundation/app_platform.h"
#include "foundation/app_version.h"
#include "foundation/clock.h"
#include "stores/store_test_helpers.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <functional>

namespace {

using test::keysOf;
using test::readInto;

// `value()` throws on an empty result, so a literal that is not valid JSON ends the case here
// instead of going on with a null document.
Json parse(const char* text)
{
    return JsonUtils::parse(QByteArray(text)).value();
}

class RemoteConfigDefaults : public ::testing::Test {
protected:
    // The host table is put back before the managers: a record's default links are built from that
    // table, so a manager reset first could keep the addresses of the last case.
    void TearDown() override
    {
        RemoteConfigHosts::resetForTest();
        RemoteConfigManager::resetForTest();
        RemoteISPConfigManager::resetForTest();
        Clock::reset();
    }
};

TEST_F(RemoteConfigDefaults, BuiltInValuesUntilOneIsLoaded)
{
    // No file is loaded here, so the record is the built-in one. That holds because the teardown
    // of the case before has reset the manager.
    const RemoteConfig& config = RemoteConfigManager::getConfig();
    EXPECT_TRUE(config.sentry_min_version.isEmpty());
    EXPECT_TRUE(config.analytics_min_version.isEmpty());
    EXPECT_TRUE(config.forwards.isEmpty());
    EXPECT_FALSE(config.sentry.isEmpty());
    EXPECT_EQ(config.geosite_rulesets,
              "https://raw.githubusercontent.com/MetaCubeX/meta-rules-dat/sing/geo/geosite");
    EXPECT_EQ(config.geoip_rulesets,
              "https://raw.githubusercontent.com/MetaCubeX/meta-rules-dat/sing/geo/geoip");
    EXPECT_EQ(config.acl_rulesets, "https://github.com/Vornhal/zelvin-ruleset/raw/sing/ACL4SSR");

    const RemoteISPConfig& isp = RemoteISPConfigManager::getConfig();
    EXPECT_TRUE(isp.pid.isEmpty());
    EXPECT_TRUE(isp.proxy_domains.isEmpty());
}

// The DNS code keeps the domain as its own constant while the record takes it from the host table.
// A change to one without the other fails here.
TEST_F(RemoteConfigDefaults, OwnDomainIsTheOneTheDnsCleaningKeepsOut)
{
    EXPECT_EQ(RemoteConfig::domain(), QString(SingboxDNSStaticIps::kOwnServiceDomain));
}

TEST_F(RemoteConfigDefaults, HostTableMovesEveryDefault)
{
    RemoteConfigHosts::current().codeHostingSite = "http://127.0.0.1:8080";
    RemoteConfigHosts::current().ruleSetSite = "http://127.0.0.1:8081/rules";
    RemoteConfigHosts::current().errorReportHost = "report.test";
    RemoteConfigHosts::current().domain = "maker.test";
    RemoteConfigHosts::current().configHost = "http://127.0.0.1:9090";
    // Without this reset the manager could still hold a record whose links were built from the
    // table as it was before.
    RemoteConfigManager::resetForTest();

    const RemoteConfig& config = RemoteConfigManager::getConfig();
    EXPECT_EQ(config.geoip_rulesets, "http://127.0.0.1:8081/rules/sing/geo/geoip");
    EXPECT_EQ(config.acl_rulesets, "http://127.0.0.1:8080/Vornhal/zelvin-ruleset/raw/sing/ACL4SSR");
    EXPECT_EQ(config.sentry, "report.test");
    EXPECT_EQ(config.privacy_policy, "http://127.0.0.1:9090/privacy_policy.txt");
    EXPECT_EQ(RemoteConfig::domain(), "maker.test");
    EXPECT_EQ(RemoteConfig::configUrl(), "http://127.0.0.1:9090/config.json");
    EXPECT_EQ(RemoteConfig::noticeUrl(), "http://127.0.0.1:9090/notice2.json");
    EXPECT_EQ(RemoteConfig::autoupdateUrl(), "http://127.0.0.1:9090/autoupdate.json");
    // A record read after the move compares its links with the moved defaults.
    RemoteConfig read;
    // A key missing from the document sets its field to the default, so reading an empty object
    // must give the same links as the reset manager has.
    read.fromJson(Json::object());
    EXPECT_EQ(read, config);
    // The moved links equal the defaults now in force and are therefore left out, which leaves the
    // ten keys of `kAlwaysWritten`.
    EXPECT_EQ(keysOf(read.toJson()).size(), 10u);
}

// ---- the record and its JSON

const std::vector<std::string> kAlwaysWritten = {
    "latest_check",          "forwards",     "nowarp",     "sentry_min_version", "analytics_min_version",
    "isp_bind_need_connect", "isp_panel_js", "faq_anchor", "get_profile",        "channel"};

TEST_F(RemoteConfigDefaults, EmptyObjectGivesTheDefaultsAndTheTenKeys)
{
    RemoteConfig config;
    // Both values differ from a fresh record's, so the check on `sentry` shows that reading puts a
    // missing key back to its default and does not keep what the record held.
    config.sentry = "changed.example";
    config.get_profile.append({"windows", {"*"}, "https://x"});
    ASSERT_FALSE(readInto(config, Json::object()));
    EXPECT_EQ(config.sentry, RemoteConfig().sentry);
    EXPECT_EQ(config.nowarp, QStringList({"us", "cn", "ru"}));
    EXPECT_TRUE(config.isp_bind_need_connect);

    // `keysOf` gives a vector, so the comparison below fixes the order of the ten keys as well as
    // their names.
    const Json written = RemoteConfig().toJson();
    EXPECT_EQ(keysOf(written), kAlwaysWritten);
    EXPECT_EQ(written["nowarp"], parse(R"(["us","cn","ru"])"));
    EXPECT_EQ(written["get_profile"], Json::array());

    // No object: nothing changes.
    RemoteConfig untouched;
    untouched.faq = "kept";
    // An array as the root is not a fault for this record: `readInto` answers nothing and "kept"
    // stays, where an empty object would have put `faq` back to its default.
    ASSERT_FALSE(readInto(untouched, parse("[1]")));
    EXPECT_EQ(untouched.faq, "kept");
}

TEST_F(RemoteConfigDefaults, EveryKeyReadsAndWritesBackInTableOrder)
{
    // The fixture's optional values must differ from the defaults. A fresh record writes ten keys,
    // so a value at its default would drop out and the texts compared below would no longer match.
    Json full = test::storeFixture("remote_config_full.json");
    Json withUnknown = full;
    // An unknown key is put both at the root and inside an entry, as entries are read by their own
    // key list. `full` stays without them and serves as the expected output.
    withUnknown["unknown_key"] = "dropped";
    withUnknown["get_profile"][0]["extra"] = 1;

    RemoteConfig config;
    ASSERT_FALSE(readInto(config, withUnknown));
    EXPECT_EQ(config.forwards, QStringList({"ir", "*"}));
    EXPECT_FALSE(config.isp_bind_need_connect);
    ASSERT_EQ(config.get_profile.size(), 2);
    EXPECT_EQ(config.get_profile[0].region, QStringList({"ru", "by"}));
    // `value(0)` gives an empty entry when the list is too short, so a channel that was not read
    // fails the comparison and does not cause a read out of range.
    EXPECT_EQ(config.channel.value(0).channel, "beta");
    EXPECT_EQ(config.donate_url, "https://pay.zelvin.app/donate");

    // All 29 keys, in the order of the fixture; unknown keys are not carried.
    EXPECT_EQ(JsonUtils::dump(config.toJson()), JsonUtils::dump(full));
    EXPECT_EQ(keysOf(config.toJson()).size(), 29u);
}

// One document that reads without a fault, and the check run on the record it gives. The check is
// a `std::function` because some of the lambdas capture the default record.
struct RemoteReadCase {
    const char* name;
    const char* json;
    std::function<void(const RemoteConfig&)> check;
};

TEST_F(RemoteConfigDefaults, ReadingRules)
{
    // The reference for the fallback checks. The lambdas hold it by reference, so it has to be
    // declared before the table and outlive it.
    const RemoteConfig d;
    const std::vector<RemoteReadCase> cases = {
        {"repeated and non-text list items", R"({"nowarp": ["de", 3, "de", null, "fr"]})",
         [](const RemoteConfig& c) {
             // Of "de", 3, "de", null and "fr", the number and the null are skipped and the second
             // "de" is dropped as a repeat, which leaves two codes in their first order.
             EXPECT_EQ(c.nowarp, QStringList({"de", "fr"}));
         }},
        {"a text where a list belongs", R"({"nowarp": "de", "forwards": {"a": 1}})",
         [](const RemoteConfig& c) {
             // Something other than a list counts as a missing key here, so each field gets its
             // own default: three codes for `nowarp`, an empty list for `forwards`.
             EXPECT_EQ(c.nowarp, QStringList({"us", "cn", "ru"}));
             EXPECT_TRUE(c.forwards.isEmpty());
         }},
        {"empty rule-set bases", R"({"geoip_rulesets": "", "geosite_rulesets": "", "acl_rulesets": ""})",
         [&](const RemoteConfig& c) {
             // An empty text counts as not set for these three bases, since rule-set links could
             // not be built on it.
             EXPECT_EQ(c.geoip_rulesets, d.geoip_rulesets);
             EXPECT_EQ(c.geosite_rulesets, d.geosite_rulesets);
             EXPECT_EQ(c.acl_rulesets, d.acl_rulesets);
         }},
        {"null keys", R"({"sentry": null, "isp_bind_need_connect": null, "get_profile": null})",
         [&](const RemoteConfig& c) {
             // Null is treated like a missing key and not like a wrong kind; the number 5 under
             // the same key is a fault in `WrongKindStopsAtItsKey`.
             EXPECT_EQ(c.sentry, d.sentry);
             EXPECT_TRUE(c.isp_bind_need_connect);
             EXPECT_TRUE(c.get_profile.isEmpty());
         }},
        {"entry keys missing", R"({"get_profile": [{}], "channel": [{"url": "u"}]})",
         [](const RemoteConfig& c) {
             // An entry without keys is still taken, with empty fields. An `ASSERT` in a lambda
             // leaves just the lambda, which is enough to protect the index below.
             ASSERT_EQ(c.get_profile.size(), 1);
             EXPECT_EQ(c.get_profile[0], RemoteConfigGetProfile());
             EXPECT_EQ(c.channel.value(0), (RemoteConfigChannel{"", "", "u"}));
         }},
        {"entry regions are lenient", R"({"get_profile": [{"region": ["ru", 1, "ru"], "url": "u"}]})",
         [](const RemoteConfig& c) { EXPECT_EQ(c.get_profile.value(0).region, QStringList({"ru"})); }},
    };
    for (const RemoteReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so that no value carries over from the document before.
        RemoteConfig config;
        EXPECT_FALSE(readInto(config, parse(c.json)));
        c.check(config);
    }
}

TEST_F(RemoteConfigDefaults, DonationLinkOnlyOnTheMakersDomain)
{
    // A link is kept when its scheme is http or https and its host is the maker's domain or a name
    // under it, in any case of letters. A host that merely ends in the same letters lacks the dot
    // before the domain and is refused, and a text without a scheme has no host to compare.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://zelvin.app/donate", true},
        {"https://pay.zelvin.app/x?y=1", true},
        {"https://ZELVIN.APP/", true},
        {"https://zelvin.app.evil.example/", false},
        {"https://evilzelvin.app/", false},
        {"https://example.org/?to=zelvin.app", false},
        {"zelvin.app/donate", false},
        {"http://zelvin.app/", true},
        {"javascript://zelvin.app/%0Aalert(1)", false},
        {"file://zelvin.app/etc/passwd", false},
        {"ftp://zelvin.app/x", false},
        {"http://[::1", false},
        {"", false},
    };
    for (const auto& [url, kept] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(RemoteConfig::isSelfHost(QString::fromUtf8(url)), kept);
        RemoteConfig config;
        Json doc = Json::object();
        doc["donate_url"] = url;
        ASSERT_FALSE(readInto(config, doc));
        // A refused link reads as an empty text without a fault, and as an empty value it is then
        // not written back either.
        EXPECT_EQ(config.donate_url, kept ? QString::fromUtf8(url) : QString());
        EXPECT_EQ(config.toJson().contains("donate_url"), kept);
    }
}

// A value of the wrong kind ends the reading there: earlier keys are taken, later ones keep what the
// record held, and an empty rule-set base still falls back.
TEST_F(RemoteConfigDefaults, WrongKindStopsAtItsKey)
{
    // `key` is the name the fault text must quote; for a key inside a list entry it is the path,
    // as in "get_profile.url".
    struct Case {
        const char* json;
        const char* key;
    };
    const std::vector<Case> cases = {
        {R"({"latest_check": "t", "dravik": "https://d/", "sentry": 5, "faq": "https://new/"})", "sentry"},
        {R"({"latest_check": "t", "dravik": "https://d/", "isp_bind_need_connect": "yes", "faq": "f"})",
         "isp_bind_need_connect"},
        {R"({"latest_check": "t", "dravik": "https://d/", "get_profile": {"a": 1}, "faq": "f"})",
         "get_profile"},
        {R"({"latest_check": "t", "dravik": "https://d/", "channel": [1], "faq": "f"})", "channel"},
        {R"({"latest_check": "t", "dravik": "https://d/", "get_profile": [{"url": 1}]})", "get_profile.url"},
    };
    // Keys are read in the record's own order, not the document's. The texts put "dravik" before
    // "get_profile", yet a fault at "get_profile" leaves `dravik` at its old value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        RemoteConfig config;
        // These starting values differ from the defaults and from the documents, so a field tells
        // whether it was read, reset or left alone. The empty base shows that the fallback runs
        // even after a fault.
        config.faq = "https://old/";
        config.dravik = "https://old-dravik/";
        config.geoip_rulesets = "";
        const auto fault = readInto(config, parse(c.json));
        // An `ASSERT`, because the fault text is dereferenced in the next check.
        ASSERT_TRUE(fault);
        // The quotes are part of the search: "get_profile" with its closing quote is not found in
        // a message that names "get_profile.url".
        EXPECT_TRUE(fault->contains(QStringLiteral("\"%1\"").arg(QLatin1String(c.key))))
            << fault->toStdString();
        EXPECT_EQ(config.latest_check, "t");
        // In the last case the document has no "faq" at all. The old value still stays, because
        // reading ended before that key could be set to its default.
        EXPECT_EQ(config.faq, "https://old/");
        EXPECT_EQ(config.geoip_rulesets, RemoteConfig().geoip_rulesets);
        // "dravik" comes before "sentry" and after the other faults.
        if (QLatin1String(c.key) == QLatin1String("sentry"))
            EXPECT_EQ(config.dravik, "https://d/");
        else
            EXPECT_EQ(config.dravik, "https://old-dravik/");
    }
}

TEST_F(RemoteConfigDefaults, ProfilePageByRegion)
{
    RemoteConfig config;
    // Entries for this build's platform count; the android one is always another platform's.
    QByteArray list = R"({"get_profile": [
        {"platform": "android", "region": ["ru"], "url": "android-ru"},
        {"platform": "@", "region": ["*"], "url": ""},
        {"platform": "@", "region": ["ru", "BY"], "url": "win-ru"},
        {"platform": "@", "region": ["de"], "url": ""},
        {"platform": "@", "region": ["*", "fr"], "url": "win-any"}
    ]})";
    // The placeholder is replaced with its quotes, so just whole values change. Building a
    // `QByteArray` from `data()` reads up to a zero byte, so `kName` has to be zero-terminated.
    list.replace("\"@\"", "\"" + QByteArray(AppPlatform::kName.data()) + "\"");
    ASSERT_FALSE(readInto(config, JsonUtils::parse(list).value()));
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"RU", "win-ru"},   // the code is lower-cased
        {"ru", "win-ru"},   // the android entry is skipped
        {"BY", "win-any"},  // the list's own "BY" is not lower-cased
        {"de", "win-any"},  // an entry without a page is skipped
        {"", "win-any"},
    };
    for (const auto& [code, url] : cases) {
        SCOPED_TRACE(code);
        // When no entry fits, the empty entry gives an empty address, which is none of the
        // expected ones, so the check fails and does not throw.
        EXPECT_EQ(config.getProfileByRegionCode(code).value_or(RemoteConfigGetProfile()).url, url);
    }
    // The last entry was the one general page. What is left for "de" is its own entry and the
    // first "*" entry, both without an address, so there is no answer.
    config.get_profile.removeLast();
    EXPECT_FALSE(config.getProfileByRegionCode("de"));
    EXPECT_FALSE(RemoteConfig().getProfileByRegionCode("ru"));
}

TEST_F(RemoteConfigDefaults, PanelScriptAddressAndIspDocument)
{
    // The clock counts in microseconds and the address takes milliseconds: 1700000000123000
    // becomes 1700000000123.
    Clock::setSource([] { return LocalTime{1700000000123000, 0}; });
    // The time is added when the address ends in an open "v=" parameter, as the first or a later
    // one. A version already there ("v=2"), or no such parameter, leaves the address as stored.
    const std::vector<std::pair<const char*, const char*>> panel = {
        {"https://b/bind.js?v=", "https://b/bind.js?v=1700000000123"},
        {"https://b/bind.js?x=1&v=", "https://b/bind.js?x=1&v=1700000000123"},
        {"https://b/bind.js?v=2", "https://b/bind.js?v=2"},
        {"https://b/bind.js", "https://b/bind.js"},
        {"", ""},
    };
    for (const auto& [stored, shown] : panel) {
        RemoteConfig config;
        config.isp_panel_js = stored;
        EXPECT_EQ(config.getPanelJs(), shown) << stored;
    }

    RemoteConfigHosts::current().ispConfigHost = "https://isp.test";
    EXPECT_EQ(RemoteConfig::ispPrepare("abc-1_X"), "https://isp.test/isp/abc-1_X/base.json");
    // An id becomes one part of a path, so separators, blanks, percent signs and letters beyond
    // ASCII are refused, and so is an empty id. The line breaks matter because `$` in a regular
    // expression also matches before a final line break.
    for (const char* bad :
         {"", "../x", "a/b", "a b", "a?b", "a#b", "%2e%2e", "ä", "abc\n", "\nabc", "a\nb"}) {
        EXPECT_FALSE(RemoteConfig::isValidIspId(QString::fromUtf8(bad))) << bad;
        // `ispPrepare` makes the same check itself and answers an empty address, so a caller that
        // skips `isValidIspId` gets no request address from a bad id.
        EXPECT_EQ(RemoteConfig::ispPrepare(QString::fromUtf8(bad)), QString()) << bad;
    }
}

// The built-in version one step up, or down, in its last part.
QString shiftedVersion(int step)
{
    QStringList parts = AppUtils::getBuildinVersion().split('.');
    parts.last() = QString::number(parts.last().toInt() + step);
    return parts.join('.');
}

TEST_F(RemoteConfigDefaults, ErrorReportsRejectedBelowTheMinimumVersion)
{
    // Reports are refused when the build is below the minimum. An equal version passes, and an
    // empty minimum sets no limit.
    const std::vector<std::pair<QString, bool>> cases = {
        {QString(), false},          {AppUtils::getBuildinVersion(), false}, {shiftedVersion(1), true},
        {shiftedVersion(-1), false}, {QStringLiteral("999.0.0.0"), true},
    };
    for (const auto& [minimum, rejected] : cases) {
        // This writes into the manager's shared record, which `rejectSentrySubmit` reads; the
        // fixture's teardown resets it.
        RemoteConfigManager::getConfig().sentry_min_version = minimum;
        EXPECT_EQ(RemoteConfigManager::rejectSentrySubmit(), rejected) << minimum.toStdString();
    }
}

// ---- the file

class RemoteConfigFileTest : public test::TempProfileDir {
protected:
    // The override hides the base version, so that one has to be called by hand for the temporary
    // directory to be handled. The manager outlives the case and is reset as well.
    void TearDown() override
    {
        RemoteConfigManager::resetForTest();
        test::TempProfileDir::TearDown();
    }
    static constexpr const char* kFile = "remote_config.json";
};

TEST_F(RemoteConfigFileTest, SavedFileIsOwnerOnlyAndLoadsBackToItself)
{
    // `getConfig` gives a reference that can be written to, so the fixture is read straight into
    // the record that `_saveConfig` saves.
    ASSERT_FALSE(readInto(RemoteConfigManager::getConfig(), test::storeFixture("remote_config_full.json")));
    test::run(RemoteConfigManager::_saveConfig());
    EXPECT_TRUE(test::isOwnerOnly(file(kFile)));
    const QByteArray text = readFile(kFile);
    // Fixes the layout of the file: two blanks of indent, and "latest_check" as its first key.
    EXPECT_TRUE(text.startsWith("{\n  \"latest_check\""));

    // A copy on purpose. A reference would follow the manager's record through the reset and the
    // load, and the last check would compare the record with itself.
    const RemoteConfig saved = RemoteConfigManager::getConfig();
    // Without the reset the record would already hold the saved values, and a load that did
    // nothing would pass.
    RemoteConfigManager::resetForTest();
    test::run(RemoteConfigManager::_loadConfig());
    EXPECT_EQ(RemoteConfigManager::getConfig(), saved);
}

TEST_F(RemoteConfigFileTest, UnusableFilesLeaveTheDefaults)
{
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"missing", QByteArray()},
        {"empty", ""},
        {"not JSON", "{\"faq\": "},
        {"not an object", "[1, 2]"},
        {"not UTF-8", "{\"faq\": \"\xff\"}"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        QFile::remove(file(kFile));
        // "missing" and "empty" have the same content in the table, so the name decides whether a
        // file is written at all.
        if (QLatin1String(name) != QLatin1String("missing"))
            writeFile(kFile, content);
        // A value that is no default shows that a failed load replaces the old record and does not
        // simply leave it in place.
        RemoteConfigManager::getConfig().faq = "stale";
        test::run(RemoteConfigManager::_loadConfig());
        EXPECT_EQ(RemoteConfigManager::getConfig(), RemoteConfig());
    }
}

// A file that stops part-way keeps the keys before the fault; the user's file is set aside once before
// the next save replaces it.
TEST_F(RemoteConfigFileTest, DamagedFileKeepsEarlierKeysAndIsSetAsideOnSave)
{
    // The fault is the number under "sentry". "latest_check" and "nowarp" are read before it and
    // have valid values.
    const QByteArray damaged =
        R"({"latest_check": "2026-01-01 00:00:00.000", "nowarp": ["de"], "sentry": 1})";
    writeFile(kFile, damaged);
    test::run(RemoteConfigManager::_loadConfig());
    EXPECT_EQ(RemoteConfigManager::getConfig().nowarp, QStringList({"de"}));
    EXPECT_EQ(RemoteConfigManager::getConfig().sentry, RemoteConfig().sentry);

    test::run(RemoteConfigManager::_saveConfig());
    const QStringList copies = QDir(path()).entryList({"remote_config.json.broken-*"});
    ASSERT_EQ(copies.size(), 1);
    // The copy must hold the user's bytes as they were, including the value that could not be
    // read.
    EXPECT_EQ(readFile(copies[0]), damaged);
    // `sentry` fell back to its default, which is not written, so the missing key shows that the
    // new file took the old one's place. The closing quote keeps "sentry_min_version", which is
    // written in any case, from matching.
    EXPECT_FALSE(readFile(kFile).contains("\"sentry\""));
}

}  // namespace
