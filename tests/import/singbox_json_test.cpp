/*
 * Feeds sing-box JSON to the importer and checks what it leaves in the caller's records: servers,
 * rule sets, diversion groups and the two problem lists. A fixture owns these records and lends
 * them to the importer through a context, so a test first fills in what should already be there,
 * then calls run() and reads the fields. The returned result tells whether the format was
 * recognised and whether an error arose. The two are separate answers, as a recognised profile can
 * end in an error and still keep its servers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "import/singbox_json.h"
#include "qt_print.h"

namespace {

// One import's worth of inputs, as the import entry hands them to the importer.
struct SingboxImportFixture {
    // May hold servers before run(); imported ones are appended after them.
    ServerConfigGroupItem profile;
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    ServerDiversionGroupItem diversion;
    TransExceptionAndUnsupport problems;
    // When false, run() passes a null diversion record, which turns off the reading of the route
    // section.
    bool keepRules = true;

    // The importer copies this id into the servers and diversion groups it makes, and tests look
    // for g1 there.
    SingboxImportFixture() { profile.groupid = QStringLiteral("g1"); }

    // The context is built for each call from the fixture's own fields, so keepRules must be set
    // before calling. The results are then found in those fields, not in the returned value.
    ReturnResult<bool> run(const char* config)
    {
        ProfileImportContext context{profile, ruleSets, keepRules ? &diversion : nullptr, problems};
        return SingboxJsonUtils::tryConvert(QString::fromUtf8(config), context);
    }
    QStringList tags() const
    {
        QStringList out;
        for (const ProxyConfigPtr& s : profile.servers)
            out.append(s->tag());
        return out;
    }
    // A server's tag is kept twice, in the record and in its stored JSON object. Reading the
    // second copy on its own shows a rename that reached only one of them.
    QStringList rawTags() const
    {
        QStringList out;
        for (const ProxyConfigPtr& s : profile.servers)
            out.append(QString::fromStdString((*s->raw())["tag"].get<std::string>()));
        return out;
    }
};

// Goes through fromJson so that the record and its stored object both carry the tag, as with an
// imported server.
std::shared_ptr<ProxyConfig> serverTagged(const char* tag)
{
    auto s = std::make_shared<ProxyConfig>();
    s->fromJson(Json{{"type", "socks"}, {"tag", tag}, {"server", "192.0.2.1"}, {"server_port", 1080}});
    return s;
}

}  // namespace

TEST(SingboxJsonImport, TagsAreMadeUniqueInTheRecordAndTheStoredObject)
{
    // The two outbounds differ in type but share a tag, so tags have to be unique across types.
    const char* config = R"({"outbounds":[
        {"type":"socks","tag":"A","server":"192.0.2.1","server_port":1080},
        {"type":"vless","tag":"A","server":"192.0.2.2","server_port":443,"uuid":"u"}]})";
    {
        SingboxImportFixture f;
        const auto result = f.run(config);
        EXPECT_TRUE(result.formatMatched);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(f.tags(), (QStringList{"A", "A-1"}));
        EXPECT_EQ(f.rawTags(), (QStringList{"A", "A-1"}));
        EXPECT_EQ(f.profile.servers[1]->groupid(), "g1");
    }
    {
        // Servers already in the profile keep their tags and count as taken: with A present, the
        // imported pair becomes A-1 and A-2.
        SingboxImportFixture f;
        f.profile.servers.append(serverTagged("A"));
        f.run(config);
        EXPECT_EQ(f.tags(), (QStringList{"A", "A-1", "A-2"}));
        EXPECT_EQ(f.rawTags(), (QStringList{"A", "A-1", "A-2"}));
    }
}

TEST(SingboxJsonImport, DetoursToDirectOutboundsAreRemovedOthersStay)
{
    SingboxImportFixture f;
    f.run(R"({"outbounds":[
        {"type":"direct","tag":"d"},
        {"type":"socks","tag":"relay","server":"192.0.2.1","server_port":1080},
        {"type":"socks","tag":"via-direct","server":"192.0.2.2","server_port":1080,"detour":"d"},
        {"type":"socks","tag":"via-relay","server":"192.0.2.3","server_port":1080,"detour":"relay"}]})");
    // The direct outbound is not kept as a server. ASSERT stops here if the count is off, since
    // the lines below use fixed positions.
    ASSERT_EQ(f.tags(), (QStringList{"relay", "via-direct", "via-relay"}));
    // With d gone from the list, a detour to it would name an outbound that does not exist;
    // dropping the key has the server connect directly, as before.
    EXPECT_FALSE(f.profile.servers[1]->raw()->contains("detour"));
    EXPECT_EQ((*f.profile.servers[2]->raw())["detour"], "relay");
}

TEST(SingboxJsonImport, SkippedUnsupportedAndUnreadableOutbounds)
{
    // The rows separate three outcomes: an unsupported type is filed with its reason, a field of
    // the wrong type (a port as text, a detour or type as a number) counts as an exception, and
    // skipped types or shapeless entries leave no trace. An error is expected only where no server
    // remains.
    const struct {
        const char* what;
        const char* config;
        QStringList tags;
        QStringList unsupportReasons;
        int exceptions;
        std::optional<QString> error;
    } cases[] = {
        {"an unknown type is reported with its object",
         R"({"outbounds":[{"type":"tor2","tag":"t"},{"type":"socks","tag":"s","server":"h","server_port":1}]})",
         {"s"},
         {"unsupport type [tor2]"},
         0,
         {}},
        {"a tor outbound would start a program and is refused",
         R"({"outbounds":[{"type":"tor","tag":"t","executable_path":"/bin/sh","extra_args":["-c","x"]},
                          {"type":"socks","tag":"s","server":"h","server_port":1}]})",
         {"s"},
         {"unsupport type [tor]"},
         0,
         {}},
        {"only skipped types leave no server",
         R"({"outbounds":[{"type":"direct","tag":"a"},{"type":"block","tag":"b"},{"type":"dns","tag":"c"},
                          {"type":"selector","tag":"d"},{"type":"urltest","tag":"e"}]})",
         {},
         {},
         0,
         QStringLiteral("singbox outbounds: No server available")},
        {"an unreadable server is a problem entry and the rest go on",
         R"({"outbounds":[{"type":"socks","tag":"bad","server":"h","server_port":"1080"},
                          {"type":"socks","tag":"bad-tag","server":"h","server_port":1,"detour":7},
                          {"type":7,"tag":"x"},
                          {"type":"socks","tag":"good","server":"h","server_port":1}]})",
         {"good"},
         {},
         3,
         {}},
        {"entries without type, and non-objects, pass silently; one without a tag gets its address",
         R"({"outbounds":[1,"x",{"type":"socks","server":"h","server_port":2},{"tag":"t"},{"type":"","tag":"t"},
                          {"type":"mixed","tag":"m","server":"h","server_port":1}]})",
         {"h:2", "m"},
         {},
         0,
         {}},
    };
    for (const auto& c : cases) {
        // Fresh for each row, since servers and problems gather in the fixture.
        SingboxImportFixture f;
        const auto result = f.run(c.config);
        // Holds even for the row that ends without a server: an outbounds array is enough to
        // recognise the format.
        EXPECT_TRUE(result.formatMatched) << c.what;
        // The message is wrapped so that both arms give an optional, and a missing error stays
        // distinct from an error with an empty text.
        EXPECT_EQ(result.error ? std::optional<QString>(result.error->message) : std::nullopt, c.error)
            << c.what;
        EXPECT_EQ(f.tags(), c.tags) << c.what;
        QStringList reasons;
        for (const TransUnsupport& u : f.problems.unsupports) {
            reasons.append(u.reason);
            // The filed item is the outbound written out as a map, so it begins with a brace.
            EXPECT_TRUE(u.item.startsWith('{')) << c.what;
        }
        EXPECT_EQ(reasons, c.unsupportReasons) << c.what;
        EXPECT_EQ(f.problems.exceptions.size(), c.exceptions) << c.what;
    }
}

// The keys sit at three depths: in the outbound, in a nested object and in an object inside an
// array. Each time a neighbouring key must survive, so the removal has to walk the whole tree and
// take out single keys only.
TEST(SingboxJsonImport, KeysNamingLocalFilesAreDropped)
{
    SingboxImportFixture f;
    f.run(
        R"({"outbounds":[{"type":"ssh","tag":"s","server":"h","server_port":22,"private_key_path":"/etc/shadow",
        "tls":{"enabled":true,"certificate_path":"/root/c.pem","server_name":"n"},
        "transport":{"headers":[{"key_path":"x","keep":1}]}}]})");
    ASSERT_EQ(f.profile.servers.size(), 1);
    const Json raw = *f.profile.servers[0]->raw();
    EXPECT_FALSE(raw.contains("private_key_path"));
    EXPECT_FALSE(raw["tls"].contains("certificate_path"));
    EXPECT_EQ(raw["tls"]["server_name"], "n");
    EXPECT_EQ(raw["transport"]["headers"][0], (Json{{"keep", 1}}));
}

TEST(SingboxJsonImport, NotThisFormat)
{
    // In turn: an object without outbounds, outbounds that is no array, a top-level array, and
    // text that is no JSON.
    for (const char* config : {R"({"route":{}})", R"({"outbounds":{}})", "[1,2]", "not json"}) {
        SingboxImportFixture f;
        const auto result = f.run(config);
        EXPECT_FALSE(result.formatMatched) << config;
        EXPECT_TRUE(f.profile.servers.isEmpty()) << config;
    }
    // JSON that breaks off must give an error as well; whether the format counts as matched is not
    // checked for it.
    SingboxImportFixture f;
    const auto broken = f.run("{\"outbounds\": [");
    ASSERT_TRUE(broken.error);
    // The decoding fault is told by position and kind only.
    EXPECT_TRUE(broken.error->message.startsWith("parse error")) << broken.error->message.toStdString();
}

namespace {

// The first rule names two rule sets and so yields two groups. The last rule names a local set,
// one with a file address, one of unknown format and one that is not defined, and yields none.
const char* kRoutedConfig = R"({
  "outbounds":[{"type":"socks","tag":"s","server":"h","server_port":1},
               {"type":"direct","tag":"go-direct"},{"type":"block","tag":"no"}],
  "route":{
    "rule_set":[
      {"tag":"ads","type":"remote","format":"binary","url":"https://Rules.example/Ads.srs"},
      {"tag":"cn","type":"remote","format":"source","url":"https://rules.example/cn.json"},
      {"tag":"local","type":"local","format":"binary","path":"/x"},
      {"tag":"file","type":"remote","format":"binary","url":"file:///etc/passwd"},
      {"tag":"bad-format","type":"remote","format":"zip","url":"https://rules.example/z"}],
    "rules":[
      {"rule_set":["ads","cn"],"outbound":"no"},
      {"rule_set":"cn","outbound":"go-direct"},
      {"rule_set":"ads","outbound":"s"},
      {"rule_set":["ads"],"outbound":"no","invert":true},
      {"rule_set":["local","file","bad-format","unknown"],"outbound":"no"}]}})";

}  // namespace

TEST(SingboxJsonImport, RuleSetsAndDirectOrBlockRulesBecomeDiversionGroups)
{
    SingboxImportFixture f;
    // Stands for a rule set the user already has. It must be found again by its address, or each
    // import would list it once more.
    ServerDiversionGroupRuleSetItem listed;
    listed.tag = "https://rules.example/ads.srs";
    listed.type = "remote";
    listed.format = "binary";
    listed.url = "HTTPS://RULES.EXAMPLE/ADS.SRS";
    f.ruleSets.append(listed);

    const auto result = f.run(kRoutedConfig);
    ASSERT_FALSE(result.error);

    // The listed address differs only in case: only the second rule set is new.
    ASSERT_EQ(f.ruleSets.size(), 2);
    // The new set's tag is its address, not the config's short name cn; the groups below refer to
    // sets by the same text.
    EXPECT_EQ(f.ruleSets[1].tag, "https://rules.example/cn.json");
    EXPECT_EQ(f.ruleSets[1].format, "source");
    EXPECT_EQ(f.ruleSets[1].url, "https://rules.example/cn.json");

    struct Group {
        QString name;
        QStringList proxies;
    };
    // Groups follow the order of the rules: ads and cn from the first, cn from the second. The two
    // later ads rules, one sent to s and one inverted, together leave a single group, whose
    // proxies list is empty.
    const QList<Group> expected{
        {"https://rules.example/ads.srs", {"BLOCK"}},
        {"https://rules.example/cn.json", {"BLOCK"}},
        {"https://rules.example/cn.json", {"DIRECT"}},
        {"https://rules.example/ads.srs", {}},
    };
    // The loop indexes both lists by position, so the sizes must agree before it starts.
    ASSERT_EQ(f.diversion.groups.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const DiversionRulesGroup& g = *f.diversion.groups[i];
        EXPECT_EQ(g.name, expected[i].name) << i;
        EXPECT_EQ(g.proxies, expected[i].proxies) << i;
        EXPECT_EQ(g.rule_set, QStringList{expected[i].name}) << i;
        EXPECT_EQ(g.groupid, "g1") << i;
    }
}

TEST(SingboxJsonImport, RoutingIsNotReadWithoutADiversionRecord)
{
    SingboxImportFixture f;
    f.keepRules = false;
    const auto result = f.run(kRoutedConfig);
    EXPECT_FALSE(result.error);
    // The config holds usable rule sets, so an empty list shows that the whole route section was
    // passed over.
    EXPECT_TRUE(f.ruleSets.isEmpty());
    EXPECT_EQ(f.tags(), QStringList{"s"});
}

// The rule set entry is a number where an object is needed. The servers are kept all the same, so
// a caller must not take an error to mean that nothing was imported.
TEST(SingboxJsonImport, AFaultInTheRoutingIsTheErrorAndTheServersStay)
{
    SingboxImportFixture f;
    const auto result = f.run(R"({"outbounds":[{"type":"socks","tag":"s","server":"h","server_port":1}],
                                   "route":{"rule_set":[7]}})");
    EXPECT_TRUE(result.formatMatched);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(f.tags(), QStringList{"s"});
}
