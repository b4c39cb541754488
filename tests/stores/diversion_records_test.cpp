/*
 * Reads routing records from JSON, normalises them and writes them back. Most tests parse a text,
 * pass it through test::readInto, which returns an error or nothing, and then look at the fields
 * or at what toJson() produces. Older key names are accepted on reading, but writing uses the
 * current ones, so a read followed by a write converts a record. The remaining tests cover helpers
 * on the same records: cloning, removing a group, path patterns and tags taken from URLs.
 */
#include "stores/diversion_group_config.h"

#include "store_test_helpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Uses EXPECT because GoogleTest's ASSERT macros can't be used in a function that returns a value.
// After a failed read the caller still gets the group, as far as it was filled.
DiversionRulesGroup readGroup(const char* json)
{
    DiversionRulesGroup group;
    const Json j = Json::parse(json);
    EXPECT_FALSE(test::readInto(group, j).has_value()) << json;
    return group;
}

}  // namespace

TEST(DiversionRecords, ReadNormalisesItemsGroupsAndRuleSets)
{
    const Json json = test::storeFixture("routing_legacy.json");
    DiversionGroupConfig config;
    ASSERT_FALSE(test::readInto(config, json).has_value());
    ASSERT_EQ(config.items.size(), 4);

    const auto& g1 = *config.items[0];
    ASSERT_EQ(g1.groups.size(), 1);  // a profile's group without routable matches is dropped
    const auto& streaming = *g1.groups[0];
    EXPECT_EQ(streaming.name, "Streaming");
    EXPECT_EQ(streaming.index, 0);
    EXPECT_TRUE(streaming.or_);
    EXPECT_EQ(streaming.ip_version, 4);
    EXPECT_EQ(streaming.port, QList<qint64>({443, 80}));
    // Reading keeps duplicate entries; they are not merged at this stage.
    EXPECT_EQ(streaming.domain, QStringList({"a.com", "a.com"}));
    EXPECT_TRUE(streaming.domain_suffix.isEmpty());
    EXPECT_EQ(streaming.process_name_windows, QStringList({"legacy.exe"}));
    EXPECT_EQ(streaming.process_path_windows, QStringList({"C:\\Apps\\legacy.exe"}));

    const auto& custom = *config.items[1];
    EXPECT_TRUE(custom.editAble);
    ASSERT_EQ(custom.groups.size(), 3);  // the user's own groups always stay
    // The index comes from the position in the list, so the third group gets 2.
    EXPECT_EQ(custom.groups[2]->index, 2);
    EXPECT_FALSE(custom.groups[2]->or_);

    const auto& g2 = *config.items[2];
    ASSERT_EQ(g2.groups.size(), 1);  // read from the legacy "routings"
    EXPECT_EQ(g2.groups[0]->process_name_windows, QStringList({"new.exe"}));

    ASSERT_EQ(config.rule_set_items.size(), 2);
    EXPECT_EQ(config.rule_set_items[1].tag, "local");
    // A rule set item without a URL is kept, and its URL stays unset rather than becoming an empty
    // string.
    EXPECT_FALSE(config.rule_set_items[1].url.has_value());
}

TEST(DiversionRecords, RootWithoutCustomGetsOneFirst)
{
    // A null root reads like an empty object: what a save writes back reads the same.
    for (const char* text : {R"({"items": []})", "{}", "null", R"({"items": [{"groupid": "p"}]})"}) {
        const Json json = Json::parse(text);
        DiversionGroupConfig config;
        ASSERT_FALSE(test::readInto(config, json).has_value());
        ASSERT_FALSE(config.items.isEmpty());
        // The custom item goes to the front even when the file already lists another profile, as
        // in the last text.
        EXPECT_EQ(config.items[0]->groupid, "custom") << text;
        EXPECT_TRUE(config.items[0]->editAble);
        EXPECT_TRUE(config.items[0]->groups.isEmpty());

        DiversionGroupConfig again;
        ASSERT_FALSE(test::readInto(again, config.toJson()).has_value());
        // Reading back what was written must change nothing; otherwise each load and save could,
        // for instance, add another custom item.
        EXPECT_EQ(again.toJson(), config.toJson()) << text;
    }
}

TEST(DiversionRecords, WrongTypeKeepsWhatWasReadBefore)
{
    const Json json =
        Json::parse(R"({"items": [{"groupid": "custom"}, {"groupid": "p", "groups": [{"or": "yes"}]}]})");
    DiversionGroupConfig config;
    const auto error = test::readInto(config, json);
    ASSERT_TRUE(error.has_value());
    // The error path joins the key names with dots and leaves out array positions, so it doesn't
    // tell which item was at fault.
    EXPECT_EQ(*error, R"(type error at "items.groups.or": expected boolean, found string)");
    // Items read before the error stay, but the failing one is not added, not even with the id
    // that was read correctly.
    ASSERT_EQ(config.items.size(), 1);
    EXPECT_EQ(config.items[0]->groupid, "custom");

    // Each text has one value of the wrong type at a different depth: an object for a list,
    // numbers for a string, a group and a URL, and a quoted number for an integer.
    for (const char* bad :
         {R"({"items": {}})", R"({"items": [{"remark": 1}]})", R"({"items": [{"groups": [3]}]})",
          R"({"rule_set_items": [{"url": 5}]})", R"({"items": [{"groups": [{"ip_version": "4"}]}]})"}) {
        const Json j = Json::parse(bad);
        DiversionGroupConfig c;
        EXPECT_TRUE(test::readInto(c, j).has_value()) << bad;
    }
}

TEST(DiversionRecords, RuleGroupWriting)
{
    // Empty lists are left out, but "groupid", "type" and "or" are written even when the input
    // lacked them, and "or" defaults to true. Passing true to toJson drops "groupid".
    EXPECT_EQ(test::keysOf(readGroup(R"({"name": "n"})").toJson()),
              (std::vector<std::string>{"groupid", "name", "type", "or"}));
    EXPECT_EQ(readGroup(R"({"name": "n"})").toJson()["or"], true);
    EXPECT_EQ(test::keysOf(readGroup(R"({"name": "n"})").toJson(true)),
              (std::vector<std::string>{"name", "type", "or"}));

    // The keys are shuffled on purpose, since writing follows a fixed order of its own. The older
    // "process_name" comes back as "process_name_windows".
    const DiversionRulesGroup full = readGroup(R"({
        "process_dir_linux": ["/opt"], "package": ["p"], "ip_version": 6, "port": [1], "network": ["tcp"],
        "network_type": ["wifi"], "domain": ["d"], "proxies": ["x"], "ip_cidr": ["10.0.0.0/8"],
        "process_name": ["old.exe"], "rule_set": ["r"], "rule_set_build_in": ["geoip:cn"]})");
    EXPECT_EQ(test::keysOf(full.toJson()),
              (std::vector<std::string>{"groupid", "name", "type", "or", "proxies", "domain", "ip_cidr",
                                        "ip_version", "network_type", "network", "port", "rule_set_build_in",
                                        "rule_set", "package", "process_name_windows", "process_dir_linux"}));
}

// A clone takes over the lists, the logic and the index but not the working sets, so code that
// needs those sets must fill them again for the copy.
TEST(DiversionRecords, CloneStartsWithEmptyWorkingSets)
{
    DiversionRulesGroup group = readGroup(R"({"name": "n", "domain": ["d"], "or": false})");
    group.index = 3;
    group.domainSet.insert("d");
    group.ipCidr6Set.insert("::/0");
    const auto copy = group.clone();
    EXPECT_EQ(copy->index, 3);
    EXPECT_FALSE(copy->or_);
    EXPECT_EQ(copy->domain, QStringList({"d"}));
    EXPECT_TRUE(copy->domainSet.isEmpty());
    EXPECT_TRUE(copy->ipCidr6Set.isEmpty());
}

// Each directory becomes a pattern anchored at the start, with regex characters escaped and a
// closing backslash added. Because of that backslash C:\Tools\bin matches files below it but not
// those in C:\Tools\bin2. The doubled backslashes here are partly C++ escaping.
TEST(DiversionRecords, ProcessPathRegex)
{
    const QStringList out = DiversionRulesGroup::appendProcessPathRegex(
        {"C:\\Tools\\bin", "C:\\Program Files (x86)\\App", "D:\\a.b+c"});
    EXPECT_EQ(out, QStringList({"^C:\\\\Tools\\\\bin\\\\", "^C:\\\\Program Files \\(x86\\)\\\\App\\\\",
                                "^D:\\\\a\\.b\\+c\\\\"}));
}

TEST(DiversionRecords, TagFromRuleSetUrl)
{
    // A directory containing "geosite" or "geoip" gives the bracketed prefix, but the file name
    // doesn't count, so geoip-cn.srs gets none. The name is lowercased and cut at its first dot:
    // Private.list.srs becomes "private". With both words in the path, "geosite-lists" wins over
    // the later "geoip". A URL without a file name has no tag.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"https://h/rules/geosite/google.srs", "[geosite]google"},
        {"https://h/x/geoip-cn.srs", "geoip-cn"},
        {"https://h/x/y/ads.json", "ads"},
        {"https://h/GeoIP/Private.list.srs", "[geoip]private"},
        {"https://h/geosite-lists/geoip/x.srs", "[geosite]x"},
        {"https://h", std::nullopt},
        {"https://h/", std::nullopt},
    };
    for (const auto& [url, tag] : cases)
        EXPECT_EQ(ServerDiversionGroupRuleSetItem::getTagFromUrl(QUrl(QString::fromLatin1(url))), tag) << url;
}

TEST(DiversionRecords, RuleSetItemWrittenByTheCoreRecord)
{
    ServerDiversionGroupRuleSetItem item;
    const Json j =
        Json::parse(R"({"url": "u", "format": "binary", "type": "remote", "tag": "t", "path": "p"})");
    ASSERT_FALSE(test::readInto(item, j).has_value());
    EXPECT_FALSE(item.path.has_value());  // only four keys are read back
    // The output order is fixed by the writer, not taken from the input, which began with "url".
    EXPECT_EQ(JsonUtils::dump(item.toJson(), -1),
              R"({"tag":"t","type":"remote","format":"binary","url":"u"})");
}

TEST(DiversionRecords, GroupSettingWithLegacyKeys)
{
    DiversionGroupSetting setting;
    // The older "routing_" keys fill the same fields as the "diversion_" keys, and only the newer
    // names are written back.
    const Json j = Json::parse(
        R"({"routing_groupid": "g", "routing_name": "n", "server_groupid": "urltest", "server_name": "urltest_out", "dns_servers": ["1.1.1.1"]})");
    ASSERT_FALSE(test::readInto(setting, j).has_value());
    EXPECT_EQ(
        JsonUtils::dump(setting.toJson(), -1),
        R"({"diversion_groupid":"g","diversion_name":"n","server_groupid":"urltest","server_name":"urltest_out","dns_servers":["1.1.1.1"]})");

    DiversionGroupSetting strict;
    // One number among the strings fails the whole read; it is neither skipped nor converted.
    const Json bad = Json::parse(R"({"dns_servers": ["1.1.1.1", 53]})");
    EXPECT_TRUE(test::readInto(strict, bad).has_value());
}

TEST(DiversionRecords, RemoveGroup)
{
    const Json json = test::storeFixture("routing_legacy.json");
    DiversionGroupConfig config;
    ASSERT_FALSE(test::readInto(config, json).has_value());
    // The result tells whether something was removed. An empty or unknown id returns false, and as
    // this fixture holds four items, three at the end means only "g2" went.
    EXPECT_FALSE(config.removeGroup(""));
    EXPECT_FALSE(config.removeGroup("nope"));
    EXPECT_TRUE(config.removeGroup("g2"));
    EXPECT_EQ(config.items.size(), 3);
}
