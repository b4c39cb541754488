/*
 * Checks parsing, printing, decoding and query editing of Uri. Two tables drive the parser: one
 * pairs a text with the components it must yield, the other pairs a refused text with the error
 * kind and position. The remaining tests start from a parsed Uri or call the static decode and
 * encodeComponent directly. One rule runs through them: components are stored in escaped form, so
 * the getters return escapes, and Uri::decode has to be applied to get the readable text.
 */
#include <gtest/gtest.h>

#include "foundation/uri.h"

namespace {

struct ParsedCase {
    const char* text;
    const char* scheme;
    const char* userInfo;
    const char* host;
    // A written port 0 gives the same value: the case ending in ":0/" expects 0 just like the
    // cases without a port.
    int port;  // 0: none written
    const char* path;
    const char* query;     // nullptr: no query
    const char* fragment;  // nullptr: no fragment
};

class UriParsedTest : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(UriParsedTest, Components)
{
    const ParsedCase& c = GetParam();
    UriParseError error;
    const auto uri = Uri::parse(QString::fromUtf8(c.text), &error);
    ASSERT_TRUE(uri.has_value()) << c.text << ": " << error.text().toStdString();
    EXPECT_EQ(uri->scheme(), QString::fromUtf8(c.scheme)) << c.text;
    EXPECT_EQ(uri->userInfo(), QString::fromUtf8(c.userInfo)) << c.text;
    EXPECT_EQ(uri->host(), QString::fromUtf8(c.host)) << c.text;
    EXPECT_EQ(uri->portOrZero(), c.port) << c.text;
    EXPECT_EQ(uri->path(), QString::fromUtf8(c.path)) << c.text;
    EXPECT_EQ(uri->hasQuery(), c.query != nullptr) << c.text;
    if (c.query) {
        EXPECT_EQ(uri->query(), QString::fromUtf8(c.query)) << c.text;
    }
    EXPECT_EQ(uri->hasFragment(), c.fragment != nullptr) << c.text;
    if (c.fragment) {
        EXPECT_EQ(uri->fragment(), QString::fromUtf8(c.fragment)) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UriParsedTest,
    ::testing::Values(
        ParsedCase{"https://1.1.1.1/dns-query", "https", "", "1.1.1.1", 0, "/dns-query", nullptr, nullptr},
        ParsedCase{"UDP://Dns.Google:5353", "udp", "", "dns.google", 5353, "", nullptr, nullptr},
        ParsedCase{"udp://[2400:3200::1]", "udp", "", "2400:3200::1", 0, "", nullptr, nullptr},
        ParsedCase{"tls://[2001:DB8::1]:853/x", "tls", "", "2001:db8::1", 853, "/x", nullptr, nullptr},
        ParsedCase{"vless://uuid@[::ffff:1.2.3.4]:443?a=1#n", "vless", "uuid", "::ffff:1.2.3.4", 443, "",
                   "a=1", "n"},
        ParsedCase{"//9.9.9.9", "", "", "9.9.9.9", 0, "", nullptr, nullptr},
        ParsedCase{"9.9.9.9", "", "", "", 0, "9.9.9.9", nullptr, nullptr},
        ParsedCase{"local", "", "", "", 0, "local", nullptr, nullptr},
        ParsedCase{"udp://1.1.1.1:", "udp", "", "1.1.1.1", 0, "", nullptr, nullptr},
        ParsedCase{"mailto:a@b", "mailto", "", "", 0, "a@b", nullptr, nullptr},
        // Escapes as written stay; characters a component may not hold are encoded.
        ParsedCase{"ss://a%2Bb:p@ss@host:1#HK%2001", "ss", "a%2Bb:p%40ss", "host", 1, "", nullptr, "HK%2001"},
        ParsedCase{"x://h/a b?q=ü&r=%zz#f#g", "x", "", "h", 0, "/a%20b", "q=%C3%BC&r=%25zz", "f%23g"},
        ParsedCase{"x://H%C3%A9/", "x", "", "h%c3%a9", 0, "/", nullptr, nullptr},
        ParsedCase{"x://h?#", "x", "", "h", 0, "", "", ""},
        ParsedCase{"naive+https://u:p@h:8443", "naive+https", "u:p", "h", 8443, "", nullptr, nullptr},
        ParsedCase{"x://[v1.fe:x]/", "x", "", "v1.fe:x", 0, "/", nullptr, nullptr},
        // Well-formed escapes beside a stray "%" and a character to encode, in every component.
        ParsedCase{"x://%41b%zz@h/%2Fp%?q=%41%2#%20f%2", "x", "%41b%25zz", "h", 0, "/%2Fp%25", "q=%41%252",
                   "%20f%252"},
        // Known and unknown scheme words in capitals; a host with capitals and escapes.
        ParsedCase{"VLESS://U@Ab.EXAMPLE:1", "vless", "U", "ab.example", 1, "", nullptr, nullptr},
        ParsedCase{"Vless2://h", "vless2", "", "h", 0, "", nullptr, nullptr},
        ParsedCase{"x://A%C3%A9Ä:0/", "x", "", "a%c3%a9%c3%84", 0, "/", nullptr, nullptr}));

struct RefusedCase {
    const char* text;
    const char* kind;
    // Zero-based index into the whole text, not into the component that failed.
    qsizetype position;
};

class UriRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(UriRefusedTest, ErrorNamesKindAndPositionOnly)
{
    const RefusedCase& c = GetParam();
    UriParseError error;
    EXPECT_FALSE(Uri::parse(QString::fromUtf8(c.text), &error).has_value()) << c.text;
    EXPECT_EQ(error.kind, QString::fromLatin1(c.kind)) << c.text;
    EXPECT_EQ(error.position, c.position) << c.text;
    // The message is built from kind and position alone, so it never repeats the URI, whose user
    // info may hold credentials.
    EXPECT_EQ(error.text().toStdString(),
              QStringLiteral("invalid URI: %1 at position %2").arg(error.kind).arg(c.position).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UriRefusedTest,
    ::testing::Values(RefusedCase{"udp://[2400:3200::1", "unterminated IP literal", 6},
                      RefusedCase{"udp://1.1.1.1:5x3", "invalid port", 15},
                      RefusedCase{"udp://1.1.1.1:65536", "port out of range", 14},
                      RefusedCase{"udp://a:b:c", "invalid port", 8},
                      RefusedCase{"9.9.9.9:53", "invalid scheme character", 0},
                      RefusedCase{"ud_p://x", "invalid scheme character", 2},
                      RefusedCase{":x", "missing scheme", 0},
                      RefusedCase{"udp://[1::2::3]", "invalid IPv6 address", 7},
                      RefusedCase{"udp://[1:2:3:4:5:6:7]", "invalid IPv6 address", 7},
                      RefusedCase{"udp://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address", 7},
                      RefusedCase{"udp://[::1.2.3.256]", "invalid IPv6 address", 7},
                      RefusedCase{"udp://[12345::1]", "invalid IPv6 address", 7},
                      // "::" standing for a single group.
                      RefusedCase{"vless://u@[2001:db8::1:2:3:4:5]:443", "invalid IPv6 address", 11},
                      RefusedCase{"udp://[::1]x", "invalid character after IP literal", 11},
                      RefusedCase{"udp://a]b", "invalid character in host", 7}));

TEST(UriTest, IpLiteralForms)
{
    for (const char* ok : {"[::]", "[::1]", "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6::]", "[1::2:3:4:5:6]",
                           "[1:2:3:4:5:6:1.2.3.4]", "[::1.2.3.4]", "[fe80::a:b]"}) {
        const auto uri = Uri::parse(QStringLiteral("x://") + QString::fromLatin1(ok));
        ASSERT_TRUE(uri) << ok;
        EXPECT_TRUE(uri->hostIsIpLiteral());
        // host() leaves the brackets out, so toString() has to put them back; otherwise the colons
        // of the address would read as a port separator.
        EXPECT_EQ(uri->toString(), QStringLiteral("x://") + QString::fromLatin1(ok));
    }
}

TEST(UriTest, DecodingGivesBackTheWrittenCharacters)
{
    const QString link = QStringLiteral("x://us er@h/p ä?k=v w#Nämé 1");
    const auto uri = Uri::parse(link);
    ASSERT_TRUE(uri);
    EXPECT_EQ(Uri::decode(uri->userInfo()), QStringLiteral("us er"));
    EXPECT_EQ(Uri::decode(uri->path()), QStringLiteral("/p ä"));
    EXPECT_EQ(Uri::decode(uri->fragment()), QStringLiteral("Nämé 1"));
    // Printing and parsing again must change nothing: an escape made by the first parse, such as
    // "%20", must not become "%2520" in the second.
    EXPECT_EQ(Uri::parse(uri->toString())->toString(), uri->toString());
}

TEST(UriTest, StrictDecode)
{
    // A plus is a blank only when the second argument asks for it, as form queries do; elsewhere
    // it is an ordinary character.
    EXPECT_EQ(Uri::decode(QStringLiteral("a%20b+c")), QStringLiteral("a b+c"));
    EXPECT_EQ(Uri::decode(QStringLiteral("a%20b+c"), true), QStringLiteral("a b c"));
    EXPECT_EQ(Uri::decode(QStringLiteral("%F0%9F%98%80")), QStringLiteral("😀"));
    // Decoding is all or nothing: a cut escape, a non-hex digit or bytes that are not UTF-8 give
    // no value rather than a partly decoded text.
    EXPECT_FALSE(Uri::decode(QStringLiteral("100%")));
    EXPECT_FALSE(Uri::decode(QStringLiteral("%4g")));
    EXPECT_FALSE(Uri::decode(QStringLiteral("%C3%28")));  // not UTF-8
}

// A text that decodes to ASCII is written out as it is read; one with a byte or character beyond ASCII
// is read again as UTF-8 bytes. A non-ASCII letter appended sends any text the second way, so each
// text here is read both ways.
TEST(UriTest, DecodeGivesTheSameOnEitherRoad)
{
    const QString texts[] = {
        "",    "plain", "a%20b",  "%2F%3f%7E",      "a+b",    "%",          "%4",
        "%4g", "a%2",   "100%",   "%00%7F",         "%C3%A9", "x%20%C3%A9", "\u00e9%20",
        "%FF", "%80",   "%E2%9C", "\U0001F600+%20", "+%2B+",  "%C3%28",     "a%%20",
    };
    // This letter is neither a hex digit nor, as the bytes C3 A9, able to complete a cut UTF-8
    // sequence. Appending it therefore cannot turn a refused text such as "%4" or "%E2%9C" into a
    // valid one.
    const QString tail = QString::fromUtf8("\u00e9");
    for (const bool plusAsBlank : {false, true}) {
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            const std::optional<QString> once = Uri::decode(text, plusAsBlank);
            const std::optional<QString> general = Uri::decode(text + tail, plusAsBlank);
            // Refusals have to agree too; the texts are compared only when both calls gave one.
            EXPECT_EQ(once.has_value(), general.has_value());
            if (once && general) {
                EXPECT_EQ(*once + tail, *general);
            }
        }
    }
    EXPECT_EQ(Uri::decode(QStringLiteral("a%2Fb+c%7e"), true), QStringLiteral("a/b c~"));
    // A lone surrogate comes back as "?", as the UTF-8 encoder writes it.
    EXPECT_EQ(Uri::decode(QString(QChar(0xDC00)) + QStringLiteral("%20")), QStringLiteral("? "));
}

TEST(UriTest, FormQuery)
{
    const auto uri = Uri::parse(QStringLiteral("x://h?a=1&b=x+y%2Bz&flag&=skip&&a=2&c=%E4%BD%A0&d=%FF"));
    ASSERT_TRUE(uri);
    // A repeated name keeps its first place but takes the last value, so "a" stays in front with
    // 2. A name without "=" gets an empty value, pieces without a name are dropped, and a value
    // that does not decode stays as written: "%FF".
    const UriQueryItems expected{{"a", "2"}, {"b", "x y+z"}, {"flag", ""}, {"c", "你"}, {"d", "%FF"}};
    EXPECT_EQ(uri->queryItems(), expected);
    EXPECT_EQ(uri->queryValue(QStringLiteral("a")), QStringLiteral("2"));
    EXPECT_FALSE(uri->queryValue(QStringLiteral("zz")));

    UriQueryItems items = uri->queryItems();
    items[0].second = QStringLiteral("a b&c=ü");
    // Items are encoded in form style: blanks become "+", and "&" and "=" inside a value are
    // escaped so that they cannot split it. The undecoded "%FF" is plain text by now, so its
    // percent sign is escaped as well, giving "%25FF".
    EXPECT_EQ(uri->withQueryItems(items).toString(),
              QStringLiteral("x://h?a=a+b%26c%3D%C3%BC&b=x+y%2Bz&flag=&c=%E4%BD%A0&d=%25FF"));
    // An empty list removes the "?" too, instead of leaving an empty query behind.
    EXPECT_EQ(uri->withQueryItems({}).toString(), QStringLiteral("x://h"));
}

TEST(UriTest, EncodeComponentKeepsTheMarkSet)
{
    // Unlike the form query, a component writes a blank as "%20", never as "+".
    EXPECT_EQ(Uri::encodeComponent(QStringLiteral("HK 01")), QStringLiteral("HK%2001"));
    EXPECT_EQ(Uri::encodeComponent(QStringLiteral("a-_.!~*'()b")), QStringLiteral("a-_.!~*'()b"));
    EXPECT_EQ(Uri::encodeComponent(QStringLiteral("/?#&=%+:@")),
              QStringLiteral("%2F%3F%23%26%3D%25%2B%3A%40"));
    EXPECT_EQ(Uri::encodeComponent(QStringLiteral("日本")), QStringLiteral("%E6%97%A5%E6%9C%AC"));
}

}  // namespace
