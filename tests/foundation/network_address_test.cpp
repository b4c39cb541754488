/*
 * Feeds tables of texts to the address, prefix and domain checks of NetworkUtils and compares the
 * answers. All calls are plain functions of their input and need no network. The address table
 * asks four questions of each text, so an entry also shows which kinds it must not be taken for.
 * The last test covers the two functions that return a changed text, the host taken out of a URL
 * and a repaired IPv6 address.
 */
#include <gtest/gtest.h>

#include "foundation/network_utils.h"

namespace {

// One input text and the answer expected from each of the four checks. The two mask checks take a
// prefix length but do not require one, so a plain address passes them too.
struct AddressCase {
    const char* text;
    bool v4;
    bool v4Mask;
    bool v6;
    bool v6Mask;
};

}  // namespace

TEST(NetworkUtilsAddress, AddressAndPrefixTests)
{
    const std::vector<AddressCase> cases{
        {"1.1.1.1", true, true, false, false},
        {"010.1.1.1", true, true, false, false},
        {"255.255.255.255", true, true, false, false},
        {"256.1.1.1", false, false, false, false},
        {"1.2.3", false, false, false, false},
        {"1.2.3.4.5", false, false, false, false},
        {"1.2.3.0001", false, false, false, false},
        {"1.2.3.4\n", false, false, false, false},
        {"١.2.3.4", false, false, false, false},  // digits of another script
        {"10.0.0.0/8", false, true, false, false},
        {"10.0.0.0/0", false, true, false, false},
        {"10.0.0.0/32", false, true, false, false},
        {"10.0.0.0/33", false, false, false, false},
        {"10.0.0.0/08", false, false, false, false},
        {"10.0.0.0/", false, false, false, false},
        {"::", false, false, true, true},
        {"::1", false, false, true, true},
        {"fe80::1", false, false, true, true},
        {"FE80::1", false, false, true, true},
        {"2001:db8::8:800:200c:417a", false, false, true, true},
        {"1:2:3:4:5:6:7:8", false, false, true, true},
        {"1:2:3:4:5:6::", false, false, true, true},
        {"1:2:3:4:5:6::8", false, false, false, false},  // seven groups around the double colon
        {"1:2:3:4:5:6:7::", false, false, false, false},
        {"1:2:3:4:5:6:7", false, false, false, false},
        {"1:2:3:4:5:6:7:8:9", false, false, false, false},
        {"1::2::3", false, false, false, false},
        {":1:2:3:4:5:6:7", false, false, false, false},
        {"12345::1", false, false, false, false},
        {"g::1", false, false, false, false},
        {"::ffff:192.168.0.1", false, false, true, true},
        {"::192.168.0.1", false, false, true, true},
        {"1:2:3:4:5:6:1.2.3.4", false, false, true, true},
        {"1:2:3:4::1.2.3.4", false, false, true, true},
        {"1:2:3:4:5::1.2.3.4", false, false, false, false},
        {"::ffff:256.1.1.1", false, false, false, false},
        {"2001:db8::/32", false, false, false, true},
        {"2001:db8::/128", false, false, false, true},
        {"2001:db8::/129", false, false, false, false},
        {"2001:db8::/032", false, false, false, false},
        {"", false, false, false, false},
    };
    // The text goes through UTF-8 because one entry has a digit from outside ASCII, which a check
    // for digits in general would accept.
    for (const AddressCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(NetworkUtils::isIpv4(text), c.v4) << c.text;
        EXPECT_EQ(NetworkUtils::isIpv4WithMask(text), c.v4Mask) << c.text;
        EXPECT_EQ(NetworkUtils::isIpv6(text), c.v6) << c.text;
        EXPECT_EQ(NetworkUtils::isIpv6WithMask(text), c.v6Mask) << c.text;
    }
}

TEST(NetworkUtilsAddress, DomainTest)
{
    // A scheme, port and path are allowed around the name, and the name needs at least one dot,
    // which is why "localhost" fails. A label may not start with a hyphen but may end with one, as
    // "a-.b-c" shows. Numeric labels are allowed, so "1.2.3" counts as a domain because it is not
    // a complete IPv4 address.
    const std::vector<std::pair<const char*, bool>> cases{
        {"1.1.1.1", false},
        {"::1", false},
        {"abc.def", true},
        {"ABC.DEF", true},
        {"https://abc.def/path?q=1", true},
        {"abc.def:8080/x", true},
        {"localhost", false},
        {"a.b", true},
        {"http://1.2.3.4/x", true},  // only the whole text is tested as an address
        {"-a.com", false},
        {"a_b.com", false},
        {"bücher.example", true},  // tested in its punycode form
        {"", false},
        {"abc.def\n", false},
        {"a..b", false},
        {"a.com.", false},
        {"a-.b-c", true},
        {"a.1com", true},
        {"1.2.3", true},
        {"0x7f.1", true},
        {"ab", false},
        {"a.b:", true},
        {"a b.com", false},
    };
    for (const auto& [text, domain] : cases)
        EXPECT_EQ(NetworkUtils::isDomain(QString::fromUtf8(text)), domain) << text;
    // A label holds up to 63 characters, the name up to 255.
    const QString label63(63, u'x');
    // Four labels of 63 characters and three dots: 4 * 63 + 3 = 255, the longest name that passes.
    const QString name255 = label63 + u'.' + label63 + u'.' + label63 + u'.' + QString(63, u'y');
    // The last entry is longer than 255 characters in all and still passes, because the limit
    // applies to the name without scheme and path. It also shows that upper case is accepted in
    // both.
    const std::vector<std::pair<QString, bool>> lengths{
        {label63 + QStringLiteral(".com"), true},
        {label63 + QStringLiteral("x.com"), false},
        {name255, true},
        {name255 + u'y', false},
        {QStringLiteral("HTTPS://") + name255.toUpper() + QStringLiteral("/x"), true},
    };
    for (const auto& [text, domain] : lengths)
        EXPECT_EQ(NetworkUtils::isDomain(text), domain) << text.size() << " characters";
}

TEST(NetworkUtilsAddress, RealDomainAndIpv6Repair)
{
    // The result is the bare host: lower case, punycode for other scripts, and no port, path or
    // brackets around an IPv6 address.
    EXPECT_EQ(NetworkUtils::getRealDomain("abc.def:8080/x"), QString("abc.def"));
    EXPECT_EQ(NetworkUtils::getRealDomain("https://Sub.Example.com/a"), QString("sub.example.com"));
    EXPECT_EQ(NetworkUtils::getRealDomain(QString::fromUtf8("https://bücher.example/")),
              QString("xn--bcher-kva.example"));
    EXPECT_EQ(NetworkUtils::getRealDomain("http://[::1]:80/"), QString("::1"));
    // The bracket is never closed, so there is no host to return.
    EXPECT_FALSE(NetworkUtils::getRealDomain("http://[::1/").has_value());

    // An empty group is filled with 0 where the text already has eight places between its colons.
    // "1::3:4:5:6:7:8" lacks just its second group, while "::1" has only three places and keeps
    // its double colon.
    EXPECT_EQ(NetworkUtils::fixIpv6("1::3:4:5:6:7:8"), "1:0:3:4:5:6:7:8");
    EXPECT_EQ(NetworkUtils::fixIpv6("::1"), "::1");
    EXPECT_EQ(NetworkUtils::fixIpv6(":2:3:4:5:6:7:"), "0:2:3:4:5:6:7:0");
}
