// The custom-rules file: reading (legacy keys, lenient lists, rules left out and why), writing, the
// export of the custom groups, the import into them, and the shipped regional presets.
#include "stores/diversion_custom_rules.h"

#include "foundation/app_flags.h"
#include "foundation/path_utils.h"
#include "store_test_helpers.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "support/test_paths.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Gives each test an empty profile directory and freshly reset stores, with helpers that put
// custom groups and the choices belonging to them straight into the static stores. A group and its
// choice are separate objects, tied by the id "custom" and the name.
class DiversionCustomRulesTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The base goes first so that the temporary profile directory is in place before the
        // stores are reset.
        TempProfileDir::SetUp();
        ServerManager::resetForTest();
        RulesetCodesUtils::resetForTest();
        // Presets are asked for by relative paths such as assets/datas/preset/cn.json, so the
        // program directory must be one from which they can be found.
        PathUtils::setExeDirForTest(test::binDir());
    }
    void TearDown() override
    {
        // Stores are cleared while the profile directory still exists, the reverse of the order in
        // SetUp.
        ServerManager::resetForTest();
        RulesetCodesUtils::resetForTest();
        TempProfileDir::TearDown();
    }

    // Json::parse throws on broken syntax, so this suits well-formed text whose content is odd.
    // Malformed files are tested through getFromFile, which reports an error instead.
    static DiversionCustomRules read(const char* json)
    {
        DiversionCustomRules rules;
        rules.fromJson(Json::parse(json));
        return rules;
    }

    // Appends without looking for an earlier choice, so a second call for the same name adds a
    // second entry, and settingOf would still find the first.
    static void choose(const QString& name, const QString& serverGroup, const QString& serverName,
                       QStringList dns = {})
    {
        auto s = std::make_shared<DiversionGroupSetting>();
        s->diversion_groupid = QStringLiteral("custom");
        s->diversion_name = name;
        s->server_groupid = serverGroup;
        s->server_name = serverName;
        s->dns_servers = dns;
        ServerManager::getUse().diversion_group.append(s);
    }

    static DiversionRulesGroupPtr addGroup(const QString& name, QStringList domains)
    {
        auto custom = ServerManager::getDiversionCustomGroup();
        auto g = std::make_shared<DiversionRulesGroup>();
        g->name = name;
        g->groupid = QStringLiteral("custom");
        // The size before the append is the next free index, so groups added in turn get 0, 1, 2.
        // The import test counts on this numbering.
        g->index = custom->groups.size();
        g->domain = domains;
        custom->groups.append(g);
        return g;
    }

    // Compares the group id too, since choices for groups outside "custom" can share the name.
    // Gives null when there is no choice, which the import test uses to show that a rule was
    // skipped.
    static DiversionGroupSettingPtr settingOf(const QString& name)
    {
        for (const auto& s : ServerManager::getUse().diversion_group)
            if (s->diversion_groupid == QLatin1String("custom") && s->diversion_name == name)
                return s;
        return nullptr;
    }
};

}  // namespace

TEST_F(DiversionCustomRulesTest, ReadingKeepsUsableRulesAndNamesTheOnesLeftOut)
{
    const DiversionCustomRules rules = read(R"({"rules":[
      {"name":"legacy","process_name":["a.exe"],"process_path":["C:\\a.exe"]},
      {"name":"ports","switch":true,"or":false,"port":[443,"80",1.5,53,443]},
      {"name":"dir only","process_dir_windows":["C:\\x"]},
      {"name":"","domain":["nameless.com"]},
      null,
      {"name":"wrong kind","switch":"yes","domain":["a.com"]},
      7,
      {"name":"bad regex","domain_regex":["(unclosed"]},
      {"name":"look-ahead","domain_regex":["^(?=a)b"]},
      {"name":"bad address","ip_cidr":["10.0.0.0/33"]},
      {"name":"bad domain","domain":["localhost"]},
      {"name":"bad range","port_range":["1000-2000"]},
      {"name":"bad port","port":[70000]},
      {"name":"http set","rule_set":["http://example.com/a.srs"]},
      {"name":"fine","outbound":"direct","domain":["example.com"],"domain_regex":["^.+\\.example\\.com$"],
       "ip_cidr":["10.0.0.1/32","2001:db8::/32","192.168.1.1"],"rule_set":["https://example.com/r/a.srs"]},
      {"name":"linux","switch":true,"process_name_linux":["curl"],"process_path_linux":["/usr/bin/wget"]}
    ]})");
    // Of 16 elements, 4 are kept and 9 are reported below. The other 3 are dropped without a word:
    // "dir only", which has nothing but a Windows directory list, the rule without a name, and
    // null.
    ASSERT_EQ(rules.rules.size(), 4);
    const DiversionCustomRule& legacy = rules.rules[0];
    // The old keys process_name and process_path are read into the Windows lists.
    EXPECT_EQ(legacy.process_name_windows, QStringList{"a.exe"});
    EXPECT_EQ(legacy.process_path_windows, QStringList{"C:\\a.exe"});
    EXPECT_FALSE(legacy.switch_) << "a rule read without \"switch\" is off";
    EXPECT_TRUE(legacy.or_);
    const DiversionCustomRule& ports = rules.rules[1];
    // From [443,"80",1.5,53,443] the string and the fraction are skipped, and the rule survives. A
    // wrong element type is forgiven, whereas an integer out of range such as 70000 rejects the
    // whole rule.
    EXPECT_EQ(ports.port, (QList<qint64>{443, 53, 443})) << "integers only, repeats kept";
    EXPECT_TRUE(ports.switch_);
    EXPECT_FALSE(ports.or_);
    // A rule of Linux programs alone is a rule on this system.
    EXPECT_EQ(rules.rules[2].name, QStringLiteral("fine"));
    EXPECT_EQ(rules.rules[3].process_name_linux, QStringList{"curl"});
    EXPECT_EQ(rules.rules[3].process_path_linux, QStringList{"/usr/bin/wget"});

    const QStringList rejected = rules.rejected;
    ASSERT_EQ(rejected.size(), 9) << rejected.join('\n').toStdString();
    EXPECT_TRUE(rejected[0].startsWith(QStringLiteral("wrong kind: "))) << rejected[0].toStdString();
    EXPECT_TRUE(rejected[0].contains(QStringLiteral("switch")));
    // Places are counted from one and include the elements dropped silently: the bare number 7
    // sits at index 6, so it is reported as #7. Its value being 7 as well is a coincidence.
    EXPECT_TRUE(rejected[1].startsWith(QStringLiteral("#7: ")))
        << "an element that is no rule is named by place";
    EXPECT_EQ(rejected[2], QStringLiteral("bad regex: Invalid [Domain Regex]:(unclosed"));
    // A look-ahead is valid in Perl-style expressions, so checking with such an engine would let
    // this rule through; the validation has to be stricter than that.
    EXPECT_EQ(rejected[3], QStringLiteral("look-ahead: Invalid [Domain Regex]:^(?=a)b"));
    // The prefix 33 is one past the longest that IPv4 allows. In the same way 70000 further down
    // lies above 65535, the highest port.
    EXPECT_EQ(rejected[4], QStringLiteral("bad address: Invalid [IP Cidr]:10.0.0.0/33"));
    EXPECT_EQ(rejected[5], QStringLiteral("bad domain: Invalid [Domain]:localhost"));
    EXPECT_EQ(rejected[6], QStringLiteral("bad range: Invalid [Port range]:1000-2000"));
    EXPECT_EQ(rejected[7], QStringLiteral("bad port: Invalid [Port]:70000"));
    EXPECT_TRUE(
        rejected[8].startsWith(QStringLiteral("http set: Invalid [Rule Set]:http://example.com/a.srs")));

    // Written back: the fixed keys first, then only the lists that hold something, no legacy keys.
    const Json written = rules.rules[0].toJson();
    // The order is part of the check. "switch" and "or" are written whatever their value, and the
    // process lists come out under their Windows names although they were read from the old keys.
    EXPECT_EQ(test::keysOf(written),
              (std::vector<std::string>{"outbound", "name", "switch", "or", "process_name_windows",
                                        "process_path_windows"}));
}

TEST_F(DiversionCustomRulesTest, ARulesValueThatIsNoListReadsAsNoRules)
{
    // The object under "rules" would be a usable rule by itself; it still has to sit in a list and
    // is not taken as a list of one.
    EXPECT_TRUE(read(R"({"rules":{"name":"x","domain":["a.com"]}})").rules.isEmpty());
    EXPECT_TRUE(read("null").rules.isEmpty());
    EXPECT_TRUE(read("{}").rules.isEmpty());
}

TEST_F(DiversionCustomRulesTest, ReadingAFileNamesWhatIsWrongWithIt)
{
    // For content, std::nullopt means that no file is written, while an empty QByteArray makes a
    // file of zero length; the two give different messages. An empty errorStart asks just for some
    // message, where the exact text is not fixed.
    struct Case {
        const char* name;
        std::optional<QByteArray> content;
        QString errorStart;
    };
    const Case cases[] = {
        {"missing", std::nullopt, file("missing.json") + QStringLiteral(" not exists")},
        {"empty", QByteArray(), file("empty.json") + QStringLiteral(" content is empty")},
        {"not json", "{\"rules\": [", QString()},
        {"array at the top", "[]", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first word of the case name becomes the file name, so "array at the top" uses
        // array.json. The expected texts for "missing" and "empty" are built from the same names
        // and must change with them.
        const QString name = QString::fromUtf8(c.name).split(' ').first() + QStringLiteral(".json");
        if (c.content)
            writeFile(name, *c.content);
        const auto result = test::run(DiversionCustomRules::getFromFile(file(name)));
        ASSERT_TRUE(result.error);
        EXPECT_FALSE(result.data);
        EXPECT_FALSE(result.error->message.isEmpty());
        // A non-empty errorStart has to equal the whole message, path included.
        EXPECT_TRUE(c.errorStart.isEmpty() || result.error->message == c.errorStart)
            << result.error->message.toStdString();
    }
    writeFile(QStringLiteral("null.json"), "null");
    const auto nothing = test::run(DiversionCustomRules::getFromFile(file(QStringLiteral("null.json"))));
    // A top-level null counts as a file without rules, unlike the top-level array above, which is
    // an error.
    ASSERT_TRUE(nothing.data);
    EXPECT_TRUE(nothing.data->rules.isEmpty());
}

TEST_F(DiversionCustomRulesTest, ExportThenImportGivesTheSameGroupsAndChoices)
{
    auto mine = addGroup(QStringLiteral("mine"), {QStringLiteral("example.com")});
    mine->or_ = false;
    mine->port = {443, 53};
    mine->ip_cidr = {QStringLiteral("10.0.0.1/32")};
    mine->process_dir_windows = {QStringLiteral("C:\\tools")};
    mine->process_name_linux = {QStringLiteral("curl")};
    addGroup(QStringLiteral("server"), {QStringLiteral("b.com")});
    addGroup(QStringLiteral("no choice"), {QStringLiteral("c.com")});
    addGroup(QStringLiteral("blocked"), {QStringLiteral("d.com")});
    choose(QStringLiteral("mine"), QStringLiteral("direct"), QStringLiteral("direct_out"));
    choose(QStringLiteral("server"), QStringLiteral("p1"), QStringLiteral("HK 01"));
    choose(QStringLiteral("blocked"), QStringLiteral("block"), QStringLiteral("block_out"));

    const DiversionCustomRules exported = DiversionCustomRules::exportRules();
    const Json file = exported.toJson();
    // Four groups were added but choose was called for three; "no choice" is the one left out.
    ASSERT_EQ(file["rules"].size(), 3u) << "a group without a choice is not exported";
    // Comparing the dumped text fixes the key order as well as the values, and shows that empty
    // lists are not written.
    EXPECT_EQ(file["rules"][0].dump(),
              R"({"outbound":"direct","name":"mine","switch":true,"or":false,)"
              R"("domain":["example.com"],"ip_cidr":["10.0.0.1/32"],"port":[443,53],)"
              R"("process_dir_windows":["C:\\tools"],"process_name_linux":["curl"]})")
        << "every system's per-program lists go along";
    EXPECT_EQ(file["rules"][1]["outbound"], "currentSelected")
        << "a profile's server is written as the selection";
    EXPECT_EQ(file["rules"][2]["outbound"], "block");

    // The groups go, and come back from the file.
    ServerManager::getDiversionCustomGroup()->groups.clear();
    // Both halves are cleared, groups and choices, so whatever is found after the import can have
    // come from the file alone.
    ServerManager::getUse().diversion_group.clear();
    writeFile(QStringLiteral("export.json"), JsonUtils::dump(file));
    // The local variable named file hides the fixture's helper, so the helper is reached through
    // this.
    const auto read = test::run(DiversionCustomRules::getFromFile(this->file(QStringLiteral("export.json"))));
    ASSERT_TRUE(read.data);
    EXPECT_TRUE(read.data->rejected.isEmpty());
    // Lowered just before the import, so the flag found raised afterwards was raised by it.
    AppFlags::serverDirty = false;
    test::run(DiversionCustomRules::importRules(*read.data));
    EXPECT_TRUE(AppFlags::serverDirty);
    const auto groups = ServerManager::getDiversionCustomGroup()->groups;
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0]->name, QStringLiteral("mine"));
    EXPECT_FALSE(groups[0]->or_);
    EXPECT_EQ(groups[0]->port, (QList<qint64>{443, 53}));
    EXPECT_EQ(groups[0]->ip_cidr, QStringList{"10.0.0.1/32"});
    EXPECT_EQ(groups[0]->process_dir_windows, QStringList{"C:\\tools"});
    EXPECT_EQ(groups[0]->process_name_linux, QStringList{"curl"});
    EXPECT_EQ(settingOf(QStringLiteral("mine"))->server_name, QStringLiteral("direct_out"));
    // The round trip is not exact for a profile's server: p1 with "HK 01" was exported as
    // currentSelected and returns as that group with an empty server name. Direct and block do
    // regain their server names.
    EXPECT_EQ(settingOf(QStringLiteral("server"))->server_groupid, QStringLiteral("currentSelected"));
    EXPECT_EQ(settingOf(QStringLiteral("server"))->server_name, QString());
    EXPECT_EQ(settingOf(QStringLiteral("blocked"))->server_name, QStringLiteral("block_out"));
    // Both stores were written.
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_routing_group.json")).contains("\"mine\""));
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_subscribe_use.json")).contains("\"direct_out\""));
}

TEST_F(DiversionCustomRulesTest, ImportReplacesByNameFiltersUnknownCodesAndSkipsWhatIsOff)
{
    addGroup(QStringLiteral("first"), {QStringLiteral("a.com")});
    addGroup(QStringLiteral("same"), {QStringLiteral("old.com")});
    // Given a DNS server so that the import has an earlier choice to reset, not merely a group to
    // replace.
    choose(QStringLiteral("same"), QStringLiteral("direct"), QStringLiteral("direct_out"),
           {QStringLiteral("udp://1.1.1.1")});
    const DiversionCustomRules rules = read(R"({"rules":[
      {"name":"same","switch":true,"outbound":"urltest","domain":["new.com"]},
      {"name":"off","switch":false,"domain":["off.com"]},
      {"name":"codes","switch":true,"outbound":"odd",
       "rule_set_build_in":["geosite:cn"," geoip : cn ","geosite:no-such-code","other:x","a:b:c"]},
      {"name":"only unknown","switch":true,"rule_set_build_in":["geosite:no-such-code"]},
      {"name":"new","switch":true,"outbound":"block","domain":["n.com"]}
    ]})");
    // Reading keeps all five, including the one switched off and the one with nothing but an
    // unknown code. Leaving those two out is the import's work.
    ASSERT_EQ(rules.rules.size(), 5);
    test::run(DiversionCustomRules::importRules(rules));

    const auto groups = ServerManager::getDiversionCustomGroup()->groups;
    QStringList names;
    for (const auto& g : groups)
        names << g->name + QLatin1Char('@') + QString::number(g->index);
    // "same" keeps index 1, and the skipped rules use up no number, so "codes" and "new" follow at
    // 2 and 3 without a gap.
    EXPECT_EQ(names, (QStringList{"first@0", "same@1", "codes@2", "new@3"}));
    EXPECT_EQ(groups[1]->domain, QStringList{"new.com"}) << "replaced in place";
    // Just geosite:no-such-code is removed. The spaced entry is recognised yet kept with its
    // spaces, and entries that are not in the geosite or geoip form, such as other:x and a:b:c,
    // pass unchecked.
    EXPECT_EQ(groups[2]->rule_set_build_in, (QStringList{"geosite:cn", " geoip : cn ", "other:x", "a:b:c"}));
    EXPECT_TRUE(settingOf(QStringLiteral("same"))->dns_servers.isEmpty())
        << "the earlier DNS choice is reset";
    EXPECT_EQ(settingOf(QStringLiteral("same"))->server_name, QStringLiteral("urltest_out"));
    // An outbound that is not one of the known words is kept as the server group, with an empty
    // server name; urltest, in contrast, gets urltest_out.
    EXPECT_EQ(settingOf(QStringLiteral("codes"))->server_groupid, QStringLiteral("odd"));
    EXPECT_EQ(settingOf(QStringLiteral("codes"))->server_name, QString());
    EXPECT_FALSE(settingOf(QStringLiteral("off")));
    // Once its single code is filtered out the rule has no condition left, so neither a group nor
    // a choice is made for it.
    EXPECT_FALSE(settingOf(QStringLiteral("only unknown")));
}

TEST_F(DiversionCustomRulesTest, AnEmptyImportSavesAndMarksNothing)
{
    AppFlags::serverDirty = false;
    test::run(DiversionCustomRules::importRules(DiversionCustomRules()));
    EXPECT_FALSE(AppFlags::serverDirty);
    // The fixture starts with an empty directory, so a file here would mean that the import had
    // saved despite having nothing to add.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("zelvin_routing_group.json"))));
}

TEST_F(DiversionCustomRulesTest, EveryRegionGetsAShippedPresetOfKnownCodes)
{
    // Pairs of region and expected preset. Case does not matter, so "Ru" gives ru; a region
    // without its own preset and an empty one both fall back to default.
    const std::pair<const char*, const char*> regions[] = {{"cn", "cn"}, {"CN", "cn"},      {"ir", "ir"},
                                                           {"Ru", "ru"}, {"de", "default"}, {"", "default"}};
    for (const auto& [region, asset] : regions) {
        SCOPED_TRACE(region);
        EXPECT_EQ(DiversionCustomRulesPreset::assetPathFor(QString::fromUtf8(region)),
                  QStringLiteral("assets/datas/preset/") + QLatin1String(asset) + QStringLiteral(".json"));
        const auto preset = test::run(DiversionCustomRulesPreset::getPreset(QString::fromUtf8(region)));
        ASSERT_TRUE(preset);
        EXPECT_FALSE(preset->rules.isEmpty());
        // A rejected entry would mean that a shipped preset breaks the reader's own validation
        // rules; the joined text names the culprit.
        EXPECT_TRUE(preset->rejected.isEmpty()) << preset->rejected.join('\n').toStdString();
        for (const DiversionCustomRule& rule : preset->rules)
            for (const QString& code : rule.rule_set_build_in) {
                const QStringList parts = code.split(':');
                // Anything that does not start with geosite is looked up among the IP codes, so an
                // unexpected prefix passes only if its code happens to be known there.
                const auto& known = parts[0] == QLatin1String("geosite")
                                        ? RulesetCodesUtils::siteCodesHashCode()
                                        : RulesetCodesUtils::ipCodesHashCode();
                // value(1) gives an empty string when the entry has no colon, so a malformed code
                // fails the check instead of reading past the end of the list.
                EXPECT_TRUE(known.contains(parts.value(1))) << code.toStdString();
            }
    }
    // A missing asset gives an empty result, without the error message that getFromFile supplies
    // for a missing file.
    EXPECT_FALSE(
        test::run(DiversionCustomRules::getFromAssets(QStringLiteral("assets/datas/preset/none.json"))));
}
