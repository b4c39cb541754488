// The TUN page and its route-exclusion page as the user drives them: the effective TUN mode gating
// every row, the core's network right (not in force, the grant offer, the grant through a stand-in
// pkexec and the command for a terminal), the address, loopback and MTU fields, the UDP time-out clamp and
// the multicast switch; and what reaches the settings file once the opener saves.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "core/vpn_service.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "option_pages_fixture.h"
#include "platform/core_network_right.h"
#include "screens/options/options_routes.h"
#include "screens/options/tun_option_pages.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"
#include "support/stand_in_pkexec.h"
#include "ui/ui_routes.h"

namespace {

const QString kTunMode = QStringLiteral("TUN Mode");
const QString kLoopback = QStringLiteral("Loopback Address");
const QString kUdpTimeout = QStringLiteral("UDP Timeout");
const QString kStrictRoute = QStringLiteral("Strict Route");
const QString kAutoRoute = QStringLiteral("Auto Route");
const QString kRouteExclusion = QStringLiteral("Route Exclusion");
const QString kRightRow = QStringLiteral("Network right of the core");
// The order is that of the page: labels() is compared with these names appended to the switch, so
// a moved or added row fails the tests as surely as a missing one.
const QStringList kGatedRows{"IPv4",  "IPv6",     kLoopback,    kUdpTimeout,    "MTU",
                             "Stack", kAutoRoute, kStrictRoute, kRouteExclusion};

// Hands out the live config, so a test presets values by writing here before the page opens and
// afterwards reads here what the page stored.
SettingConfigItemTUN& tun()
{
    return SettingManager::getConfig().tun;
}

// Saves first, as the pages change the config in memory and raise settingsDirty, then reads the
// file back, so the checks see the written keys and not the objects in memory.
nlohmann::json savedTunSection()
{
    test::run(SettingManager::save());
    QFile file(PathUtils::settingFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false)["tun"];
}

class TunOptionPagesTest : public OptionPagesTest {
protected:
    void SetUp() override
    {
        OptionPagesTest::SetUp();
        // The program's folder holds a core whose file has no capability.
        PathUtils::setExeDirForTest(path());
        // A freshly written file carries no capability. The script exits at once with 0, so
        // running it by accident does nothing.
        writeFile(QFileInfo(PathUtils::serviceExePath()).fileName(), "#!/bin/sh\nexit 0\n");
        // The folder starts empty: until standInPkexec() writes into it, a PATH that names this
        // folder alone has no pkexec.
        QDir().mkpath(file("bin"));
    }
    // `admin`: the program runs as root, which gives its core every right; else as a normal user,
    // whose core has only what its file holds.
    void openTun(bool admin)
    {
        // The id is set before the page opens, because the rows shown at opening already depend on
        // the right.
        CoreNetworkRight::setUserIdForTest(admin ? 0u : 1000u);
        open(TunOptionPages::showTun);
        // An ASSERT in a helper leaves the helper and not the test, so after a failure here the
        // test body runs on.
        ASSERT_EQ(topName(), "GroupScreen:TUN");
    }
    // What the row's info button tells.
    QString tipsOf(const QString& label) const
    {
        // A row that is absent, or has no info button, gives an empty text, so the caller's
        // comparison fails instead of the test crashing on a null pointer.
        GroupItemRow* found = row(label);
        auto* tips = found ? found->findChild<QToolButton*>("tipsButton") : nullptr;
        return tips ? tips->toolTip() : QString();
    }
    // The choice dialog after a grant: the loading dialog goes first.
    bool grantAnswered() const
    {
        // The grant runs outside processes, hence up to ten seconds. False means the time ran out,
        // and callers assert on it because topDialog() is then not the answer they go on to read.
        return test::waitUntil([&] { return topName() == UiRoutes::showChoiceDialog; }, 10000);
    }
    QString command() const
    {
        // An empty result stands for a dialog without a command field as well as for an empty
        // field; the tests use it to say that no command is offered.
        auto* box = topDialog()->findChild<QPlainTextEdit*>("commandField");
        return box ? box->toPlainText() : QString();
    }
    void standInPkexec(const QByteArray& body) const
    {
        ASSERT_TRUE(test::writeStandInPkexec(file("bin"), body));
    }
};

TEST_F(TunOptionPagesTest, WithoutTheCoresRightTunIsNotInForceAndTheGrantIsOffered)
{
    const auto texts = LocaleSettings::instance().translations();
    // The setting is on before the page opens while the right is missing, which is the state of a
    // user who had TUN on and whose core then lost its right.
    tun().enable = true;
    openTun(false);
    EXPECT_TRUE(switchOn(kTunMode)) << "the setting shows, so it can still be switched off";
    EXPECT_EQ(tipsOf(kTunMode), texts->tunRight.notInForceTips());
    // The right row sits between the switch and the gated rows; with the right in place it is
    // absent.
    EXPECT_EQ(labels(), QStringList({kTunMode, kRightRow}) + kGatedRows);
    EXPECT_TRUE(active(kRightRow));
    EXPECT_EQ(valueOf(kRightRow), texts->tunRight.notInForce());
    EXPECT_EQ(tipsOf(kRightRow), texts->tunRight.missing()) << "the row says why";
    for (const QString& label : kGatedRows)
        EXPECT_FALSE(active(label)) << label.toStdString();
    harness.grabBoth(QStringLiteral("group_tun_without_admin"));
    harness.grabRightToLeft(QStringLiteral("group_tun_without_admin"));

    // Off needs no right.
    flip(kTunMode);
    EXPECT_FALSE(tun().enable);
    EXPECT_TRUE(AppFlags::settingsDirty);
    // With TUN off nothing is failing to be in force, so the same row now offers the grant and the
    // switch has its ordinary tips again.
    EXPECT_EQ(valueOf(kRightRow), texts->tunRight.grant());
    EXPECT_EQ(tipsOf(kTunMode), texts->SettingsScreen.tunModeTips());
    // Switching off has raised the flag. Cleared here, it can later prove that a cancelled offer
    // changed nothing.
    AppFlags::settingsDirty = false;

    // Switching on without the right opens the offer in place of storing the setting.
    flip(kTunMode);
    ASSERT_EQ(topName(), UiRoutes::showChoiceDialog);
    // Joining the labels checks their order too: the title, then the reason, an empty line and the
    // explanation of the grant.
    EXPECT_EQ(dialogTexts().join('\n'),
              texts->meta.tips() + "\n" + texts->tunRight.missing() + "\n\n" + texts->tunRight.grantTips());
    EXPECT_NE(topDialog()->findChild<QPushButton*>("grantButton"), nullptr);
    harness.grabBoth(QStringLiteral("tun_right_offer"));
    harness.grabRightToLeft(QStringLiteral("tun_right_offer"));
    topDialog()->findChild<QPushButton*>("cancelButton")->click();
    settle();
    // Cancel leaves the setting, the dirty flag and the drawn switch as they were; the switch must
    // not stay on after the press.
    EXPECT_FALSE(tun().enable);
    EXPECT_FALSE(AppFlags::settingsDirty);
    EXPECT_FALSE(switchOn(kTunMode));
}

TEST_F(TunOptionPagesTest, TheGrantAsksPolkitOrGivesTheCommandForATerminal)
{
    // This asks for the real user of the process. The id set through setUserIdForTest() is a
    // pretence: openTun(false) makes the program believe it is user 1000 while the process stays
    // root, so setcap can work.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the stand-in pkexec runs setcap, which needs root";
    const auto texts = LocaleSettings::instance().translations();
    const QString core = PathUtils::serviceExePath();
    // The owner changes before the capability is set, because on Linux a chown drops the
    // capabilities of a file. The other order would leave the core without its right.
    const QString manual =
        "sudo chown 1000 '" + core + "' && sudo setcap cap_net_admin,cap_net_bind_service+ep '" + core + "'";
    openTun(false);
    test::ScopedEnv onlyStandIns("PATH", QFile::encodeName(file("bin")));

    // No pkexec: the exact command, and Copy takes it alone.
    clickRow(kRightRow);
    ASSERT_TRUE(grantAnswered());
    EXPECT_TRUE(dialogTexts().contains(texts->tunRight.noPkexec()));
    EXPECT_EQ(command(), manual);
    topDialog()->findChild<QPushButton*>("copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), manual);
    harness.grabBoth(QStringLiteral("tun_right_manual_command"));
    harness.grabRightToLeft(QStringLiteral("tun_right_manual_command"));
    topDialog()->findChild<QPushButton*>("okButton")->click();
    settle();

    // pkexec ends with 126 when the prompt is dismissed and with 127 when authorisation fails. The
    // first case expects no command in the dialog, the second expects the one for the terminal.
    const struct {
        const char* name;
        QByteArray pkexec;
        QString text;
        QString command;
    } refusals[] = {
        {"prompt closed", "exit 126\n", texts->tunRight.dismissed(), {}},
        {"not authorised", "echo 'Error executing command as another user: Not authorized' >&2; exit 127\n",
         texts->tunRight.refused(), manual},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        standInPkexec(c.pkexec);
        clickRow(kRightRow);
        ASSERT_TRUE(grantAnswered());
        EXPECT_TRUE(dialogTexts().contains(c.text)) << dialogTexts().join('\n').toStdString();
        EXPECT_EQ(command(), c.command);
        topDialog()->findChild<QPushButton*>("okButton")->click();
        settle();
        // The row has to survive a refusal, as the next round and the successful grant below click
        // it again.
        EXPECT_TRUE(labels().contains(kRightRow));
    }

    // exec replaces the script with the command it was given, so chown and setcap really run on
    // the core file.
    standInPkexec("exec \"$@\"\n");
    clickRow(kRightRow);
    ASSERT_TRUE(grantAnswered());
    // One prompt: the core becomes the user's own file, then gets the right.
    EXPECT_EQ(test::standInPkexecArgs(file("bin")),
              QStringList({"/bin/sh", "-c",
                           "\"$1\" \"$2\" \"$4\" && exec \"$3\" cap_net_admin,cap_net_bind_service+ep \"$4\"",
                           "sh", QStandardPaths::findExecutable("chown", {"/usr/bin", "/bin"}), "1000",
                           QStandardPaths::findExecutable("setcap", {"/usr/sbin", "/sbin"}), core}));
    EXPECT_TRUE(dialogTexts().contains(texts->tunRight.granted()));
    EXPECT_TRUE(command().isEmpty());
    harness.grabBoth(QStringLiteral("tun_right_granted"));
    topDialog()->findChild<QPushButton*>("okButton")->click();
    settle();
    // The right counts at once: the row is gone and TUN can be switched on.
    EXPECT_FALSE(labels().contains(kRightRow));
    // No offer comes up this time: the same press that opened the dialog in the test above now
    // stores the setting.
    flip(kTunMode);
    EXPECT_TRUE(tun().enable);
    EXPECT_TRUE(active("IPv4"));
}

TEST_F(TunOptionPagesTest, SwitchingTunModeGatesTheOtherRowsAtOnce)
{
    openTun(true);
    // As root the core has its right, so the right row is left out and the gating seen below comes
    // from the switch alone.
    EXPECT_EQ(labels(), QStringList{kTunMode} + kGatedRows);
    for (const QString& label : kGatedRows)
        EXPECT_FALSE(active(label)) << label.toStdString();

    flip(kTunMode);
    EXPECT_TRUE(tun().enable);
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_TRUE(switchOn(kTunMode));
    for (const QString& label : kGatedRows)
        EXPECT_TRUE(active(label)) << label.toStdString();
    harness.grabBoth(QStringLiteral("group_tun"));

    // TUN is still on here, so strict route going inactive can come from auto route alone.
    flip(kAutoRoute);
    EXPECT_FALSE(tun().auto_route);
    EXPECT_FALSE(active(kStrictRoute)) << "strict route needs auto route";
    flip(kTunMode);
    EXPECT_FALSE(tun().enable);
    EXPECT_FALSE(active("IPv4"));

    // The page is closed and opened again after the change, so this checks the rows of a fresh
    // page, not an open one adapting.
    SettingManager::getConfig().novice = true;
    back();
    open(TunOptionPages::showTun);
    EXPECT_EQ(labels(), QStringList{kTunMode}) << "novice mode keeps the switch alone";
}

TEST_F(TunOptionPagesTest, FieldsStoreOnlyValidTexts)
{
    tun().enable = true;
    // Stored without a prefix on purpose: the row has to show /126 although the setting does not
    // hold it.
    tun().ipv6_address = QStringLiteral("fdfe:dcba:9876::1");
    openTun(true);
    EXPECT_EQ(valueOf("IPv4"), "10.20.0.1/30") << "the default prefix is shown";
    EXPECT_EQ(valueOf("IPv6"), "fdfe:dcba:9876::1/126");
    EXPECT_EQ(valueOf("MTU"), "4064");

    struct Case {
        QString row;
        QString text;
        QString stored;  // what the setting holds afterwards
        bool dirty;
    };
    const QList<Case> cases{
        {"IPv4", "10.30.0.1/24", "10.30.0.1/24", true},
        {"IPv4", "10.30.0.1/33", "10.30.0.1/24", false},
        {"IPv4", "10.30.0", "10.30.0.1/24", false},
        {"IPv4", "tun.example.com", "10.30.0.1/24", false},
        {"IPv6", "fdfe::1/64", "fdfe::1/64", true},
        {"IPv6", "fdfe::1/129", "fdfe::1/64", false},
        {kLoopback, "10.7.0.1", "10.7.0.1", true},
        {kLoopback, "127.0.0.1/8", "10.7.0.1", false},
        {kLoopback, "", "", true},
        {"MTU", "9000", "9000", true},
        {"MTU", "", "4064", true},
        {"MTU", "99999999999999999999", "4064", true},
    };
    for (const Case& c : cases) {
        // Cleared in each round, otherwise the flag of an accepted text would hide that a refused
        // one left it alone.
        AppFlags::settingsDirty = false;
        paste(c.row, c.text);
        const QString stored = c.row == "IPv4"   ? tun().ipv4_address
                               : c.row == "IPv6" ? tun().ipv6_address
                               : c.row == "MTU"  ? QString::number(tun().mtu)
                                                 : tun().loopback_address;
        EXPECT_EQ(stored, c.stored) << c.row.toStdString() << " " << c.text.toStdString();
        EXPECT_EQ(AppFlags::settingsDirty, c.dirty) << c.row.toStdString() << " " << c.text.toStdString();
    }

    // Typed key by key, every valid text on the way is stored; the last one stays.
    retype("IPv4", "10.40.0.1/28");
    EXPECT_EQ(tun().ipv4_address, "10.40.0.1/28");
    EXPECT_EQ(valueOf("IPv4"), "10.40.0.1/28");

    const nlohmann::json saved = savedTunSection();
    EXPECT_EQ(saved["ipv4_address"], "10.40.0.1/28");
    EXPECT_EQ(saved["ipv6_address"], "fdfe::1/64");
    // An emptied address is written as an empty string, not left out of the file.
    EXPECT_EQ(saved["loopback_address"], "");
    EXPECT_EQ(saved["mtu"], 4064);
}

TEST_F(TunOptionPagesTest, UdpTimeoutIsClampedAndAnUnchangedPickSetsNoFlag)
{
    tun().enable = true;
    openTun(true);
    EXPECT_EQ(valueOf(kUdpTimeout), "5 m");
    struct Case {
        QString number;
        QString unit;
        qint64 stored;
        bool dirty;
    };
    // The limits are 5 seconds and 365 days: 0 s is raised to 5, and 400 days are cut to 365 *
    // 86400 = 31536000 seconds. Picking 365 days next gives that same number, so the flag stays
    // down; this case depends on the one before it.
    const QList<Case> cases{
        {"0", "s(Seconds)", 5, true},
        {"400", "d(Days)", 365 * 86400, true},
        {"365", "d(Days)", 365 * 86400, false},
        {"90", "s(Seconds)", 90, true},
    };
    for (const Case& c : cases) {
        AppFlags::settingsDirty = false;
        pickInterval(kUdpTimeout, c.number, c.unit);
        EXPECT_EQ(tun().udp_timeout, c.stored) << c.number.toStdString() << c.unit.toStdString();
        EXPECT_EQ(AppFlags::settingsDirty, c.dirty) << c.number.toStdString() << c.unit.toStdString();
    }
    // The 90 seconds are shown in whole minutes, the remaining 30 dropped, while the setting keeps
    // 90.
    EXPECT_EQ(valueOf(kUdpTimeout), "1 m");

    pickChoice("Stack", "system");
    EXPECT_EQ(tun().stack, "system");
    EXPECT_EQ(valueOf("Stack"), "system");
}

TEST_F(TunOptionPagesTest, MulticastSwitchAddsAndRemovesBothRanges)
{
    tun().enable = true;
    // One of the switch's two ranges is already there, as if the user had entered it by hand.
    tun().route_exclude_address = {QStringLiteral("224.0.0.0/4")};
    openTun(true);
    clickRow(kRouteExclusion);
    ASSERT_EQ(topName(), "GroupScreen:TunRouteExclude");
    EXPECT_FALSE(switchOn("Multicast")) << "one range alone is not the switch on";
    harness.grabBoth(QStringLiteral("group_tun_route_exclude"));

    flip("Multicast");
    EXPECT_EQ(tun().route_exclude_address, QStringList({"224.0.0.0/4", "224.0.0.0/4", "FF00::/8"}));
    EXPECT_TRUE(switchOn("Multicast"));
    EXPECT_TRUE(AppFlags::settingsDirty);
    flip("Multicast");
    EXPECT_EQ(tun().route_exclude_address, QStringList{"224.0.0.0/4"});
    EXPECT_FALSE(switchOn("Multicast"));

    back();
    EXPECT_EQ(topName(), "GroupScreen:TUN");
}

TEST_F(TunOptionPagesTest, PagesOpenByRouteName)
{
    // The routes are registered before the push, which goes by name and not through
    // TunOptionPages::showTun as in the other tests.
    OptionsRoutes::registerRoutes(harness.routes);
    CoreNetworkRight::setUserIdForTest(0u);
    navigator->push(OptionsRoutes::tunPage);
    settle();
    EXPECT_EQ(topName(), "GroupScreen:TUN");
    EXPECT_EQ(labels().first(), kTunMode);
}

}  // namespace
