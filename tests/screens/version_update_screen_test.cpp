// The update page as a user meets it: the offered version, the restart button that hands the verified
// installer to the system's installer and only then stops the core and ends the program, and what
// happens when that cannot be done.
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "foundation/app_platform.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "online/auto_update_manager.h"
#include "online/remote_check_fixture.h"
#include "platform/package_installer.h"
#include "screens/online/online_routes.h"
#include "screens/online/version_update_screen.h"
#include "stores/remote_config.h"
#include "stores/setting_manager.h"
#include "support/screen_harness.h"
#include "support/stand_in_pkexec.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/navigator.h"
#include "ui/ui_routes.h"

namespace {

// Any bytes will do, as no real package manager reads them; what counts is that the listed
// checksum is taken from the same bytes.
const QByteArray kInstaller = "installer bytes";
const QString kVersion = QStringLiteral("99.0.0.0");

// The update is fetched from the maker's list on a loopback server, downloaded and verified by the
// manager; the page then hands it to a stand-in package manager.
class VersionUpdateScreenTest : public test::RemoteCheckFixture {
protected:
    void SetUp() override
    {
        RemoteCheckFixture::SetUp();
        const QString sha =
            QString::fromLatin1(QCryptographicHash::hash(kInstaller, QCryptographicHash::Sha256).toHex());
        // The handler builds the list when a request comes, because the address of the server is
        // known only after listen(). It takes sha by value, since the local is gone once SetUp()
        // returns.
        server.setHandler([this, sha](const test::StubRequest& r) {
            // Any request but the one for the list gets the installer, whatever its path.
            if (!QByteArray(r.target).startsWith("/autoupdate.json"))
                return test::reply(200, kInstaller);
            const QString list =
                QStringLiteral(R"([{"platform": "%1", "channels": ["*"],)"
                               R"( "version_channel": ["stable"], "version": "%2",)"
                               R"( "url": "%3/dl/zelvin_%2_amd64.deb", "sha256": "%4"}])")
                    .arg(AppPlatform::kName, kVersion, QString::fromLatin1(server.baseUrl()), sha);
            return test::reply(200, list.toUtf8());
        });
        ASSERT_TRUE(server.listen());
        RemoteConfigHosts::current().configHost = QString::fromLatin1(server.baseUrl());
        AutoUpdateManager::setAllowPlainHttpForTest(true);
        // Runs the check to its end, download included; the file asserted next is what the page
        // will hand over.
        test::run(AutoUpdateManager::_check());
        ASSERT_TRUE(QFile::exists(installer()));

        // The installer's path is added as the last argument. With sh -c the first argument after
        // the script is $0, here installer.args, and the added path is $1, so the script writes
        // the path it was given into that file.
        useInstaller({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                      QStringLiteral("printf '%s' \"$1\" > \"$0\""), file("installer.args")});
        // Ending the program is replaced by a count, so the test process lives on and can tell one
        // exit from two.
        VersionUpdateScreen::setExitForTest([this] { ++exits; });
        harness.open();
        harness.push(new VersionUpdateScreen, OnlineRoutes::versionUpdateScreen.name);
    }
    void TearDown() override
    {
        // The windows go before the base fixture takes down what they were opened on, the reverse
        // of SetUp().
        harness.close();
        RemoteCheckFixture::TearDown();
    }

    static void useInstaller(const QStringList& command)
    {
        PackageInstaller::setPackageCommandForTest(command);
    }
    // The download is stored under its version, 99.0.0.0.deb, and not under the file name in the
    // address.
    QString installer() const { return QDir(file("cache")).filePath(kVersion + ".deb"); }
    // Looked up in the top page on each call, so after a page is pushed or closed the tests do not
    // hold a button of the old one.
    QPushButton* button() const { return harness.inTop<QPushButton>(QStringLiteral("updateButton")); }
    QString versionText() const { return harness.inTop<QLabel>(QStringLiteral("versionLabel"))->text(); }
    QDialog* alert() const { return harness.topDialog(UiRoutes::showAlertDialog); }

    test::HttpStubServer server;
    test::ScreenHarness harness;
    int exits = 0;
};

}  // namespace

TEST_F(VersionUpdateScreenTest, RestartHandsTheDownloadToTheInstallerAndEndsTheProgramOnce)
{
    EXPECT_EQ(versionText(), "Version 99.0.0.0 (stable release) is ready to install");
    EXPECT_EQ(button()->text(), "Restart To Update");
    harness.grabBoth(QStringLiteral("version_update"));
    harness.grabRightToLeft(QStringLiteral("version_update"));

    test::click(button());
    ASSERT_TRUE(test::waitUntil([&] { return exits == 1; }));
    // The launched shell runs on its own and may write after the exit is counted. Waiting for
    // content, not for the file, matters as the shell creates it empty before printf fills it.
    ASSERT_TRUE(test::waitUntil([&] { return !readFile("installer.args").isEmpty(); }, 10000));
    EXPECT_EQ(readFile("installer.args"), installer().toUtf8());
    auto* screen = qobject_cast<VersionUpdateScreen*>(harness.top()->widget);
    ASSERT_NE(screen, nullptr);
    // The page stays busy after a successful launch, which is what turns the second press below
    // away.
    EXPECT_TRUE(screen->busy());
    harness.grabBoth(QStringLiteral("version_update_busy"));

    // A second press while the launch runs does nothing.
    QFile::remove(file("installer.args"));
    // Calls the button's action directly. The removed file would come back if a second launch took
    // place.
    test::run(screen->checkReplace());
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(QFile::exists(file("installer.args")));
}

// The page has its name and the way back like every other: the user who does not update now leaves it
// by the header's arrow, and nothing is installed.
TEST_F(VersionUpdateScreenTest, TheHeaderNamesThePageAndItsArrowLeavesItWithoutUpdating)
{
    auto* title = harness.inTop<QLabel>(QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), LocaleSettings::instance().translations()->meta.update());
    auto* back = harness.inTop<QWidget>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible());
    test::click(back);
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() != OnlineRoutes::versionUpdateScreen.name; }));
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(QFile::exists(file("installer.args")));
}

TEST_F(VersionUpdateScreenTest, AnInstallerThatCannotStartKeepsTheProgramAndAMissingDownloadClosesThePage)
{
    // The channel is set before a second page is pushed, as the one from SetUp() was opened with
    // the former channel. Two update pages are now on the stack.
    SettingManager::getConfig().auto_update_channel = "nightly";
    harness.push(new VersionUpdateScreen, OnlineRoutes::versionUpdateScreen.name);
    EXPECT_EQ(versionText(), "Version 99.0.0.0 (nightly) is ready to install") << "a channel without a name";

    // The path names no file, so the process cannot even start; a prompt that is closed after a
    // good start is tested further down.
    useInstaller({file("no-such-package-manager")});
    test::click(button());
    ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }));
    QStringList shown;
    for (const QLabel* label : alert()->findChildren<QLabel*>())
        shown << label->text();
    EXPECT_TRUE(shown.join('\n').contains("could not start " + file("no-such-package-manager")))
        << shown.join('\n').toStdString();
    EXPECT_EQ(exits, 0);
    alert()->accept();
    test::drainPostedEvents();
    ASSERT_TRUE(test::waitUntil([&] { return button() && button()->isVisible(); }));
    // No longer busy, the page takes another press, and the rest of the test needs that.
    EXPECT_FALSE(qobject_cast<VersionUpdateScreen*>(harness.top()->widget)->busy());

    QFile::remove(installer());
    // The routes are counted because the page below has the same name: after one page closes,
    // topName() would read as before.
    const int routes = int(harness.navigator()->routeNames().size());
    test::click(button());
    ASSERT_TRUE(test::waitUntil([&] { return int(harness.navigator()->routeNames().size()) == routes - 1; }));
    EXPECT_EQ(exits, 0);
}

TEST_F(VersionUpdateScreenTest, ThroughPkexecTheProgramEndsOnlyOnceThePackageManagerRuns)
{
    QDir().mkpath(file("bin"));
    const QString pkexec = file("bin/pkexec");
    // The shell takes the added installer path as $0 and ignores it. The one second of sleep keeps
    // the command running long enough to be seen as started.
    useInstaller({pkexec, QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 1")});

    // The password prompt closed: pkexec ends before the package manager ran.
    ASSERT_TRUE(test::writeStandInPkexec(file("bin"), "sleep 0.2\nexit 126\n"));
    test::click(button());
    // A choice dialog and not the alert of a failed start, because this one also has to hold the
    // command for a terminal.
    ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog(UiRoutes::showChoiceDialog) != nullptr; }));
    QDialog* told = harness.topDialog(UiRoutes::showChoiceDialog);
    const auto texts = LocaleSettings::instance().translations();
    QStringList shown;
    for (const QLabel* label : told->findChildren<QLabel*>())
        shown << label->text();
    EXPECT_TRUE(shown.contains(texts->VersionUpdateScreen.installerNotStarted({.p = installer()})))
        << shown.join('\n').toStdString();
    auto* command = told->findChild<QPlainTextEdit*>(QStringLiteral("commandField"));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->toPlainText(), PackageInstaller::manualCommand(installer()));
    // The path closes the command in single quotes, so a shell takes it as one argument even if it
    // holds spaces.
    EXPECT_TRUE(command->toPlainText().endsWith("'" + installer() + "'"));
    harness.grabBoth(QStringLiteral("version_update_installer_not_started"));
    EXPECT_EQ(exits, 0) << "nothing quits before the installer runs";
    told->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    test::drainPostedEvents();
    ASSERT_TRUE(test::waitUntil([&] { return button() && button()->isVisible(); }));

    // The password given: pkexec becomes the package manager, and only then the program ends.
    ASSERT_TRUE(test::writeStandInPkexec(file("bin"), "exec \"$@\"\n"));
    test::click(button());
    ASSERT_TRUE(test::waitUntil([&] { return exits == 1; }));
    // pkexec is given the whole command after its own name, with the installer last.
    EXPECT_EQ(test::standInPkexecArgs(file("bin")), QStringList({"/bin/sh", "-c", "sleep 1", installer()}));
}
