// The WebDAV backup screen against a real WebDAV server on 127.0.0.1, driven as a user does: the
// server settings, a backup up, listed, down and restored, deleted, and the failures that must lose
// nothing.
#include <gtest/gtest.h>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "backup_screen_support.h"
#include "foundation/path_utils.h"
#include "online/webdav_utils.h"
#include "platform/keyring_secrets.h"
#include "platform/secure_store.h"
#include "screens/online/backup_and_sync_webdav_screen.h"
#include "screens/online/backup_file_list.h"
#include "screens/online/online_routes.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_service_launcher.h"
#include "support/private_keyring.h"
#include "support/screen_harness.h"
#include "support/small_volume.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/webdav_server.h"
#include "support/widget_events.h"
#include "ui/navigator.h"
#include "ui/ui_routes.h"

namespace {

using backup_test::addProfile;
using backup_test::groupIds;

// A file that can't be opened gives empty text, the same as an empty file. Waits on `contains` can
// therefore start before the file exists, and a check that some text is absent also passes when
// there is no file.
QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Adds a WebDAV server to the shared screen fixture. The server isn't started in SetUp: a test
// that needs it calls startServer() itself, and the others run without one.
class WebdavScreenTest : public backup_test::BackupScreenTest {
protected:
    // The screens close before the server stops, so none of them is still talking to it. The base
    // TearDown then closes the harness a second time, so close() has to bear being called twice.
    void TearDown() override
    {
        harness.close();
        server.stop();
        BackupScreenTest::TearDown();
    }
    // Returns false and leaves the reason in `why` instead of skipping here: GTEST_SKIP only
    // returns from the function it stands in, so the skip has to be in the test body.
    bool startServer()
    {
        if (server.start())
            return true;
        why = server.whyNot();
        return false;
    }
    // Changes the settings in memory only; saveAccount() is what also writes them out. Call it
    // before open(), because a screen opened without settings puts the settings page on top of
    // itself. Pass another password to have the login refused.
    static void storeSettings(const QString& url, const QString& password = test::WebdavServer::kPassword)
    {
        SettingConfigItemWebDev& webdav = SettingManager::getConfig().webdav;
        webdav.url = url;
        webdav.user = test::WebdavServer::kUser;
        webdav.password = password;
    }
    // The cast gives null when another page is current after the push. That happens with no stored
    // settings, where the settings page comes on top, so tests that expect that page ignore the
    // result.
    BackupAndSyncWebdavScreen* open()
    {
        navigator->push(OnlineRoutes::backupAndSyncWebdavScreen);
        test::drainPostedEvents();
        return qobject_cast<BackupAndSyncWebdavScreen*>(navigator->currentPage());
    }
    // Waits until no connecting, listing or uploading is under way. True means only that the work
    // ended, not that it succeeded: a refused login settles too, so callers check connected() or
    // the alert afterwards. False means the wait ran out.
    bool settled(BackupAndSyncWebdavScreen* screen) const
    {
        const bool done = test::waitUntil(
            [&] { return !screen->connecting() && !screen->listing() && !screen->uploading(); });
        test::drainPostedEvents();  // the redraw that shows it
        return done;
    }
    // Finds an input by the label the user reads in its row, on the current page only. Null when
    // no row has that label or the row holds no input.
    QLineEdit* field(const QString& label) const
    {
        for (GroupItemRow* r : navigator->currentPage()->findChildren<GroupItemRow*>())
            if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
                return r->findChild<QLineEdit*>(QStringLiteral("field"));
        return nullptr;
    }
    // Replaces the field's content through key events, as a user would. The ASSERT needs a void
    // function and leaves only this helper, so after a missing field the test itself goes on.
    void type(const QString& label, const QString& text)
    {
        QLineEdit* f = field(label);
        ASSERT_NE(f, nullptr) << label.toStdString();
        f->setFocus();
        f->selectAll();
        // Deletes the selected old text, so that an empty `text` would clear the field too.
        test::pressKey(f, Qt::Key_Backspace);
        test::typeText(f, text);
        test::drainPostedEvents();
    }
    // Reads the server's folder straight from disk, not over WebDAV, so it checks the screen's
    // list independently. Sorted by name; empty when the folder doesn't exist.
    QStringList remoteFiles() const
    {
        return QDir(server.root() + QStringLiteral("/zelvin")).entryList(QDir::Files, QDir::Name);
    }

    test::WebdavServer server;
    QString why;
};

TEST_F(WebdavScreenTest, WithoutSettingsTheSettingsPageOpensAndLeavingItLeavesTheScreen)
{
    open();
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("webdav")));
    harness.grabBoth(QStringLiteral("backup_and_sync_webdav_settings"));
    // One step back has to remove two pages: the stack is root, backup screen, settings page, and
    // only root may remain. Otherwise the user would land on a screen that has no server.
    navigator->back();
    test::drainPostedEvents();
    EXPECT_EQ(navigator->routeNames(), QStringList{QStringLiteral("root")});
}

// Walks the form through its checks in order: an empty field, a bad URL, then a good login, and
// last the reset. Each step corrects just one thing, so each alert can have only one cause.
TEST_F(WebdavScreenTest, TheSettingsPageChecksWhatWasTypedAndResetEmptiesIt)
{
    if (!startServer())
        GTEST_SKIP() << why.toStdString();
    open();
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("webdav")));
    // Each field is framed as on the server editor: empty, it still reads as a field.
    for (const QLineEdit* field : navigator->currentPage()->findChildren<QLineEdit*>()) {
        // Only inputs that are shown count; the page may hold hidden ones.
        if (field->isVisible()) {
            EXPECT_TRUE(field->hasFrame()) << field->placeholderText().toStdString();
        }
    }
    // Two things are wrong in this first round, the scheme and the password still missing. The
    // alert for the empty field is expected, so that check comes before the one on the URL.
    type(QStringLiteral("Server Url"), QStringLiteral("ftp://127.0.0.1/dav"));
    // The blanks around the account are typed on purpose; the stored name is compared without them
    // further down.
    type(QStringLiteral("Account"), QStringLiteral(" ") + test::WebdavServer::kUser + QStringLiteral(" "));
    harness.clickInTop(QStringLiteral("doneButton"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertText(), QStringLiteral("Can not be empty"));
    dismissAlert();
    type(QStringLiteral("Password"), test::WebdavServer::kPassword);
    harness.clickInTop(QStringLiteral("doneButton"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertText(), QStringLiteral("Invalid URL"));
    dismissAlert();
    EXPECT_TRUE(SettingManager::getConfig().webdav.url.isEmpty()) << "nothing stored before it is right";

    // The blank in front and the slash and blank behind must not keep the login from working.
    type(QStringLiteral("Server Url"), QStringLiteral(" ") + server.url() + QStringLiteral("/ "));
    harness.clickInTop(QStringLiteral("doneButton"));
    // The page stays while the login is tried with what was typed.
    ASSERT_TRUE(test::waitUntil(
        [&] { return qobject_cast<BackupAndSyncWebdavScreen*>(navigator->currentPage()) != nullptr; },
        15000));
    auto* screen = qobject_cast<BackupAndSyncWebdavScreen*>(navigator->currentPage());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(settled(screen));
    EXPECT_TRUE(screen->connected());
    EXPECT_EQ(SettingManager::getConfig().webdav.user, test::WebdavServer::kUser)
        << "stored without the blanks";
    // The settings file is written some time after the page closes, hence the wait instead of a
    // single read.
    EXPECT_TRUE(test::waitUntil(
        [&] { return readFile(QStringLiteral("zelvin_setting.json")).contains("backup-user"); }));

    // Reset on the settings page empties them, and the screen closes with it.
    harness.clickInTop(QStringLiteral("settingsButton"));
    test::drainPostedEvents();
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("webdav")));
    // Opened again, the form is filled from the stored settings.
    EXPECT_EQ(field(QStringLiteral("Account"))->text(), test::WebdavServer::kUser);
    for (GroupItemRow* r : navigator->currentPage()->findChildren<GroupItemRow*>())
        if (r->findChild<GroupItemLabel*>(QStringLiteral("label"))->fullText() == QStringLiteral("Reset"))
            test::click(r, QPoint(10, r->height() / 2));
    // The reset has to close both the settings page and the screen below it, leaving root alone.
    ASSERT_TRUE(
        test::waitUntil([&] { return navigator->routeNames() == QStringList{QStringLiteral("root")}; }));
    EXPECT_TRUE(SettingManager::getConfig().webdav.url.isEmpty());
    EXPECT_TRUE(SettingManager::getConfig().webdav.password.isEmpty());
}

// A refused login from the settings page says why in one line and leaves the user on the form, with
// what was typed, to correct it.
TEST_F(WebdavScreenTest, AWrongPasswordTypedInTheFormKeepsTheFormOpen)
{
    if (!startServer())
        GTEST_SKIP() << why.toStdString();
    open();
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("webdav")));
    // The address and account are right, so the password alone can cause the refusal.
    type(QStringLiteral("Server Url"), server.url());
    type(QStringLiteral("Account"), test::WebdavServer::kUser);
    type(QStringLiteral("Password"), QStringLiteral("wrong"));
    harness.clickInTop(QStringLiteral("doneButton"));
    // Waits up to 15 seconds instead of the default 5, since a login attempt against the server
    // comes before this alert.
    ASSERT_TRUE(waitForAlert(15000));
    // One line after the version line: no error page of the server.
    EXPECT_EQ(
        alertText().section(QLatin1Char('\n'), 1),
        QStringLiteral("Login failed:createDirectory: Authentication failed: Unauthorized (status 401)"));
    // Only the first three routes are compared, because the alert adds its own to the stack above
    // them.
    EXPECT_EQ(navigator->routeNames().mid(0, 3),
              (QStringList{QStringLiteral("root"), QStringLiteral("BackupAndSyncWebdavScreen"),
                           GroupScreen::routSettings(QStringLiteral("webdav"))}))
        << "the form is still there, under the alert";
    harness.grabBoth(QStringLiteral("backup_and_sync_webdav_login_failed"));
    dismissAlert();
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("webdav")));
    EXPECT_EQ(field(QStringLiteral("Account"))->text(), test::WebdavServer::kUser);

    // type() clears the field first, so this replaces "wrong" instead of adding to it. The address
    // and account are not typed again: the second try relies on the form having kept them.
    type(QStringLiteral("Password"), test::WebdavServer::kPassword);
    harness.clickInTop(QStringLiteral("doneButton"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return harness.topName() == QStringLiteral("BackupAndSyncWebdavScreen"); }, 15000));
    auto* screen = qobject_cast<BackupAndSyncWebdavScreen*>(navigator->currentPage());
    ASSERT_TRUE(settled(screen));
    EXPECT_TRUE(screen->connected());
}

// Follows one archive through its whole life. The steps build on each other: the upload fills the
// list, its first row is what gets restored, and the same row is deleted at the end.
TEST_F(WebdavScreenTest, ABackupGoesUpIsListedRestoredWithAChoiceAndDeleted)
{
    if (!startServer())
        GTEST_SKIP() << why.toStdString();
    // Saved before the upload, so that the archive holds "mine" and the restore can be recognised
    // by it.
    addProfile(QStringLiteral("mine"));
    storeSettings(server.url());
    auto* screen = open();
    ASSERT_NE(screen, nullptr);
    // open() has already let events run, so the connection may or may not be up by now. The check
    // holds in both cases and fails only for a button that is enabled without a connection.
    EXPECT_FALSE(harness.inTop<QToolButton>(QStringLiteral("uploadButton"))->isEnabled() &&
                 !screen->connected())
        << "no upload before the connection";
    ASSERT_TRUE(settled(screen));
    ASSERT_TRUE(screen->connected()) << alertText().toStdString();
    EXPECT_TRUE(screen->list()->names().isEmpty());
    // An older archive already there sorts below the new one.
    QFile old(server.root() + QStringLiteral("/zelvin/Zelvin_0.1_windows_2020-01-01-0000.backup.zip"));
    // QFile creates no folders, so this works only once `zelvin` exists on the server. That is why
    // it comes after the connection and after the check that the list is empty.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    harness.clickInTop(QStringLiteral("uploadButton"));
    // The flag must be up as soon as the click returns. If it rose later, settled() could find
    // nothing under way and return before the upload had begun.
    EXPECT_TRUE(screen->uploading());
    ASSERT_TRUE(settled(screen));
    ASSERT_EQ(harness.topName(), OnlineRoutes::backupAndSyncWebdavScreen.name) << alertText().toStdString();
    // One older archive and one new: the screen has to list again after the upload, since the
    // older file was put there behind its back.
    ASSERT_EQ(screen->list()->names().size(), 2)
        << remoteFiles().join(",").toStdString() << alertText().toStdString();
    // The new archive is expected in row 0, above the one from 2020. The download and delete
    // clicks below rely on that.
    const QString uploaded = screen->list()->names().first();
    EXPECT_TRUE(uploaded.endsWith(QStringLiteral(".backup.zip")));
    EXPECT_TRUE(remoteFiles().contains(uploaded));
    EXPECT_TRUE(QDir(PathUtils::cacheDir()).entryList(QDir::Files).isEmpty())
        << "the local archive is deleted";
    harness.grabBoth(QStringLiteral("backup_and_sync_webdav"));

    // The profiles change; the backup brings them back after the choice.
    ServerManager::getConfig().items.clear();
    // The store now holds "later" and no longer "mine". After the restore only "mine" may be left,
    // which shows that the profiles are replaced and not merged.
    addProfile(QStringLiteral("later"));
    // The click goes to the viewport, the widget on which a scrolling view gets its mouse events,
    // at the point the list names for row 0.
    test::click(screen->list()->viewport(), screen->list()->downloadPoint(0));
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("showImportConfirmDialog"); }));
    // Cancel before Ok, in reading order, as in every other dialog.
    const auto* cancel = harness.inTop<QPushButton>(QStringLiteral("cancelButton"));
    const auto* ok = harness.inTop<QPushButton>(QStringLiteral("okButton"));
    ASSERT_TRUE(cancel && ok);
    // Compared in screen coordinates, because a widget's own x counts from its parent and the two
    // buttons need not share one.
    EXPECT_LT(cancel->mapToGlobal(QPoint(0, 0)).x(), ok->mapToGlobal(QPoint(0, 0)).x());
    harness.grabBoth(QStringLiteral("import_confirm_dialog"));
    harness.clickInTop(QStringLiteral("okButton"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertText(), QStringLiteral("Import Success"));
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("mine")});
    dismissAlert();
    EXPECT_TRUE(QDir(PathUtils::cacheDir()).entryList(QDir::Files).isEmpty()) << "the download is deleted";

    // Row 0 is still the uploaded archive. Both the list and the server's folder must be left with
    // the older one only.
    test::click(screen->list()->viewport(), screen->list()->deletePoint(0));
    ASSERT_TRUE(test::waitUntil([&] { return screen->list()->names().size() == 1; }));
    EXPECT_EQ(remoteFiles(), QStringList{QStringLiteral("Zelvin_0.1_windows_2020-01-01-0000.backup.zip")});
}

// Three failures one after the other, each needing the state before it: a refused login, then a
// server that goes quiet on a connected screen, then a full disk under the same screen. The
// profile "mine" must outlast them all.
TEST_F(WebdavScreenTest, AWrongPasswordAQuietServerAndAFullOneEachSaySoAndLoseNothing)
{
    if (!startServer())
        GTEST_SKIP() << why.toStdString();
    addProfile(QStringLiteral("mine"));
    storeSettings(server.url(), QStringLiteral("wrong"));
    auto* screen = open();
    ASSERT_TRUE(settled(screen));
    ASSERT_TRUE(waitForAlert());
    // Only the end is compared, because the alert begins with a version line.
    EXPECT_TRUE(alertText().endsWith(
        QStringLiteral("Login failed:createDirectory: Authentication failed: Unauthorized (status 401)")))
        << alertText().toStdString();
    EXPECT_FALSE(alertText().contains(WebdavUtils::kContinueMarker));
    EXPECT_FALSE(screen->connected());
    // With the alert on top the button isn't found there at all. Once the alert is dismissed it is
    // found, but disabled.
    EXPECT_FALSE(harness.inTop<QToolButton>(QStringLiteral("uploadButton")));
    dismissAlert();
    EXPECT_FALSE(harness.inTop<QToolButton>(QStringLiteral("uploadButton"))->isEnabled());
    // The screen has to go before the next open(), which pushes a new one that starts with the
    // right password. The old pointer isn't used after this.
    navigator->pop();

    // Connected, then the server stops answering in the middle of a backup.
    storeSettings(server.url());
    screen = open();
    ASSERT_TRUE(settled(screen));
    ASSERT_TRUE(screen->connected());
    // Set only after the login, which thus ran under the usual limit. 500 ms is the "0.5 seconds"
    // in the expected alert and lies well below the 5000 ms that waitForAlert() allows.
    WebdavUtils::setInactivityTimeoutForTest(500);
    // Frozen before the click, so that the upload gets no answer. The server is thawed only once
    // the alert is up; earlier, it could still reply in time.
    server.freeze();
    harness.clickInTop(QStringLiteral("uploadButton"));
    ASSERT_TRUE(waitForAlert());
    server.thaw();
    EXPECT_TRUE(alertText().endsWith(QStringLiteral("upload: no answer for 0.5 seconds")))
        << alertText().toStdString();
    EXPECT_FALSE(screen->uploading());
    // The local archive has to be removed after a failed upload too, not just after a good one.
    EXPECT_TRUE(QDir(PathUtils::cacheDir()).entryList(QDir::Files).isEmpty());
    dismissAlert();
    // The short limit belongs to WebdavUtils and not to the screen, so it would otherwise still
    // apply to the next upload.
    WebdavUtils::resetForTest();

    // A server with no room left: the backup is refused and what was there stays.
    const QString folder = server.root() + QStringLiteral("/zelvin");
    // A volume of 64 KiB, 65536 bytes, in place of the server's folder. A mount hides what the
    // folder held before, so the file to be kept is written after it.
    test::SmallVolume volume(folder, 64 * 1024);
    // Without the right to mount, the test counts as skipped, but the two parts above have run and
    // their failures still count.
    if (!volume.mounted())
        GTEST_SKIP() << "no right to mount a small volume here";
    test::WebdavServer::letServerWrite(folder);
    QFile kept(folder + QStringLiteral("/kept.backup.zip"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("kept");
    kept.close();
    // Filled after kept.backup.zip is written, so that this file has its room and the upload
    // doesn't.
    ASSERT_TRUE(volume.fillLeaving(256));
    harness.clickInTop(QStringLiteral("uploadButton"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_TRUE(alertText().contains(QStringLiteral("upload: "))) << alertText().toStdString();
    // 507 is the HTTP status for insufficient storage. It tells a full disk from a refusal for
    // some other reason, such as missing rights.
    EXPECT_TRUE(alertText().contains(QStringLiteral("507"))) << alertText().toStdString();
    dismissAlert();
    volume.release();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/kept.backup.zip")));
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("mine")});
}

// The password in the desktop's keyring (GNOME Keyring on the test's own bus): stored there on save, out of
// the settings file, and read from there by the next start to log in.
class WebdavKeyringScreenTest : public WebdavScreenTest {
protected:
    // The base SetUp goes first, because it prepares the profile folder in which the secure
    // store's file will lie.
    void SetUp() override
    {
        WebdavScreenTest::SetUp();
        keyring = test::PrivateKeyring::get();
        ASSERT_NE(keyring, nullptr) << test::PrivateKeyring::failure().toStdString();
        // The machine's own store from here on, with its file in the test's folder.
        SecureStore::resetForTest();
    }
    // Runs even when SetUp failed, hence the null check. The fixture holds only a pointer to the
    // keyring and doesn't destroy it, so it unlocks it and removes the password for the next test.
    // EXPECT instead of ASSERT lets the clearing and the base TearDown follow a failed unlock.
    void TearDown() override
    {
        if (keyring) {
            if (keyring->locked()) {
                EXPECT_TRUE(keyring->unlock());
            }
            keyring->clear(kPasswordKey);
        }
        WebdavScreenTest::TearDown();
    }
    // A start of the program as far as the settings: the keyring opened, then the settings read.
    void startProgram()
    {
        // Forgets the settings in memory. Without this, a password found after the start could be
        // the one set earlier and would prove nothing about the keyring or the file.
        SettingManager::resetForTest();
        test::run(KeyringSecrets::open(SettingManager::secretKeys(), secureStoreFile()));
        SettingManager::load();
    }
    // The account as the settings page stores it, with the password going into the keyring.
    void saveAccount()
    {
        test::run(KeyringSecrets::open(SettingManager::secretKeys(), secureStoreFile()));
        // With the file backend the checks below would have no meaning, so the helper stops here.
        ASSERT_EQ(KeyringSecrets::backend(), KeyringSecrets::Backend::keyring);
        storeSettings(server.url());
        test::run(SettingManager::save());
        // Saving the settings isn't enough for the lookup below: the secrets still on their way to
        // the keyring have to be flushed first.
        test::run(KeyringSecrets::flush());
        ASSERT_EQ(keyring->lookup(kPasswordKey), test::WebdavServer::kPassword);
        EXPECT_TRUE(readFile(QStringLiteral("zelvin_setting.json")).contains("backup-user"));
        EXPECT_FALSE(readFile(QStringLiteral("zelvin_setting.json")).contains("s3cret"));
        // A secure store file that doesn't exist passes as well, since fileText() then gives empty
        // text.
        EXPECT_FALSE(fileText(secureStoreFile()).contains("s3cret"));
    }

    // The name under which the password is stored. The lookup, the clearing in TearDown and the
    // keptInFile() check all have to use the same one.
    static inline const QString kPasswordKey = QStringLiteral("ZelvinSetting.webdav.password");
    test::PrivateKeyring* keyring = nullptr;
};

TEST_F(WebdavKeyringScreenTest, TheNextStartLogsInWithThePasswordTheKeyringGives)
{
    if (!keyring)
        return;
    if (!startServer())
        GTEST_SKIP() << why.toStdString();
    saveAccount();
    startProgram();
    // startProgram() emptied the settings in memory, and saveAccount() found the password in
    // neither file, so this value comes from the keyring.
    EXPECT_EQ(SettingManager::getConfig().webdav.password, test::WebdavServer::kPassword);

    auto* screen = open();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(settled(screen));
    EXPECT_TRUE(screen->connected()) << alertText().toStdString();
    // 207 is the WebDAV answer to a PROPFIND that worked. The account at the end of the entry
    // shows who was logged in.
    EXPECT_TRUE(server.requests().contains(QStringLiteral("PROPFIND /dav/zelvin/ 207 backup-user")))
        << server.requests().join(QLatin1Char('\n')).toStdString();
}

TEST_F(WebdavKeyringScreenTest, WhileTheKeyringStaysLockedThePasswordIsNotAvailableAndNothingIsSent)
{
    if (!keyring)
        return;
    if (!startServer())
        GTEST_SKIP() << why.toStdString();
    // Saved while the keyring is still open, because saveAccount() looks the password up there.
    // Locking comes after.
    saveAccount();
    ASSERT_TRUE(keyring->lock());
    // The prompts are counted before the start, so that the comparison shows the start itself
    // asked.
    const int asked = keyring->promptsAsked();
    startProgram();
    EXPECT_GT(keyring->promptsAsked(), asked) << "asked to unlock";
    EXPECT_TRUE(KeyringSecrets::locked());
    // The account is in the settings file and so is known without the keyring; only the password
    // is missing.
    EXPECT_EQ(SettingManager::getConfig().webdav.user, test::WebdavServer::kUser);

    auto* screen = open();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitForAlert());
    EXPECT_TRUE(alertText().endsWith(
        QStringLiteral("Password not available: the keyring is locked. Unlock it and start Zelvin again.")))
        << alertText().toStdString();
    harness.grabBoth(QStringLiteral("backup_and_sync_webdav_keyring_locked"));
    dismissAlert();
    EXPECT_FALSE(screen->connected());
    // saveAccount() opens no screen, so a request for this folder could only come from the screen
    // opened above.
    EXPECT_FALSE(server.requests().join(QLatin1Char('\n')).contains(QStringLiteral("/dav/zelvin")))
        << server.requests().join(QLatin1Char('\n')).toStdString();
    // The account is kept for when the keyring opens again.
    EXPECT_TRUE(readFile(QStringLiteral("zelvin_setting.json")).contains("backup-user"));
}

TEST_F(WebdavScreenTest, WithoutAKeyringTheSettingsPageSaysThePasswordIsKeptInAFileOnlyTheUserReads)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    test::IsolatedBus emptyBus;
    ASSERT_TRUE(emptyBus.start(folder.filePath(QStringLiteral("bus")))) << emptyBus.error.toStdString();
    // Drops the store's earlier state, so that the open below looks for a keyring on the empty
    // bus.
    SecureStore::resetForTest();
    {
        // The variable points to the empty bus only inside these braces. test::run() finishes the
        // open within them, and the backend chosen there stays in use afterwards.
        test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", emptyBus.address().toUtf8());
        test::run(KeyringSecrets::open(SettingManager::secretKeys(), secureStoreFile()));
    }
    ASSERT_EQ(KeyringSecrets::backend(), KeyringSecrets::Backend::file);

    open();
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("webdav")));
    QStringList labels;
    for (GroupItemRow* r : navigator->currentPage()->findChildren<GroupItemRow*>())
        if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->isVisible())
            labels << l->fullText();
    const int password = int(labels.indexOf(QStringLiteral("Password")));
    // indexOf() gives -1 for a missing label, and -1 + 1 would compare the first label of the
    // page. The ASSERT rules that out; value() in turn gives empty text if nothing follows the
    // password.
    ASSERT_GE(password, 0) << labels.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(labels.value(password + 1),
              QStringLiteral("Stored in a file only you can read: no keyring found"));
    harness.grabBoth(QStringLiteral("backup_and_sync_webdav_settings_no_keyring"));

    // No server is started in this test. The password has to reach the file whatever becomes of
    // the login.
    type(QStringLiteral("Server Url"), QStringLiteral("http://127.0.0.1:9/dav"));
    type(QStringLiteral("Account"), test::WebdavServer::kUser);
    type(QStringLiteral("Password"), QStringLiteral("typed here"));
    harness.clickInTop(QStringLiteral("doneButton"));
    EXPECT_TRUE(test::waitUntil([&] { return fileText(secureStoreFile()).contains("typed here"); }));
    EXPECT_TRUE(test::isOwnerOnly(secureStoreFile()));
    EXPECT_FALSE(readFile(QStringLiteral("zelvin_setting.json")).contains("typed here"));
}

// A password typed while the keyring stays locked is not lost: the owner-only file keeps it, and the
// next start, the keyring still locked, logs in with it.
TEST_F(WebdavKeyringScreenTest, APasswordTypedWhileTheKeyringIsLockedIsKeptInTheOwnerOnlyFileForTheNextStart)
{
    if (!keyring)
        return;
    // Locked before the start, so the program meets a keyring it can't read from the beginning.
    ASSERT_TRUE(keyring->lock());
    startProgram();
    ASSERT_TRUE(KeyringSecrets::locked());
    // Counted after the start, whose own prompt must not be included: saving the typed password
    // has to leave this number unchanged.
    const int asked = keyring->promptsAsked();

    open();
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("webdav")));
    type(QStringLiteral("Server Url"), QStringLiteral("http://127.0.0.1:9/dav"));
    type(QStringLiteral("Account"), test::WebdavServer::kUser);
    type(QStringLiteral("Password"), QStringLiteral("typed while locked"));
    harness.clickInTop(QStringLiteral("doneButton"));
    ASSERT_TRUE(test::waitUntil([&] { return fileText(secureStoreFile()).contains("typed while locked"); }));
    EXPECT_TRUE(test::isOwnerOnly(secureStoreFile()));
    EXPECT_EQ(keyring->promptsAsked(), asked) << "the unlock prompt is not asked again at the change";

    EXPECT_TRUE(KeyringSecrets::keptInFile(kPasswordKey));
    EXPECT_TRUE(SettingManager::webdavPasswordKeptInFile());

    // The second start empties the memory again and the keyring is still locked, so the password
    // read below can only come from the file.
    startProgram();
    EXPECT_TRUE(KeyringSecrets::locked());
    EXPECT_EQ(SettingManager::getConfig().webdav.password, QStringLiteral("typed while locked"));
}

}  // namespace
