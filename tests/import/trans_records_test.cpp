/*
 * Checks the small helpers an import uses for its bookkeeping: unique server tags, records of
 * entries that were left out, the short texts that describe such entries and the names they are
 * shown by. The tag generator remembers what it has handed out, so its answers depend on the order
 * of the calls; the text and naming helpers are called as plain functions of their input. One test
 * feeds extreme nesting and repetition to show that the describing texts stay limited in size.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/yaml_tree.h"
#include "import/tag_gen.h"
#include "import/trans_exception_and_unsupport.h"
#include "qt_print.h"

TEST(TagGen, RepeatsGetTheFirstFreeSuffix)
{
    // A suffix is added to the whole name asked for and never counted up inside it, so a taken a-1
    // gives a-1-1 and not a-2. In the row with x, the third request takes x-2 as a name of its
    // own, and the fourth has to move on to x-3.
    const struct {
        const char* what;
        QStringList used;
        QStringList asked;
        QStringList answers;
    } cases[] = {
        {"a name twice", {}, {"HK", "HK"}, {"HK", "HK-1"}},
        {"a taken suffix is skipped", {"HK-1"}, {"HK", "HK"}, {"HK", "HK-2"}},
        {"a name with a suffix of its own", {"a", "a-1"}, {"a-1"}, {"a-1-1"}},
        {"the empty name", {}, {"", ""}, {"", "-1"}},
        {"case counts", {"hk"}, {"HK"}, {"HK"}},
        {"nothing is trimmed", {"HK"}, {" HK"}, {" HK"}},
        {"the profile's own servers count", {"HK", "HK-1"}, {"HK"}, {"HK-2"}},
        {"an answer taken by hand later is not given again",
         {},
         {"x", "x", "x-2", "x"},
         {"x", "x-1", "x-2", "x-3"}},
        {"many of one name", {}, {"n", "n", "n", "n"}, {"n", "n-1", "n-2", "n-3"}},
        {"the build's own tags are never a server's",
         {},
         {"direct_out", "block_out", "urltest_out", "urltest_out"},
         {"direct_out-1", "block_out-1", "urltest_out-1", "urltest_out-2"}},
    };
    for (const auto& c : cases) {
        // A new generator for each row, seeded with the tags already in use; answers from another
        // row would shift the suffixes.
        TagGen gen(c.used);
        QStringList answers;
        for (const QString& name : c.asked)
            answers.append(gen.gen(name));
        EXPECT_EQ(answers, c.answers) << c.what;
        // gen() marks its own answers as used, so callers need no use() after it.
        for (const QString& a : answers)
            EXPECT_TRUE(gen.isUsed(a)) << c.what;
    }
}

TEST(TagGen, TagsMarkedUsedAfterAGenAreStillAvoided)
{
    TagGen gen;
    EXPECT_EQ(gen.gen("a"), "a");
    EXPECT_EQ(gen.gen("a"), "a-1");
    // Marked after the generator has already reached a-1. The next answer must step over both and
    // give a-4, so a remembered counter alone would not do.
    gen.use("a-2");
    gen.use("a-3");
    EXPECT_EQ(gen.gen("a"), "a-4");
    EXPECT_EQ(gen.gen("a-1"), "a-1-1");
}

TEST(TransExceptionAndUnsupport, EntryTexts)
{
    // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ((TransUnsupport{"L", "R"}.toString()), "R\n[L]");
    EXPECT_EQ((TransException{"L", "M"}.toString()), "M [L]");
    EXPECT_EQ((TransUnsupport{"", ""}.toString()), "\n[]");
    EXPECT_EQ((TransException{"vless://a@b:1#n", "type error"}.toString()), "type error [vless://a@b:1#n]");
}

TEST(TransExceptionAndUnsupport, KeepsOrderEmptiesAndHandsOver)
{
    TransExceptionAndUnsupport attempt;
    attempt.addUnsupport("one", "unsupported type [snell]");
    attempt.addException("two", "boom");
    attempt.addUnsupport("three", "parse uri failed");
    ASSERT_EQ(attempt.unsupports.size(), 2);
    EXPECT_EQ(attempt.unsupports[1].item, "three");
    EXPECT_EQ(attempt.exceptions[0].message, "boom");

    // Filled beforehand to show that the move assignment replaces the old entries and does not
    // append to them: one exception remains, the one from the attempt.
    TransExceptionAndUnsupport import;
    import.addException("stale", "from an attempt that lost");
    import = std::move(attempt);
    ASSERT_EQ(import.exceptions.size(), 1);
    EXPECT_EQ(import.exceptions[0].item, "two");
    EXPECT_EQ(import.unsupports.size(), 2);

    import.clear();
    EXPECT_TRUE(import.exceptions.isEmpty());
    EXPECT_TRUE(import.unsupports.isEmpty());
}

TEST(TransItemText, MapTextForms)
{
    // The text is meant for reading and can't be parsed back: strings lose their quotes, even when
    // they contain commas or colons. Keys keep the order of the input, so z stays ahead of a.
    const struct {
        const char* json;
        const char* text;
    } jsonCases[] = {
        {R"({"type":"vmess","server":"a.b","server_port":443,"tls":true,"alpn":["h2","h3"],"udp":null})",
         "{type: vmess, server: a.b, server_port: 443, tls: true, alpn: [h2, h3], udp: null}"},
        {R"({"z":1,"a":{"x":false,"y":[]},"r":1.5})", "{z: 1, a: {x: false, y: []}, r: 1.5}"},
        {R"({})", "{}"},
        {R"({"text":"with \"quotes\", commas: and colons"})", "{text: with \"quotes\", commas: and colons}"},
    };
    for (const auto& c : jsonCases)
        EXPECT_EQ(TransItemText::ofJson(Json::parse(c.json)), QString::fromUtf8(c.text)) << c.json;

    // Scalars are partly normalised: ~ becomes null, 0x1F becomes 31 and a quoted '443' loses its
    // quotes, but 1.50 keeps its last zero.
    const struct {
        const char* yaml;
        const char* text;
    } yamlCases[] = {
        {"{name: HK, port: 443, udp: true, alpn: [h2, 3], x: ~}",
         "{name: HK, port: 443, udp: true, alpn: [h2, 3], x: null}"},
        {"{port: '443', hex: 0x1F, r: 1.50}", "{port: 443, hex: 31, r: 1.50}"},
        {"{ws-opts: {path: /ws, headers: {Host: a}}}", "{ws-opts: {path: /ws, headers: {Host: a}}}"},
    };
    for (const auto& c : yamlCases)
        EXPECT_EQ(TransItemText::ofYaml(YamlNode::parse(c.yaml)), QString::fromUtf8(c.text)) << c.yaml;
}

TEST(TransItemText, HostileShapesStayBounded)
{
    // Nesting far deeper than any proxy map, and aliases that name one list a hundred thousand times over.
    Json deep = Json::array();
    for (int i = 0; i < 10000; ++i) {
        Json outer = Json::array();
        // Moved, not copied: copying would duplicate the whole nest in each of the 10000 rounds.
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    const QString deepText = TransItemText::ofJson(deep);
    // The dots mark the place where the text was cut. Written out in full, 10000 levels would take
    // at least 20000 brackets, far above the limit checked next.
    EXPECT_TRUE(deepText.contains("..."));
    EXPECT_LT(deepText.size(), 1000);

    // A hundred thousand uses: trees whose aliases stand for a million nodes more are not read at all.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level lists the one below ten times: a holds 10 items, b 100, c 1000, d 10000 and e
    // 100000. For b the line reads b: &b [*a, *a, and so on.
    for (char level = 'b'; level <= 'e'; ++level) {
        const char below = char(level - 1);
        laughs += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 10; ++i)
            laughs += std::string(i ? ", *" : "*") + below;
        laughs += "]\n";
    }
    const QString text = TransItemText::ofYaml(YamlNode::parse(laughs));
    EXPECT_TRUE(text.contains("..."));
    // The limit is 262144 characters. At about three characters an item, e alone would need some
    // 300000, so a full expansion can't pass.
    EXPECT_LT(text.size(), 1 << 18);
}

// The name a left-out server goes by when its entry has none of its own: a link's fragment, else its
// scheme and address (never the user part, which holds credentials), else its place in the list.
TEST(TransLeftOut, NamesComeFromTheEntryOrAreTakenFromALink)
{
    // The entry's own name wins over a link's fragment and is trimmed, with a line break turned
    // into a blank. A fragment is percent-decoded, and an IPv6 host keeps its brackets. Maps,
    // multi-line configs and the vmess link offer no address to show, so they fall back to the
    // position passed in, here 3.
    const struct {
        const char* name;
        const char* item;
        const char* shown;
    } cases[] = {
        {"HK 01", "vless://id@h.example.com:443#other", "HK 01"},
        {"  padded ", "{type: tor2}", "padded"},
        {"two\nlines", "{type: tor2}", "two lines"},
        {"", "vless://id@h.example.com:443#HK%2001", "HK 01"},
        {"", "trojan://secret@t.example.com:8443", "trojan://t.example.com:8443"},
        {"", "hy2://pw@[2001:db8::1]:443", "hy2://[2001:db8::1]:443"},
        {"", "vmess://eyJhZGQiOiIxMjcuMC4wLjEiLCJwb3J0Ijo0NDN9", "#3"},
        {"", "{server: 1.2.3.4, password: pw}", "#3"},
        {"", "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = e.example:1", "#3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransLeftOut::nameOf(c.name, c.item, 3), QString::fromUtf8(c.shown)) << c.item;
}
