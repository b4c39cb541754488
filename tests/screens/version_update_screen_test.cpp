// The update page as a user meets it: the offered version, the restart button that stops the core,
// opens the verified installer and ends the program, and what happens when that cannot be done.
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "online/auto_update_manager.h"
#include "platform/url_launcher_utils.h"
#include "screens/online/online_routes.h"
#include "screens/online/version_update_screen.h"
#include "stores/setting_manager.h"
#include "support/reset_all_state.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/navigator.h"
#include "ui/ui_routes.h"

namespace {

const QByteArray kInstaller = "installer bytes";
const QString kVersion = QStringLiteral("99.0.0.0");

class VersionUpdateScreenTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        const QString sha =
            QString::fromLatin1(QCryptographicHash::hash(kInstaller, QCryptographicHash::Sha256).toHex());
        writeFile("auto_update.json", (R"({"new_version": true, "version": ")" + kVersion +
                                       R"(", "url": "https://x/p.exe", "sha256": ")" + sha + R"("})")
                                          .toUtf8());
        writeFile("cache/" + kVersion + ".exe", kInstaller);
        test::run(AutoUpdateManager::load());
        UrlLauncherUtils::setOpenerForTest([this](const QUrl& url) {
            opened << url;
            return openerWorks;
        });
        VersionUpdateScreen::setExitForTest([this] { ++exits; });
        harness.open();
        harness.push(new VersionUpdateScreen, OnlineRoutes::versionUpdateScreen.name);
    }
    void TearDown() override
    {
        harness.close();
        test::resetAllState();
        TempProfileDir::TearDown();
    }

    QPushButton* button() const { return harness.inTop<QPushButton>(QStringLiteral("updateButton")); }
    QString versionText() const { return harness.inTop<QLabel>(QStringLiteral("versionLabel"))->text(); }
    QDialog* alert() const { return harness.topDialog(UiRoutes::showAlertDialog); }

    test::ScreenHarness harness;
    QList<QUrl> opened;
    bool openerWorks = true;
    int exits = 0;
};

}  // namespace

TEST_F(VersionUpdateScreenTest, RestartOpensTheInstallerAndEndsTheProgramOnce)
{
    EXPECT_EQ(versionText(), "stable The new version[99.0.0.0] is ready");
    EXPECT_EQ(button()->text(), "Restart To Update");
    harness.grabBoth(QStringLiteral("version_update"));

    test::click(button());
    ASSERT_TRUE(test::waitUntil([&] { return exits == 1; }));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toLocalFile(), QDir(file("cache")).filePath(kVersion + ".exe"));
    auto* screen = qobject_cast<VersionUpdateScreen*>(harness.top()->widget);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->busy());
    harness.grabBoth(QStringLiteral("version_update_busy"));

    // A second press while the launch runs does nothing.
    test::run(screen->checkReplace());
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(exits, 1);
}

TEST_F(VersionUpdateScreenTest, AMissingInstallerClosesThePageAndAFailedLaunchShowsAnAlert)
{
    SettingManager::getConfig().auto_update_channel = "nightly";
    harness.push(new VersionUpdateScreen, OnlineRoutes::versionUpdateScreen.name);
    EXPECT_EQ(versionText(), "nightly The new version[99.0.0.0] is ready");

    openerWorks = false;
    test::click(button());
    ASSERT_TRUE(test::waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(exits, 0);
    alert()->accept();
    test::drainPostedEvents();
    ASSERT_TRUE(test::waitUntil([&] { return button() && button()->isVisible(); }));
    EXPECT_FALSE(qobject_cast<VersionUpdateScreen*>(harness.top()->widget)->busy());

    QFile::remove(QDir(file("cache")).filePath(kVersion + ".exe"));
    const int routes = int(harness.navigator()->routeNames().size());
    test::click(button());
    ASSERT_TRUE(test::waitUntil([&] { return int(harness.navigator()->routeNames().size()) == routes - 1; }));
    EXPECT_EQ(exits, 0);
}
