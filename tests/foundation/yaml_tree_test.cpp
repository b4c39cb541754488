/*
 * Checks the YAML reader from three sides: walking the tree of a parsed document, the limits and
 * errors of parsing, and the meaning given to scalars. YamlNode has a quick reader for common
 * input and a library reader for the rest, with parse() as the entry that callers use. The last
 * test runs the same texts through all three and compares the trees as text, so a change to the
 * quick reader must keep its results equal to the library's. Malformed input is expected to arrive
 * as a YamlParseError with a problem text, a line and a column.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/conversions.h"
#include "foundation/yaml_tree.h"
#include "support/yaml_tree_text.h"

namespace {

// A chain of lists each naming the one before it `width` times: `levels` levels stand for width^levels
// nodes.
std::string yamlTreeLaughs(int levels, int width)
{
    // With 2 levels of width 2 this gives "l0: &l0 [x]", "l1: &l1 [*l0, *l0]" and "l2: &l2 [*l1,
    // *l1]", so l2 stands for 4 times x. The text grows by one short line per level while the
    // expanded tree grows by a factor of width.
    std::string text = "l0: &l0 [x]\n";
    for (int level = 1; level <= levels; ++level) {
        text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
        for (int i = 0; i < width; ++i)
            text += (i ? ", *l" : "*l") + std::to_string(level - 1);
        text += "]\n";
    }
    return text;
}

}  // namespace

TEST(YamlTree, KindsShapesAndLookups)
{
    const YamlNode doc = YamlNode::parse(R"(
name: HK
port: 443
nothing: ~
quoted: "~"
list: [a, [b, c], {k: v}]
dup: first
dup: second
~: null key
nested:
  deeper: {x: 1}
)");
    ASSERT_TRUE(doc.isMap());
    // Entries are counted as written: both "dup" lines and the null key are among the 9.
    EXPECT_EQ(doc.size(), 9u);
    EXPECT_EQ(doc.find("name").scalar(), "HK");
    EXPECT_EQ(doc.find("port").value(), YamlNode::Value::integer);
    EXPECT_EQ(doc.find("port").integer(), 443);
    // A bare ~ is null, while quotes turn the same character into text.
    EXPECT_TRUE(doc.find("nothing").isNull());
    EXPECT_TRUE(doc.find("quoted").isText());
    EXPECT_FALSE(doc.find("missing").isDefined());
    // The first of repeated keys counts; a null key is no text key.
    EXPECT_EQ(doc.find("dup").scalar(), "first");
    // The null key must not be found under the empty string.
    EXPECT_FALSE(doc.find("").isDefined());
    EXPECT_EQ(doc.find("nested").find("deeper").find("x").integer(), 1);

    const YamlNode list = doc.find("list");
    ASSERT_TRUE(list.isSequence());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1][1].scalar(), "c");
    EXPECT_TRUE(list[2].isMap());
    // An index past the end and a key lookup in a list both give an undefined node rather than an
    // error.
    EXPECT_FALSE(list[3].isDefined());
    EXPECT_FALSE(list.find("a").isDefined());
    QStringList seen;
    for (const YamlNode& item : list.items())
        seen << ConvertUtils::textForm(item);
    // textForm writes collections back in flow style, whatever depth they have.
    EXPECT_EQ(seen, (QStringList{"a", "[b, c]", "{k: v}"}));
    QStringList keys;
    for (const YamlEntry& entry : doc.find("nested").find("deeper").entries())
        keys << QString::fromUtf8(entry.first.scalar()) + "=" + ConvertUtils::textForm(entry.second);
    EXPECT_EQ(keys, QStringList{"x=1"});
    // Nothing to walk in a scalar or an undefined node.
    EXPECT_EQ(doc.find("name").items().begin() != doc.find("name").items().end(), false);
    // A default node is undefined and stays so when indexed, so lookups can be chained and tested
    // once at the end.
    EXPECT_EQ(YamlNode().size(), 0u);
    EXPECT_EQ(YamlNode()[0].kind(), YamlNode::Kind::undefined);
}

TEST(YamlTree, DocumentsAnchorsAndTheirLimits)
{
    // A document without content is null, which differs from the undefined node of a failed
    // lookup.
    EXPECT_TRUE(YamlNode::parse("").isNull());
    EXPECT_TRUE(YamlNode::parse("# only a comment\n").isNull());
    // Only the first document is read, even when a later one is broken.
    EXPECT_EQ(YamlNode::parse("a: 1\n---\nb: [\n").find("a").integer(), 1);

    const YamlNode shared = YamlNode::parse("base: &b {port: 1}\nuse: *b\nover: &b [2]\nlast: *b\n");
    // An alias takes the nearest anchor above it: "use" comes before the second &b and gets the
    // map, "last" comes after it and gets the list.
    EXPECT_EQ(shared.find("use").find("port").integer(), 1);
    // A later anchor of the same name stands from there on.
    EXPECT_EQ(shared.find("last")[0].integer(), 2);

    // The tree outlives the handle it was read through.
    YamlNode kept;
    {
        const YamlNode doc = YamlNode::parse("a: {b: [kept]}");
        // The inner node is assigned to a variable outside the block and has to keep the tree's
        // data alive once doc is destroyed.
        kept = doc.find("a").find("b")[0];
    }
    EXPECT_EQ(kept.scalar(), "kept");

    // Such a document is read, but a value that stands for that many nodes is not written out whole
    // each time a field reads it as text; one of a few hundred nodes still is.
    const YamlNode laughs = YamlNode::parse(yamlTreeLaughs(5, 10));
    // Five levels of width 10 stand for 100000 times x and are shortened; l2 stands for 10 * 10 =
    // 100 and is written whole.
    EXPECT_EQ(ConvertUtils::textForm(laughs.find("l5")), "[...]");
    EXPECT_EQ(ConvertUtils::textForm(laughs.find("l2")).count(QLatin1Char('x')), 100);

    const struct {
        std::string text;
        const char* problem;
        int line;
    } refused[] = {
        {"a: *missing\n", "the referenced anchor is not defined", 1},
        {"a: &self [1, *self]\n", "an alias refers to a node that holds it", 1},
        {"x: 1\nb: \"\\q\"\n", "found unknown escape character", 2},
        {std::string(600, '[') + std::string(600, ']'), "document nested too deeply", 1},
        {yamlTreeLaughs(9, 10), "aliases expand the document too far", 7},
    };
    for (const auto& c : refused) {
        try {
            YamlNode::parse(c.text);
            // Reached when parse() returns instead of throwing.
            ADD_FAILURE() << c.problem;
        } catch (const YamlParseError& e) {
            EXPECT_EQ(e.problem, c.problem);
            EXPECT_EQ(e.line, c.line) << c.problem;
            EXPECT_GT(e.column, 0) << c.problem;
        }
    }
}

TEST(YamlTree, WrittenTagsDecideTheMeaning)
{
    // Plain scalars are read by their form: a sign is accepted before decimal digits but not
    // before 0x, 0o18 fails on the digit 8, 1e lacks its exponent, and .nan takes no sign. Quotes,
    // block style, !!str and a lone ! make text of anything, while !!int and !!null override
    // quotes. An unknown tag leaves the plain reading in place, so "!custom true" is a boolean.
    const struct {
        const char* yaml;
        YamlNode::Value value;
    } cases[] = {
        {"12", YamlNode::Value::integer},
        {"+12", YamlNode::Value::integer},
        {"-0x1", YamlNode::Value::text},
        {"0o17", YamlNode::Value::integer},
        {"0o18", YamlNode::Value::text},
        {"1.", YamlNode::Value::real},
        {".5e3", YamlNode::Value::real},
        {"1e", YamlNode::Value::text},
        {"+.INF", YamlNode::Value::real},
        {"-.nan", YamlNode::Value::text},
        {"'12'", YamlNode::Value::text},
        {"|\n  12", YamlNode::Value::text},
        {"!!str 12", YamlNode::Value::text},
        {"! 12", YamlNode::Value::text},
        {"!!int '12'", YamlNode::Value::integer},
        {"!!null ''", YamlNode::Value::null},
        {"!custom true", YamlNode::Value::boolean},
        {"TRUE", YamlNode::Value::boolean},
        {"yes", YamlNode::Value::text},
    };
    for (const auto& c : cases) {
        // The scalar is placed as a map value so that block text such as "|" with an indented next
        // line has a parent to be indented under.
        const YamlNode v = YamlNode::parse(std::string("v: ") + c.yaml).find("v");
        EXPECT_TRUE(v.isScalar()) << c.yaml;
        EXPECT_EQ(v.value(), c.value) << c.yaml;
    }
    // Octal 17 is 1 * 8 + 7 = 15. Here the scalar is the document's root.
    EXPECT_EQ(YamlNode::parse("0o17").integer(), 15);
    EXPECT_EQ(YamlNode::parse("-12").integer(), -12);
}

// The quick reader may decline a text but must not read it differently. The table therefore fixes
// both what it handles and what it has to leave alone.
TEST(YamlTree, TheQuickReadingIsTheLibrarysOrLeavesTheTextToIt)
{
    // The declined texts are not all faulty: anchors, tags, block scalars and tabs are valid YAML
    // that needs the full reader. Others sit close to accepted forms, such as a trailing comma in
    // a flow map or indentation that falls back to a level no parent uses. The key of 1100
    // characters exceeds the 1024 that YAML allows for a key without a question mark.
    const struct {
        const char* label;
        std::string text;
        bool quick;  // read without the library
    } cases[] = {
        {"block maps and lists", "a: 1\nb:\n  c: x y\n  d:\n    - e\n    -\n    - f: g\n      h: i\n", true},
        {"a list at its key's indent",
         "proxies:\n- name: a\n  ports:\n  - 1\n  - 2\n  x: y\n- b\nrules:\n- c\n", true},
        {"flow collections", "p: {a: [1, 'b', \"c\"], d: {}, e: [], f: {g: [h, {i: j}]}}\nq: [k l, m]\n",
         true},
        {"comments and blank lines", "# head\n\na: b # tail\n  # inside\nc: # none\n  - d#e\n\n# end\n",
         true},
        {"quoted keys and escapes", "'a b': 'it''s'\n\"c:d\": \"q\\\"\\\\\\/\\n\\t\"\n\"\": ''\n", true},
        {"meanings of plain scalars",
         "- ~\n- null\n- 'null'\n- True\n- 0x1F\n- 0o17\n- -12\n- 1.5e3\n- .inf\n- 08\n", true},
        {"colons inside scalars", "s: 2001:db8::1\nu: http://h/p?q=1\nf: {s: 2001:db8::1, u: a:b}\nk:v: w\n",
         true},
        {"CRLF line ends", "a: b\r\nc:\r\n  - d\r\n  - {e: f}\r\n", true},
        {"a root at an indent", "  a: 1\n  b: 2\n", true},
        {"trailing blanks", "a:   b   \nc: 'd'   \n-e: f\n", true},
        {"anchors and aliases", "a: &x {b: 1}\nc: *x\n", false},
        {"tags", "a: !!str 12\nb: !custom x\n", false},
        {"multi-line plain scalar", "a: b\n  c\nd: e\n", false},
        {"multi-line quoted scalar", "a: \"b\n  c\"\n", false},
        {"block scalars", "a: |\n  b\nc: >\n  d\n", false},
        {"a flow map over lines", "a: {b: c,\n  d: e}\n", false},
        {"tabs", "a:\tb\n", false},
        {"a byte order mark",
         "\xEF\xBB\xBF"
         "a: b\n",
         false},
        {"document markers", "a: 1\n---\nb: 2\n", false},
        {"a directive", "%YAML 1.1\n---\na: 1\n", false},
        {"a carriage return alone", "a: b\rc: d\n", false},
        {"a complex key", "? a\n: b\n", false},
        {"other escapes", "a: \"\\x41\\u00e9\"\n", false},
        {"a scalar root", "just text\n", false},
        {"an empty document", "# nothing\n", false},
        {"odd indentation", "a:\n    b: 1\n  c: 2\n", false},
        {"a value after a list item's line", "- a\n  - b\n", false},
        {"a key past the implicit key limit", std::string(1100, 'k') + ": v\n", false},
        {"a mapping value inside a value", "a: b: c\n", false},
        {"a flow map with a trailing comma", "a: {b: c,}\n", false},
        {"a flow key without a value", "a: {b, c: d}\n", false},
        {"text that is not UTF-8", "a: \xC3\n", false},
        {"a control character", std::string("a: b\x01\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty optional means that the text was left to the library; it does not say whether
        // the text is valid.
        const std::optional<YamlNode> quick = YamlNode::parseQuickly(c.text);
        EXPECT_EQ(quick.has_value(), c.quick);
        // Holds either the tree as text or the fault, so inputs that fail are compared in the same
        // way as those that succeed.
        std::string library;
        try {
            library = yamlTreeText(YamlNode::parseByLibrary(c.text));
        } catch (const YamlParseError& e) {
            library = "fault: " + e.problem;
        }
        // A declined text has no quick tree to compare; for it, the check of parse() below is what
        // counts.
        if (quick) {
            EXPECT_EQ(yamlTreeText(*quick), library);
        }
        // parse() must agree with the library for each text, accepted or declined, down to the
        // problem named in the error.
        std::string read;
        try {
            read = yamlTreeText(YamlNode::parse(c.text));
        } catch (const YamlParseError& e) {
            read = "fault: " + e.problem;
        }
        EXPECT_EQ(read, library);
    }
}
