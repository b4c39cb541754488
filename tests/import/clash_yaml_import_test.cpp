/*
 * Checks how Clash YAML text is turned into servers, routing groups and problem records. Profile
 * tests go through one fixture that writes into a shared profile, routing item and problem list,
 * so a test that imports several times empties them in between. The tests for large texts read the
 * same content in two ways and demand equal results, because reading in pieces must not show in
 * the outcome. The provider tests add two local stub servers in the place of the core's ports,
 * along with global settings that are put back afterwards. Several tests end by checking the built
 * servers against the core's schema.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "core/vpn_service/vpn_service_platform.h"
#include "foundation/emoji_utils.h"
#include "foundation/path_utils.h"
#include "foundation/yaml_tree.h"
#include "import/auto_conf.h"
#include "import/clash_yaml_import.h"
#include "import/clash_yaml_import_steps.h"
#include "qt_print.h"
#include "stores/proxy_config.h"
#include "stores/setting_manager.h"
#include "support/core_schema.h"
#include "support/http_stub_server.h"
#include "support/temp_profile_dir.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "support/yaml_tree_text.h"

namespace {

// Reads a fixture by its bare file name. gtest's ASSERT macros only work in functions returning
// void, so a file that does not open is noted with EXPECT, and the caller goes on with whatever
// readAll() gives.
QByteArray clashFixture(const char* name)
{
    QFile file(test::testDataDir() + QStringLiteral("/import/fixtures/clash/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Keeps the order of the profile's servers, so comparing the result with a list checks the order
// of import as well as the names.
QStringList clashTags(const ServerConfigGroupItem& profile)
{
    QStringList out;
    for (const ProxyConfigPtr& server : profile.servers)
        out << server->tag();
    return out;
}

// Every server as the core would get it, in one document, against the core's schema.
void expectCoreAccepts(const ServerConfigGroupItem& profile)
{
    Json config = Json::parse(R"({"outbounds": []})");
    for (const ProxyConfigPtr& server : profile.servers) {
        // A server that cannot be built ends this helper through the ASSERT below, but not the
        // test that called it; the failure is still counted. The schema check is then skipped,
        // since it would judge an incomplete list.
        const std::optional<Json> built = SingboxConfigBuilder::buildOutbound(*server);
        ASSERT_TRUE(built) << server->tag().toStdString();
        config["outbounds"].push_back(*built);
    }
    EXPECT_THAT(test::validateCoreConfig(config), ::testing::IsEmpty());
}

// The parts of a routing group that tests compare as a whole. Group id and type are left out and
// have to be checked separately. IPv4 and IPv6 ranges share ipCidr, as they do in the group's own
// ip_cidr.
struct ClashGroupView {
    QString name;
    QStringList proxies;
    QStringList domainSuffix;
    QStringList domain;
    QStringList domainKeyword;
    QStringList ipCidr;
    // Compares member by member, so a field added here takes part in equality at once, while
    // PrintTo has to be extended by hand for a failure to show it.
    bool operator==(const ClashGroupView&) const = default;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClashGroupView. Without it a failed comparison would print the struct as raw bytes.
void PrintTo(const ClashGroupView& g, std::ostream* out)
{
    *out << g.name.toStdString() << " proxies=[" << g.proxies.join(',').toStdString() << "] suffix=["
         << g.domainSuffix.join(',').toStdString() << "] domain=[" << g.domain.join(',').toStdString()
         << "] keyword=[" << g.domainKeyword.join(',').toStdString() << "] ip=["
         << g.ipCidr.join(',').toStdString() << "]";
}

std::vector<ClashGroupView> clashGroupViews(const ServerDiversionGroupItem& diversion)
{
    // The braces below fill the fields by position. Five of them are string lists, so a swapped
    // pair would compile and only show as wrong values; keep this order equal to the declaration.
    std::vector<ClashGroupView> out;
    for (const DiversionRulesGroupPtr& g : diversion.groups)
        out.push_back({g->name, g->proxies, g->domain_suffix, g->domain, g->domain_keyword, g->ip_cidr});
    return out;
}

// One import of a content as the profile's own, with the profile's routing kept.
class ClashYamlImportTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        // Both items carry the same id, which the tests later expect on the imported servers and
        // on the groups made from the rules.
        profile.groupid = QStringLiteral("g1");
        diversion.groupid = QStringLiteral("g1");
    }

    // Runs the conversion to its end and hands back its result. Servers are added to those already
    // in profile, so a second import in one test sees the first one's tags as taken unless the
    // list is cleared.
    ReturnResult<bool> import(const QString& content, bool keepRouting = true)
    {
        // A null routing pointer tells the converter to leave groups and rules alone; the servers
        // are imported either way.
        return test::run(ClashYamlUtils::tryConvert(content, profile, keepRouting ? &diversion : nullptr,
                                                    problems, false));
    }
    ReturnResult<bool> importFixture(const char* name)
    {
        return import(QString::fromUtf8(clashFixture(name)));
    }

    ServerConfigGroupItem profile;
    ServerDiversionGroupItem diversion;
    TransExceptionAndUnsupport problems;
};

TEST_F(ClashYamlImportTest, ProxiesOfSeveralProtocols)
{
    // The ASSERT after this stops the test on an error, because the later checks index into lists
    // that would then be too short.
    const ReturnResult<bool> answer = importFixture("profile.yaml");
    ASSERT_FALSE(answer.error) << answer.error->message.toStdString();
    EXPECT_TRUE(answer.formatMatched);

    // Emoji survive the parse, a name alike gets a numbered tag, a percent-encoded name is decoded.
    EXPECT_EQ(clashTags(profile), QStringList({QStringLiteral("🇯🇵 Tokyo"), "Tokyo", "Tokyo-1", "reality",
                                               QStringLiteral("hy2 東京"), "home socks"}));
    QStringList types;
    for (const ProxyConfigPtr& server : profile.servers) {
        // The types are gathered in server order, so they line up with the tags checked above: the
        // third entry, index 2, is "Tokyo-1" and a trojan server.
        types << server->type();
        EXPECT_EQ(server->groupid(), "g1");
    }
    EXPECT_EQ(types, QStringList({"shadowsocks", "vmess", "trojan", "vless", "hysteria2", "socks"}));
    EXPECT_EQ(profile.site, "https://provider.example/home");
    // The document's fingerprint reaches every entry without its own.
    const Json trojan = *profile.servers[2]->raw();
    // value() falls back to an empty text when the key is absent, so a fingerprint that was not
    // passed on fails the comparison and does not throw.
    EXPECT_EQ(trojan["tls"]["utls"].value("fingerprint", ""), "chrome");

    // The entry without a port is skipped without a trace; the others are problem records.
    ASSERT_EQ(problems.unsupports.size(), 1);
    EXPECT_EQ(problems.unsupports[0].reason, "unsupported type [snell]");
    // Only the beginning of the skipped entry's text is compared, so fields further back in the
    // fixture's entry can change without touching this test.
    EXPECT_THAT(problems.unsupports[0].item.toStdString(),
                ::testing::StartsWith("{name: old snell, type: snell"));
    ASSERT_EQ(problems.exceptions.size(), 2);
    EXPECT_THAT(problems.exceptions[0].message.toStdString(), ::testing::HasSubstr("alpn"));
    EXPECT_EQ(problems.exceptions[1].item, "plain text item");
    EXPECT_THAT(problems.exceptions[1].message.toStdString(), ::testing::HasSubstr("expected object"));

    // Has to be an ASSERT, because the next line dereferences the first group.
    ASSERT_EQ(diversion.groups.size(), 1);
    const DiversionRulesGroup& group = *diversion.groups[0];
    EXPECT_EQ(group.name, QStringLiteral("🚀 Select"));
    EXPECT_EQ(group.groupid, "g1");
    EXPECT_EQ(group.type, "select");
    EXPECT_EQ(group.proxies, QStringList({"auto", "PROXIES"}));
    EXPECT_EQ(group.domain_suffix, QStringList{"google.com"});
    EXPECT_EQ(group.domain, QStringList{"api.example.org"});
    EXPECT_EQ(group.ip_cidr, QStringList{"203.0.113.0/24"});

    expectCoreAccepts(profile);
}

TEST_F(ClashYamlImportTest, TagsStayFreeOfTheProfilesServersAndTheFilterApplies)
{
    // A server with just a tag and a type is enough to occupy the name "a" before the import
    // begins.
    auto existing = std::make_shared<ProxyConfig>();
    existing->fromJson(Json::parse(R"({"tag": "a", "type": "direct"})"));
    profile.servers.append(existing);
    profile.proxyFilterRemove = QStringList{"gone"};
    const ReturnResult<bool> answer =
        import(QStringLiteral("proxies:\n"
                              "  - {name: a, type: socks5, server: h, port: 1}\n"
                              "  - {name: a, type: socks5, server: h, port: 2}\n"
                              "  - {name: gone, type: socks5, server: h, port: 3}\n"));
    ASSERT_FALSE(answer.error);
    // The existing server keeps "a"; the first entry of that name becomes "a-1" and the second
    // "a-2". The filtered entry leaves no tag behind, and new servers come after the old one.
    EXPECT_EQ(clashTags(profile), QStringList({"a", "a-1", "a-2"}));
    // Without groups and rules nothing is added to the routing.
    EXPECT_TRUE(diversion.groups.isEmpty());
}

TEST_F(ClashYamlImportTest, RepliesMarkersAndBrokenDocuments)
{
    // The head has 19 characters and the closing quote and brace add 2, so 255 - 19 - 2 leaves 234
    // for the message. One x more makes 256, the first length that is no longer taken for a reply.
    const QString replyHead = QStringLiteral(R"({"ret": 1, "msg": ")");
    const qsizetype longest = 255 - replyHead.size() - 2;
    const QString reply255 = replyHead + QString(longest, 'x') + "\"}";
    const QString reply256 = replyHead + QString(longest + 1, 'x') + "\"}";
    // formatMatched is what tells the caller whether the text was recognised: with false another
    // format may still be tried, with true the error is the final word on this content.
    struct Case {
        const char* label;
        QString content;
        QString error;
        bool formatMatched;
    };
    // The texts turned away before their YAML is read, by the reply check or the marker check,
    // mostly give formatMatched false; a reply with an integer ret is the exception. Once a marker
    // has let a text through, each later error gives true, even when the document holds no servers
    // at all.
    const Case cases[] = {
        {"a server reply with ret", R"({"ret": 0, "msg": "expired"})", "server response: expired", true},
        {"a reply without ret lets other formats try", R"({"msg": "try later"})",
         "server response: try later", false},
        {"null", "null", "server response: ", false},
        {"255 characters are still a reply", reply255, "server response: " + QString(longest, 'x'), true},
        {"256 characters are not", reply256, "clash invalid yaml", false},
        {"a reply over two lines is no reply", "{\"ret\": 0,\n\"msg\": \"expired\"}", "clash invalid yaml",
         false},
        {"one line that is not JSON", "vmess://abc", "exception: parse error 101 at byte 1", false},
        {"ret of a wrong kind", R"({"ret": "0", "msg": "m"})",
         R"(exception: type error at "ret": expected integer, found string)", false},
        {"a marker only in a comment counts first",
         "# proxies: below\nproxies:\n  - {name: a, type: socks5, server: h, port: 1}\n",
         "clash invalid yaml", false},
        {"the marker line must end with a line feed", "# profile\nproxies:", "clash invalid yaml", false},
        {"an exact rules line passes the markers", "# profile\nrules:\n  - MATCH,DIRECT\n",
         "clash: proxies/proxy-providers not found or empty", true},
        {"no usable entry", "proxies:\n  - {name: a, type: socks5, server: h}\n  - {type: ss}\n",
         "clash proxies/proxy-providers: No server available", true},
        {"a document that is no map", "--- |\n proxies:\n  text\n", "clash: doc is not a map", true},
        {"a fingerprint that is no text", "global-client-fingerprint: [5]\nproxies:\n  - {name: a}\n",
         R"(clash:type error at "global-client-fingerprint": expected string, found array)", true},
        {"proxy groups that are no list",
         "proxies:\n  - {name: a, type: socks5, server: h, port: 1}\nproxy-groups: {a: b}\nrules: "
         "[MATCH,a]\n",
         R"(clash:type error at "proxy-groups": expected array, found object)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one profile and one problem list. Records left over from a former case
        // would break the check for empty problems at the end of the loop.
        profile.servers.clear();
        problems.clear();
        const ReturnResult<bool> answer = import(c.content);
        // An ASSERT because the next line dereferences the error. A case that unexpectedly
        // succeeds therefore ends the whole test, not just its own round.
        ASSERT_TRUE(answer.error);
        // The whole message is compared, including the quotes and the separator after "clash", so
        // rewording an error in the importer means changing this table.
        EXPECT_EQ(answer.error->message, c.error);
        EXPECT_EQ(answer.formatMatched, c.formatMatched);
        // Entries without a name or a port, as in the case with no usable entry, are passed over
        // without a record, so both lists stay empty even there.
        EXPECT_TRUE(problems.unsupports.isEmpty() && problems.exceptions.isEmpty());
    }
}

TEST_F(ClashYamlImportTest, YamlFaultsNameTheirPlaceButNotTheText)
{
    // The C++ literal's double backslash reaches the YAML as \q, which is no escape in a
    // double-quoted scalar. It stands on the third line of the text, where the entry is continued.
    const ReturnResult<bool> answer =
        import(QStringLiteral("proxies:\n"
                              "  - {name: a, type: ss, server: h, port: 1,\n"
                              "     password: \"pass\\qword\"}\n"));
    ASSERT_TRUE(answer.error);
    EXPECT_TRUE(answer.formatMatched);
    // MatchesRegex has to match the whole message, so nothing can follow the problem's
    // description. That is what proves that no part of the password is quoted; only the column is
    // left open.
    EXPECT_THAT(
        answer.error->message.toStdString(),
        ::testing::MatchesRegex("clash:yaml error at line 3, column [0-9]+: found unknown escape character"));
    EXPECT_TRUE(profile.servers.isEmpty());
}

// A profile large enough to be read in pieces: proxies in flow and block form with comments and blank
// lines between them, a group and many rules. `item(i)` may put its own text in place of a proxy.
QString largeClashProfile(const std::function<QString(int)>& item = {})
{
    // The comment line on top keeps the first key off the first line. It must not contain a marker
    // such as "proxies:", since one found in a comment first gets the whole text refused.
    QString text = QStringLiteral("# a large profile\nproxies:\n");
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        // Names repeat, so tags have to be numbered across the whole list and not piece by piece.
        // For example b0 comes at i = 0 and 2100, while f0 comes at 700, 1400 and 2800, since the
        // form depends on i % 3.
        const QString n = QString::number(i % 700);
        // item is called twice for the same i, once to see whether it has text and once to add it,
        // so it must give the same answer both times. An empty text means the standard entry is
        // used.
        if (item && !item(i).isEmpty())
            text += item(i);
        else if (i % 3 == 0)
            text += QStringLiteral(
                        "  - name: \U0001F1EF\U0001F1F5 b%1\n    type: trojan\n    server: t%1.example\n    "
                        "port: 443\n"
                        "    password: pw\n\n")
                        .arg(n);
        else
            text += QStringLiteral(
                        "  - {name: f%1, type: ss, server: s%1.example, port: 8388, cipher: "
                        "aes-128-gcm, password: pw}\n")
                        .arg(n);
        // These comments start in the first column, inside the indented list, so a line without
        // indentation does not by itself mean that the list has ended.
        if (i % 50 == 0)
            text += QStringLiteral("# servers from %1 on\n").arg(i);
    }
    // The group names f1, which the standard entry for i = 1 provides. A case that puts its own
    // text at that index leaves the group pointing to a server that first appears further down or
    // not at all.
    text += QStringLiteral("proxy-groups:\n  - {name: G, type: select, proxies: [DIRECT, f1]}\nrules:\n");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("  - DOMAIN-SUFFIX,d%1.example,G\n").arg(i);
    text += QStringLiteral("  - MATCH,G\n");
    return text;
}

TEST_F(ClashYamlImportTest, LargeProfilesComeOutAsTheirWholeTextReads)
{
    // What an import leaves behind, for comparing two of them.
    const auto outcome = [this](const QString& content) {
        // Starts from nothing each time, so that tags are not numbered against the former import.
        // Afterwards the fixture still holds the latest import, which the checks in the loop below
        // rely on.
        profile.servers.clear();
        diversion.groups.clear();
        problems.clear();
        const ReturnResult<bool> answer = import(content);
        // The first line is the error or "no error", and the loop below reads it through first().
        // Servers, unsupported entries, exceptions and groups follow in that order, so two
        // outcomes are equal only if each of these lists agrees in content and order.
        QStringList out{answer.error ? answer.error->message : QStringLiteral("no error")};
        for (const ProxyConfigPtr& server : profile.servers)
            out << QString::fromStdString(server->toJson().dump());
        for (const TransUnsupport& u : problems.unsupports)
            out << u.item + u' ' + u.reason;
        for (const TransException& e : problems.exceptions)
            out << e.item + u' ' + e.message;
        for (const ClashGroupView& g : clashGroupViews(diversion))
            out << g.name + u' ' + g.proxies.join(u',') + u' ' + g.domainSuffix.join(u',');
        return out;
    };
    // servers is the number expected after the import. It starts from the 3000 indexes of the
    // generator and changes with what each index yields in that case.
    struct Case {
        const char* label;
        QString content;
        qsizetype servers;
    };
    const Case cases[] = {
        {"plain", largeClashProfile(), 3000},
        {"an anchor above the list named in it",
         QStringLiteral("x-password: &pw secret\n") + largeClashProfile([](int i) {
             // Thirty entries, from i = 7 to 2907, take their password from an anchor defined
             // above the list. An alias can only be resolved where its anchor has been read
             // before, so a piece of the list taken alone could not be parsed.
             return i % 100 == 7 ? QStringLiteral(
                                       "  - {name: a%1, type: ss, server: a.example, port: 1, cipher: "
                                       "aes-128-gcm, password: *pw}\n")
                                       .arg(i)
                                 : QString();
         }),
         3000},
        {"lines that look like items inside quoted names", largeClashProfile([](int i) {
             // Each odd i gives two servers and each even i one: 1500 * 2 + 1500 = 4500. The
             // second line of each quoted name looks like a new item, and a cut there would tear
             // the scalar apart.
             return i % 2 ? QStringLiteral(
                                "  - {name: \"q%1\n  - x\", type: ss, server: q.example, port: 1, "
                                "cipher: aes-128-gcm, password: pw}\n  - name: \"r%1\n  - y\"\n    "
                                "type: socks5\n    server: r.example\n    port: 2\n")
                                .arg(i)
                          : QString();
         }),
         4500},
        {"entries that cannot be used", largeClashProfile([](int i) {
             // At 300 indexes one good server is replaced by two entries that give none, a port
             // above 65535 and a list where a map belongs, which leaves 3000 - 300 = 2700. Their
             // problem records must also come out in the same order in both readings.
             return i % 10 == 3 ? QStringLiteral(
                                      "  - {name: bad%1, type: ss, server: h, port: 70000, cipher: x}\n"
                                      "  - [not, a, map]\n")
                                      .arg(i)
                                : QString();
         }),
         2700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Guards the purpose of the test: below this size the text would not be split, and the
        // comparison would set one whole reading against another.
        ASSERT_GE(c.content.size(), ProfileImportWork::kWorkerThreshold);
        const QStringList large = outcome(c.content);
        EXPECT_EQ(large.first(), QStringLiteral("no error"));
        // profile still holds the import made just above. These checks must come before the last
        // comparison, which runs another import and replaces the content.
        EXPECT_EQ(profile.servers.size(), c.servers);
        // Emoji are read as their codes and come back in the names.
        EXPECT_EQ(profile.servers[0]->tag(), QStringLiteral("\U0001F1EF\U0001F1F5 b0"));
        // A directive ahead of the document means nothing here, but has the text read in one go.
        EXPECT_EQ(large, outcome(QStringLiteral("%YAML 1.1\n---\n") + c.content));
    }
    // A fault names its place in the whole text, wherever the text was cut.
    const QString broken = largeClashProfile([](int i) {
        // One fault far down the list, so that many good servers come before it and the reported
        // line has to count from the start of the text, not of a piece.
        return i == 2500
                   ? QStringLiteral("  - {name: e, type: ss, server: h, port: 1, password: \"a\\qb\"}\n")
                   : QString();
    });
    // Lines count from 1, so the line feeds ahead of the faulty entry plus one give its line. No
    // other entry has the name "e", which makes the search hit the right place.
    const qsizetype line = broken.left(broken.indexOf(QStringLiteral("name: e,"))).count(u'\n') + 1;
    profile.servers.clear();
    problems.clear();
    const ReturnResult<bool> answer = import(broken);
    ASSERT_TRUE(answer.error);
    // The servers of the pieces read before the fault are taken back with the whole text's reading.
    EXPECT_TRUE(profile.servers.isEmpty());
    EXPECT_TRUE(problems.unsupports.isEmpty() && problems.exceptions.isEmpty());
    EXPECT_THAT(
        answer.error->message.toStdString(),
        ::testing::StartsWith(QStringLiteral("clash:yaml error at line %1,").arg(line).toStdString()));
}

namespace {

// A document's reading as one text: the two lists item by item, then the rest of the root.
std::string clashTreeText(const ClashYamlTree& tree)
{
    // The words before the brackets keep three states apart that would otherwise read alike: a key
    // that is absent, a value that is a sequence, and a value of another kind. An empty list is
    // thus not mistaken for a missing one.
    std::string out;
    for (const ClashYamlList* list : {&tree.proxies, &tree.rules}) {
        out += list->isDefined() ? (list->isSequence() ? "list[" : "other[") : "none[";
        for (const YamlNode& item : list->items())
            out += yamlTreeText(item);
        out += ']';
    }
    for (const YamlEntry& entry : tree.root.entries()) {
        // The two lists were already written out from the tree's own members, so the root only
        // contributes their keys and a fixed word. Position and repetition of the keys still
        // count. isScalar() is asked first because a YAML key may itself be a list or map.
        const bool list =
            entry.first.isScalar() && (entry.first.scalar() == "proxies" || entry.first.scalar() == "rules");
        out += yamlTreeText(entry.first) + (list ? std::string("list") : yamlTreeText(entry.second));
    }
    return out;
}

// Turns a parse fault into text, so that a broken document can be compared like a good one: both
// readings must fail at the same line with the same problem. The column is not part of it, and
// other exceptions are let through and fail the test.
std::string clashTreeReading(const std::function<ClashYamlTree()>& read)
{
    try {
        return clashTreeText(read());
    } catch (const YamlParseError& e) {
        return "fault at " + std::to_string(e.line) + ": " + e.problem;
    }
}

}  // namespace

TEST(ClashYamlTreeTest, ListsReadInPiecesAreTheWholeTextsLists)
{
    // Puts the proxies between a leading key and a rules list, so the document has content on both
    // sides of the list. The caller supplies lines already indented and ending in a line feed, or
    // the next key would run into the last item.
    const auto doc = [](const std::string& proxies,
                        const std::string& rest = "rules:\n  - a\n  - b\n  - c\n") {
        return "mode: rule\nproxies:\n" + proxies + rest;
    };
    // Most texts hold lines where looking for a leading dash gives the wrong answer. In {name:
    // "a\n  - b", port: 1} the second line belongs to a quoted text, and in [a,\n  - b] to an open
    // bracket. Others have faults, repeated keys or unusual line ends.
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"plain block and flow items", doc("  - {name: a, port: 1}\n  - name: b\n    port: 2\n  - c\n")},
        {"an anchor above the list, named in an item",
         "base: &b {port: 1}\n" + doc("  - {name: a}\n  - *b\n  - {name: c}\n")},
        {"an anchor in one item named in another", doc("  - &x {name: a}\n  - {name: b}\n  - *x\n")},
        {"a multi-line plain scalar across an item line",
         doc("  - name: a\n    note: one\n  - two\n  - c\n")},
        {"multi-line quoted scalars", doc("  - {name: \"a\n  - b\", port: 1}\n  - 'c\n  - d'\n  - e\n")},
        {"a block scalar holding item lines", doc("  - note: |\n      x\n  - y\n  - z\n")},
        {"comments between and inside items",
         doc("# head\n  - a # one\n# - not an item\n  # - nor this\n  - b\n\n  - c\n")},
        {"quoted keys", "\"proxies\":\n  - a\n  - b\n'rules':\n  - c\n  - d\n"},
        {"quoted keys inside items", doc("  - {'name': a, \"port\": 1}\n  - \"name\": b\n  - c\n")},
        {"a flow map over item lines", doc("  - {name: a,\n  - b: c}\n  - d\n")},
        {"a flow list over item lines", doc("  - [a,\n  - b]\n  - c\n")},
        {"CRLF line ends",
         "mode: rule\r\nproxies:\r\n  - {name: a}\r\n  - name: b\r\n    port: 2\r\n"
         "rules:\r\n  - a\r\n  - b\r\n"},
        {"a carriage return alone", doc("  - a\r  - b\n  - c\n")},
        {"tabs", doc("  - {name:\ta}\n  - b\n  - c\n")},
        {"a document marker inside the list", doc("  - a\n---\n  - b\n  - c\n")},
        {"items at two indents", doc("  - a\n    - b\n  - c\n")},
        {"the list at its key's indent", "proxies:\n- a\n- b\n- c\nrules:\n- d\n- e\n"},
        {"a key repeated", doc("  - a\n  - b\n", "rules:\n  - c\n  - d\nproxies:\n  - e\n  - f\n")},
        {"a fault in an item", doc("  - a\n  - \"b\\q\"\n  - c\n")},
        {"a fault after the lists", doc("  - a\n  - b\n", "rules:\n  - c\n  - d\nx: [\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The reading in one go sets the standard. No expected tree is written down, so a case
        // checks that both ways agree, not what the text ought to mean.
        const std::string whole =
            clashTreeReading([&] { return ClashYamlImportSteps::readWholeTree(c.text); });
        EXPECT_EQ(clashTreeReading([&] { return ClashYamlImportSteps::readTree(c.text, 0, 1); }), whole);
    }
}

TEST(ClashYamlEmojiCodesTest, TheContentsCodesAreThoseOfTheWholeText)
{
    // Emoji next to ASCII that clusters with them (keycaps, a prefix mark before a letter, combining
    // marks), sequences of several characters, line ends of both kinds, and text beyond ASCII that is no
    // emoji.
    const QString texts[] = {
        QStringLiteral("plain ascii\n"),
        QStringLiteral("- {name: \U0001F1EF\U0001F1F5 node, x: 1}\n"),
        QStringLiteral("#\uFE0F\u20E3 and 1\u20E3, *\uFE0F\u20E3\n"),
        QStringLiteral("\u0600a\u0301b \u0600\n\u0600"),
        QStringLiteral("e\u0301 \U0001F468\u200D\U0001F469\u200D\U0001F467x\U0001F44D\U0001F3FD!"),
        QStringLiteral("\u2764\uFE0F\r\n\u2764\r\n\r\u2764"),
        QStringLiteral("\U0001F1FA\U0001F1F8\U0001F1EFx\U0001F1F5 \u00E9t\u00E9 \u4E2D\u6587 \U0001F600"),
        QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F;"),
        // A script whose clusters depend on the text before them: a flag before a Gujarati sign.
        QStringLiteral("proxies: [\"\U0001F1EF\U0001F1F5\u0AD0\uFFFD Tokyo\"]\n\u0E01\U0001F1EF\U0001F1F5"),
    };
    // Collects the samples one per line, so the large text has each of them next to a line end and
    // next to other samples.
    QString large;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(ClashYamlImportSteps::unemojifiedUtf8(text), EmojiUtils::unemojify(text).toUtf8());
        large += text + u'\n';
    }
    // A large content is done in pieces on several threads.
    while (large.size() < ProfileImportWork::kWorkerThreshold)
        large += large;
    // Wherever the large text is divided, a cluster must not be split, since half a flag or half a
    // joined sequence would get different codes than the whole one.
    EXPECT_EQ(ClashYamlImportSteps::unemojifiedUtf8(large), EmojiUtils::unemojify(large).toUtf8());
}

TEST_F(ClashYamlImportTest, GroupsAndRulesBecomeDiversionGroups)
{
    const ReturnResult<bool> answer = importFixture("groups.yaml");
    ASSERT_FALSE(answer.error) << answer.error->message.toStdString();
    // Each row gives name, members, domain suffixes, domains, keywords and address ranges, in the
    // field order of ClashGroupView. The order of the rows counts too, because the vectors are
    // compared element by element.
    const std::vector<ClashGroupView> expected = {
        // A url-test group's name is kept; the servers after it are the user's selection.
        {"Proxy",
         {"auto", "PROXIES"},
         {"google.com"},
         {"www.example.org"},
         {},
         {"10.0.0.0/8", "2001:db8::/32"}},
        // It begins with a direct group's name; a stray quote after the target is dropped.
        {"Domestic", {"DIRECT", "Direct", "Proxy"}, {"cn"}, {}, {}, {"192.168.0.0/16"}},
        // It begins with a reject group's name; the reject group itself is not kept.
        {"Ads", {"BLOCK", "Block", "DIRECT"}, {}, {}, {"tracker"}, {}},
        // The later group of one name replaces the earlier at the earlier's place.
        {"Media", {"PROXIES"}, {"media.example"}, {}, {}, {}},
    };
    EXPECT_EQ(clashGroupViews(diversion), expected);
    // Checks what the view leaves out, on each group and not just the first.
    for (const DiversionRulesGroupPtr& g : diversion.groups) {
        EXPECT_EQ(g->groupid, "g1");
        EXPECT_EQ(g->type, "select");
    }
    expectCoreAccepts(profile);
}

TEST_F(ClashYamlImportTest, RoutingIsOnlyReadWhenKeptAndAFaultThereKeepsTheServers)
{
    const QString base = QStringLiteral("proxies:\n  - {name: s1, type: socks5, server: h, port: 1}\n");
    const QString rules = QStringLiteral("rules:\n  - DOMAIN,a.example,G\n");
    // In the three cases with a fault in a later group, a group name or a rule, a valid group G
    // comes first. An empty result there shows that routing is taken whole or not at all, not up
    // to the fault. The first case has no fault and depends on keepRouting alone.
    const struct {
        const char* label;
        QString content;
        bool keepRouting;
    } cases[] = {
        {"routing not kept", base + "proxy-groups:\n  - {name: G, type: select, proxies: [s1]}\n" + rules,
         false},
        {"a group that is no map",
         base + "proxy-groups:\n  - {name: G, type: select, proxies: [s1]}\n  - x\n" + rules, true},
        {"a group name that is no text",
         base +
             "proxy-groups:\n  - {name: G, type: select, proxies: [s1]}\n  - {name: [1], proxies: [s1]}\n" +
             rules,
         true},
        {"a rule that is no text",
         base + "proxy-groups:\n  - {name: G, type: select, proxies: [s1]}\n" + rules + "  - {a: b}\n", true},
        {"members that are no list",
         base + "proxy-groups:\n  - {name: G, type: select, proxies: s1}\n" + rules, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this the second case would find "s1" taken and name its server "s1-1", failing
        // the tag check.
        profile.servers.clear();
        diversion.groups.clear();
        const ReturnResult<bool> answer = import(c.content, c.keepRouting);
        // A fault inside the groups or rules does not fail the import. This differs from a
        // proxy-groups value that is no list at all, which the table of broken documents expects
        // to end in an error.
        EXPECT_FALSE(answer.error);
        EXPECT_EQ(clashTags(profile), QStringList{"s1"});
        EXPECT_TRUE(diversion.groups.isEmpty());
    }
}

namespace {

// A large profile with routing of every shape the rules take: the five rule types and others, targets
// written with blanks, quotes and emoji, targets that are no group, lines beyond ASCII, lines without
// their three parts or with an empty value, a group named twice, and more values than a set keeps.
QString clashRoutingProfile(const QString& extraRule)
{
    // 500 of the 2000 server names repeat. At the end, the domains for Late run through the limit
    // plus 50 rules over the limit plus 20 names, so 20 distinct values are too many and 30 are
    // repeats. extraRule must be empty or a full line with its indentation and line feed.
    QString text = QStringLiteral("proxies:\n");
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral(
                    "  - {name: \"\U0001F1EF\U0001F1F5 s%1\", type: socks5, server: h%1.example, port: 1}\n")
                    .arg(i % 1500);
    text += QStringLiteral(
        "proxy-groups:\n"
        "  - {name: \"\U0001F680 Proxy\", type: select, proxies: [auto, DIRECT, \"\U0001F1EF\U0001F1F5 "
        "s0\"]}\n"
        "  - {name: auto, type: url-test, proxies: [\"\U0001F1EF\U0001F1F5 s0\"]}\n"
        "  - {name: Media, type: select, proxies: [DIRECT, \"\U0001F680 Proxy\"]}\n"
        "  - {name: Ads, type: select, proxies: [REJECT, DIRECT]}\n"
        "  - {name: Late, type: select, proxies: [\"\U0001F1EF\U0001F1F5 s1\", REJECT]}\n"
        "  - {name: Media, type: select, proxies: [\"\U0001F1EF\U0001F1F5 s2\"]}\n"
        "  - {name: Other, type: fallback, proxies: [Media]}\n"
        "rules:\n");
    // The first five are the rule types that fill the groups' sets; GEOIP has no set of its own
    // and stands for the others.
    const char* types[] = {"DOMAIN-SUFFIX", "DOMAIN", "DOMAIN-KEYWORD", "IP-CIDR", "IP-CIDR6", "GEOIP"};
    const QString targets[] = {
        QStringLiteral("\U0001F680 Proxy"), QStringLiteral("Media"),  QStringLiteral("Ads"),
        QStringLiteral("DIRECT"),           QStringLiteral("Late"),   QStringLiteral(" Other "),
        QStringLiteral("'Media'"),          QStringLiteral("Nowhere")};
    for (int i = 0; i < 9000; ++i) {
        const int type = i % 6;
        QString value = type == 3   ? QStringLiteral("10.%1.%2.0/24").arg(i / 256 % 256).arg(i % 256)
                        : type == 4 ? QStringLiteral("2001:db8:%1::/48").arg(i % 4096, 0, 16)
                                    : QStringLiteral("d%1.example").arg(i % 5000);
        // Replaces the value whatever the rule's type, so address rules get a text that is no
        // range too: i = 57 is an IP-CIDR rule with such a value. Both readings must treat it
        // alike.
        if (i % 13 == 5)
            value = QStringLiteral("\u4e2d\u6587%1.cn").arg(i % 300);
        // Since 7 and 8 share no factor, all eight targets are used: i = 0, 1, 2 take the indexes
        // 0, 7, 6. Types repeat after 6 rules and targets after 8, so the pairs repeat after 24.
        const QString target = targets[(i * 7) % 8];
        // The first matching branch wins. i = 0 divides by 31, 37 and 41 alike and becomes a rule
        // with two parts, "DOMAIN-SUFFIX,d0.example", without a target.
        if (i % 31 == 0)
            text += QStringLiteral("  - %1,%2\n").arg(QLatin1String(types[type]), value);
        else if (i % 37 == 0)
            text += QStringLiteral("  - ' %1 , %2 , \"Media\" ,no-resolve'\n")
                        .arg(QLatin1String(types[type]), value);
        else if (i % 41 == 0)
            text += QStringLiteral("  - %1,,%2\n").arg(QLatin1String(types[type]), target);
        else
            text += QStringLiteral("  - %1,%2,%3\n").arg(QLatin1String(types[type]), value, target);
        // The additional rule goes in the middle, with usable rules before and after it, so a
        // fault met in one part must also undo what the other parts have gathered.
        if (i == 4500)
            text += extraRule;
    }
    // More values for one set than it keeps, some of them repeats.
    for (int i = 0; i < int(ClashYamlUtils::kMaxRuleValues) + 50; ++i)
        text += QStringLiteral("  - DOMAIN,m%1.example,Late\n")
                    .arg(i % (int(ClashYamlUtils::kMaxRuleValues) + 20));
    return text + QStringLiteral("  - MATCH,\U0001F680 Proxy\n");
}

}  // namespace

TEST_F(ClashYamlImportTest, ALargeProfilesRoutingIsThatOfItsWholeText)
{
    // Everything the routing leaves: the groups as stored, and the importer's sets of each.
    const auto routing = [this](const QString& content) {
        profile.servers.clear();
        diversion.groups.clear();
        problems.clear();
        const ReturnResult<bool> answer = import(content);
        // The test reads the first two entries by index: 0 is the error text and 1 the number of
        // servers. The stored groups follow as JSON, then five lines for each group.
        QStringList out{answer.error ? answer.error->message : QStringLiteral("no error"),
                        QString::number(profile.servers.size()),
                        QString::fromStdString(diversion.toJson().dump())};
        for (const DiversionRulesGroupPtr& g : diversion.groups) {
            // The sets are compared besides the stored lists because they keep the two address
            // families apart, while ip_cidr holds them together.
            for (const OrderedTextSet* set :
                 {&g->domainSuffixSet, &g->domainSet, &g->domainKeywordSet, &g->ipCidrSet, &g->ipCidr6Set})
                out << g->name + u' ' + set->values().join(u',');
        }
        return out;
    };
    for (const QString& extra : {QString(), QStringLiteral("  - {not: text}\n")}) {
        SCOPED_TRACE(extra.isEmpty() ? "every rule a text" : "a rule that is no text");
        const QString content = clashRoutingProfile(extra);
        ASSERT_GE(content.size(), ProfileImportWork::kWorkerThreshold);
        const QStringList large = routing(content);
        EXPECT_EQ(large[0], QStringLiteral("no error"));
        EXPECT_EQ(large[1], QStringLiteral("2000"));
        // A single rule that is no text costs all groups, yet the servers stay and no error is
        // reported. This looks at the import just made, so it must run before the comparison below
        // repeats it.
        EXPECT_EQ(diversion.groups.isEmpty(), !extra.isEmpty());
        // A directive ahead of the document has it read in one go, its rules sorted after the servers.
        EXPECT_EQ(large, routing(QStringLiteral("%YAML 1.1\n---\n") + content));
    }
}

TEST(ClashYamlGroupLimitTest, EachRuleSetKeepsAtMostTheLimit)
{
    // Calls the group conversion directly with parsed nodes, so neither a server list nor the
    // marker checks are needed.
    const YamlNode groups = YamlNode::parse("[{name: G, type: select, proxies: [s1]}]");
    std::string rulesText;
    const int limit = int(ClashYamlUtils::kMaxRuleValues);
    // Runs up to and including the limit and so makes one value more than a set keeps: d0 up to
    // the limit's own number, of which the last is dropped. The two middle parts of the address
    // make the ranges differ in the same way.
    for (int i = 0; i <= limit; ++i) {
        rulesText += "- DOMAIN-SUFFIX,d" + std::to_string(i) + ".example,G\n";
        rulesText +=
            "- IP-CIDR,10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".0/24,G\n";
    }
    // Both lines come when the other sets are already full. The repeat of d0 must change nothing,
    // and the IPv6 range must still find room, which gives ip_cidr the limit plus one.
    rulesText += "- DOMAIN-SUFFIX,d0.example,G\n- IP-CIDR6,2001:db8::/32,G\n";
    const YamlNode rules = YamlNode::parse(rulesText);
    ServerDiversionGroupItem diversion;
    EXPECT_FALSE(ClashYamlUtils::_convertDiversionGroup({"s1"}, groups, rules, diversion));
    ASSERT_EQ(diversion.groups.size(), 1);
    const DiversionRulesGroup& g = *diversion.groups[0];
    // The first value beyond the limit is dropped, a repeat is kept once; each address family has its own.
    EXPECT_EQ(g.domain_suffix.size(), limit);
    EXPECT_EQ(g.domain_suffix.last(), QStringLiteral("d%1.example").arg(limit - 1));
    EXPECT_EQ(g.ip_cidr.size(), limit + 1);
    EXPECT_EQ(g.ip_cidr.last(), "2001:db8::/32");
}

TEST_F(ClashYamlImportTest, TheImportEntryFindsTheFormat)
{
    // Starts without a known type, so the value checked below can only come from recognising the
    // content.
    profile.type = SubscriptionLinkType::unknown;
    QList<ServerDiversionGroupRuleSetItem> ruleSets;
    const ProfileImportContext context{profile, ruleSets, &diversion, problems};
    const auto error = test::run(
        AutoConfUtils::_tryconvertFromContent(QString::fromUtf8(clashFixture("groups.yaml")), context));
    EXPECT_FALSE(error) << error->message.toStdString();
    EXPECT_EQ(profile.type, SubscriptionLinkType::clash);
    EXPECT_EQ(profile.servers.size(), 2);
    EXPECT_EQ(diversion.groups.size(), 4);
}

// Providers are fetched through the core's local ports while it runs; the two ports are stand-in
// proxies here, each answering for hosts no resolver knows, so an answer proves the route.
class ClashProviderStatePlatform : public VpnServiceChannel {
public:
    // Reports a running service without starting one, which is the condition for downloads to use
    // the two local ports.
    VpnServiceState currentState() override { return VpnServiceState::connected; }
};

// Changes state that outlives a test: the platform instance, the settings and the share-link
// importer. TearDown puts all of it back, so tests added here can alter these without harming
// later ones.
class ClashYamlProviderTest : public ClashYamlImportTest {
protected:
    void SetUp() override
    {
        ClashYamlImportTest::SetUp();
        // The reset has to come before the ports are written below, or it would wipe them out
        // again.
        SettingManager::resetForTest();
        ASSERT_TRUE(VpnServicePlatform::setInstance(std::make_unique<ClashProviderStatePlatform>()));
        ASSERT_TRUE(firstPort.listen());
        ASSERT_TRUE(secondPort.listen());
        // The ports are taken from the servers after both listen, because listen() is given no
        // number of its own.
        SettingManager::getConfig().proxy.mixed_direct_port = firstPort.port();
        SettingManager::getConfig().proxy.mixed_forword_port = secondPort.port();
        profile.proxyStrategy = ProxyStrategy::preferDirect;  // the direct port first
        // Kept because a test may take this importer away; TearDown registers the same object
        // again.
        savedLinks = AutoConfUtils::importer(SubscriptionLinkType::v2ray);
    }
    void TearDown() override
    {
        // Share links would stay unsupported for the rest of the process if the importer removed
        // by a test were not registered again.
        AutoConfUtils::setImporter(SubscriptionLinkType::v2ray, savedLinks);
        firstPort.close();
        secondPort.close();
        VpnServicePlatform::resetInstanceForTest();
        SettingManager::resetForTest();
        ClashYamlImportTest::TearDown();
    }

    static test::StubResponse answer(int status, const QByteArray& body = {})
    {
        test::StubResponse r;
        r.status = status;
        r.reason = status == 200 ? "OK" : "Failed";
        r.body = body;
        return r;
    }
    // The downloads of one port run side by side, so they arrive in any order.
    static QStringList targets(const test::HttpStubServer& server)
    {
        QStringList out;
        for (const test::StubRequest& r : server.requests())
            out << QString::fromLatin1(r.target);
        out.sort();
        return out;
    }

    // Stands for the direct port, which the strategy chosen in SetUp has asked first. secondPort
    // gets a request only when this one gave no usable answer.
    test::HttpStubServer firstPort;
    test::HttpStubServer secondPort;
    std::shared_ptr<ProfileImporter> savedLinks;
};

TEST_F(ClashYamlProviderTest, ProvidersAreFetchedThroughThePortsAndImported)
{
    // The name "own" collides with a server of the importing profile, and the text brings its own
    // provider, group and rule. If these were followed, deeper.invalid would show up among the
    // requests and X among the groups.
    const QByteArray providerYaml =
        "proxies:\n"
        "  - {name: own, type: socks5, server: 192.0.2.7, port: 1080}\n"
        "  - {name: p1, type: socks5, server: 192.0.2.8, port: 1080}\n"
        "proxy-providers:\n"
        "  deeper: {url: http://deeper.invalid/p}\n"
        "proxy-groups:\n  - {name: X, type: select, proxies: [p1]}\n"
        "rules:\n  - DOMAIN,x.example,X\n";
    // A client that speaks to an HTTP proxy sends the full address as the request target, so one
    // stub can tell the hosts apart and give each its own answer.
    firstPort.setHandler([&](const test::StubRequest& r) {
        if (r.target == "http://yaml.invalid/p")
            return answer(200, providerYaml);
        if (r.target == "http://gone.invalid/p")
            return answer(404);
        // late, links, empty and down end up here and fail at the first port, which sends them on
        // to the second.
        return answer(502);
    });
    secondPort.setHandler([&](const test::StubRequest& r) {
        if (r.target == "http://late.invalid/p")
            return answer(200, "proxies:\n  - {name: late, type: socks5, server: 192.0.2.9, port: 1080}\n");
        if (r.target == "http://links.invalid/p")
            return answer(200, "c29ja3M6Ly8xOTIuMC4yLjEwOjEwODAjbGluaw==\n");
        // A success with no body still counts as a provider that gave nothing and is recorded with
        // its own reason.
        if (r.target == "http://empty.invalid/p")
            return answer(200);
        // Differs from the first port's 502 on purpose: the record for down names 503, which shows
        // that the last answer is the one reported.
        return answer(503);
    });

    // Share-link content while the program has no importer for it.
    AutoConfUtils::setImporter(SubscriptionLinkType::v2ray, nullptr);
    // local and inline cause no request. local has an address that is no web address and gets a
    // record; inline has no address and is passed over without one.
    const ReturnResult<bool> result =
        import(QStringLiteral("proxies:\n"
                              "  - {name: own, type: socks5, server: 192.0.2.1, port: 1080}\n"
                              "proxy-providers:\n"
                              "  yaml: {type: http, url: http://yaml.invalid/p}\n"
                              "  gone: {type: http, url: http://gone.invalid/p}\n"
                              "  late: {type: http, url: http://late.invalid/p}\n"
                              "  links: {type: http, url: http://links.invalid/p}\n"
                              "  empty: {type: http, url: http://empty.invalid/p}\n"
                              "  down: {type: http, url: http://down.invalid/p}\n"
                              "  local: {type: file, url: file:///etc/passwd}\n"
                              "  inline: {type: file, path: ./p.yaml}\n"));
    ASSERT_FALSE(result.error) << result.error->message.toStdString();

    // The provider's servers get the profile's group id and tags free in the whole profile; its own
    // providers, groups and rules are not followed.
    EXPECT_EQ(clashTags(profile), QStringList({"own", "own-1", "p1", "late"}));
    for (const ProxyConfigPtr& server : profile.servers)
        EXPECT_EQ(server->groupid(), "g1");
    EXPECT_TRUE(diversion.groups.isEmpty());

    // A missing page is not asked for again through the second port; other failures are.
    EXPECT_EQ(targets(firstPort),
              QStringList({"http://down.invalid/p", "http://empty.invalid/p", "http://gone.invalid/p",
                           "http://late.invalid/p", "http://links.invalid/p", "http://yaml.invalid/p"}));
    // yaml is absent because the first port already delivered it.
    EXPECT_EQ(targets(secondPort), QStringList({"http://down.invalid/p", "http://empty.invalid/p",
                                                "http://late.invalid/p", "http://links.invalid/p"}));

    // Each provider that gave nothing says why, by its host only.
    QStringList reasons;
    for (const TransUnsupport& entry : problems.unsupports)
        reasons << entry.item + " | " + entry.reason;
    // The refused address comes first; the failed downloads follow in the order of the document,
    // even though they run side by side.
    EXPECT_EQ(reasons, QStringList({
                           "local | provider local: only http and https addresses are downloaded",
                           "gone | provider gone.invalid: http statusCode: 404",
                           "links | provider links.invalid: share-link lists are not supported",
                           "empty | provider empty.invalid: the content is empty",
                           "down | provider down.invalid: http statusCode: 503",
                       }));
    // Every downloaded file is gone again.
    EXPECT_TRUE(QDir(PathUtils::cacheDir()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    expectCoreAccepts(profile);
}

TEST_F(ClashYamlProviderTest, ShareLinkProvidersGoToTheirImporter)
{
    // The test needs the importer the program registers itself. Without it the links would only
    // give the "not supported" record of the test above.
    ASSERT_TRUE(savedLinks);
    firstPort.setHandler([&](const test::StubRequest&) {
        // The second link is named like the profile's own server, so it must be numbered even
        // though another importer reads it.
        return answer(200,
                      "trojan://secret@192.0.2.11:443?security=tls&sni=t.example#linked\n"
                      "trojan://secret@192.0.2.12:443?security=tls&sni=t.example#own\n");
    });
    const ReturnResult<bool> result =
        import(QStringLiteral("proxies:\n"
                              "  - {name: own, type: socks5, server: 192.0.2.1, port: 1080}\n"
                              "proxy-providers:\n"
                              "  links: {type: http, url: http://links.invalid/p}\n"));
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    // The links' servers share the profile's group id and its tags.
    EXPECT_EQ(clashTags(profile), QStringList({"own", "linked", "own-1"}));
    for (const ProxyConfigPtr& server : profile.servers)
        EXPECT_EQ(server->groupid(), "g1");
    EXPECT_EQ(profile.servers[1]->type(), "trojan");
    EXPECT_TRUE(problems.unsupports.isEmpty());
    expectCoreAccepts(profile);
}

TEST_F(ClashYamlProviderTest, AProviderAddressOfAWrongKindEndsTheImport)
{
    // An address of the wrong kind is a fault in the profile itself and ends the import although a
    // usable server is listed. A provider that merely cannot be fetched only leaves a record.
    const ReturnResult<bool> result =
        import(QStringLiteral("proxies:\n"
                              "  - {name: own, type: socks5, server: h, port: 1}\n"
                              "proxy-providers:\n"
                              "  bad: {url: [5]}\n"));
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.formatMatched);
    EXPECT_EQ(result.error->message,
              R"(clash:type error at "proxy-providers.url": expected string, found array)");
    // The first port would be asked before the second, so its empty list shows that the fault was
    // found before any download.
    EXPECT_TRUE(firstPort.requests().isEmpty());
}

TEST_F(ClashYamlProviderTest, AProviderOnlyProfile)
{
    // The first marker in this answer stands in a comment, so the provider's content is refused
    // like a profile of that shape, before its empty list matters.
    firstPort.setHandler(
        [&](const test::StubRequest&) { return answer(200, "# proxies: in a comment only\nproxies: []\n"); });
    const ReturnResult<bool> result = import(
        QStringLiteral("proxy-providers:\n  p: {url: http://only.invalid/p}\nrules:\n  - MATCH,DIRECT\n"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, "clash proxies/proxy-providers: No server available");
    // Here the error and a problem record come together: the error says that no server was found,
    // the record says which provider failed and why.
    ASSERT_EQ(problems.unsupports.size(), 1);
    EXPECT_EQ(problems.unsupports[0].reason, "provider only.invalid: clash invalid yaml");
}

}  // namespace
