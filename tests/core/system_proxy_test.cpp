#include <gtest/gtest.h>
#include <QFile>
#include <QScopeGuard>

#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_desktop.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "platform/desktop_proxy_setting.h"
#include "platform/vpn_service_platform_native.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"
#include "support/private_desktop.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// This machine's recorded system proxy and firewall, with failures to order.
class FailingNative : public VpnServiceNativeLinux {
public:
    NativeCallResult invokeMethod(const QString& method, const QVariantMap& arguments) override
    {
        if (failing.contains(method))
            return {{}, QStringLiteral("access denied")};
        return VpnServiceNativeLinux::invokeMethod(method, arguments);
    }
    QStringList failing;
};

class SystemProxyTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        SettingManager::resetForTest();
        VpnServiceDesktop::resetForTest();
        VpnServiceNativeCalls::resetForTest();
        VPNService::resetSystemProxyForTest();
        native = std::make_shared<FailingNative>();
        VpnServiceNativeCalls::setNativeChannel(native);
        VPNService::setLanAddressesForTest(QStringList{});
        // The default mixed port 3067 stays: nothing here listens on it.
    }
    void TearDown() override
    {
        VPNService::resetSystemProxyForTest();
        VpnServiceDesktop::resetForTest();
        VpnServiceNativeCalls::resetForTest();
        SettingManager::resetForTest();
        TempProfileDir::TearDown();
    }

    static SettingConfigItemProxy& proxy() { return SettingManager::getConfig().proxy; }
    // As another program (or an earlier run) would have left it.
    void systemProxyPointsAt(const QString& url)
    {
        ASSERT_FALSE(
            native->invokeMethod(QStringLiteral("setSystemProxy"), {{QStringLiteral("url"), url}}).error);
    }

    std::shared_ptr<FailingNative> native;
};

TEST_F(SystemProxyTest, SwitchingOnPointsAtTheLoopbackMixedPortWithTheBypassList)
{
    proxy().system_proxy_bypass_domain = {QStringLiteral("localhost"), QStringLiteral("*.lan")};
    VPNService::setLanAddressesForTest(QStringList{QStringLiteral("192.168.1.20")});
    test::run(VPNService::setSystemProxy(true));
    EXPECT_TRUE(native->systemProxy().enabled);
    EXPECT_EQ(native->systemProxy().url, QStringLiteral("127.0.0.1:3067;"));
    EXPECT_EQ(native->systemProxy().bypassDomains, QStringLiteral("localhost;*.lan"));
    EXPECT_EQ(test::run(VPNService::getSystemProxyEnable()).data, true);

    proxy().system_proxy_bypass_domain.clear();
    test::run(VPNService::setSystemProxy(true));
    EXPECT_EQ(native->systemProxy().bypassDomains, QString());
}

TEST_F(SystemProxyTest, SwitchingOffCleansOnlyASystemProxyThatPointsHere)
{
    struct Case {
        const char* name;
        QString systemProxy;
        QStringList lanAddresses;
        bool ours;
    };
    const Case cases[] = {
        {"loopback and the mixed port", QStringLiteral("127.0.0.1:3067;"), {}, true},
        {"the only LAN address",
         QStringLiteral("192.168.1.20:3067;"),
         {QStringLiteral("192.168.1.20")},
         true},
        {"a LAN address among several",
         QStringLiteral("192.168.1.20:3067;"),
         {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")},
         false},
        {"another port", QStringLiteral("127.0.0.1:8080;"), {}, false},
        {"another program's host", QStringLiteral("10.0.0.5:3067;"), {QStringLiteral("192.168.1.20")}, false},
    };
    for (const Case& c : cases) {
        VPNService::setLanAddressesForTest(c.lanAddresses);
        systemProxyPointsAt(c.systemProxy);
        EXPECT_EQ(test::run(VPNService::getSystemProxyEnable()).data, c.ours) << c.name;
        test::run(VPNService::setSystemProxy(false));
        EXPECT_EQ(native->systemProxy().enabled, !c.ours) << c.name;
        EXPECT_EQ(native->systemProxy().url, c.systemProxy) << c.name;
    }
}

TEST_F(SystemProxyTest, PlatformFailuresReachTheCheckButNeverEscapeTheSwitch)
{
    systemProxyPointsAt(QStringLiteral("127.0.0.1:3067;"));
    native->failing = {QStringLiteral("getSystemProxyEnable")};
    const ReturnResult<bool> check = test::run(VPNService::getSystemProxyEnable());
    ASSERT_TRUE(check.error);
    EXPECT_EQ(check.error->message, QStringLiteral("access denied"));
    // Unsure whether it is ours: leave it alone.
    test::run(VPNService::setSystemProxy(false));
    EXPECT_TRUE(native->systemProxy().enabled);

    native->failing = {QStringLiteral("cleanSystemProxy"), QStringLiteral("setSystemProxy")};
    test::run(VPNService::setSystemProxy(false));
    EXPECT_TRUE(native->systemProxy().enabled);
    proxy().mixed_port = 4000;
    test::run(VPNService::setSystemProxy(true));
    EXPECT_EQ(native->systemProxy().url, QStringLiteral("127.0.0.1:3067;"));
}

// A desktop without a proxy setting of its own is told in the user's language with the address to set
// by hand; a refused change keeps the platform's words.
TEST_F(SystemProxyTest, TheAlertOfADesktopWithoutAProxySettingIsInTheUsersLanguage)
{
    struct Case {
        AppLocale locale;
        const char* said;
    };
    const Case cases[] = {
        {AppLocale::en, "This desktop has no proxy setting the program can change"},
        {AppLocale::de, "Dieser Desktop hat keine Proxy-Einstellung, die das Programm ändern kann"},
        {AppLocale::ar, "لا يحتوي سطح المكتب هذا على إعداد وكيل"},
    };
    const auto english = qScopeGuard([] { test::run(LocaleSettings::instance().setLocale(AppLocale::en)); });
    VpnServiceNativeCalls::setNativeChannel(std::make_shared<VpnServiceNativeDesktop>(nullptr));
    const std::optional<ReturnResultError> none = test::run(VPNService::setSystemProxy(true));
    ASSERT_TRUE(none);
    ASSERT_TRUE(VPNService::isSilenceableSystemProxyError(*none)) << none->message.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.locale));
        test::run(LocaleSettings::instance().setLocale(c.locale));
        const QString said = VPNService::systemProxyAlertText(*none);
        EXPECT_TRUE(said.startsWith(QString::fromUtf8(c.said))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("127.0.0.1:3067"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("GSettings"))) << "the platform's words stay in the log";
    }
    EXPECT_EQ(VPNService::systemProxyAlertText({QStringLiteral("access denied")}), "access denied");
}

TEST_F(SystemProxyTest, FirewallRulesAreAskedOncePerRunAndPortsAgainWhenTheyChange)
{
    PathUtils::setExeDirForTest(path() + QStringLiteral("/exe"));
    const auto rules = [this] {
        QStringList out;
        for (const auto& r : native->firewallRules())
            out.append(r.ports.isEmpty() ? r.appPath + QLatin1Char('|') + r.appName
                                         : r.ports + QLatin1Char('|') + r.appName);
        return out;
    };
    const QString app = PathUtils::exePath() + QLatin1Char('|') + PathUtils::appExeName();
    const QString service = PathUtils::serviceExePath() + QLatin1Char('|') + PathUtils::serviceExeName();

    proxy().auto_add_to_firewall = false;
    proxy().host = QStringLiteral("0.0.0.0");
    test::run(VPNService::addToFirewall());
    EXPECT_TRUE(rules().isEmpty());

    proxy().auto_add_to_firewall = true;
    proxy().host = QStringLiteral("127.0.0.1");
    proxy().cluster_host = QStringLiteral("127.0.0.1");
    test::run(VPNService::addToFirewall());
    test::run(VPNService::addToFirewall());
    EXPECT_EQ(rules(), (QStringList{app, service}));

    proxy().cluster_host = QStringLiteral("0.0.0.0");
    test::run(VPNService::addToFirewall());
    test::run(VPNService::addToFirewall());
    const QString shared = QStringLiteral("4067,4066,3050|") + PathUtils::serviceExeName();
    EXPECT_EQ(rules(), (QStringList{app, service, shared}));

    proxy().cluster_port = 3051;
    test::run(VPNService::addToFirewall());
    EXPECT_EQ(rules().last(), QStringLiteral("4067,4066,3051|") + PathUtils::serviceExeName());
    EXPECT_EQ(rules().size(), 4);

    // A refused request is not asked again in this run either.
    native->failing = {QStringLiteral("firewallAddPorts")};
    proxy().mixed_net_share_port = 4068;
    test::run(VPNService::addToFirewall());
    native->failing.clear();
    test::run(VPNService::addToFirewall());
    EXPECT_EQ(rules().size(), 4);
}

namespace {

// One desktop's proxy setting, as its own tools read and write it: the user's hands in the test.
struct DesktopHands {
    const char* name;
    QByteArray currentDesktop;
    // The user's own proxy before the program's: off, with one bypass entry of their own.
    std::function<void()> userBefore;
    // The user points the proxy at a proxy of their own by hand.
    std::function<void()> userOwnProxy;
    // Whether the proxy is on and where it points ("host port"), and the bypass list as one text.
    std::function<QString()> where;
    std::function<QString()> bypass;
    // The HTTP entry alone.
    std::function<QString()> http;
};

QString kread(const char* key)
{
    return test::PrivateDesktop::tool(QStringLiteral("kreadconfig5"),
                                      {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key});
}

void kwrite(const char* key, const char* value)
{
    test::PrivateDesktop::tool(QStringLiteral("kwriteconfig5"),
                               {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, value});
}

const QList<DesktopHands>& desktops()
{
    using test::PrivateDesktop;
    static const QList<DesktopHands> all = {
        {"GNOME", "GNOME",
         [] {
             PrivateDesktop::gsettings({"set", "org.gnome.system.proxy", "mode", "none"});
             PrivateDesktop::gsettings(
                 {"set", "org.gnome.system.proxy", "ignore-hosts", "['intranet.example']"});
         },
         [] {
             PrivateDesktop::gsettings({"set", "org.gnome.system.proxy.http", "host", "proxy.corp.example"});
             PrivateDesktop::gsettings({"set", "org.gnome.system.proxy.http", "port", "8080"});
         },
         [] {
             return PrivateDesktop::gsettings({"get", "org.gnome.system.proxy", "mode"}) + QLatin1Char(' ') +
                    PrivateDesktop::gsettings({"get", "org.gnome.system.proxy.http", "host"}) +
                    QLatin1Char(' ') +
                    PrivateDesktop::gsettings({"get", "org.gnome.system.proxy.http", "port"});
         },
         [] {
             return PrivateDesktop::gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"});
         },
         [] {
             return PrivateDesktop::gsettings({"get", "org.gnome.system.proxy.http", "host"}) +
                    QLatin1Char(' ') +
                    PrivateDesktop::gsettings({"get", "org.gnome.system.proxy.http", "port"});
         }},
        {"KDE", "KDE",
         [] {
             kwrite("ProxyType", "0");
             kwrite("NoProxyFor", "intranet.example");
         },
         [] { kwrite("httpProxy", "http://proxy.corp.example 8080"); },
         [] { return kread("ProxyType") + QLatin1Char(' ') + kread("httpProxy"); },
         [] { return kread("NoProxyFor"); }, [] { return kread("httpProxy"); }},
    };
    return all;
}

}  // namespace

// The switch on the desktop's own setting, as a run and the next one see it: the program's bypass
// entries in the desktop's syntax beside the user's own, everything of the user's back after the
// switch-off, and a proxy the user set by hand while connected kept through the switch-off and the next
// start.
TEST_F(SystemProxyTest, OnTheDesktopsSettingTheUsersOwnValuesAlwaysComeBack)
{
    const QString ourList[] = {
        // GNOME's string array, KDE's comma list.
        QStringLiteral("['intranet.example', 'localhost', '::1', '*.local', '10.0.0.0/8', '127.0.0.0/8', "
                       "'172.16.0.0/12', '192.168.0.0/16']"),
        QStringLiteral("intranet.example,localhost,::1,*.local,10.0.0.0/8,127.0.0.0/8,172.16.0.0/12,"
                       "192.168.0.0/16"),
    };
    for (qsizetype i = 0; i < desktops().size(); ++i) {
        const DesktopHands& hands = desktops()[i];
        SCOPED_TRACE(hands.name);
        test::PrivateDesktop desktop;
        ASSERT_TRUE(
            desktop.start(file(QStringLiteral("session-") + QLatin1String(hands.name)), hands.currentDesktop))
            << desktop.error.toStdString();
        const auto nextRun = [] {
            VpnServiceNativeCalls::setNativeChannel(std::make_shared<VpnServiceNativeDesktop>(
                DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath())));
        };
        hands.userBefore();
        const QString before = hands.where();
        nextRun();
        proxy().system_proxy_bypass_domain = SettingConfigItemProxy().system_proxy_bypass_domain;

        test::run(VPNService::setSystemProxy(true));
        ASSERT_EQ(test::run(VPNService::getSystemProxyEnable()).data, true) << hands.where().toStdString();
        EXPECT_EQ(hands.bypass(), ourList[i]);
        test::run(VPNService::setSystemProxy(false));
        EXPECT_EQ(hands.where(), before);
        const QString userList =
            i == 0 ? QStringLiteral("['intranet.example']") : QStringLiteral("intranet.example");
        EXPECT_EQ(hands.bypass(), userList);

        // Connected again, the user points the HTTP entry elsewhere by hand; the switch-off and the
        // next start leave that entry so, and every other key goes back to the user's own.
        test::run(VPNService::setSystemProxy(true));
        hands.userOwnProxy();
        const QString own = hands.http();
        EXPECT_EQ(test::run(VPNService::getSystemProxyEnable()).data, false);
        test::run(VPNService::setSystemProxy(false));
        EXPECT_EQ(hands.http(), own);
        EXPECT_TRUE(hands.where().startsWith(before.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ')))
            << hands.where().toStdString();
        EXPECT_EQ(hands.bypass(), userList);
        nextRun();
        EXPECT_EQ(hands.http(), own);

        // And when the program is killed while the setting is still its own, the next start puts the
        // user's values back.
        hands.userBefore();
        const QString beforeKill = hands.where();
        test::run(VPNService::setSystemProxy(true));
        nextRun();
        EXPECT_EQ(hands.where(), beforeKill);
        EXPECT_EQ(hands.bypass(), userList);
        VpnServiceNativeCalls::setNativeChannel(native);
    }
}

// The user's own proxy in every key the program writes (a PAC mode and address, HTTP, HTTPS, SOCKS and
// bypass entries with the desktop's escapes), a hand change of the HTTP entry while connected: after the
// switch-off the HTTP entry holds the hand value and every other key the user's own, and the saved
// values are gone only then.
TEST_F(SystemProxyTest, TheSwitchOffPutsBackEveryKeyTheUserDidNotChange)
{
    using test::PrivateDesktop;
    const auto gsettings = [](const char* schema, const char* key) {
        return PrivateDesktop::gsettings({"get", schema, key});
    };
    const auto gset = [](const char* schema, const char* key, const char* value) {
        PrivateDesktop::gsettings({"set", schema, key, value});
    };
    const struct {
        const char* desktop;
        // (key, value) pairs the user set, read back and compared as the desktop's tool prints them.
        QList<std::pair<const char*, const char*>> own;
        std::function<void(const char*, const char*)> set;
        std::function<QString(const char*)> get;
        const char* handKey;
        const char* handValue;
    } cases[] = {
        {"GNOME",
         {{"org.gnome.system.proxy mode", "'auto'"},
          {"org.gnome.system.proxy autoconfig-url", "'http://pac.example/proxy.pac'"},
          {"org.gnome.system.proxy.http host", "'http.example'"},
          {"org.gnome.system.proxy.http port", "8080"},
          {"org.gnome.system.proxy.https host", "'https.example'"},
          {"org.gnome.system.proxy.https port", "8443"},
          {"org.gnome.system.proxy.socks host", "'socks.example'"},
          {"org.gnome.system.proxy.socks port", "1080"},
          {"org.gnome.system.proxy ignore-hosts",
           "['intranet.example', 'tab\\there', '\\u200bzero', \"it's\"]"}},
         [&](const char* key, const char* value) {
             const QByteArrayList parts = QByteArray(key).split(' ');
             gset(parts[0].constData(), parts[1].constData(), value);
         },
         [&](const char* key) {
             const QByteArrayList parts = QByteArray(key).split(' ');
             return gsettings(parts[0].constData(), parts[1].constData());
         },
         "org.gnome.system.proxy.http host",
         "'hand.example'"},
        {"KDE",
         {{"ProxyType", "2"},
          {"Proxy Config Script", "http://pac.example/proxy.pac"},
          {"httpProxy", "http://http.example 8080"},
          {"httpsProxy", "http://https.example 8443"},
          {"socksProxy", "socks://socks.example 1080"},
          {"NoProxyFor", "intranet.example,*.corp"}},
         [](const char* key, const char* value) { kwrite(key, value); },
         [](const char* key) { return kread(key); },
         "httpProxy",
         "http://hand.example 3128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        test::PrivateDesktop desktop;
        ASSERT_TRUE(desktop.start(file(QStringLiteral("own-") + QLatin1String(c.desktop)), c.desktop))
            << desktop.error.toStdString();
        for (const auto& [key, value] : c.own)
            c.set(key, value);
        // The escapes read back in the desktop's own form: the table holds what its tool prints.
        for (const auto& [key, value] : c.own)
            ASSERT_EQ(c.get(key), QString::fromUtf8(value)) << key;
        VpnServiceNativeCalls::setNativeChannel(std::make_shared<VpnServiceNativeDesktop>(
            DesktopProxySetting::forThisSession(PathUtils::systemProxySaveFilePath())));

        test::run(VPNService::setSystemProxy(true));
        ASSERT_EQ(test::run(VPNService::getSystemProxyEnable()).data, true);
        c.set(c.handKey, c.handValue);
        test::run(VPNService::setSystemProxy(false));

        for (const auto& [key, value] : c.own) {
            const char* expected = QByteArray(key) == c.handKey ? c.handValue : value;
            EXPECT_EQ(c.get(key), QString::fromUtf8(expected)) << key;
        }
        const QString save =
            PathUtils::systemProxySaveFilePath() +
            (QByteArray(c.desktop) == "GNOME" ? QStringLiteral(".gnome") : QStringLiteral(".kde"));
        EXPECT_FALSE(QFile::exists(save)) << "every key is settled";
        VpnServiceNativeCalls::setNativeChannel(native);
    }
}

}  // namespace
