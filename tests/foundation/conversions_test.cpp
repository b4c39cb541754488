/*
 * Checks the helpers that turn loosely typed input (text, JSON, YAML) into definite values, and
 * those that format durations, translate emoji and hash files. The readers tell three outcomes
 * apart: a value, an absent result for missing or unreadable input, and, for integers read from
 * JSON, a TypeError when the kind of value is wrong. Most tests are tables that print the failing
 * input. The YAML list and map readers and the JSON ones follow similar rules, so a change to one
 * scalar rule can show up in several tests.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <nlohmann/json.hpp>

#include "foundation/conversions.h"
#include "foundation/crypto_utils.h"
#include "foundation/emoji_utils.h"
#include "foundation/type_error.h"
#include "foundation/yaml_tree.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

// Wraps a literal as present text, so that an empty text and no text stay different inputs in the
// tables.
std::optional<QString> s(const char* t)
{
    return QString::fromUtf8(t);
}

// Parsing throws on malformed JSON, so a slip in a table row fails the test and does not pass as
// null.
Json j(const char* text)
{
    return Json::parse(text);
}

}  // namespace

TEST(ConvertUtils, StringParse)
{
    // No text, empty text and the exact word "undefined" all count as absent. The word is
    // case-sensitive and nothing is trimmed, so a single space is a value.
    EXPECT_EQ(ConvertUtils::stringParse(std::nullopt), std::nullopt);
    EXPECT_EQ(ConvertUtils::stringParse(s("")), std::nullopt);
    EXPECT_EQ(ConvertUtils::stringParse(s("undefined")), std::nullopt);
    EXPECT_EQ(ConvertUtils::stringParse(s("Undefined")), s("Undefined"));
    EXPECT_EQ(ConvertUtils::stringParse(s(" ")), s(" "));
}

TEST(ConvertUtils, IntParseTable)
{
    // White space around the number is dropped, but none is allowed inside. The sign comes before
    // the base prefix, so "-0x10" is -16, and a leading zero does not mean octal. The lowest value
    // has a magnitude one greater than the highest, so it cannot be read as a positive 64-bit
    // number and then negated.
    const struct {
        const char* text;
        std::optional<qint64> expected;
    } cases[] = {
        {"42", 42},
        {"  -17\t", -17},
        {"+8", 8},
        {"0x1F", 31},
        {"0XfF", 255},
        {"-0x10", -16},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},  // out of range
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1.5", std::nullopt},
        {"12ab", std::nullopt},
        {"0x", std::nullopt},
        {"0xg1", std::nullopt},
        {"1 2", std::nullopt},
        {"+", std::nullopt},
        {"--1", std::nullopt},
        {"١٢", std::nullopt},  // non-ASCII digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertUtils::intParse(s(c.text)), c.expected) << c.text;
    EXPECT_EQ(ConvertUtils::intParse(std::nullopt), std::nullopt);
}

TEST(ConvertUtils, IntParseRefusesEveryNonAsciiDigitWithoutClassifyingIt)
{
    // Character classification is defined for byte values only; every wider code unit, in either
    // number base, must be refused before it gets there.
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop. The range
        // includes lone surrogates, which must be refused like any other unit.
        const QString wide{QChar(char16_t(c))};
        // Inside the digits, where not even white space is allowed.
        ASSERT_EQ(ConvertUtils::intParse(QStringLiteral("0x1") + wide + QStringLiteral("2")), std::nullopt)
            << unsigned(c);
        // The same unit is tried among decimal digits. The assertion stops at the first failure,
        // where an expectation could report tens of thousands.
        ASSERT_EQ(ConvertUtils::intParse(QStringLiteral("1") + wide + QStringLiteral("2")), std::nullopt)
            << unsigned(c);
    }
    // U+00FF still fits in a byte, so a check for wide units alone would let it through to the
    // digit test; here it also stands last, with no digit after it.
    EXPECT_EQ(ConvertUtils::intParse(QStringLiteral("0x1ÿ")), std::nullopt);
    EXPECT_EQ(ConvertUtils::intParse(QStringLiteral("0xaB")), 0xab);
}

TEST(ConvertUtils, YamlScalarKinds)
{
    // Plain scalars get their type from their spelling, while quotes or the !!str tag keep them as
    // text. "yes" is text, not a boolean. Lists and maps are no scalars and give null. An integer
    // too large for 64 bits becomes a floating-point number, so 99999999999999999999 reads as
    // 1e+20.
    const struct {
        const char* yaml;
        const char* json;
    } cases[] = {
        {"443", "443"},
        {"-7", "-7"},
        {"0x1F", "31"},
        {"0o17", "15"},
        {"'443'", "\"443\""},
        {"1.5", "1.5"},
        {"1e3", "1000.0"},
        {"true", "true"},
        {"False", "false"},
        {"yes", "\"yes\""},
        {"~", "null"},
        {"null", "null"},
        {"'null'", "\"null\""},
        {"!!str 1", "\"1\""},
        {"!!str true", "\"true\""},
        {"!!str ~", "\"~\""},
        {"text", "\"text\""},
        {"[1]", "null"},
        {"{a: 1}", "null"},
        {"99999999999999999999", "1e+20"},
    };
    for (const auto& c : cases) {
        // The scalar is placed as the value of a key, so each row is read the way a field in a
        // configuration would be.
        const YamlNode doc = YamlNode::parse(std::string("v: ") + c.yaml);
        EXPECT_EQ(ConvertUtils::yamlScalar(doc.find("v")), Json::parse(c.json)) << c.yaml;
    }
    // JSON text has no spelling for infinity or NaN, so these cannot be rows of the table above.
    const YamlNode inf = YamlNode::parse("[.inf, -.Inf, .nan]");
    EXPECT_EQ(ConvertUtils::yamlScalar(inf[0]).get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ConvertUtils::yamlScalar(inf[1]).get<double>(), -std::numeric_limits<double>::infinity());
    // NaN is not equal even to itself, so only isnan can check it.
    EXPECT_TRUE(std::isnan(ConvertUtils::yamlScalar(inf[2]).get<double>()));
    // A node that refers to nothing reads as null, so a lookup that may find nothing can be passed
    // in directly.
    EXPECT_TRUE(ConvertUtils::yamlScalar(YamlNode()).is_null());
}

TEST(ConvertUtils, IntParseDynamicAcceptsTextAndIntegerOnly)
{
    EXPECT_EQ(ConvertUtils::intParseDynamic(Json()), std::nullopt);
    EXPECT_EQ(ConvertUtils::intParseDynamic(Json(443)), 443);
    EXPECT_EQ(ConvertUtils::intParseDynamic(Json(" 0x10 ")), 16);
    EXPECT_EQ(ConvertUtils::intParseDynamic(Json("abc")), std::nullopt);
    // Text that is no number gives an absent result, but a value of another kind throws, even 1.5
    // or true, which could have been converted.
    for (const char* bad : {"1.5", "true", "[1]", "{}"})
        EXPECT_THROW(ConvertUtils::intParseDynamic(j(bad)), TypeError) << bad;
}

TEST(ConvertUtils, BoolParseTable)
{
    // The word is one more text that means true, compared without regard to case. Missing text
    // gives no answer, while any text that is not recognised gives false. The last row shows that
    // an empty word differs from no word: it matches the empty text and yields true.
    const struct {
        std::optional<QString> text;
        std::optional<QString> word;
        std::optional<bool> expected;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {s("TRUE"), std::nullopt, true},
        {s("1"), std::nullopt, true},
        {s("yes"), s("YES"), true},
        {s("yes"), std::nullopt, false},
        {s("0"), std::nullopt, false},
        {s(""), std::nullopt, false},
        {s(" true"), std::nullopt, false},  // not trimmed
        {s(""), s(""), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertUtils::boolParse(c.text, c.word), c.expected)
            << c.text.value_or("<none>").toStdString() << "/" << c.word.value_or("<none>").toStdString();
}

TEST(ConvertUtils, BoolParseDynamicTable)
{
    // Among numbers, 1 is true while 2 and 0 are false. A list or an object gives false and does
    // not throw, unlike the integer reader.
    const struct {
        const char* json;
        std::optional<bool> expected;
    } cases[] = {
        {"null", std::nullopt}, {"1", true},        {"2", false},     {"0", false},   {"true", true},
        {"false", false},       {"\"True\"", true}, {"\"x\"", false}, {"[1]", false}, {"{}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertUtils::boolParseDynamic(j(c.json)), c.expected) << c.json;
    EXPECT_EQ(ConvertUtils::boolParseDynamic(Json("on"), s("ON")), true);
}

TEST(ConvertUtils, ListReadersKeepTextsOrIntegersInOrder)
{
    // The flag drops duplicates and keeps the first of each: the texts a, b, a become a, b and the
    // integers 1, 2, 1 become 1, 2. Elements of other kinds are skipped, and true does not count
    // as the integer 1.
    const Json mixed = j(R"(["a", 1, "b", "a", null, 2, true, 1])");
    EXPECT_EQ(ConvertUtils::getListStringFromDynamic(mixed, true), (QStringList{"a", "b"}));
    EXPECT_EQ(ConvertUtils::getListStringFromDynamic(mixed, false), (QStringList{"a", "b", "a"}));
    EXPECT_EQ(ConvertUtils::getListIntFromDynamic(mixed, true), (QList<qint64>{1, 2}));
    EXPECT_EQ(ConvertUtils::getListIntFromDynamic(mixed, false), (QList<qint64>{1, 2, 1}));

    // The fallback stands in for a value that is not a list at all; without one the result is
    // absent, not an empty list. A single text is not taken as a list of one.
    const QStringList fallback{"fallback"};
    for (const char* notList : {R"({"a": "b"})", "\"a\"", "null", "3"}) {
        EXPECT_EQ(ConvertUtils::getListStringFromDynamic(j(notList), true, fallback), fallback) << notList;
        EXPECT_EQ(ConvertUtils::getListStringFromDynamic(j(notList), false), std::nullopt) << notList;
        EXPECT_EQ(ConvertUtils::getListIntFromDynamic(j(notList), false), std::nullopt) << notList;
    }
    EXPECT_EQ(ConvertUtils::convertList(mixed), (QStringList{"a", "b", "a"}));
}

TEST(ConvertUtils, ConvertMapGivesTextFormsInOrder)
{
    // A null in place of the whole map gives an absent result, whereas a null inside a map becomes
    // the text "null".
    EXPECT_EQ(ConvertUtils::convertMap(Json()), std::nullopt);
    const auto map =
        ConvertUtils::convertMap(j(R"({"z": 1, "a": true, "m": "t", "n": null, "f": 1.5, "l": [1,"x"]})"));
    // Must stop the test on failure, as the map is read through the optional below.
    ASSERT_TRUE(map);
    const TextMap expected{{"z", "1"},    {"a", "true"}, {"m", "t"},
                           {"n", "null"}, {"f", "1.5"},  {"l", R"([1,"x"])"}};
    EXPECT_EQ(*map, expected);
}

TEST(ConvertUtils, YamlListAndMap)
{
    // Parsed once and shared by the list and map checks. The list holds both a bare 1 and a quoted
    // "2", and the map both a bare and a quoted 0x1F, to show that quoting decides the type.
    const YamlNode doc = YamlNode::parse(R"(
list: [a, 1, "2", true, ~, b, [c]]
map:
  Host: [first.example, second.example]
  empty: []
  port: 0x1F
  quoted: "0x1F"
  flag: True
  nothing: ~
  7: seven
)");
    EXPECT_EQ(ConvertUtils::convertYList(doc.find("missing")), std::nullopt);
    // Only texts are kept: the quoted "2" stays, while 1, true, the null and the nested list are
    // dropped.
    EXPECT_EQ(ConvertUtils::convertYList(doc.find("list")), (QStringList{"a", "2", "b"}));
    EXPECT_EQ(ConvertUtils::convertYMap(doc.find("missing")), std::nullopt);
    const auto map = ConvertUtils::convertYMap(doc.find("map"));
    ASSERT_TRUE(map);
    // A list gives its first element, so Host becomes "first.example", but an empty one is written
    // as "[]". The bare 0x1F is printed as 31 and the quoted one unchanged. The number 7 used as a
    // key becomes text.
    const TextMap expected{{"Host", "first.example"}, {"empty", "[]"},     {"port", "31"}, {"quoted", "0x1F"},
                           {"flag", "true"},          {"nothing", "null"}, {"7", "seven"}};
    EXPECT_EQ(*map, expected);
}

TEST(DurationExtension, FormatLikeDHMSTable)
{
    // Parts that are zero are left out, and there is no day part, so 25 hours stay "25h". Anything
    // below a second is cut, not rounded: 3h 2m 1.999s gives "3h2m1s". The minus stands once in
    // front, and a duration of -999ms gives an empty text, not a lone minus.
    const struct {
        std::chrono::microseconds d;
        const char* expected;
    } cases[] = {
        {1h + 5s, "1h5s"},
        {500ms, ""},
        {0s, ""},
        {25h, "25h"},
        {90s, "1m30s"},
        {3h + 2min + 1s + 999ms, "3h2m1s"},
        {-(1h + 1min + 1s), "-1h1m1s"},
        {-(30s), "-30s"},
        {-(2min), "-2m"},
        {-(999ms), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationExtension::formatLikeDHMS(c.d), QString::fromLatin1(c.expected)) << c.expected;
}

TEST(EmojiUtils, UnemojifyAndEmojifyRoundTrip)
{
    // The text mixes a flag made of two code points, a heart with a variation selector and plain
    // emoji, and the spaces and letters between them must survive both directions.
    const QString text = QString::fromUtf8("🇺🇸 US 01 😄 ❤️ 👍 ok");
    const QString coded = EmojiUtils::unemojify(text);
    EXPECT_EQ(coded, QString::fromUtf8("/us/ US 01 /smile/ /heart/ /+1/ ok"));
    EXPECT_EQ(EmojiUtils::emojify(coded), text);
}

TEST(EmojiUtils, GraphemeClustersAreLookedUpWhole)
{
    // A family (joined by U+200D) is one name, not three; the heart without U+FE0F still matches.
    const QString family = QString::fromUtf8("👨‍👩‍👦");
    const QString coded = EmojiUtils::unemojify(family + QString::fromUtf8("❤"));
    // Each code has two slashes, so four mean one code for the family and one for the heart. Had
    // the family been split into its three members, there would be eight.
    EXPECT_EQ(coded.count('/'), 4) << coded.toStdString();
    EXPECT_TRUE(coded.endsWith("/heart/"));
    EXPECT_EQ(EmojiUtils::unemojify(""), "");
    // Emoji the table does not know, and plain text, stay as they are.
    EXPECT_EQ(EmojiUtils::unemojify(QString::fromUtf8("é ñ 中文 a/b")), QString::fromUtf8("é ñ 中文 a/b"));
}

TEST(EmojiUtils, EmojifyLeavesUnknownCodes)
{
    // "/subdir/" has the form of a code but names no emoji, so ordinary paths pass through
    // unchanged.
    EXPECT_EQ(EmojiUtils::emojify("/no_such_emoji/ dir/subdir/file"), "/no_such_emoji/ dir/subdir/file");
    EXPECT_EQ(EmojiUtils::emojify("path /jp/ and /jp/"), QString::fromUtf8("path 🇯🇵 and 🇯🇵"));
    EXPECT_EQ(EmojiUtils::emojify("plain"), "plain");
    // Codes are found left to right, a slash closing one never opening the next, and a known code
    // replaces every copy of itself, those inside other codes too.
    const struct {
        const char* text;
        const char* emojified;
    } cases[] = {
        {"/us/jp/", "🇺🇸jp/"},
        {"//jp/", "/🇯🇵"},
        {"/\u00E9/jp/ /jp", "/\u00E9🇯🇵 /jp"},
        {"/nope/jp/ /jp/", "/nope🇯🇵 🇯🇵"},
        {"a/+1/b/+1/", "a👍b👍"},
        {"/jp", "/jp"},
        {"/", "/"},
        {"/j p/", "/j p/"},
    };
    // In "/us/jp/" the first code uses up the middle slash, so "jp/" is left over. In "/nope/jp/
    // /jp/" the scan finds the unknown /nope/ first and then the last /jp/; replacing every copy
    // of that code also changes the one behind "/nope".
    for (const auto& c : cases)
        EXPECT_EQ(EmojiUtils::emojify(QString::fromUtf8(c.text)), QString::fromUtf8(c.emojified)) << c.text;
}

TEST(EmojiUtils, CountryCodeToEmoji)
{
    // Case does not matter, and a text that is not two letters long comes back as it was.
    EXPECT_EQ(EmojiUtils::countryCodeToEmoji("us"), QString::fromUtf8("🇺🇸"));
    EXPECT_EQ(EmojiUtils::countryCodeToEmoji("JP"), QString::fromUtf8("🇯🇵"));
    EXPECT_EQ(EmojiUtils::countryCodeToEmoji("usa"), "usa");
    EXPECT_EQ(EmojiUtils::countryCodeToEmoji(""), "");
}

TEST(CryptoUtils, FileSha256)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.bin");
    const QString big = dir.filePath("big.bin");
    // The temporary object creates the file and closes it at once, leaving it empty.
    QFile(empty).open(QIODevice::WriteOnly);
    QByteArray data;
    for (int i = 0; i < 200000; ++i)
        data.append(char(i * 7));
    {
        // The inner scope closes the file, which writes out what is still buffered; hashing while
        // it is open could miss the end of the data.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // The getter's result is asynchronous, so the helper runs it to the end and hands back the
    // value.
    EXPECT_EQ(test::run(CryptoUtils::getFileSha256(empty)),
              QString("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // The expected value comes from hashing the same bytes in memory in one go, so the file reader
    // must neither lose nor repeat any of them.
    EXPECT_EQ(test::run(CryptoUtils::getFileSha256(big)),
              QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(test::run(CryptoUtils::getFileSha256(dir.filePath("missing"))), std::nullopt);
    // A directory is treated like a missing file: no hash, and no exception.
    EXPECT_EQ(test::run(CryptoUtils::getFileSha256(dir.path())), std::nullopt);
}
