/*
 * Checks what the outbound editor relies on: which required key is reported as missing, which
 * values a choice offers, and which type names are known. Options are built from short JSON texts
 * and asked for the first gap, where no value means complete. The lists are compared with their
 * order, so moving an entry fails a test just as removing one does.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/outbound/singbox_outbound_options.h"

namespace {

// Reads the options from the text and returns the first missing key, or nothing when all are
// there. Text that is not valid JSON throws and fails the test.
template <typename T>
std::optional<QString> required(const char* text)
{
    return T::fromJsonStatic(Json::parse(text)).getRequired();
}

// Takes the names in the order of the map, which lets the tests check the order of the keys as
// well.
QStringList keys(const TextListMap& map)
{
    QStringList out;
    for (const auto& entry : map)
        out << entry.first;
    return out;
}

}  // namespace

TEST(OutboundEditor, GetRequiredNamesTheFirstMissingKey)
{
    using S = std::optional<QString>;
    // With nothing set, the server is named before the port. An empty server counts as missing,
    // and so does a port of 0, just like a key that is absent.
    EXPECT_EQ(required<SingboxOutboundSocksOptions>(R"({})"), S("server"));
    EXPECT_EQ(required<SingboxOutboundSocksOptions>(R"({"server":"","server_port":1})"), S("server"));
    EXPECT_EQ(required<SingboxOutboundSocksOptions>(R"({"server":"h","server_port":0})"), S("server_port"));
    EXPECT_EQ(required<SingboxOutboundSocksOptions>(R"({"server":"h"})"), S("server_port"));
    EXPECT_EQ(required<SingboxOutboundSocksOptions>(R"({"server":"h","server_port":1})"), std::nullopt);
    // A user name or password is not asked for here; server and port are enough.
    EXPECT_EQ(required<SingboxOutboundHTTPOptions>(R"({"server":"h","server_port":1})"), std::nullopt);
    EXPECT_EQ(required<SingboxOutboundShadowTLSOptions>(R"({"server":"h","server_port":1})"), std::nullopt);

    // Method and password are both empty and the method is named, so it is looked at first; once
    // it is set, the password is next.
    EXPECT_EQ(required<SingboxOutboundShadowsocksOptions>(
                  R"({"server":"h","server_port":1,"method":"","password":""})"),
              S("method"));
    EXPECT_EQ(required<SingboxOutboundShadowsocksOptions>(
                  R"({"server":"h","server_port":1,"method":"m","password":""})"),
              S("password"));
    // The ShadowsocksR method is not required.
    EXPECT_EQ(
        required<SingboxOutboundShadowsocksROptions>(R"({"server":"h","server_port":1,"password":"p"})"),
        std::nullopt);
    EXPECT_EQ(required<SingboxOutboundShadowsocksROptions>(R"({"server":"h","server_port":1})"),
              S("password"));
    EXPECT_EQ(required<SingboxOutboundTrojanOptions>(R"({"server":"h","server_port":1,"password":""})"),
              S("password"));
    EXPECT_EQ(required<SingboxOutboundVLESSOptions>(R"({"server":"h","server_port":1})"), S("uuid"));
    EXPECT_EQ(required<SingboxOutboundVMessOptions>(R"({"server":"h","server_port":1,"uuid":"u"})"),
              std::nullopt);

    // With a server set, the private key is named before the peer's public key.
    EXPECT_EQ(required<SingboxOutboundWireGuardOptions>(R"({"server":"h","server_port":1,"private_key":""})"),
              S("private_key"));
    EXPECT_EQ(
        required<SingboxOutboundWireGuardOptions>(R"({"server":"h","server_port":1,"private_key":"k"})"),
        S("peer_public_key"));
    // Both keys are given but no server, so the keys do not take its place.
    EXPECT_EQ(required<SingboxOutboundWireGuardOptions>(R"({"private_key":"k","peer_public_key":"p"})"),
              S("server"));
    // Server and port are enough here too, with neither a uuid nor a password given.
    EXPECT_EQ(required<SingboxOutboundTUICOptions>(R"({"server":"h","server_port":1})"), std::nullopt);
    EXPECT_EQ(required<SingboxOutboundHysteria2Options>(R"({"server":"h"})"), S("server_port"));
}

TEST(OutboundEditor, AllowedValueLists)
{
    const TextListMap utls = SingboxOutboundUtlsOptions::getAttributes();
    // Stops the test if the list is not as expected, because the next line takes its first entry
    // by index.
    ASSERT_EQ(keys(utls), QStringList{"fingerprint"});
    const QStringList fingerprints = utls[0].second;
    // The empty entry comes first and is a choice of its own. The outer parentheses keep the
    // commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(fingerprints,
              (QStringList{"", "chrome", "chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle",
                           "chrome_pq", "chrome_pq_psk", "firefox", "edge", "safari", "360", "qq", "ios",
                           "android", "random", "randomized"}));

    const TextListMap ss = SingboxOutboundShadowsocksOptions::getAttributes();
    ASSERT_EQ(keys(ss), QStringList{"method"});
    // Only the length and both ends are checked, so a new method has to change the count here.
    EXPECT_EQ(ss[0].second.size(), 18);
    EXPECT_EQ(ss[0].second.first(), "2022-blake3-aes-128-gcm");
    EXPECT_EQ(ss[0].second.last(), "xchacha20");
    EXPECT_EQ(SingboxOutboundShadowsocksROptions::getAttributes()[0].second.size(), 10);

    const TextListMap vless = SingboxOutboundVLESSOptions::getAttributes();
    EXPECT_EQ(keys(vless), (QStringList{"packet_encoding", "flow"}));
    EXPECT_EQ(vless[0].second, (QStringList{"", "packetaddr", "xudp"}));
    EXPECT_EQ(vless[1].second, (QStringList{"", "xtls-rprx-vision"}));

    const TextListMap vmess = SingboxOutboundVMessOptions::getAttributes();
    // The security list has no empty entry, unlike the packet encoding and flow lists above, so a
    // value is always named when choosing from it.
    EXPECT_EQ(keys(vmess), (QStringList{"security", "packet_encoding"}));
    EXPECT_EQ(vmess[0].second,
              (QStringList{"auto", "none", "zero", "aes-128-gcm", "chacha20-poly1305", "aes-128-ctr"}));

    EXPECT_EQ(SingboxOutboundTUICOptions::getAttributes()[0].second,
              (QStringList{"", "cubic", "new_reno", "bbr"}));
}

TEST(OutboundEditor, TypeNamesAndValidity)
{
    const QStringList names = SingboxOutboundTypes::getNames();
    // A new type has to raise this count; the checks below also fix the first, the fourth and the
    // last place.
    ASSERT_EQ(names.size(), 17);
    EXPECT_EQ(names.first(), "shadowsocks");
    EXPECT_EQ(names.last(), "naive");
    EXPECT_EQ(names.indexOf("vmess"), 3);
    for (const QString& name : names) {
        // Each name must turn into a type and back into the same text. The result is dereferenced
        // at once, so a listed name has to be one that fromText() knows.
        EXPECT_EQ(toText(*SingboxOutboundTypes::fromText(name)), name);
        SingboxOutboundOptions o;
        // Only the type is set, which shows that validity here asks for a known type and not for
        // the type's own options.
        o.type = name;
        EXPECT_TRUE(o.isValid()) << name.toStdString();
    }
    // Names are matched with their letter case, so "Socks" is not taken for "socks".
    EXPECT_FALSE(SingboxOutboundTypes::fromText("Socks").has_value());
}
