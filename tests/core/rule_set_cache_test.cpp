// The rule sets a start cannot have leave their rules out of the run instead of failing it: kept
// downloads start the core, everything else goes with exactly the rules that need it.
#include "core/rule_set_cache.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

using Json = RuleSetCache::Json;

class RuleSetCacheTest : public test::TempProfileDir {
protected:
    // The path "ui/x.srs" is the same for every set built here, so a test can tell whether
    // settle() put the cache file's path in its place. The "s1" in download_detour comes back as
    // the detour of a reported set.
    static Json remote(const char* tag, const char* url)
    {
        return {{"tag", tag},         {"type", "remote"},        {"format", "binary"},      {"url", url},
                {"path", "ui/x.srs"}, {"download_detour", "s1"}, {"update_interval", "24h"}};
    }
    static Json local(const char* tag, const std::string& path)
    {
        return {{"tag", tag}, {"type", "local"}, {"format", "binary"}, {"path", path}};
    }
    // Writes to the path fileFor() gives for this tag and address, so the pair must match the one
    // passed to remote() or the set counts as not downloaded. The default content starts with
    // "SRS" and is accepted as a download. A failed ASSERT here leaves only this helper, not the
    // calling test.
    void keep(const char* tag, const char* url, const QByteArray& content = "SRS\x03 rules")
    {
        const QString cached = RuleSetCache::fileFor(QString::fromLatin1(tag), QString::fromLatin1(url),
                                                     QStringLiteral("binary"));
        QDir().mkpath(QFileInfo(cached).absolutePath());
        QFile f(cached);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is flushed and closed when f goes out of scope, so the content is on disk
        // before settle() looks at it.
        f.write(content);
    }
};

// Six sets go in and two stay: one download with usable content and one local file that exists.
// The other four cover no download, an empty one, one with foreign content, and a missing local
// file.
TEST_F(RuleSetCacheTest, SetsThatCannotBeHadTakeExactlyTheirRulesOut)
{
    writeFile(QStringLiteral("ui/shipped.srs"), "srs");
    keep("geosite:kept", "https://rules.example/kept.srs");
    // A file cut to nothing, or holding something else, is no download.
    keep("geosite:empty", "https://rules.example/empty.srs", QByteArray());
    // Not empty, yet still refused, so a web page saved in place of the rules does not reach the
    // core.
    keep("geosite:other", "https://rules.example/other.srs", "<html>blocked</html>");
    Json sets = Json::array({remote("geosite:kept", "https://rules.example/kept.srs"),
                             remote("geosite:cn", "https://rules.example/cn.srs"),
                             remote("geosite:empty", "https://rules.example/empty.srs"),
                             remote("geosite:other", "https://rules.example/other.srs"),
                             local("geoip:cn", "ui/shipped.srs"), local("geoip:gone", "ui/gone.srs")});
    // Each rule is one case: no set at all, its only set missing, one of two sets missing, the set
    // given as a plain string instead of an array, an "or" and an "and" that each lose one part,
    // and a rule whose set is there.
    Json routeRules = Json::parse(R"([
      {"protocol": "dns", "action": "hijack-dns"},
      {"rule_set": ["geosite:cn"], "outbound": "direct_out", "name": "cn[geosite]"},
      {"rule_set": ["geosite:cn", "geoip:cn"], "outbound": "direct_out", "name": "cn both"},
      {"rule_set": "geoip:gone", "network": "tcp", "outbound": "block", "name": "gone alone"},
      {"type": "logical", "mode": "or", "rules": [{"rule_set": ["geosite:empty"]}, {"domain": ["a.example"]}],
       "outbound": "direct_out", "name": "either"},
      {"type": "logical", "mode": "and", "rules": [{"rule_set": ["geosite:cn"]}, {"network": "udp"}],
       "outbound": "block", "name": "both needed"},
      {"rule_set": ["geosite:kept"], "outbound": "direct_out", "name": "kept"}])");
    Json dnsRules = Json::parse(R"([{"rule_set": ["geosite:cn"], "server": "dns_direct", "name": "dns cn"},
      {"domain": ["b.example"], "server": "dns_direct"}])");

    // Edits all three documents in place and returns the sets it took out. Relative local paths
    // are looked up from the folder given last, here the profile folder.
    const QList<RuleSetNotInForce> out = RuleSetCache::settle(sets, routeRules, dnsRules, path());

    // The kept download starts the core; the shipped file stays as it was.
    ASSERT_EQ(sets.size(), 2u) << sets.dump();
    // The sets that stay keep their order: first and fifth of the six become indexes 0 and 1.
    EXPECT_EQ(sets[0]["tag"], "geosite:kept");
    EXPECT_EQ(sets[0]["type"], "remote");
    // The set stays "remote" and only its path is replaced, so the core finds the kept file where
    // keep() wrote it.
    EXPECT_EQ(QString::fromStdString(sets[0]["path"]),
              RuleSetCache::fileFor("geosite:kept", "https://rules.example/kept.srs", "binary"));
    EXPECT_EQ(sets[1], local("geoip:cn", "ui/shipped.srs"));

    struct Expected {
        const char* tag;
        QStringList rules;
        QString address;
        bool remote;
    };
    // Reported in the order of the input sets. A rule is listed even if it survives without the
    // set: "cn both" keeps geoip:cn and "either" keeps its domain part. A set no rule uses,
    // geosite:other, is still reported, with an empty list. The DNS rule "dns cn" is taken out but
    // not named here.
    const Expected expected[] = {
        {"geosite:cn", {"cn[geosite]", "cn both", "both needed"}, "https://rules.example/cn.srs", true},
        {"geosite:empty", {"either"}, "https://rules.example/empty.srs", true},
        {"geosite:other", {}, "https://rules.example/other.srs", true},
        {"geoip:gone", {"gone alone"}, QDir::toNativeSeparators(file("ui/gone.srs")), false},
    };
    ASSERT_EQ(out.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const RuleSetNotInForce& set = out[qsizetype(i)];
        EXPECT_EQ(set.tag, expected[i].tag);
        EXPECT_EQ(set.rules, expected[i].rules) << expected[i].tag;
        EXPECT_EQ(set.address, expected[i].address) << expected[i].tag;
        EXPECT_EQ(set.remote, expected[i].remote) << expected[i].tag;
        // Only a remote set has a download route to report; for the missing local file the detour
        // is empty.
        EXPECT_EQ(set.detour, expected[i].remote ? "s1" : "") << expected[i].tag;
    }
    EXPECT_EQ(out[0].cacheFile,
              RuleSetCache::fileFor("geosite:cn", "https://rules.example/cn.srs", "binary"));

    // A rule keeps the sets still there; one left with none, or an "and" missing a part, goes; an
    // "or" loses only the part.
    EXPECT_EQ(routeRules, Json::parse(R"([
      {"protocol": "dns", "action": "hijack-dns"},
      {"rule_set": ["geoip:cn"], "outbound": "direct_out", "name": "cn both"},
      {"type": "logical", "mode": "or", "rules": [{"domain": ["a.example"]}],
       "outbound": "direct_out", "name": "either"},
      {"rule_set": ["geosite:kept"], "outbound": "direct_out", "name": "kept"}])"));
    // DNS rules are cut in the same way: the one whose only set is missing goes, the one matching
    // by domain stays.
    EXPECT_EQ(dnsRules, Json::parse(R"([{"domain": ["b.example"], "server": "dns_direct"}])"));
}

TEST_F(RuleSetCacheTest, WithEverySetThereNothingChanges)
{
    writeFile(QStringLiteral("ui/shipped.srs"), "srs");
    const Json before = Json::array({local("geoip:cn", "ui/shipped.srs")});
    const Json rules = Json::parse(R"([{"rule_set": ["geoip:cn"], "outbound": "direct_out"}])");
    // settle() works in place, so it gets copies and the originals remain to compare with. The DNS
    // rules may be an empty array.
    Json sets = before, routeRules = rules, dnsRules = Json::array();
    EXPECT_TRUE(RuleSetCache::settle(sets, routeRules, dnsRules, path()).isEmpty());
    EXPECT_EQ(sets, before);
    EXPECT_EQ(routeRules, rules);
}

TEST_F(RuleSetCacheTest, EachAddressIsItsOwnFileInTheProfile)
{
    const QString a = RuleSetCache::fileFor("geosite:category-games@cn", "https://a.example/x.srs", "binary");
    // No folder is passed to fileFor(), so it takes the current profile's. In the name ":" becomes
    // "_", while "@" and "-" stay as they are.
    EXPECT_TRUE(a.startsWith(path() + "/rule_sets/geosite_category-games@cn-")) << a.toStdString();
    EXPECT_TRUE(a.endsWith(".srs"));
    // The same tag with another address gives another file, so rules kept from an old address are
    // not taken for those of a new one.
    EXPECT_NE(a, RuleSetCache::fileFor("geosite:category-games@cn", "https://b.example/x.srs", "binary"));
    // A tag of the user's own may be an address: it never leaves the folder.
    const QString own = RuleSetCache::fileFor("../../etc/passwd", "https://a.example/x.json", "source");
    // A slash left over from the tag would show here as a deeper folder or one outside rule_sets.
    EXPECT_EQ(QFileInfo(own).absolutePath(), path() + "/rule_sets");
    EXPECT_TRUE(own.endsWith(".json"));
}

TEST_F(RuleSetCacheTest, TheNoticeNamesEverySetWithItsRulesAndAddress)
{
    // One set of each kind, so both parts of the notice appear. Leaving out remote puts geoip:gone
    // among the missing files, and its empty rule list is shown as "-".
    const QList<RuleSetNotInForce> sets = {
        {.tag = "geosite:cn",
         .rules = {"cn[geosite]", "cn both"},
         .address = "https://r.example/cn.srs",
         .remote = true},
        {.tag = "geoip:gone", .rules = {}, .address = "/assets/gone.srs"},
    };
    const auto texts = LocaleSettings::instance().translations();
    // The expected text is put together from the same translations, so the test holds in whatever
    // language is active.
    EXPECT_EQ(RuleSetCache::notInForceText(*texts, sets),
              texts->meta.ruleSetsNotFetchedYet() +
                  "\n• geosite:cn (cn[geosite], cn both): https://r.example/cn.srs\n\n" +
                  texts->meta.ruleSetFilesMissing() + "\n• geoip:gone (-): /assets/gone.srs");
}

// The notice names sets and rules as the user knows them: a region's rule by its set, a preset's group
// in the user's language, another profile's rules with the profile; the addresses stay in the details.
TEST_F(RuleSetCacheTest, TheNoticeNamesSetsAndRulesInTheUsersWords)
{
    // A language other than English is needed here, or a translated group name could not be told
    // from the stored one.
    test::run(LocaleSettings::instance().setLocale(AppLocale::zhCn));
    const auto zh = LocaleSettings::instance().translations();
    struct Case {
        QString rule, shown;
    };
    // A preset's group is recognised by its "Custom" mark in the user's language or in English, so
    // names written under another language still translate. Any other mark, such as "work", is
    // shown as a profile. The dns_block case is unwrapped first and then read like a plain group.
    // A name that fits no pattern comes back unchanged.
    for (const Case& c : {
             Case{"China Direct[" + zh->meta.custom() + "]", zh->DiversionPreset.chinaDirect()},
             Case{"China Direct[Custom]", zh->DiversionPreset.chinaDirect()},
             Case{"Streaming[work]", "Streaming (work)"},
             Case{"cn[geosite]", "GeoSite cn"},
             Case{"[acl:ads]", "ACL ads"},
             Case{"dns_block[Block Ads[" + zh->meta.custom() + "]][dns]", zh->DiversionPreset.blockAds()},
             Case{"route rule 3", "route rule 3"},
         })
        EXPECT_EQ(RuleSetCache::ruleDisplayName(*zh, c.rule), c.shown) << c.rule.toStdString();

    const QList<RuleSetNotInForce> sets = {
        {.tag = "geosite:cn",
         .rules = {"cn[geosite]", "China Direct[" + zh->meta.custom() + "]"},
         .address = "https://r.example/cn.srs",
         .remote = true},
        {.tag = "mine", .rules = {"Streaming[work]"}, .address = "/home/u/mine.srs"},
    };
    const QString summary = RuleSetCache::notInForceSummary(*zh, sets);
    // The rule "cn[geosite]" is missing from the line because it would read "GeoSite cn", the same
    // words as the set itself.
    EXPECT_EQ(summary, zh->meta.ruleSetsNotInForceYet({.p = "1"}) +
                           "\n• GeoSite cn: " + zh->DiversionPreset.chinaDirect() + "\n\n" +
                           zh->meta.ruleSetsNotInForceMissing({.p = "1"}) + "\n• mine: Streaming (work)");
    EXPECT_FALSE(summary.contains("://")) << summary.toStdString();
    EXPECT_TRUE(RuleSetCache::notInForceText(*zh, sets).contains("https://r.example/cn.srs"));
    // Language and translation tables are shared by the whole process, so they are put back for
    // the tests that run later.
    LocaleSettings::instance().resetForTest();
    Translations::resetTablesForTest();
}

}  // namespace
