// The native side of "vpn_service_plugin": what the plugin sends and how it reads the answers, and
// this machine's implementation.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>

#include "core/vpn_service/vpn_service_native_calls.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "platform/vpn_service_platform_native.h"
#include "support/temp_profile_dir.h"

namespace {

// Stands in for the native side: it logs each call in the order it arrives and gives back whatever
// answer the test set, so one object shows what was sent and decides what is read.
class RecordingChannel : public VpnServiceNativeChannel {
public:
    NativeCallResult invokeMethod(const QString& method, const QVariantMap& arguments) override
    {
        calls.append({method, arguments});
        return answer;
    }
    QList<std::pair<QString, QVariantMap>> calls;
    // One answer serves every call until the test assigns another; nothing is queued per call.
    NativeCallResult answer;
};

class NativeCallsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The channel is set through static calls, so it is shared by the whole process; resetting
        // before and after each test keeps one test's channel out of the next.
        VpnServiceNativeCalls::resetForTest();
        // Held as a shared pointer so that the test can change the answer and read the calls on
        // the same object the static side uses.
        channel = std::make_shared<RecordingChannel>();
        VpnServiceNativeCalls::setNativeChannel(channel);
    }
    void TearDown() override { VpnServiceNativeCalls::resetForTest(); }
    std::shared_ptr<RecordingChannel> channel;
};

TEST_F(NativeCallsTest, OnlyTheBooleanTrueCountsAsYes)
{
    // Each answer is a value followed by an optional error. QVariant would convert both the text
    // "true" and the number 1 to true, so the plugin has to check the type and not just convert.
    // In the last row the value is true but an error is set, and the error wins.
    const struct {
        const char* name;
        NativeCallResult answer;
        bool expected;
    } cases[] = {
        {"true", {true, std::nullopt}, true},
        {"false", {false, std::nullopt}, false},
        {"text true", {QStringLiteral("true"), std::nullopt}, false},
        {"number 1", {1, std::nullopt}, false},
        {"nothing", {QVariant(), std::nullopt}, false},
        {"failure", {true, QStringLiteral("denied")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changing the answer on the registered channel is enough; it need not be set again for
        // each row.
        channel->answer = c.answer;
        EXPECT_EQ(VpnServicePlugin::isRunAsAdmin(), c.expected);
        EXPECT_EQ(VpnServicePlugin::autoStartCreate("Zelvin Autorun", "/opt/zelvin/zelvin", true),
                  c.expected);
        EXPECT_EQ(VpnServicePlugin::firewallAddPorts({4067, 4066, 5060}, "zelvinService"), c.expected);
    }
}

TEST_F(NativeCallsTest, SendsTheMethodsWithTheirArguments)
{
    channel->answer = {true, std::nullopt};
    VpnServicePlugin::isRunAsAdmin();
    VpnServicePlugin::autoStartIsActive("Zelvin Autorun");
    VpnServicePlugin::autoStartCreate("Zelvin Autorun", "/opt/zelvin/zelvin", false);
    VpnServicePlugin::autoStartDelete("Zelvin Autorun");
    VpnServicePlugin::setSystemProxy("127.0.0.1:3067;", {"localhost", "*.lan"});
    VpnServicePlugin::setSystemProxy("127.0.0.1:3067;", {});
    VpnServicePlugin::getSystemProxyEnable("127.0.0.1:3067;");
    VpnServicePlugin::cleanSystemProxy();
    VpnServicePlugin::firewallAddPorts({4067, 4066, 5060}, "zelvinService");
    VpnServicePlugin::firewallAddApp("/opt/zelvin/zelvin", "zelvin");

    // The lists compare call by call, so the order matters, and a missing or extra argument fails
    // as well as a wrong one. The plugin adds "--launch_startup" itself, as the caller passes only
    // the name, path and elevation. Ports are joined with commas and bypass domains with
    // semicolons; an empty domain list is still sent, as an empty text.
    const QList<std::pair<QString, QVariantMap>> expected = {
        {"isRunAsAdmin", {}},
        {"autoStartIsActive", {{"taskName", "Zelvin Autorun"}}},
        {"autoStartCreate",
         {{"taskName", "Zelvin Autorun"},
          {"processPath", "/opt/zelvin/zelvin"},
          {"processArgs", "--launch_startup"},
          {"runElevated", false}}},
        {"autoStartDelete", {{"taskName", "Zelvin Autorun"}}},
        {"setSystemProxy", {{"url", "127.0.0.1:3067;"}, {"bypassDomains", "localhost;*.lan"}}},
        {"setSystemProxy", {{"url", "127.0.0.1:3067;"}, {"bypassDomains", ""}}},
        {"getSystemProxyEnable", {{"url", "127.0.0.1:3067;"}}},
        {"cleanSystemProxy", {}},
        {"firewallAddPorts", {{"ports", "4067,4066,5060"}, {"appName", "zelvinService"}}},
        {"firewallAddApp", {{"appPath", "/opt/zelvin/zelvin"}, {"appName", "zelvin"}}},
    };
    EXPECT_EQ(channel->calls, expected);
}

TEST_F(NativeCallsTest, SystemProxyFailuresReachTheCaller)
{
    // The value is left invalid and only the error is set, so what the caller sees below can come
    // from the error text alone.
    channel->answer = {QVariant(), QStringLiteral("no proxy settings")};
    // An empty result means success here. The fallback object avoids reading an empty optional, so
    // a lost error shows up as a text mismatch.
    EXPECT_EQ(VpnServicePlugin::setSystemProxy("127.0.0.1:3067;", {}).value_or(VpnServiceResultError{}).err,
              "no proxy settings");
    EXPECT_TRUE(VpnServicePlugin::getSystemProxyEnable("127.0.0.1:3067;").error.has_value());
    // An empty proxy text never reaches the native side.
    channel->calls.clear();
    EXPECT_FALSE(VpnServicePlugin::setSystemProxy("", {}).has_value());
    // The answer is a definite false with data present, not an error, although nothing was asked.
    EXPECT_FALSE(*VpnServicePlugin::getSystemProxyEnable("").data);
    // The list was cleared just before these two calls, so any entry would have come from them.
    EXPECT_TRUE(channel->calls.isEmpty());
}

class NativeLinuxTest : public test::TempProfileDir {};

TEST_F(NativeLinuxTest, AutorunIsAnAutostartEntry)
{
    // The constructor takes the folder for the entries, which keeps the test inside its temporary
    // directory and away from the user's real autostart folder.
    VpnServiceNativeLinux native(path() + "/autostart");
    auto call = [&native](const QString& method, const QVariantMap& args) {
        return native.invokeMethod(method, args);
    };
    const QVariantMap task{{"taskName", "Zelvin Autorun"}};
    EXPECT_EQ(call("autoStartIsActive", task).value, false);
    const NativeCallResult created = call("autoStartCreate", {{"taskName", "Zelvin Autorun"},
                                                              {"processPath", "/opt/my apps/zelvin"},
                                                              {"processArgs", "--launch_startup"},
                                                              {"runElevated", true}});
    EXPECT_FALSE(created.error.has_value());
    EXPECT_EQ(created.value, true);
    // The space in the task name becomes an underscore in the file name, so "Zelvin Autorun" gives
    // Zelvin_Autorun.desktop.
    const QString entry = path() + "/autostart/Zelvin_Autorun.desktop";
    EXPECT_EQ(native.autostartEntryPath("Zelvin Autorun"), entry);
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The path and the argument are quoted separately; without quotes "/opt/my apps/zelvin" would
    // be split at its space and the wrong program started. The line break in the expected text
    // proves that nothing follows the argument.
    EXPECT_TRUE(text.contains("Exec=\"/opt/my apps/zelvin\" \"--launch_startup\"\n")) << text.toStdString();
    // The elevation wish is only written down as an extra key; desktop entries reserve the X-
    // prefix for such extensions.
    EXPECT_TRUE(text.contains("X-Zelvin-RunElevated=true"));
    EXPECT_TRUE(text.contains("\nIcon=zelvin\n")) << text.toStdString();
    EXPECT_EQ(call("autoStartIsActive", task).value, true);

    EXPECT_EQ(call("autoStartDelete", task).value, true);
    EXPECT_FALSE(QFile::exists(entry));
    // The active state follows the entry: false before creation, true while it exists, false again
    // once it is deleted.
    EXPECT_EQ(call("autoStartIsActive", task).value, false);

    // A task name cannot lead out of the folder; a relative program path is refused.
    EXPECT_EQ(QFileInfo(native.autostartEntryPath("../../evil")).absolutePath(), path() + "/autostart");
    EXPECT_TRUE(call("autoStartCreate", {{"taskName", "x"}, {"processPath", "zelvin"}}).error.has_value());
}

TEST_F(NativeLinuxTest, SystemProxyAndFirewallAreRecorded)
{
    VpnServiceNativeLinux native(path());
    // Compared with the effective user id, so the test holds both for root and for an ordinary
    // user.
    EXPECT_EQ(native.invokeMethod("isRunAsAdmin", {}).value, ::geteuid() == 0);
    EXPECT_EQ(native.invokeMethod("getSystemProxyEnable", {{"url", "127.0.0.1:3067;"}}).value, false);
    native.invokeMethod("setSystemProxy", {{"url", "127.0.0.1:3067;"}, {"bypassDomains", "localhost"}});
    // The query asks whether this very address is set, not whether some proxy is.
    EXPECT_EQ(native.invokeMethod("getSystemProxyEnable", {{"url", "127.0.0.1:3067;"}}).value, true);
    // Pointing elsewhere is not ours.
    EXPECT_EQ(native.invokeMethod("getSystemProxyEnable", {{"url", "192.168.1.2:3067;"}}).value, false);
    native.invokeMethod("cleanSystemProxy", {});
    EXPECT_EQ(native.invokeMethod("getSystemProxyEnable", {{"url", "127.0.0.1:3067;"}}).value, false);

    // One call makes one rule that keeps its port text whole: "4067,4066" is a single entry, not
    // two.
    EXPECT_EQ(
        native.invokeMethod("firewallAddPorts", {{"ports", "4067,4066"}, {"appName", "zelvinService"}}).value,
        true);
    // This must stop the test on failure, since the next line reads element 0.
    ASSERT_EQ(native.firewallRules().size(), 1);
    EXPECT_EQ(native.firewallRules()[0].ports, "4067,4066");
    // An unknown method answers with an error, so it can be told apart from a plain false.
    EXPECT_TRUE(native.invokeMethod("noSuchMethod", {}).error.has_value());
}

TEST(VpnServicePlatformTest, ReplacementNeedsTheBaseToken)
{
    // The instance is shared by the process, so the test starts from the default one whatever ran
    // before.
    VpnServicePlatform::resetInstanceForTest();
    VpnServicePlatform& first = VpnServicePlatform::instance();
    EXPECT_NE(dynamic_cast<VpnServiceChannel*>(&first), nullptr);
    EXPECT_EQ(&VpnServicePlatform::instance(), &first);
    // An object of the channel class is accepted as the new instance, while a null pointer is
    // refused and reported by false.
    EXPECT_TRUE(VpnServicePlatform::setInstance(std::make_unique<VpnServiceChannel>()));
    EXPECT_FALSE(VpnServicePlatform::setInstance(nullptr));
    // Drops the replacement so that later tests get the default instance again.
    VpnServicePlatform::resetInstanceForTest();
}

}  // namespace
