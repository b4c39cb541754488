/*
 * Exercises the desktop proxy switch against real desktop tools in a private session. The tests
 * drive the native channel by method name, then read the outcome back with gsettings or
 * kreadconfig5, so what is checked is what the desktop itself would see. Switching on stores the
 * user's own values in a save file, and either a switch off or the next construction of the
 * setting restores them. Two tests need no channel: one converts bypass lists, the other checks
 * which desktop gets which setting.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "foundation/path_utils.h"
#include "platform/desktop_proxy_setting.h"
#include "platform/gvariant_text.h"
#include "platform/vpn_service_platform_native.h"
#include "support/core_service_launcher.h"
#include "support/private_desktop.h"
#include "support/temp_profile_dir.h"

namespace {

// The program in a desktop session of the test's own (see PrivateDesktop).
class DesktopProxyTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the session's files are placed at a path from file().
        TempProfileDir::SetUp();
        desktop = std::make_unique<test::PrivateDesktop>();
        ASSERT_TRUE(desktop->start(file(QStringLiteral("session")))) << desktop->error.toStdString();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the session ends before the base class takes down the profile
        // directory that it was started in.
        desktop.reset();
        TempProfileDir::TearDown();
    }

    static QString tool(const QString& program, const QStringList& arguments)
    {
        return test::PrivateDesktop::tool(program, arguments);
    }
    static QString gsettings(const QStringList& arguments)
    {
        return test::PrivateDesktop::gsettings(arguments);
    }
    // Reads one key of the proxy group in kioslaverc. A key that is not there comes back as an
    // empty string, which the restore check on httpProxy relies on.
    static QString kde(const char* key)
    {
        return tool(QStringLiteral("kreadconfig5"),
                    {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key});
    }

    // Calls the channel as the program's front end would, by method name and argument map. The
    // bypass list goes along with every method, and without a url the key is left out of the map
    // rather than sent empty. Of the three bypass entries, <local> has no counterpart in the
    // desktop's list and drops out.
    static NativeCallResult call(VpnServiceNativeChannel& native, const char* method,
                                 const char* url = nullptr)
    {
        QVariantMap arguments;
        if (url)
            arguments.insert(QStringLiteral("url"), QString::fromLatin1(url));
        arguments.insert(QStringLiteral("bypassDomains"), QStringLiteral("localhost;*.lan;<local>"));
        return native.invokeMethod(QString::fromLatin1(method), arguments);
    }

    std::unique_ptr<test::PrivateDesktop> desktop;
};

TEST_F(DesktopProxyTest, GnomeKeysPointAtTheMixedPortAndTheUsersOwnComeBack)
{
    // The user's own proxy before the program's.
    gsettings({"set", "org.gnome.system.proxy", "mode", "auto"});
    // Host and port are set as well as the mode, so the restore has to bring back values the
    // switch overwrites and not just the mode.
    gsettings({"set", "org.gnome.system.proxy.http", "host", "proxy.corp.example"});
    gsettings({"set", "org.gnome.system.proxy.http", "port", "8080"});
    // Constructed after the user's values are in place, since forThisSession also looks for a save
    // left by an earlier run.
    auto native = std::make_unique<VpnServiceNativeDesktop>(
        DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath()));
    // A proxy in mode auto is not the program's, so the answer is false before the first switch.
    EXPECT_EQ(call(*native, "getSystemProxyEnable", "127.0.0.1:3067;").value, QVariant(false));

    // Switched on twice: the second switch must not save the program's own values as the user's.
    for (int round = 0; round < 2; ++round)
        ASSERT_FALSE(call(*native, "setSystemProxy", "127.0.0.1:3067;").error);
    // gsettings prints GVariant text: strings come in single quotes, the port as a bare number.
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
    for (const char* kind :
         {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
        EXPECT_EQ(gsettings({"get", kind, "host"}), "'127.0.0.1'") << kind;
        EXPECT_EQ(gsettings({"get", kind, "port"}), "3067") << kind;
    }
    // The program's entries join the user's own (here the schema's defaults).
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}),
              "['localhost', '127.0.0.0/8', '::1', '*.lan']");
    // The answer depends on the full address and not just on the mode: with port 3067 in the keys,
    // asking for 3068 gives false.
    EXPECT_EQ(call(*native, "getSystemProxyEnable", "127.0.0.1:3067;").value, QVariant(true));
    EXPECT_EQ(call(*native, "getSystemProxyEnable", "127.0.0.1:3068;").value, QVariant(false));

    // The program is killed here: the next start finds the save and puts the user's values back.
    native.reset();
    // Building the setting anew is enough to restore; no method is called on it before the keys
    // are checked.
    native = std::make_unique<VpnServiceNativeDesktop>(
        DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath()));
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'auto'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "host"}), "'proxy.corp.example'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), "8080");

    // A clean switch off does the same, and a change made outside the program shows at once.
    ASSERT_FALSE(call(*native, "setSystemProxy", "127.0.0.1:3067;").error);
    // Only the mode changes here, host and port still match, and yet the answer must turn false:
    // the keys are read afresh and no remembered state is used.
    gsettings({"set", "org.gnome.system.proxy", "mode", "none"});
    EXPECT_EQ(call(*native, "getSystemProxyEnable", "127.0.0.1:3067;").value, QVariant(false));
    // Back to manual, so the switch off finds the keys as the program had set them.
    gsettings({"set", "org.gnome.system.proxy", "mode", "manual"});
    ASSERT_FALSE(call(*native, "cleanSystemProxy").error);
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'auto'");
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "host"}), "'proxy.corp.example'");
    // The save for GNOME has its own suffix. It must be gone after a switch off, or the next start
    // would take it for the trace of a killed run and restore old values over newer ones.
    EXPECT_FALSE(QFile::exists(PathUtils::systemProxySaveFilePath() + ".gnome"));
}

TEST_F(DesktopProxyTest, KdeKeysInKioslavercFollowTheSameRoad)
{
    // Must be set before forThisSession, which picks the desktop by this variable.
    test::ScopedEnv plasma("XDG_CURRENT_DESKTOP", "KDE");
    tool(QStringLiteral("kwriteconfig5"),
         {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", "ProxyType", "0"});
    auto native = std::make_unique<VpnServiceNativeDesktop>(
        DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath()));

    ASSERT_FALSE(call(*native, "setSystemProxy", "127.0.0.1:3067;").error);
    EXPECT_EQ(kde("ProxyType"), "1");
    // KDE's form puts a space between host and port, where the url given to the switch has a
    // colon.
    EXPECT_EQ(kde("httpProxy"), "http://127.0.0.1 3067");
    EXPECT_EQ(kde("socksProxy"), "socks://127.0.0.1 3067");
    // Here the program's entries stand alone, joined with commas; the user had none to keep.
    EXPECT_EQ(kde("NoProxyFor"), "localhost,*.lan");
    EXPECT_EQ(call(*native, "getSystemProxyEnable", "127.0.0.1:3067;").value, QVariant(true));
    // GNOME's keys are none of this session's business.
    EXPECT_NE(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");

    native.reset();
    native = std::make_unique<VpnServiceNativeDesktop>(
        DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath()));
    EXPECT_EQ(kde("ProxyType"), "0");
    // Nothing was stored under httpProxy before the switch, so restoring has to bring back the
    // absence of a value too and not leave the program's address behind.
    EXPECT_EQ(kde("httpProxy"), "");
    EXPECT_EQ(call(*native, "getSystemProxyEnable", "127.0.0.1:3067;").value, QVariant(false));
}

TEST_F(DesktopProxyTest, WithoutADesktopSettingTheSwitchSaysSo)
{
    // A null setting is what forThisSession returns for a desktop it does not serve. Switching on
    // then has to fail with a message, while the query still answers plain false.
    VpnServiceNativeDesktop native(nullptr);
    const NativeCallResult on = call(native, "setSystemProxy", "127.0.0.1:3067;");
    ASSERT_TRUE(on.error);
    EXPECT_TRUE(on.error->contains(QLatin1String("no proxy setting"))) << on.error->toStdString();
    EXPECT_EQ(call(native, "getSystemProxyEnable", "127.0.0.1:3067;").value, QVariant(false));
}

// Windows' bypass syntax in, the form GNOME's schema and KDE's NoProxyFor take out: wildcard address
// prefixes become the networks they stand for, merged where they touch.
TEST(DesktopProxyBypassTest, WindowsEntriesBecomeHostsAndNetworks)
{
    // A trailing star after digits completes the octet with one more digit. 172.1* thus covers
    // 172.10 to 172.19, split on binary boundaries: 10-11 is a /15, 12-15 and 16-19 are a /14
    // each. 10.25* stops at 255, giving 250-251 and 252-255. In the default list, 172.16 to 172.31
    // touch without a gap and merge into one /12. Networks made from wildcards follow the names in
    // address order; blanks around an entry are trimmed, and empty or repeated entries drop out.
    const struct {
        const char* name;
        QStringList windows;
        QStringList desktop;
    } cases[] = {
        {"the program's default list",
         {"<-loopback>", "<local>", "localhost", "*.local", "127.*", "10.*", "172.16.*", "172.17.*",
          "172.18.*", "172.19.*", "172.2*", "172.30.*", "172.31.*", "192.168.*"},
         {"localhost", "::1", "*.local", "10.0.0.0/8", "127.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}},
        {"a partial octet", {"172.1*"}, {"172.10.0.0/15", "172.12.0.0/14", "172.16.0.0/14"}},
        {"a three-octet prefix", {"192.168.1.*"}, {"192.168.1.0/24"}},
        {"a partial octet at the top", {"10.25*"}, {"10.250.0.0/15", "10.252.0.0/14"}},
        {"everything", {"*"}, {"0.0.0.0/0"}},
        {"hosts, patterns, addresses and networks pass",
         {" example.com ", "*.corp", "10.1.2.3", "fd00::/8", "", "<local>", "example.com"},
         {"example.com", "*.corp", "10.1.2.3", "fd00::/8"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopProxySetting::bypassEntries(c.windows), c.desktop) << c.name;
}

// The GNOME road only on a desktop of GNOME's family, KDE's only on KDE: elsewhere GNOME's keys may be
// writable while nothing reads them, and the program says it cannot set the proxy.
TEST_F(DesktopProxyTest, EachDesktopsRoadOnlyOnThatDesktop)
{
    // The variable may hold several names separated by colons, as in ubuntu:GNOME, and one known
    // name among them is enough. A null road means that no setting is returned.
    const struct {
        const char* desktop;
        const char* road;
    } cases[] = {
        {"GNOME", "GNOME"},    {"ubuntu:GNOME", "GNOME"}, {"X-Cinnamon", "GNOME"}, {"Budgie:GNOME", "GNOME"},
        {"KDE", "KDE Plasma"}, {"XFCE", nullptr},         {"", nullptr},           {"LXQt", nullptr},
    };
    for (const auto& c : cases) {
        test::ScopedEnv current("XDG_CURRENT_DESKTOP", c.desktop);
        const auto setting = DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath());
        EXPECT_EQ(setting ? setting->name().toStdString() : std::string("none"),
                  c.road ? std::string(c.road) : std::string("none"))
            << c.desktop;
    }
}

// The desktop's own text of a list, against the desktop's own tool: each entry written in the form
// gsettings prints it back in, and read back exactly. The user's entries come back unchanged after the
// program's switch on and off, and a program entry with a control character leaves with it.
TEST_F(DesktopProxyTest, BypassEntriesKeepTheirEscapesThroughTheDesktopsText)
{
    const struct {
        const char* name;
        QString entry;
        const char* printed;
    } cases[] = {
        {"plain", QStringLiteral("intranet.example"), "'intranet.example'"},
        {"a tab", QStringLiteral("tab\there"), "'tab\\there'"},
        {"a zero-width space", QString::fromUtf8("\u200bzero"), "'\\u200bzero'"},
        {"a single quote", QStringLiteral("it's"), "\"it's\""},
        {"both quotes", QStringLiteral("say \"it's\""), "\"say \\\"it's\\\"\""},
        {"a backslash", QStringLiteral("back\\slash"), "'back\\\\slash'"},
        {"a newline and a bell", QStringLiteral("a\nb\a"), "'a\\nb\\a'"},
        {"beyond the first plane", QString::fromUtf8("\U0001F600 and \U000E0001"),
         "'\U0001F600 and \\U000e0001'"},
    };
    QStringList entries;
    for (const auto& c : cases) {
        EXPECT_EQ(GVariantText::printString(c.entry), QString::fromUtf8(c.printed)) << c.name;
        // Both directions are checked, since a restore depends on parsing giving back the exact
        // text that printing started from.
        EXPECT_EQ(GVariantText::parseString(QString::fromUtf8(c.printed)), c.entry) << c.name;
        entries << c.entry;
    }
    const QString list = GVariantText::printStringArray(entries);
    gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", list});
    const QString printed = gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"});
    EXPECT_EQ(printed, list) << "the desktop prints the list as the program writes it";
    EXPECT_EQ(GVariantText::parseStringArray(printed), entries);
    // Malformed text must yield no list at all instead of a partial one: an unclosed array, a
    // missing comma, a short escape, an escaped NUL, a bare string, an unquoted word and trailing
    // text.
    for (const char* broken : {"['a'", "['a' 'b']", "['\\u12']", "['\\u0000']", "'a'", "[a]", "['a'] x"})
        EXPECT_FALSE(GVariantText::parseStringArray(QString::fromUtf8(broken))) << broken;
    // An empty array carries its type in GVariant text, as there is no element to tell it from.
    EXPECT_EQ(GVariantText::parseStringArray(QStringLiteral("@as []")), QStringList());
    // Blanks and either quote are accepted, and a backslash before a line break joins the lines,
    // so the second entry reads bc.
    EXPECT_EQ(GVariantText::parseStringArray(QStringLiteral(" [ \"a\" ,'b\\\nc' ] ")),
              (QStringList{"a", "bc"}));

    // Built after the user's list was set, so that this list is what the switch saves.
    VpnServiceNativeDesktop native(DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath()));
    const QString programEntry = QStringLiteral("ctl\x01entry.example");
    ASSERT_FALSE(
        native
            .invokeMethod(QStringLiteral("setSystemProxy"),
                          {{QStringLiteral("url"), QStringLiteral("127.0.0.1:3067;")},
                           {QStringLiteral("bypassDomains"), programEntry + QStringLiteral(";*.lan")}})
            .error);
    const std::optional<QStringList> joined =
        GVariantText::parseStringArray(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}));
    // The user's entries stay in front in their order, with the program's appended behind them.
    EXPECT_EQ(joined, (entries + QStringList{programEntry, QStringLiteral("*.lan")}));
    ASSERT_FALSE(native.invokeMethod(QStringLiteral("cleanSystemProxy"), {}).error);
    // Compared as printed text, so even a changed escape or quote in the restored list would show.
    EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}), list);
}

}  // namespace
