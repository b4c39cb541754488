// The backup and sync pages as a user goes through them: the hub and its sub-pages, export to a file
// and import of it with a member choice, restore from a link, and the automatic-backup list.
#include <gtest/gtest.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTreeView>
#include <nlohmann/json.hpp>

#include "backup_screen_support.h"
#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "foundation/clock.h"
#include "foundation/path_utils.h"
#include "foundation/zip_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/core_network_right.h"
#include "screens/online/backup_and_sync_auto_backup_screen.h"
#include "screens/online/backup_and_sync_lan_sync_screen.h"
#include "screens/online/backup_file_list.h"
#include "screens/online/backup_group_helper.h"
#include "screens/online/online_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/file_dialog_driver.h"
#include "support/http_stub_server.h"
#include "support/screen_harness.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "ui/breaking_label.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/themes.h"
#include "ui/ui_routes.h"

namespace {

using backup_test::groupIds;

// The tests drive the pages through their visible rows: a row is found by its label on whatever
// page or dialog is on top, then clicked. Files a user would pick live in `outside_`, apart from
// the profile's own directory, and the stores are read directly to see what an import did.
class BackupPagesTest : public backup_test::BackupScreenTest {
protected:
    void TearDown() override
    {
        // The window goes first, because a page may still act on its way out: the automatic-backup
        // page saves the settings when it closes. `runAsAdmin` is static and one test turns it on,
        // so it is reset here, where a test that stopped at a failed assertion passes too.
        harness.close();
        VPNService::runAsAdmin = false;
        BackupScreenTest::TearDown();
    }

    // The id doubles as group id, remark and server tag, so groupIds() can be compared with plain
    // names. The group is appended to those in memory, so a test that wants to replace the
    // profiles clears `items` first. Only the profile store is saved here; the default choice and
    // the settings have saves of their own.
    static void addProfile(const QString& id)
    {
        auto group = std::make_shared<ServerConfigGroupItem>();
        group->groupid = id;
        group->remark = id;
        group->index = ServerManager::getNewMaxIndex();
        group->type = SubscriptionLinkType::singbox;
        auto server = std::make_shared<ProxyConfig>();
        server->fromJson(Json{
            {"type", "socks"}, {"tag", id.toStdString()}, {"server", "192.0.2.1"}, {"server_port", 1080}});
        server->setGroupid(id);
        group->servers.append(server);
        ServerManager::getConfig().items.append(group);
        test::run(ServerManager::saveServerConfig());
    }

    GroupScreen* topPage() const { return qobject_cast<GroupScreen*>(navigator->currentPage()); }
    // The comparison uses the label's full text, which is the translated one: once a German
    // archive has been restored, the row "Import" is found as "Importieren". A missing container
    // or row gives null, which the callers have to check.
    GroupItemRow* rowOf(QWidget* in, const QString& label) const
    {
        if (!in)
            return nullptr;
        for (GroupItemRow* r : in->findChildren<GroupItemRow*>())
            if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
                return r;
        return nullptr;
    }
    // Hidden rows would be listed too, since findChildren does not look at visibility. The tests
    // compare the whole list, so a row that is added, dropped or moved makes them fail.
    QStringList labelsOf(QWidget* in) const
    {
        QStringList labels;
        for (GroupItemRow* r : in->findChildren<GroupItemRow*>())
            if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")))
                labels << l->fullText();
        return labels;
    }
    // Taps the row `label` of the page or dialog on top.
    void tap(const QString& label)
    {
        // Page changes still queued are handled before the row is looked up, and those the click
        // causes are handled before returning. A test can therefore pop a page and tap at once,
        // and read the new top name right after the tap.
        test::drainPostedEvents();
        QWidget* in = harness.top() ? harness.top()->widget.data() : nullptr;
        GroupItemRow* r = rowOf(in, label);
        // A failed ASSERT leaves only this helper, not the test that called it, so the message
        // names the row and the page to explain the failures that follow.
        ASSERT_NE(r, nullptr) << label.toStdString() << " in " << harness.topName().toStdString();
        test::click(r, QPoint(10, r->height() / 2));
        test::drainPostedEvents();
    }
    void flipSwitch(const QString& label)
    {
        test::drainPostedEvents();
        GroupItemRow* r = rowOf(harness.top()->widget, label);
        ASSERT_NE(r, nullptr) << label.toStdString();
        test::click(r->findChild<QWidget*>(QStringLiteral("switch")));
        test::drainPostedEvents();
    }
    // A missing row or a row without a switch also reads as off. An expected "off" therefore means
    // something only when labelsOf() or flipSwitch() has shown that the row is there.
    bool switchOn(const QString& label) const
    {
        GroupItemRow* r = rowOf(harness.top()->widget, label);
        auto* s = r ? r->findChild<GroupSwitchButton*>(QStringLiteral("switch")) : nullptr;
        return s && s->isOn();
    }
    // The hub is pushed first and its row tapped, so the import page has the hub beneath it. Tests
    // that pop once rely on landing there.
    void openImportExport()
    {
        navigator->push(OnlineRoutes::backupAndSync);
        tap(QStringLiteral("Import and Export"));
        ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("importAndExport")));
    }
    // Picks `path` in the file dialog a tap opened, as a user does.
    static void chooseFile(const QString& path)
    {
        QFileDialog* dialog = test::waitForFileDialog();
        ASSERT_NE(dialog, nullptr);
        test::chooseInFileDialog(dialog, path);
    }
    QString elsewhere(const QString& name) const { return QDir(outside_.path()).filePath(name); }
    // The members are written under exactly the names given, in order, so an archive can hold two
    // names that differ only in letter case. The extension of `path` does not matter to the
    // writer: a ".7z" made here is still a zip inside. The path is returned so that the call can
    // stand where a path is needed.
    QString archiveOf(const QList<std::pair<QString, QByteArray>>& members, const QString& path) const
    {
        QuaZip zip(path);
        EXPECT_TRUE(zip.open(QuaZip::mdCreate));
        for (const auto& [member, text] : members) {
            QuaZipFile out(&zip);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly, QuaZipNewInfo(member)));
            out.write(text);
            out.close();
        }
        zip.close();
        return path;
    }

    QTemporaryDir outside_;
};

// Walks each row of the hub and comes back to it in between, so a road that leaves an extra page
// behind shows up as a wrong top name in the next step.
TEST_F(BackupPagesTest, TheHubOpensEveryRoadAndBothLanSidesOpenOneScreen)
{
    navigator->push(OnlineRoutes::backupAndSync);
    test::drainPostedEvents();
    ASSERT_EQ(harness.topName(), QStringLiteral("GroupScreen:backupAndSync"));
    EXPECT_EQ(labelsOf(topPage()), (QStringList{"Webdav", "LAN Sync", "Import and Export", "Auto backup"}));
    harness.grabBoth(QStringLiteral("backup_and_sync"));

    // Without server settings the WebDAV screen asks for them at once; leaving them leaves it too.
    tap(QStringLiteral("Webdav"));
    EXPECT_TRUE(navigator->routeNames().contains(QStringLiteral("BackupAndSyncWebdavScreen")));
    navigator->pop();
    test::drainPostedEvents();
    ASSERT_EQ(harness.topName(), QStringLiteral("GroupScreen:backupAndSync"));
    tap(QStringLiteral("Auto backup"));
    EXPECT_EQ(harness.topName(), QStringLiteral("BackupAndSyncAutoBackupScreen"));
    navigator->pop();
    tap(QStringLiteral("Import and Export"));
    EXPECT_EQ(labelsOf(topPage()), (QStringList{"Import", "Import from URL", "Export"}));
    navigator->pop();

    tap(QStringLiteral("LAN Sync"));
    EXPECT_EQ(harness.topName(), QStringLiteral("GroupScreen:BackupAndSyncLanSyncScreen"));
    EXPECT_EQ(labelsOf(topPage()), (QStringList{"Send", "Receive"}));
    for (const QString side : {"Send", "Receive"}) {
        tap(side);
        // The route of each side's page is its label in lower case, so "Send" is expected under
        // the settings route for "send".
        EXPECT_EQ(harness.topName(), GroupScreen::routSettings(side.toLower()));
        tap(QStringLiteral("QR Code"));
        EXPECT_EQ(harness.topName(), OnlineRoutes::backupAndSyncLanSyncScreen.name);
        // One screen; only its title and its side differ.
        auto* sync = qobject_cast<BackupAndSyncLanSyncScreen*>(navigator->currentPage());
        ASSERT_NE(sync, nullptr);
        EXPECT_EQ(sync->findChild<PageHeader*>()->title(), side);
        ASSERT_TRUE(test::waitUntil([&] { return !sync->link().isEmpty(); }));
        EXPECT_TRUE(sync->link().startsWith(side == QLatin1String("Send")
                                                ? QStringLiteral("zelvin://sync-download/")
                                                : QStringLiteral("zelvin://sync-upload/")));
        // The first pop leaves the QR page and the second the page of this side, which brings back
        // the list with "Send" and "Receive" for the next turn.
        navigator->pop();
        navigator->pop();
        test::drainPostedEvents();
    }
}

// Export, change the stores, import the export with the settings switched off: the profiles and the
// diversion come back, the changed settings stay.
TEST_F(BackupPagesTest, ExportThenImportWithSomeMembersSwitchedOffRestoresOnlyThose)
{
    addProfile(QStringLiteral("kept"));
    SettingManager::getConfig().auto_connect_after_launch = false;
    ServerManager::getUse().select_default = QStringLiteral("kept");
    test::run(ServerManager::saveUse());
    const qint64 at = QDateTime(QDate(2025, 3, 4), QTime(10, 20), Qt::UTC).toMSecsSinceEpoch();
    // With the clock held at 10:20 on 4 March 2025 and an offset of 0, the suggested name must end
    // in "_2025-03-04-1020.backup.zip". The source takes microseconds, hence the factor 1000 on
    // the milliseconds.
    Clock::setSource([at] { return LocalTime{at * 1000, 0}; });

    // Both ways through the file dialog itself: the name typed into it, its button pressed.
    // A name as long as the one the dialog suggests, without a space to break at.
    const QString exported = elsewhere(QStringLiteral("Zelvin_1.2.20.2308_linux_2026-12-18-0102.backup.zip"));
    openImportExport();
    tap(QStringLiteral("Export"));
    QFileDialog* save = test::waitForFileDialog();
    ASSERT_NE(save, nullptr);
    // The suggestion has to be read now, because choosing the file below types another name over
    // it.
    const QString suggested = save->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    harness.grabBoth(QStringLiteral("backup_export_dialog"));
    test::chooseInFileDialog(save, exported);
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(exported); }));
    test::drainPostedEvents();
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("_2025-03-04-1020.backup.zip"))) << suggested.toStdString();
    // The export answers where the file went, with the way to its folder where the desktop has one.
    ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    QDialog* told = harness.topDialog(UiRoutes::showAlertDialog);
    const QString answer = told->findChild<QLabel*>(QStringLiteral("messageLabel"))->text();
    EXPECT_TRUE(answer.contains(QDir::toNativeSeparators(exported))) << answer.toStdString();
    // The success alert and the error alert share one route, so the title is what tells them apart
    // here.
    EXPECT_NE(told->findChild<QLabel*>(QStringLiteral("titleLabel"))->text(),
              LocaleSettings::instance().translations()->meta.error());
    // The folder button is expected exactly when xdg-open is installed, so the test holds on a
    // machine with a desktop and on one without.
    EXPECT_EQ(told->findChild<QPushButton*>(QStringLiteral("openFolderButton")) != nullptr,
              !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty());
    // The path is shown whole inside the alert, broken only after its joints.
    auto* message = qobject_cast<BreakingLabel*>(told->findChild<QLabel*>(QStringLiteral("messageLabel")));
    ASSERT_NE(message, nullptr);
    const QStringList lines = message->shownLines();
    for (const QString& line : lines)
        EXPECT_LE(message->fontMetrics().horizontalAdvance(line), message->contentsRect().width())
            << line.toStdString();
    // Joined together, the shown lines must give the whole message. Spaces are removed on both
    // sides, so a break made at a space does not count as lost text.
    EXPECT_EQ(lines.join(QString()).remove(' '), QString(answer).remove(' '));
    // The last line is left out because its end is not a break. Any other line must be followed by
    // a space or a line break in the message, or end in one of the four joints: a line ending in
    // "Zelvin_" passes, one ending in "Zelv" does not.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString& line = lines[i];
        EXPECT_TRUE(line.isEmpty() || answer.contains(line + ' ') || answer.contains(line + '\n') ||
                    QStringLiteral("/_-.").contains(line.back()))
            << "broken inside a word: " << line.toStdString();
    }
    harness.grabBoth(QStringLiteral("backup_exported"));
    test::click(told->findChild<QPushButton*>(QStringLiteral("okButton")));
    ASSERT_TRUE(test::waitUntil(
        [&] { return harness.topName() == GroupScreen::routSettings(QStringLiteral("importAndExport")); }));

    // The user goes on: another profile, another default, another setting.
    ServerManager::getConfig().items.clear();
    addProfile(QStringLiteral("new"));
    ServerManager::getUse().select_default = QStringLiteral("new");
    test::run(ServerManager::saveUse());
    // The archive was made with this setting off. If it is still on after the import, the settings
    // member was really skipped and not just restored to the same value.
    SettingManager::getConfig().auto_connect_after_launch = true;
    test::run(SettingManager::save());

    tap(QStringLiteral("Import"));
    QFileDialog* open = test::waitForFileDialog();
    ASSERT_NE(open, nullptr);
    test::drainPostedEvents();
    // The narrow window gives the dialog all its room, and the files the dialog's whole width.
    const QRect room = navigator->rect().adjusted(16, 16, -16, -16);
    // The dialog may use the navigator's area less 16 pixels on each side, so in a navigator 400
    // wide it must be exactly 368 wide. The height is only held to nine tenths of its room.
    EXPECT_EQ(open->width(), room.width());
    EXPECT_GE(open->height(), room.height() * 9 / 10);
    auto* sidebar = open->findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    // The sidebar would take its share of a narrow dialog. With it hidden, the file list must get
    // at least eight tenths of the width.
    EXPECT_FALSE(sidebar->isVisible());
    auto* files = open->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(files, nullptr);
    EXPECT_GE(files->width(), open->width() * 8 / 10);
    harness.grabBoth(QStringLiteral("backup_import_dialog"));
    test::chooseInFileDialog(open, exported);
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("showImportConfirmDialog"); }));
    test::drainPostedEvents();
    QWidget* dialog = harness.top()->widget;
    EXPECT_EQ(labelsOf(dialog), (QStringList{"My Profiles", "Diversion", "Settings", "TUN Mode"}))
        << "no ISP row for an archive without the ISP file";
    EXPECT_TRUE(switchOn(QStringLiteral("My Profiles")));
    EXPECT_FALSE(switchOn(QStringLiteral("TUN Mode")));
    // Only this member is switched off; the profiles and the diversion stay chosen, which the
    // default "kept" and the group list confirm after the import.
    flipSwitch(QStringLiteral("Settings"));
    EXPECT_FALSE(switchOn(QStringLiteral("Settings")));
    harness.grabBoth(QStringLiteral("import_confirm_dialog"));
    harness.clickInTop(QStringLiteral("okButton"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertText(), QStringLiteral("Import Success"));

    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("kept")});
    EXPECT_EQ(ServerManager::getUse().select_default, QStringLiteral("kept"));
    EXPECT_TRUE(SettingManager::getConfig().auto_connect_after_launch) << "the settings were not chosen";
    EXPECT_TRUE(AppFlags::serverDirty);
    dismissAlert();

    // Cancel restores nothing and says nothing.
    ServerManager::getConfig().items.clear();
    // A profile that is not in the archive stands in the store for both of the following attempts,
    // so any restore that slips through would change the group list.
    addProfile(QStringLiteral("after"));
    tap(QStringLiteral("Import"));
    chooseFile(exported);
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("showImportConfirmDialog"); }));
    harness.clickInTop(QStringLiteral("cancelButton"));
    test::drainPostedEvents();
    EXPECT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("importAndExport")));
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("after")});

    // Ok with every member switched off is the same.
    tap(QStringLiteral("Import"));
    chooseFile(exported);
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("showImportConfirmDialog"); }));
    // Three rows are enough, because "TUN Mode" starts switched off in this dialog.
    for (const QString label : {"My Profiles", "Diversion", "Settings"})
        flipSwitch(label);
    harness.clickInTop(QStringLiteral("okButton"));
    test::drainPostedEvents();
    EXPECT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("importAndExport")));
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("after")});
}

// An archive from another machine brings its language, its theme and its ports: the whole window
// takes the first two at once, the Qt dialogs included, and a port something else holds is named.
TEST_F(BackupPagesTest, ARestoredLookIsShownAtOnceAndABusyPortIsNamed)
{
    // Port 0 lets the system choose a free port, and the listening socket keeps it taken until the
    // test ends. The archive then names that same port as its mixed port, so the restore is bound
    // to meet a busy one.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    const int held = holder.serverPort();
    SettingManager::getConfig().language_tag = QStringLiteral("en");
    SettingManager::getConfig().ui.theme = QStringLiteral("light");
    // The settings differ from the current ones in language and theme, English and light against
    // German and dark, so both changes can be seen after the import.
    const std::string settings =
        Json{{"language_tag", "de"}, {"ui", {{"theme", "dark"}}}, {"proxy", {{"mixed_port", held}}}}.dump();
    const QString archive = archiveOf({{"zelvin_setting.json", QByteArray::fromStdString(settings)}},
                                      elsewhere(QStringLiteral("other-machine.zip")));
    openImportExport();
    ASSERT_FALSE(Themes::instance().isDark());

    tap(QStringLiteral("Import"));
    QFileDialog* open = test::waitForFileDialog();
    ASSERT_NE(open, nullptr);
    test::chooseInFileDialog(open, archive);
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("showImportConfirmDialog"); }));
    harness.clickInTop(QStringLiteral("okButton"));
    ASSERT_TRUE(waitForAlert());
    test::drainPostedEvents();
    // The alert itself is already in German, so the language has to be applied before the result
    // is told. Only the start is compared, because the note about the busy port follows in the
    // same text.
    EXPECT_TRUE(alertText().startsWith(QStringLiteral("Import erfolgreich"))) << alertText().toStdString();
    EXPECT_TRUE(alertText().contains(QStringLiteral("%1 (").arg(held))) << alertText().toStdString();
    // The title is looked up anew on each call, so the same lambda serves the import page now and
    // the hub after the pop.
    const auto title = [&] { return navigator->currentPage()->findChild<PageHeader*>()->title(); };
    EXPECT_EQ(title(), QStringLiteral("Import und Export")) << "the title, as the rows, at once";
    EXPECT_TRUE(Themes::instance().isDark());
    // Lightness runs from 0 to 255, so a value below 128 means that the window's palette has
    // turned dark, and not only the flag in Themes.
    EXPECT_LT(navigator->window()->palette().color(QPalette::Window).lightness(), 128);
    dismissAlert();

    // Qt's own dialog speaks the restored language too.
    tap(QStringLiteral("Importieren"));
    open = test::waitForFileDialog();
    ASSERT_NE(open, nullptr);
    auto* buttons = open->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("&Öffnen"));
    harness.grabBoth(QStringLiteral("backup_import_dialog_de"));
    test::pressKey(open, Qt::Key_Escape);
    // A wait of 0 only asks whether a file dialog is open at this moment; the outer wait repeats
    // the question until there is none.
    EXPECT_TRUE(test::waitUntil([&] { return test::waitForFileDialog(0) == nullptr; }));
    // The page under it, opened in English, comes back in German.
    navigator->pop();
    test::drainPostedEvents();
    EXPECT_EQ(title(), QStringLiteral("Sicherung und Sync"));
}

// Follows one archive through two imports, first without and then with administrator rights. It
// asks for TUN to be on, so what the setting ends up as shows whether the switch in the dialog or
// the archive decided.
TEST_F(BackupPagesTest, ImportChecksTheFileTypeAndTheTunSwitchNeedsAdministratorRights)
{
    const QString archive = archiveOf({{"zelvin_subscribe.json", R"({"items": []})"},
                                       {"zelvin_setting.json", R"({"tun": {"enable": true}})"},
                                       {"isp_config.json", R"({"pid": "isp-1"})"}},
                                      elsewhere(QStringLiteral("FROM-ELSEWHERE.ZIP")));
    // A whole path typed reaches past the dialog's filter; the page refuses the file.
    ASSERT_TRUE(QDir(outside_.path()).mkpath(QStringLiteral("other")));
    // The content is a proper zip with a known member, so the refusal can only come from the
    // extension in the file's name.
    const QString other =
        archiveOf({{"zelvin_setting.json", "{}"}}, elsewhere(QStringLiteral("other/backup.7z")));
    openImportExport();
    tap(QStringLiteral("Import"));
    QFileDialog* open = test::waitForFileDialog();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->nameFilters(), QStringList{"(*.zip)"});
    test::chooseInFileDialog(open, other);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertText(), QStringLiteral("Invalid file type:7z"));
    dismissAlert();

    // Capital letters are a zip all the same; the ISP row shows for an archive that has the file.
    SettingManager::getConfig().tun.enable = true;
    tap(QStringLiteral("Import"));
    chooseFile(archive);
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("showImportConfirmDialog"); }));
    test::drainPostedEvents();
    EXPECT_EQ(labelsOf(harness.top()->widget),
              (QStringList{"My Profiles", "Diversion", "Settings", "VPN Provider", "TUN Mode"}));
    EXPECT_FALSE(switchOn(QStringLiteral("TUN Mode"))) << "off without the core's network right";
    // A normal user's core without its right: the grant is offered as on the TUN page, and a user who
    // declines it keeps the switch off.
    CoreNetworkRight::setUserIdForTest(1000u);
    flipSwitch(QStringLiteral("TUN Mode"));
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == UiRoutes::showChoiceDialog; }));
    QDialog* offer = harness.topDialog(UiRoutes::showChoiceDialog);
    EXPECT_NE(offer->findChild<QPushButton*>(QStringLiteral("grantButton")), nullptr);
    const QString offered = offer->findChild<QLabel*>(QStringLiteral("messageLabel"))->text();
    EXPECT_TRUE(offered.contains(LocaleSettings::instance().translations()->tunRight.grantTips()))
        << offered.toStdString();
    // A user who can be given the right must be offered the grant, and not be told to start the
    // program with administrator rights.
    EXPECT_FALSE(offered.contains(QStringLiteral("administrator rights"))) << offered.toStdString();
    harness.grabBoth(QStringLiteral("backup_restore_tun_grant"));
    test::click(offer->findChild<QPushButton*>(QStringLiteral("cancelButton")));
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("showImportConfirmDialog"); }));
    EXPECT_FALSE(switchOn(QStringLiteral("TUN Mode")));
    harness.clickInTop(QStringLiteral("okButton"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertText(), QStringLiteral("Import Success"));
    EXPECT_FALSE(SettingManager::getConfig().tun.enable) << "the choice overrides the restored switch";
    dismissAlert();

    // With the rights, the switch starts as the setting is, and the choice is what the setting becomes.
    VPNService::runAsAdmin = true;
    // The import above turned the setting off, so it is turned on again; otherwise the switch
    // would start off whatever the rights are.
    SettingManager::getConfig().tun.enable = true;
    tap(QStringLiteral("Import"));
    chooseFile(archive);
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("showImportConfirmDialog"); }));
    test::drainPostedEvents();
    EXPECT_TRUE(switchOn(QStringLiteral("TUN Mode")));
    harness.clickInTop(QStringLiteral("okButton"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_TRUE(SettingManager::getConfig().tun.enable);
}

// Covers the two ways an export ends without a file: the user closes the dialog, or a store that
// belongs in the archive is not on disk when it is packed.
TEST_F(BackupPagesTest, CancellingTheSaveDialogWritesNothingAndAMissingStoreIsNamed)
{
    openImportExport();
    tap(QStringLiteral("Export"));
    QFileDialog* save = test::waitForFileDialog();
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    test::cancelFileDialog(save);
    ASSERT_TRUE(test::waitForFileDialogClosed());
    test::drainPostedEvents();
    EXPECT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("importAndExport")));
    // `outside_` is still empty at the start of each test, so this also catches a file written
    // under the suggested name or a partial one.
    EXPECT_TRUE(QDir(outside_.path()).isEmpty());

    // A store whose save never reaches the disk fails the export with the file's name.
    const QString target = elsewhere(QStringLiteral("failed.zip"));
    // An empty optional is the writer's answer for success, so this one claims to have saved the
    // settings without writing them. The export must notice that the file is missing instead of
    // packing an archive without it.
    SettingManager::setWriterForTest(
        [](QString, Json) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    tap(QStringLiteral("Export"));
    chooseFile(target);
    ASSERT_TRUE(waitForAlert());
    EXPECT_TRUE(alertText().endsWith(QStringLiteral("File does not exist:") + file("zelvin_setting.json")));
    EXPECT_FALSE(QFile::exists(target));
    SettingManager::setWriterForTest({});
}

// The writer hook serves as the moment in the middle of an export at which the page disappears. An
// export that has lost its page must neither leave its archive behind nor raise an alert over the
// page now on top.
TEST_F(BackupPagesTest, AnExportWhosePageWentAwayWhileWritingLeavesNoFile)
{
    const QString target = elsewhere(QStringLiteral("late.zip"));
    openImportExport();
    // The user leaves the page while the settings are being saved for the archive.
    Navigator* nav = navigator;
    // After the pop the settings are still written in full, so the export does not stop for a
    // missing store; the vanished page is the only thing out of order.
    SettingManager::setWriterForTest([nav](QString path, Json json) -> QCoro::Task<std::optional<QString>> {
        nav->pop();
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray::fromStdString(json.dump(2))) < 0)
            co_return QStringLiteral("cannot write ") + path;
        co_return std::nullopt;
    });
    tap(QStringLiteral("Export"));
    chooseFile(target);
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QStringLiteral("GroupScreen:backupAndSync"); }));
    // That no file appears cannot be waited for, so the export gets 50 milliseconds to finish what
    // it might still do. The hook is cleared only afterwards, while nothing is expected to save
    // any more.
    test::spin(50);
    SettingManager::setWriterForTest({});
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_NE(harness.topName(), UiRoutes::showAlertDialog) << "nobody is left to tell";
}

// The link road: the validator, the host in the question, a 404, an answer that never comes, and
// an archive that restores every member without asking.
TEST_F(BackupPagesTest, ImportFromALinkConfirmsTheHostAndReportsEachOutcome)
{
    QByteArray archiveBytes;
    {
        const QString source =
            archiveOf({{"zelvin_subscribe.json",
                        R"({"items": [{"groupid": "linked", "remark": "linked", "type": "singbox"}]})"},
                       {"zelvin_setting.json", R"({"tun": {"enable": true}})"}},
                      elsewhere(QStringLiteral("served.zip")));
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        archiveBytes = f.readAll();
    }
    // The path chooses the outcome: "/missing.zip" is a 404, "/slow.zip" keeps the connection
    // without an answer, and anything else delivers the archive. The bytes are captured by
    // reference, so they are declared before the server and outlive it.
    test::HttpStubServer server([&](const test::StubRequest& request) {
        test::StubResponse r;
        if (request.target == "/missing.zip") {
            r.status = 404;
            r.reason = "Not Found";
        } else if (request.target == "/slow.zip") {
            r.behaviour = test::StubResponse::Behaviour::neverAnswer;
        } else {
            r.body = archiveBytes;
        }
        return r;
    });
    ASSERT_TRUE(server.listen());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    openImportExport();

    // Types the link as a user would and presses ok, but does not wait for what comes next: that
    // is an alert for a refused link and the question for an accepted one. The assertions inside
    // leave only the lambda, not the test.
    const auto typeLink = [&](const QString& link) {
        tap(QStringLiteral("Import from URL"));
        ASSERT_EQ(harness.topName(), UiRoutes::showTextInputDialog);
        auto* field = harness.inTop<QLineEdit>(QStringLiteral("textField"));
        ASSERT_NE(field, nullptr);
        field->setFocus();
        test::typeText(field, link);
        harness.clickInTop(QStringLiteral("okButton"));
        test::drainPostedEvents();
    };
    const auto confirm = [&] {
        ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == UiRoutes::showConfirmDialog; }));
        auto* message = harness.inTop<QLabel>(QStringLiteral("messageLabel"));
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->text().endsWith(QStringLiteral("127.0.0.1"))) << message->text().toStdString();
        harness.clickInTop(QStringLiteral("okButton"));
    };

    typeLink(QStringLiteral("ftp://127.0.0.1/x.zip"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertText(), QStringLiteral("Invalid URL"));
    dismissAlert();
    EXPECT_EQ(harness.topName(), UiRoutes::showTextInputDialog) << "the input stays open";
    // The refused link leaves its input dialog open, and the next typeLink() starts from the row
    // on the page, so the dialog is closed here.
    navigator->pop();

    // Only the base is put in capitals, so the scheme becomes "HTTP" while the path keeps its
    // case. The link must pass the check all the same, and the server must see exactly
    // "/missing.zip".
    typeLink(QStringLiteral("  ") + base.toUpper() + QStringLiteral("/missing.zip  "));
    confirm();
    ASSERT_TRUE(waitForAlert());
    EXPECT_TRUE(alertText().endsWith(QStringLiteral("http statusCode: 404"))) << alertText().toStdString();
    EXPECT_EQ(server.requests().last().target, "/missing.zip") << "the blanks are not part of the link";
    dismissAlert();

    typeLink(base + QStringLiteral("/slow.zip"));
    confirm();
    // The download gives up after 10 seconds, so the wait for its alert has to be longer than
    // that.
    ASSERT_TRUE(waitForAlert(15000));
    EXPECT_TRUE(alertText().endsWith(QStringLiteral("http response timeout after 10 seconds")))
        << alertText().toStdString();
    dismissAlert();
    // Neither the refused link, the 404 nor the timeout may have touched the profiles.
    EXPECT_TRUE(groupIds().isEmpty());

    typeLink(base + QStringLiteral("/good.zip"));
    confirm();
    ASSERT_TRUE(test::waitUntil([&] { return alertText() == QStringLiteral("Import Success"); }));
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("linked")});
    // When importing a file, the TUN switch of the dialog overrides the archive. A link has no
    // such dialog, so the value from the archive stands.
    EXPECT_TRUE(SettingManager::getConfig().tun.enable) << "a link keeps the restored switch";
    EXPECT_TRUE(QDir(PathUtils::cacheDir()).entryList(QDir::Files).isEmpty()) << "the download is deleted";
}

// A link replaces every store after one question; what it replaced is kept in the automatic backups, and
// the success alert's Undo puts back the very bytes of every store.
TEST_F(BackupPagesTest, ARestoreFromALinkIsUndoneToTheSameBytes)
{
    addProfile(QStringLiteral("mine"));
    // As a used installation has them: the language was chosen at the first start.
    SettingManager::getConfig().language_tag = QStringLiteral("en");
    SettingManager::getConfig().region_code = QStringLiteral("GB");
    SettingManager::getConfig().tun.enable = false;
    SettingManager::getConfig().ui.theme = QStringLiteral("dark");
    // Each store is saved once before its bytes are read; addProfile() has already written the
    // profiles. The undo is compared with these files and not with the values in memory.
    test::run(SettingManager::save());
    test::run(ServerManager::saveDiversionGroupConfig());
    test::run(ServerManager::saveUse());
    const QStringList stores{
        QStringLiteral("zelvin_subscribe.json"), QStringLiteral("zelvin_routing_group.json"),
        QStringLiteral("zelvin_subscribe_use.json"), QStringLiteral("zelvin_setting.json")};
    QList<QByteArray> before;
    for (const QString& name : stores) {
        before << readFile(name);
        // An empty content here would let the comparison at the end pass for a file that was not
        // there at all, so this is checked before anything is restored.
        ASSERT_FALSE(before.last().isEmpty()) << name.toStdString();
    }

    QByteArray archiveBytes;
    {
        // Every store in the archive differs from the current one, with TUN on instead of off and
        // the light theme instead of the dark. A store that the undo forgets therefore shows.
        QFile f(archiveOf({{"zelvin_subscribe.json",
                            R"({"items": [{"groupid": "linked", "remark": "linked", "type": "singbox"}]})"},
                           {"zelvin_routing_group.json", R"({"items": []})"},
                           {"zelvin_subscribe_use.json", R"({"select_default": "x"})"},
                           {"zelvin_setting.json", R"({"tun": {"enable": true}, "ui": {"theme": "light"}})"}},
                          elsewhere(QStringLiteral("served.zip"))));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        archiveBytes = f.readAll();
    }
    test::HttpStubServer server([&](const test::StubRequest&) {
        test::StubResponse r;
        r.body = archiveBytes;
        return r;
    });
    ASSERT_TRUE(server.listen());
    openImportExport();
    tap(QStringLiteral("Import from URL"));
    auto* field = harness.inTop<QLineEdit>(QStringLiteral("textField"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    test::typeText(field, QStringLiteral("http://127.0.0.1:%1/backup.zip").arg(server.port()));
    harness.clickInTop(QStringLiteral("okButton"));
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == UiRoutes::showConfirmDialog; }));
    harness.clickInTop(QStringLiteral("okButton"));

    ASSERT_TRUE(test::waitUntil([&] { return alertText() == QStringLiteral("Import Success"); }));
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("linked")});
    EXPECT_TRUE(SettingManager::getConfig().tun.enable);
    auto* undo = harness.inTop<QPushButton>(QStringLiteral("actionButton"));
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
    harness.grabBoth(QStringLiteral("backup_restore_success_undo"));
    // The link's archive is not among the automatic backups; the one entry is what the restore set
    // aside, recognisable by its ending.
    QStringList kept = BackupAndSyncAutoBackupScreen::archiveNames();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].endsWith(QStringLiteral("-before-restore.zip"))) << kept[0].toStdString();

    test::click(undo);
    // The alert must show the new text and also have lost its action button, so the undo is not
    // itself offered for undoing. Both are awaited together, since the same alert route was
    // already on top.
    ASSERT_TRUE(test::waitUntil([&] {
        return alertText() ==
                   QStringLiteral(
                       "The restore was undone: the profiles and settings from before it are back.") &&
               !harness.inTop<QPushButton>(QStringLiteral("actionButton"));
    })) << alertText().toStdString();
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("mine")});
    EXPECT_FALSE(SettingManager::getConfig().tun.enable);
    EXPECT_EQ(SettingManager::getConfig().ui.theme, QStringLiteral("dark"));
    // The contents are compared inside EXPECT_TRUE, so a failure prints the store's name and not
    // two whole files.
    for (qsizetype i = 0; i < stores.size(); ++i)
        EXPECT_TRUE(readFile(stores[i]) == before[i]) << stores[i].toStdString() << " is not as it was";
    // The undo kept the linked stores in their turn; the first archive is still listed.
    kept = BackupAndSyncAutoBackupScreen::archiveNames();
    EXPECT_EQ(kept.size(), 2);
    dismissAlert();
}

// One screen goes through its whole life here: it lists, restores, refuses, deletes and closes.
// The clicks go by position in the list, so each step depends on the order the steps before it
// have left.
TEST_F(BackupPagesTest, TheAutomaticBackupListRestoresAndDeletesAndSavesTheSwitchesOnClose)
{
    addProfile(QStringLiteral("archived"));
    const QString backups = PathUtils::backupDir();
    QDir().mkpath(backups + QStringLiteral("/older"));
    // backupToZip() returns an error text or nothing, so false means that the archive was written.
    // It holds the profile "archived"; the copies below share its content and differ only in name
    // and place.
    ASSERT_FALSE(test::run(ServerManager::backupToZip({}, backups + QStringLiteral("/2025-01-01.zip"))));
    ASSERT_TRUE(QFile::copy(backups + QStringLiteral("/2025-01-01.zip"),
                            backups + QStringLiteral("/2025-02-01.zip")));
    ASSERT_TRUE(QFile::copy(backups + QStringLiteral("/2025-01-01.zip"),
                            backups + QStringLiteral("/2025-03-01.ZIP")));
    ASSERT_TRUE(QFile::copy(backups + QStringLiteral("/2025-01-01.zip"),
                            backups + QStringLiteral("/older/2024-12-01.zip")));
    // Two members whose names differ only in letter case would land on the same file on some
    // systems, so this archive is listed like the others but refused when it is restored.
    archiveOf({{"zelvin_subscribe.json", "{}"}, {"Zelvin_Subscribe.json", "{}"}},
              backups + QStringLiteral("/2024-11-01.zip"));
    QFile(backups + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);

    auto* screen =
        harness.push(new BackupAndSyncAutoBackupScreen, OnlineRoutes::backupAndSyncAutoBackupScreen.name);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->loading() && !screen->list()->names().isEmpty(); }));
    // Newest name first. The text file, the archive in the subfolder and the one ending in capital
    // ".ZIP" are left out, although the import page does accept that spelling.
    EXPECT_EQ(screen->list()->names(), (QStringList{"2025-02-01.zip", "2025-01-01.zip", "2024-11-01.zip"}));
    harness.grabBoth(QStringLiteral("backup_and_sync_auto_backup"));

    // Restore without a question; the archive stays.
    ServerManager::getConfig().items.clear();
    addProfile(QStringLiteral("later"));
    // Position 1 is 2025-01-01.zip, the archive checked for just below.
    test::click(screen->list()->viewport(), screen->list()->downloadPoint(1));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertText(), QStringLiteral("Import Success"));
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("archived")});
    EXPECT_TRUE(QFile::exists(backups + QStringLiteral("/2025-01-01.zip")));
    dismissAlert();
    // What the restore replaced is kept as the newest archive of the list.
    ASSERT_TRUE(test::waitUntil([&] { return screen->list()->names().size() == 4; }));
    EXPECT_TRUE(screen->list()->names()[0].endsWith(QStringLiteral("-before-restore.zip")));
    EXPECT_EQ(screen->list()->names().mid(1),
              (QStringList{"2025-02-01.zip", "2025-01-01.zip", "2024-11-01.zip"}));

    // A hostile archive restores nothing, keeps nothing and says why.
    test::click(screen->list()->viewport(), screen->list()->downloadPoint(3));
    ASSERT_TRUE(waitForAlert());
    EXPECT_TRUE(alertText().contains(QStringLiteral("letter case"))) << alertText().toStdString();
    EXPECT_EQ(groupIds(), QStringList{QStringLiteral("archived")});
    dismissAlert();

    // The switches change the settings at once; the file is written when the screen goes.
    const QByteArray settingsBefore = readFile(QStringLiteral("zelvin_setting.json"));
    flipSwitch(QStringLiteral("After deleting the Profile"));
    EXPECT_TRUE(SettingManager::getConfig().auto_backup.remove_profile);
    EXPECT_TRUE(switchOn(QStringLiteral("After deleting the Profile")));
    // A write made at the flip would need a moment to reach the disk, so the file is read only
    // after a short wait. It must still hold the bytes taken before the switch was touched.
    test::spin(50);
    EXPECT_EQ(readFile(QStringLiteral("zelvin_setting.json")), settingsBefore);

    // Position 1 is now 2025-02-01.zip, because the archive kept by the restore is still at 0. The
    // refused archive added none, so the list goes from four to three.
    test::click(screen->list()->viewport(), screen->list()->deletePoint(1));
    ASSERT_TRUE(test::waitUntil([&] { return screen->list()->names().size() == 3; }));
    EXPECT_FALSE(QFile::exists(backups + QStringLiteral("/2025-02-01.zip")));
    EXPECT_EQ(harness.topName(), OnlineRoutes::backupAndSyncAutoBackupScreen.name) << "no question, no alert";

    navigator->pop();
    // The save runs on after the page has gone, so the file is read again until the new value is
    // in it.
    ASSERT_TRUE(test::waitUntil([&] {
        return readFile(QStringLiteral("zelvin_setting.json")).contains("\"remove_profile\": true");
    }));
}

// A new installation has no backup folder yet. The page must create it and finish loading with an
// empty list, without staying in its loading state.
TEST_F(BackupPagesTest, AnEmptyBackupFolderIsMadeAndListsNothing)
{
    QDir(PathUtils::backupDir()).removeRecursively();
    auto* screen =
        harness.push(new BackupAndSyncAutoBackupScreen, OnlineRoutes::backupAndSyncAutoBackupScreen.name);
    test::drainPostedEvents();
    EXPECT_FALSE(screen->loading());
    EXPECT_TRUE(screen->list()->names().isEmpty());
    EXPECT_TRUE(QDir(PathUtils::backupDir()).exists());
}

}  // namespace
