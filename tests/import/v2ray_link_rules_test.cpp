#include <gtest/gtest.h>

#include "import/v2ray_txt_utils.h"
#include "qt_print.h"

namespace {

std::optional<Uri> linkUri(const char* text)
{
    return Uri::parse(QString::fromUtf8(text));
}

}  // namespace

TEST(V2RayLinkRules, BracketedIpv6HostsAreRepairedOnlyWhenThatHelps)
{
    struct Case {
        const char* what;
        const char* text;
        std::optional<const char*> host;  // absent: stays unparsed
    };
    const Case cases[] = {
        {"parses as it is", "vless://id@[2001:db8::1]:443#a", "2001:db8::1"},
        {"\"::\" for one group", "vless://id@[2001:db8::1:2:3:4:5]:443?type=ws#a", "2001:db8:0:1:2:3:4:5"},
        {"after the scheme", "hysteria2://[2001:db8::1:2:3:4:5]:443", "2001:db8:0:1:2:3:4:5"},
        {"no bracketed host, broken port", "vless://id@host:99999", std::nullopt},
        {"too many groups even after repair", "vless://id@[1:2:3:4:5:6:7::8:9]:443", std::nullopt},
        {"bracket closed before the marker", "vless://]id@[2001:db8::1:2:3:4:5]:443", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto uri = UriUtils::parseUrlFixIPV6(QString::fromUtf8(c.text));
        ASSERT_EQ(uri.has_value(), c.host.has_value());
        if (uri) {
            EXPECT_EQ(uri->host(), QString::fromUtf8(*c.host));
        }
    }
}

TEST(V2RayLinkRules, QueryValuesRawParametersAndSecondDecoding)
{
    const auto uri = linkUri(
        "vless://id@h:1?a=&b=undefined&c=x%2520y&c=last+one&alpn=h2,%20,,http/1.1#%E2%9C%93%20name%20");
    EXPECT_EQ(V2RayTxtUtils::rawParam(uri, "a"), QString());
    EXPECT_EQ(V2RayTxtUtils::queryValue(uri, "a"), std::nullopt);
    EXPECT_EQ(V2RayTxtUtils::queryValue(uri, "b"), std::nullopt);
    EXPECT_EQ(V2RayTxtUtils::queryValue(uri, "c"), QString("last one"));
    EXPECT_EQ(V2RayTxtUtils::decodeAgain(QString("x%20y")), QString("x y"));
    EXPECT_EQ(V2RayTxtUtils::decodeAgain(QString("a+b")), QString("a+b"));
    EXPECT_EQ(V2RayTxtUtils::decodeAgain(QString("100%")), QString("100%"));
    EXPECT_EQ(V2RayTxtUtils::alpnList(uri), QStringList({"h2", "http/1.1"}));
    EXPECT_EQ(V2RayTxtUtils::alpnList(linkUri("vless://h:1")), std::nullopt);
    EXPECT_EQ(V2RayTxtUtils::nameFromFragment(*uri), QString::fromUtf8("\u2713 name"));
    // A stray "%" is kept as a character of the link, so decoding gives back what was written.
    EXPECT_EQ(V2RayTxtUtils::nameFromFragment(*linkUri("vless://h:1#bad%zz%20")), QString("bad%zz"));
}

TEST(V2RayLinkRules, WebSocketPathsNameTheirEarlyData)
{
    struct Case {
        const char* path;
        bool decode;
        const char* expected;
        std::optional<qint64> earlyData;
    };
    const Case cases[] = {
        {"/ws?ed=2048", true, "/ws", 2048},
        {"ws", true, "/ws", std::nullopt},
        {"/a%20b?ed=10", true, "/a b", 10},
        {"/a%20b?ed=10", false, "/a%20b", 10},
        {"/ws?ed=many", true, "/ws?ed=many", std::nullopt},
        {"/ws?x=1", true, "/ws?x=1", std::nullopt},
        // An "ed" inside an escaped value is that value's, not the path's own.
        {"/ws?redirect=%26ed%3D2048", true, "/ws?redirect=%26ed%3D2048", std::nullopt},
        {"/ws?redirect=%26ed%3D2048&ed=10", true, "/ws?redirect=%26ed%3D2048", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const V2RayWsPath ws = V2RayTxtUtils::wsPath(QString::fromUtf8(c.path), c.decode);
        EXPECT_EQ(ws.path, QString::fromUtf8(c.expected));
        EXPECT_EQ(ws.maxEarlyData, c.earlyData);
        EXPECT_EQ(ws.earlyDataHeaderName.has_value(), c.earlyData.has_value());
    }
}

TEST(V2RayLinkRules, TlsTricksAndTurnRelay)
{
    const auto all =
        V2RayTxtUtils::parseTLSTricks(linkUri("vless://h:1?mc=1&padmode=a&padsize=1-2&padsni=s"));
    EXPECT_EQ(all.mixedcaseSni, true);
    EXPECT_EQ(all.paddingMode, QString("a"));
    EXPECT_EQ(all.paddingSize, QString("1-2"));
    EXPECT_EQ(all.paddingSni, QString("s"));
    const auto off = V2RayTxtUtils::parseTLSTricks(linkUri("vless://h:1?mc=0&padmode=undefined"));
    EXPECT_EQ(off.mixedcaseSni, false);
    EXPECT_EQ(off.paddingMode, std::nullopt);
    EXPECT_EQ(V2RayTxtUtils::parseTLSTricks(std::nullopt).mixedcaseSni, std::nullopt);

    const auto relay = V2RayTxtUtils::parseTurnRelay(QString("turn://user:pass@Relay.example:3478?realm=r"));
    ASSERT_FALSE(relay.error) << relay.error->message.toStdString();
    EXPECT_EQ(relay.data->username, QString("user"));
    EXPECT_EQ(relay.data->password, QString("pass"));
    EXPECT_EQ(relay.data->server, QString("relay.example"));
    EXPECT_EQ(relay.data->port, 3478);
    EXPECT_EQ(relay.data->realm, QString("r"));
    const auto anonymous = V2RayTxtUtils::parseTurnRelay(QString("turn://relay.example:3478"));
    EXPECT_EQ(anonymous.data->username, QString());
    EXPECT_EQ(anonymous.data->password, std::nullopt);

    struct Refused {
        std::optional<const char*> text;
        std::optional<const char*> error;
    };
    const Refused refused[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"turn://relay.example", "invalid turn port"},
        {"stun://relay.example:3478", "invalid turn scheme:stun"},
        {"turn://[::1", "invalid turn url"},
    };
    for (const Refused& r : refused) {
        const auto answer =
            V2RayTxtUtils::parseTurnRelay(r.text ? std::optional<QString>(*r.text) : std::nullopt);
        EXPECT_FALSE(answer.data);
        EXPECT_EQ(answer.error.has_value(), r.error.has_value());
        if (answer.error && r.error) {
            EXPECT_EQ(answer.error->message, QString(*r.error));
        }
    }
}

// Subscription pages escape the query's "&" for HTML; only the query between "?" and "#" is read back.
TEST(V2RayLinkRules, HtmlEscapedAmpersandsOfTheQueryArePlain)
{
    struct Case {
        const char* text;
        const char* plain;
    };
    const Case cases[] = {
        {"x://h?a=1&amp;b=2#n&amp;m", "x://h?a=1&b=2#n&amp;m"},
        {"x://h?a=1&amp;", "x://h?a=1&"},
        {"x://h?a=1&amp", "x://h?a=1&amp"},
        {"x://h&amp;?a=1", "x://h&amp;?a=1"},
        {"x://h?#&amp;", "x://h?#&amp;"},
        {"x://h?a&amp;&amp;amp;b", "x://h?a&&amp;b"},
        {"x://h&amp;", "x://h&amp;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UriUtils::withPlainAmpersands(QString::fromUtf8(c.text)), QString::fromUtf8(c.plain));
    }
}

// The parsers read a link's query through `V2RayQuery`, which cuts it without making a text of each
// piece; it must answer every key as the form reading of the link does.
TEST(V2RayLinkRules, TheParsersQueryAnswersAsTheLinksForm)
{
    const char* queries[] = {
        "type=ws&type=grpc&sni=a",            // a repeated key gives its last value
        "%74ype=ws&t%2Bpe=x&t+pe=y",          // escaped keys and "+" as a blank in keys
        "=skipped&&flow=&mode&path=%2Fp",     // a piece starting with "=", empty pieces, no "="
        "host=%zz&sid=%E2%9C%93&pbk=a+b%2B",  // an escape that does not decode stays as written
        "a=1&a=%ZZ&fp=chrome",
        "",
        "&",
        "type=a=b&&&sni",                          // a value holding "=", a key without "="
        "sxi=1&sni=2&s%69i=3&sid=4",               // keys alike in length, first and last letter
        "k\u00e9y=\u00e9&%E2%9C%93=1&k%C3%A9y=2",  // keys beyond ASCII, written and escaped
    };
    const char* keys[] = {"type", "t+pe", "t pe", "sni",    "flow",     "mode", "path", "host",     "sid",
                          "pbk",  "a",    "fp",   "absent", "=skipped", "",     "sxi",  "k\u00e9y", "\u2713"};
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        const auto uri = linkUri((std::string("vless://id@h:1?") + query + "#n").c_str());
        ASSERT_TRUE(uri.has_value());
        const V2RayQuery parsed(uri);
        for (const char* key : keys) {
            SCOPED_TRACE(key);
            EXPECT_EQ(parsed.raw(QString::fromUtf8(key)), uri->queryValue(QString::fromUtf8(key)));
        }
        EXPECT_EQ(parsed.firstRaw({"absent", "fp", "type"}),
                  uri->queryValue("fp") ? uri->queryValue("fp") : uri->queryValue("type"));
    }
    EXPECT_EQ(V2RayQuery(std::nullopt).raw("type"), std::nullopt);
}
