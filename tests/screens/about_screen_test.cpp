// The about page with its update channel and developer options, the provider card of the settings
// page, and the loopback exemption screen against a stand-in of the system tool.
#include <gmock/gmock.h>
#include "settings_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "platform/device_identity.h"
#include "platform/registry.h"
#include "platform/url_launcher_utils.h"
#include "platform/uwp_utils.h"
#include "screens/settings/about_screen.h"
#include "screens/settings/uwp_loopback_exemption_screen.h"
#include "stores/isp_config.h"
#include "stores/server_config.h"
#include "stores/server_manager.h"
#include "support/http_stub_server.h"
#include "support/image_checks.h"
#include "support/test_paths.h"
#include "ui/breaking_label.h"

namespace {

// Fixture for the about page, the provider card and the notices. Its tests reach a page as the
// user does, by clicking rows found by their English label, then compare what the rows show with
// the stored config. Where a test writes the config behind an open page, it calls setState() and
// settle() before reading the rows again.
class AboutScreenTest : public SettingsScreenTest {
protected:
    // The profile test sets the flag and never clears it, and a failed ASSERT in the developer
    // test returns before the second double click. Resetting it here keeps developer mode out of
    // the next test in both cases.
    void TearDown() override
    {
        config().dev.devMode = false;
        SettingsScreenTest::TearDown();
    }
    // Gives null when the click led to some other page, because qobject_cast checks the type; a
    // caller that uses the pointer must assert it first.
    AboutScreen* openAbout()
    {
        openSettings();
        clickRow(QStringLiteral("About"));
        return qobject_cast<AboutScreen*>(navigator->currentPage());
    }
    // Sends the sequence Qt delivers for a real double click: press, release, double click,
    // release. The events go straight to the widget at its centre, so a 64 by 64 icon is hit at
    // 32, 32, and the widget must not be null.
    static void doubleClick(QWidget* widget)
    {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        const QPointF global = widget->mapToGlobal(at);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            // The buttons argument is the state after the event: a release therefore carries
            // NoButton, while a press and a double click still hold the left button.
            QMouseEvent event(type, at, global, Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(widget, &event);
        }
        settle();
    }
};

// Walks the same developer page twice, first with the mode off and then with it on, and ends by
// switching the mode off again. The pprof and log changes made in between are what the last step
// expects to be saved.
TEST_F(AboutScreenTest, DeveloperModeShowsItsRowsForTheRunOnly)
{
    // The program's own asset folder, for the icon.
    PathUtils::setExeDirForTest(test::binDir());
    AboutScreen* about = openAbout();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(valueOf(QStringLiteral("Name")), QStringLiteral("Zelvin"));
    EXPECT_EQ(valueOf(QStringLiteral("Install Refer")), QStringLiteral("linux"));
    harness.grabBoth(QStringLiteral("about"));
    harness.grabRightToLeft(QStringLiteral("about"));
    // The logo is drawn at its size: its edges across the middle are sharp, not a small frame's smear.
    const QPixmap logo = about->appIcon()->pixmap();
    EXPECT_EQ(logo.deviceIndependentSize().toSize(), about->appIcon()->size());
    EXPECT_LE(test::blendedPixels(logo.toImage(), logo.height() / 2), 8);

    clickRow(QStringLiteral("Developer Options"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("devOptions")));
    EXPECT_EQ(row(QStringLiteral("Use original sing-box Profile")), nullptr);
    EXPECT_EQ(row(QStringLiteral("Hash String")), nullptr);
    closeTop();

    // 23:30 UTC is chosen to sit close to midnight. In a zone an hour or more ahead of UTC the
    // local date is already 5 March, so there the expected 2026-03-04 holds only if the row
    // formats the date in UTC.
    AppRegistryUtils::saveInstallDate(
        QDateTime(QDate(2026, 3, 4), QTime(23, 30), Qt::UTC).toSecsSinceEpoch());
    // The double click works as a toggle: this one turns developer mode on and adds the install
    // time row, the one near the end of the test turns it off and removes the row.
    doubleClick(about->appIcon());
    EXPECT_TRUE(config().dev.devMode);
    EXPECT_EQ(valueOf(QStringLiteral("Install Time")), QStringLiteral("2026-03-04"));
    harness.grabBoth(QStringLiteral("about_dev_mode"));

    clickRow(QStringLiteral("Developer Options"));
    harness.grabBoth(QStringLiteral("about_dev_options"));
    clickRow(QStringLiteral("View Files"));
    EXPECT_EQ(harness.topName(), SettingsRoutes::fileContentViewerScreen.name);
    closeTop();
    clickRow(QStringLiteral("Hash String"));
    EXPECT_EQ(harness.topName(), SettingsRoutes::hashStringScreen.name);
    closeTop();

    // pprof: a foreign port shows off with its extra rows; on always writes 3060.
    config().dev.pprof_port = 4000;
    // The port was written to the config directly, so the open page has to rebuild before its
    // switch and rows reflect 4000.
    navigator->currentPage()->setState();
    settle();
    EXPECT_FALSE(switchOn(QStringLiteral("Enable pprof")));
    EXPECT_NE(row(QStringLiteral("pprof Panel")), nullptr);
    flip(QStringLiteral("Enable pprof"));
    EXPECT_EQ(config().dev.pprof_port, 3060);
    EXPECT_TRUE(AppFlags::settingsDirty);
    // The port is 3060 now, so the same flip turns it off and stores 0; the earlier 4000 is not
    // brought back. The panel row was there at 4000 with the switch off and is gone at 0, so it
    // does not simply follow the switch.
    flip(QStringLiteral("Enable pprof"));
    EXPECT_EQ(config().dev.pprof_port, 0);
    EXPECT_EQ(row(QStringLiteral("pprof Panel")), nullptr);
    flip(QStringLiteral("Enable Debug Log"));
    EXPECT_TRUE(config().dev.enable_debug_log);
    closeTop();

    doubleClick(about->appIcon());
    EXPECT_FALSE(config().dev.devMode);
    EXPECT_EQ(row(QStringLiteral("Install Time")), nullptr);
    // Taken right before the page closes, since closing it is what starts the save; earlier saves
    // must not satisfy the wait.
    const int before = saves;
    closeTop();
    ASSERT_TRUE(test::waitUntil([&] { return saves > before; })) << "changed developer settings are written";
    EXPECT_FALSE(settingsFile().contains("devMode"));
}

// Covers three ways a setting is kept: the channel changes in memory and waits for the settings
// page, the update switch is written at once, and the improvement data switch stores an inverted
// flag.
TEST_F(AboutScreenTest, ChannelAndSwitchesAreStored)
{
    // The update list, on loopback: a changed channel asks for it at once.
    test::HttpStubServer updates;
    // An empty JSON list offers no version, so the check ends without an update; the test needs
    // just the request itself.
    updates.setHandler([](const test::StubRequest&) {
        test::StubResponse r;
        r.status = 200;
        r.reason = "OK";
        r.body = "[]";
        return r;
    });
    ASSERT_TRUE(updates.listen());
    // The host has to be replaced before a channel is picked, because picking a different one
    // sends the request straight away.
    RemoteConfigHosts::current().configHost = QString::fromLatin1(updates.baseUrl());
    openAbout();
    // The channels read as words of the user's language; the stored value stays the channel's name.
    EXPECT_EQ(valueOf(QStringLiteral("Auto Update Channel")), QStringLiteral("stable release"));
    clickRow(QStringLiteral("Auto Update Channel"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("versionChannel")));
    clickRow(QStringLiteral("stable release"));
    EXPECT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("versionChannel")))
        << "the current channel leaves the page open";
    // Nothing signals that a request was not sent, so the event loop runs for a short while to let
    // a wrongly started check arrive.
    test::spin(50);
    EXPECT_TRUE(updates.requests().isEmpty()) << "and starts no update check";
    clickRow(QStringLiteral("beta release"));
    ASSERT_TRUE(test::waitUntil([&] { return !updates.requests().isEmpty(); }));
    // Compares the start of the target, which leaves room for a query after the path.
    EXPECT_TRUE(updates.requests().first().target.startsWith("/autoupdate.json"));
    EXPECT_EQ(harness.topName(), SettingsRoutes::aboutScreen.name);
    EXPECT_EQ(config().auto_update_channel, QStringLiteral("beta"));
    EXPECT_EQ(valueOf(QStringLiteral("Auto Update Channel")), QStringLiteral("beta release"));
    EXPECT_EQ(saves, 0) << "the channel is written with the settings page";

    flip(QStringLiteral("Check for updates after connected"));
    ASSERT_TRUE(test::waitUntil([&] { return settingsFile().contains("\"update_when_connected\": true"); }))
        << "written at once";
    // The switch shows the opposite of the stored flag: disable_app_improve_data is false while it
    // reads on, and flipping it off stores true.
    EXPECT_TRUE(switchOn(QStringLiteral("Application Improvement Data")));
    flip(QStringLiteral("Application Improvement Data"));
    EXPECT_TRUE(config().disable_app_improve_data);

    // A minimum version far above the running one makes the program refuse reports whatever the
    // user chose. The flag is put back to false first, so a switch that followed the flag alone
    // would read on and fail the check.
    RemoteConfigManager::getConfig().sentry_min_version = QStringLiteral("9999.0.0.0");
    config().disable_app_improve_data = false;
    navigator->currentPage()->setState();
    settle();
    EXPECT_FALSE(switchOn(QStringLiteral("Application Improvement Data")));
    flip(QStringLiteral("Application Improvement Data"));
    EXPECT_FALSE(config().disable_app_improve_data) << "reports are refused anyway: the switch is off";
    // The remote config is a shared object, so the raised version is taken out again before other
    // code reads it.
    RemoteConfigManager::getConfig().sentry_min_version.clear();
}

// Sets developer mode in the config before the page opens, since the profile row is absent without
// it. Three picks follow, then the stored profile is cleared through the same row.
TEST_F(AboutScreenTest, OriginalCoreProfileIsCheckedBeforeItIsUsed)
{
    config().dev.devMode = true;
    openAbout();
    clickRow(QStringLiteral("Developer Options"));
    const QString label = QStringLiteral("Use original sing-box Profile");

    // The three files separate the checks: broken.JSON has a fitting extension and bad content,
    // core.JSON is good in both, core.txt is valid JSON under the wrong extension. The upper-case
    // names also test that the extension is matched without regard to case.
    writeFile(QStringLiteral("broken.JSON"), "{ not json");
    writeFile(
        QStringLiteral("core.JSON"),
        R"({"outbounds": [{"type": "shadowsocks", "tag": "s", "server": "127.0.0.1", "server_port": 8388,
                     "method": "aes-128-gcm", "password": "pw"}]})");
    writeFile(QStringLiteral("core.txt"), "{}");
    // One choice in the file dialog: the file picked, whether an alert must follow, and the
    // profile path stored afterwards.
    struct Pick {
        QString file;
        bool alert;
        QString stored;
    };
    // The accepted file has to come last. Once a profile is stored, a click on the row asks
    // whether to clear it instead of opening the file dialog, so a later pick would wait for a
    // dialog that never comes.
    for (const Pick& p : {Pick{"core.txt", false, ""}, Pick{"broken.JSON", true, ""},
                          Pick{"core.JSON", false, file("core.JSON")}}) {
        SCOPED_TRACE(p.file.toStdString());
        clickRow(label);
        QFileDialog* dialog = test::waitForFileDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->nameFilters(), QStringList{"(*.json)"});
        if (p.file == QStringLiteral("core.JSON")) {
            // Opened on the files' folder, the list offers the upper-case names and not the text file.
            dialog->setDirectory(QFileInfo(file(p.file)).absolutePath());
            auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            ASSERT_NE(view, nullptr);
            // Reads the names anew on each call, because the dialog's file model fills in the
            // background and the first calls may find it empty.
            const auto listed = [view] {
                QStringList names;
                for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
                    names << view->model()->index(r, 0, view->rootIndex()).data().toString();
                return names;
            };
            EXPECT_TRUE(test::waitUntil([&] {
                return listed().contains(QStringLiteral("core.JSON")) &&
                       listed().contains(QStringLiteral("broken.JSON"));
            })) << listed().join(QLatin1Char(',')).toStdString();
            // This absence means something only after the wait above: before the folder is loaded,
            // core.txt would be missing too.
            EXPECT_FALSE(listed().contains(QStringLiteral("core.txt")));
        }
        // The path is handed over directly, so core.txt can be chosen although the filter keeps it
        // off the list; it must still end with nothing stored and no alert.
        chooseFile(file(p.file));
        EXPECT_EQ(harness.topDialog() != nullptr, p.alert) << topDialogText().toStdString();
        if (p.alert)
            pressInTopDialog(QStringLiteral("okButton"));
        EXPECT_EQ(config().origin_sb_profile, p.stored);
    }
    // The config keeps the full path, while the row shows just the file name.
    EXPECT_EQ(valueOf(label), QStringLiteral("core.JSON"));
    EXPECT_TRUE(AppFlags::settingsDirty);

    // With a profile stored the row asks before clearing: cancel must leave the path as it is, and
    // OK must empty both the path and the shown value.
    clickRow(label);
    EXPECT_EQ(topDialogText(), QStringLiteral("Clear ?"));
    pressInTopDialog(QStringLiteral("cancelButton"));
    EXPECT_FALSE(config().origin_sb_profile.isEmpty());
    clickRow(label);
    pressInTopDialog(QStringLiteral("okButton"));
    EXPECT_TRUE(config().origin_sb_profile.isEmpty());
    EXPECT_EQ(valueOf(label), QString());
}

// The provider, the language and the subscription are set before the settings open, because the
// page builds its provider card from them.
TEST_F(AboutScreenTest, ProviderCardShowsExpiryAndAccountAndUnbinds)
{
    RemoteISPConfig isp;
    isp.pid = QStringLiteral("p1");
    isp.name = QStringLiteral("Acme");
    isp.faq = QStringLiteral("https://acme.example/faq");
    RemoteISPConfigManager::setConfigForTest(isp);
    config().language_tag = QStringLiteral("en");
    auto profile = std::make_shared<ServerConfigGroupItem>();
    profile->urlOrPath = QStringLiteral("https://acme.example/sub");
    // The id repeats isp.pid, which ties this subscription to the bound provider; its user is the
    // account name the card hides behind asterisks.
    profile->isp =
        std::make_shared<SubscriptionISP>(SubscriptionISP{.user = QStringLiteral("alice"), .id = "p1"});
    profile->traffic = std::make_shared<SubscriptionTraffic>();
    // ISO format puts a T between date and time, as in 2026-03-04T10:00:00. The check for that
    // letter below tells the raw stored string from a formatted date.
    profile->traffic->expire = QDateTime::currentDateTime().addDays(10).toString(Qt::ISODate);
    ServerManager::getConfig().items.append(profile);

    openSettings();
    EXPECT_EQ(cardLabels(1), (QStringList{"Acme", "Account", "FAQ[Acme]", "Unbind[Acme]"}));
    GroupItemRow* name = row(QStringLiteral("Acme"));
    auto* expiry = name->findChild<GroupItemLabel*>(QStringLiteral("value"));
    EXPECT_FALSE(expiry->fullText().contains(QLatin1Char('T'))) << "shown as a date of the language";
    EXPECT_EQ(expiry->palette().color(QPalette::WindowText), navigator->themes().themeData().danger)
        << "ten days ahead is expiring";
    harness.grabBoth(QStringLiteral("settings_provider"));
    harness.grabRightToLeft(QStringLiteral("settings_provider"));

    // Emptied first, so that "alice" can have come only from the taps below.
    QGuiApplication::clipboard()->clear();
    QStringList shown;
    // The value is read before each tap. Tap 1 reads asterisks and uncovers the name, tap 2 reads
    // alice, copies it and hides it, tap 3 reads asterisks again.
    for (int i = 0; i < 3; ++i) {
        shown << valueOf(QStringLiteral("Account"));
        clickRow(QStringLiteral("Account"));
    }
    EXPECT_EQ(shown, (QStringList{"******", "alice", "******"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("alice"))
        << "copied on the tap that hides it";

    // Gives the notice manager a provider address first. Without it the wait after unbinding would
    // find an empty address at once and prove nothing.
    isp.notice = QStringLiteral("https://acme.example/notice.json");
    RemoteISPConfigManager::setConfigForTest(isp);
    test::run(NoticeManager::resetISP());
    clickRow(QStringLiteral("Unbind[Acme]"));
    EXPECT_TRUE(RemoteISPConfigManager::getConfig().pid.isEmpty());
    EXPECT_EQ(cardLabels(1), QStringList{"Bind To [VPN Provider] "});
    ASSERT_TRUE(test::waitUntil([] { return NoticeManager::ispSource().url.isEmpty(); }))
        << "the ISP's notices end with the binding";
    // Loads the file again, because the check above saw only the copy in memory: a provider still
    // in the file would come back here.
    test::run(RemoteISPConfigManager::_loadConfig());
    EXPECT_TRUE(RemoteISPConfigManager::getConfig().pid.isEmpty()) << "the empty binding is in the file";
}

// Runs as one long session: no notices, two unread ones, an update offer, the download page, and
// at last a system without a browser. Each address handed to the opener lands in one list, and
// every stage empties it so that the next wait cannot end on an old entry.
TEST_F(AboutScreenTest, NoticesAndTheNewVersionFollowTheirChecks)
{
    QStringList opened;
    // Stands in for the browser: it records the address, and true reports that it was opened.
    UrlLauncherUtils::setOpenerForTest([&](const QUrl& url) {
        opened << url.toString();
        return true;
    });
    // With nothing to show the page says so instead of staying blank.
    openSettings();
    clickRow("Notice");
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("notice")));
    EXPECT_EQ(cardLabels(0), (QStringList{"No notices"}));
    harness.grabBoth(QStringLiteral("settings_notices_empty"));
    harness.grabRightToLeft(QStringLiteral("settings_notices_empty"));
    closeTop();
    closeTop();

    const QString now = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz");
    // Read marks are written to this path, and the file is searched for them once both notices
    // have been opened.
    NoticeManager::selfSource().path = PathUtils::noticeFilePath();
    Notice& stored = NoticeManager::selfSource().notice;
    // One notice of each kind: the first carries its own text and opens in the text viewer, the
    // second has just an address and goes to the opener.
    stored.items = {NoticeItem{.readed = false, .update_time = now, .title = "Text", .content = "Body"},
                    NoticeItem{.readed = false,
                               .update_time = "2026-01-01 00:00:00.000",
                               .title = "Page",
                               .url = "https://notice.example/p"}};
    // False can mean a hidden dot, a row without a dot or no such row, so a false result does not
    // prove that the row exists.
    const auto dotOf = [this](const QString& label) {
        GroupItemRow* r = row(label);
        auto* dot = r ? r->findChild<QWidget*>(QStringLiteral("reddot")) : nullptr;
        return dot && dot->isVisible();
    };
    openSettings();
    EXPECT_TRUE(dotOf("Notice"));
    EXPECT_EQ(row("Update Version 9999.0.0"), nullptr) << "no update known";

    clickRow("Notice");
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("notice")));
    EXPECT_EQ(cardLabels(0), (QStringList{"Text", "Page"}));
    EXPECT_EQ(valueOf("Text"), now);
    harness.grabBoth(QStringLiteral("settings_notices"));
    // Entries are marked one by one: after this one, Page keeps its dot, and the Notice row of the
    // settings loses its own once both have been opened.
    clickRow("Text");
    EXPECT_EQ(harness.topName(), SettingsRoutes::richtextViewScreen.name);
    closeTop();
    EXPECT_FALSE(dotOf("Text"));
    EXPECT_TRUE(dotOf("Page"));
    clickRow("Page");
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.takeFirst(), "https://notice.example/p") << "without an in-app view, in the browser";
    settle();
    EXPECT_FALSE(dotOf("Page"));
    closeTop();
    EXPECT_FALSE(dotOf("Notice")) << "the last unread item was opened";
    // The file is opened afresh on each try, and a failed open counts as not yet, so the wait also
    // covers a file that does not exist so far.
    ASSERT_TRUE(test::waitUntil([] {
        QFile file(PathUtils::noticeFilePath());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"readed\": true");
    })) << "read marks are saved at once";

    // An offer without a downloaded installer: the row leads to the download page in the browser.
    RemoteConfigManager::getConfig().download.clear();
    QFile offer(PathUtils::autoUpdateFilePath());
    ASSERT_TRUE(offer.open(QIODevice::WriteOnly));
    offer.write(R"({"new_version": true, "version": "9999.0.0", "url": "https://get.example/offer"})");
    offer.close();
    // load() takes the offer from the file, and the event then tells the settings page, which is
    // still open and has to add the row without being reopened.
    test::run(AutoUpdateManager::load());
    AutoUpdateManager::onEventCheck().fire();
    settle();
    ASSERT_TRUE(test::waitUntil([&] { return row("Update Version 9999.0.0") != nullptr; }));
    EXPECT_TRUE(dotOf("Update Version 9999.0.0"));
    clickRow("Update Version 9999.0.0");
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.takeFirst(), "https://get.example/offer")
        << "the offer's address while download is empty";

    // The download row's code screen opens the completed address in the browser.
    closeTop();
    // Set from here on, this address also takes the place of the offer's own in the update row,
    // which the end of the test checks.
    RemoteConfigManager::getConfig().download = QStringLiteral("https://zelvin.app/download");
    openSettings();
    clickRow("Download");
    ASSERT_EQ(harness.topName(), SettingsRoutes::qrcodeScreen.name);
    harness.clickInTop(QStringLiteral("openButton"));
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_TRUE(opened.first().startsWith("https://zelvin.app/download?")) << opened.first().toStdString();

    // Without a browser, Open Link and the update row say so with the address, and copy it on request.
    opened.clear();
    // Returning false reports that no browser could open the address. It is recorded all the same,
    // so the alert and the copied text can be compared with it.
    UrlLauncherUtils::setOpenerForTest([&](const QUrl& url) {
        opened << url.toString();
        return false;
    });
    // Clears the clipboard, acts, and waits for the alert; null means that none came in time. Any
    // earlier alert must be closed before the call, or the wait would end at once on the old one.
    const auto alertAfter = [&](const std::function<void()>& act) -> QDialog* {
        QGuiApplication::clipboard()->clear();
        act();
        if (!test::waitUntil([&] { return harness.topDialog(UiRoutes::showAlertDialog) != nullptr; }))
            return nullptr;
        return harness.topDialog(UiRoutes::showAlertDialog);
    };
    QDialog* alert = alertAfter([&] { harness.clickInTop(QStringLiteral("openButton")); });
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_THAT(alert->findChild<QLabel*>(QStringLiteral("messageLabel"))->text().toStdString(),
                ::testing::HasSubstr("No web browser could open the link: https://zelvin.app/download"));
    // The address stands whole on a line of its own rather than split after "https://".
    auto* message = qobject_cast<BreakingLabel*>(alert->findChild<QLabel*>(QStringLiteral("messageLabel")));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->shownLines().contains(QStringLiteral("https://zelvin.app/download")))
        << message->shownLines().join(QStringLiteral(" | ")).toStdString();
    harness.grabBoth(QStringLiteral("qrcode_open_link_without_browser"));
    test::click(alert->findChild<QPushButton*>(QStringLiteral("copyLinkButton")));
    ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog(UiRoutes::showAlertDialog) == nullptr; }));
    // Compared with the address the opener received, including its query, and not with the line in
    // the alert, which ends before the question mark.
    EXPECT_TRUE(test::waitUntil([&] { return QGuiApplication::clipboard()->text() == opened.first(); }))
        << "the whole address, as it would open: " << QGuiApplication::clipboard()->text().toStdString();

    // Asked in Arabic, the alert and its button read in Arabic.
    LocaleSettings::instance().setLocale(AppLocale::ar);
    ASSERT_TRUE(test::waitUntil([] { return LocaleSettings::instance().currentLocale() == AppLocale::ar; }));
    settle();
    // Asked only after the language switch has been waited for, so that the new alert takes its
    // texts from the Arabic translations.
    alert = alertAfter([&] { harness.clickInTop(QStringLiteral("openButton")); });
    ASSERT_NE(alert, nullptr);
    const auto arabic = LocaleSettings::instance().translations();
    // The address must stay as it is, while the absence of the word "browser" shows that the
    // sentence around it is not the English one.
    const QString arabicText = alert->findChild<QLabel*>(QStringLiteral("messageLabel"))->text();
    EXPECT_TRUE(arabicText.contains("https://zelvin.app/download") && !arabicText.contains("browser"))
        << arabicText.toStdString();
    EXPECT_EQ(alert->findChild<QPushButton*>(QStringLiteral("copyLinkButton"))->text(),
              arabic->meta.copyUrl());
    EXPECT_TRUE(qobject_cast<BreakingLabel*>(alert->findChild<QLabel*>(QStringLiteral("messageLabel")))
                    ->shownLines()
                    .contains(QStringLiteral("https://zelvin.app/download")));
    harness.grabBoth(QStringLiteral("qrcode_open_link_without_browser_rtl"));
    test::click(alert->findChild<QPushButton*>(QStringLiteral("okButton")));
    ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog(UiRoutes::showAlertDialog) == nullptr; }));
    // Back to English before the next row is clicked, because clickRow finds rows by their English
    // label.
    LocaleSettings::instance().setLocale(AppLocale::en);
    ASSERT_TRUE(test::waitUntil([] { return LocaleSettings::instance().currentLocale() == AppLocale::en; }));
    settle();

    closeTop();
    alert = alertAfter([&] { clickRow("Update Version 9999.0.0"); });
    ASSERT_NE(alert, nullptr);
    EXPECT_THAT(alert->findChild<QLabel*>(QStringLiteral("messageLabel"))->text().toStdString(),
                ::testing::HasSubstr("https://zelvin.app/download"));
    test::click(alert->findChild<QPushButton*>(QStringLiteral("copyLinkButton")));
    ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog(UiRoutes::showAlertDialog) == nullptr; }));
    EXPECT_TRUE(test::waitUntil([&] {
        return QGuiApplication::clipboard()->text() == QStringLiteral("https://zelvin.app/download");
    })) << QGuiApplication::clipboard()->text().toStdString();
}

// Replaces the system tool with a shell script that keeps its state in two files of a temporary
// folder: exempt holds the current exemptions, calls logs the changes asked for. A test fills the
// registry and the exempt file, opens the screen, applies a selection and reads the log.
class LoopbackExemptionTest : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        SettingsScreenTest::SetUp();
        savedPath_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(tools_.path()));
        QFile script(tools_.filePath(QStringLiteral("CheckNetIsolation")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script sets its own PATH, since the inherited one has no grep or mv. -s prints the
        // list in the tool's form, -a appends, -d removes the line that matches whole; its "--"
        // lets a value such as --all pass as a pattern. Deletion goes through a second file
        // because redirecting onto the file being read would empty it first. With "-a
        // -p=S-1-15-2-2" the log gains that text and the list gains S-1-15-2-2.
        script.write(
            "#!/bin/sh\nPATH=/usr/bin:/bin\nDIR='" + QFile::encodeName(tools_.path()) +
            "'\n"
            "touch \"$DIR/exempt\"\n"
            "[ \"$2\" = -s ] || echo \"$2 $3\" >> \"$DIR/calls\"\n"
            "case \"$2\" in\n"
            "  -s) while read s; do echo \"    SID:  $s\"; done < \"$DIR/exempt\";;\n"
            "  -a) echo \"${3#-p=}\" >> \"$DIR/exempt\";;\n"
            "  -d) grep -vx -- \"${3#-p=}\" \"$DIR/exempt\" > \"$DIR/t\"; mv \"$DIR/t\" \"$DIR/exempt\";;\n"
            "esac\n");
        // Closed before use: this flushes the text, and Linux refuses to run a file that is still
        // open for writing.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void TearDown() override
    {
        qputenv("PATH", savedPath_);
        SettingsScreenTest::TearDown();
    }
    // Registers an app container as a subkey named by its SID, with the name to show in
    // DisplayName. Call it before the screen opens, as the list is read then.
    void addMapping(const QString& sid, const QString& name) const
    {
        Registry::currentUser().setValue(UWPUtils::mappingsKeyPath() + QLatin1Char('\\') + sid,
                                         QStringLiteral("DisplayName"), {RegistryValueType::string, name});
    }
    // Opening for writing truncates the file, so a call replaces the whole list. The script reads
    // one entry per line.
    void exempt(const QStringList& sids) const
    {
        QFile f(tools_.filePath(QStringLiteral("exempt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (const QString& sid : sids)
            f.write(sid.toUtf8() + "\n");
    }
    // One string per change asked of the tool; listing is not logged. A missing file means that no
    // change was asked for. The log grows over the whole test, so a later check has to skip the
    // earlier entries.
    QStringList calls() const
    {
        QFile f(tools_.filePath(QStringLiteral("calls")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Needs at least one entry set through exempt(), because the wait also asks for a non-empty
    // list and would time out without it. It uses EXPECT since an ASSERT cannot stand in a
    // function that returns a value.
    UWPLoopbackExemptionWindowsScreen* openScreen()
    {
        auto* screen = harness.push(new UWPLoopbackExemptionWindowsScreen,
                                    SettingsRoutes::uwpLoopbackExemptionScreen.name);
        EXPECT_TRUE(test::waitUntil([&] { return !screen->loading() && !screen->exempted().isEmpty(); }));
        settle();
        return screen;
    }
    // Waits for the closing message before returning, so that calls() and exempted() can be read
    // right after it. A failed ASSERT leaves only this helper, not the test.
    void applyAndWait(UWPLoopbackExemptionWindowsScreen* screen)
    {
        harness.clickInTop(QStringLiteral("doneButton"));
        ASSERT_TRUE(test::waitUntil([&] { return topDialogText() == QStringLiteral("Done"); }));
        pressInTopDialog(QStringLiteral("okButton"));
        (void)screen;
    }

    QTemporaryDir tools_;
    QByteArray savedPath_;
};

TEST_F(LoopbackExemptionTest, OnlyTheDifferenceReachesTheTool)
{
    // Added as b, A, a, so the expected order A, a, b cannot be the order of adding.
    addMapping(QStringLiteral("S-1-15-2-3"), QStringLiteral("b"));
    addMapping(QStringLiteral("S-1-15-2-1"), QStringLiteral("A"));
    addMapping(QStringLiteral("S-1-15-2-2"), QStringLiteral("a"));
    // Exempted but not listed (another user's container), and a line of the tool's output that is no SID.
    exempt({QStringLiteral("S-1-15-2-1"), QStringLiteral("S-1-15-2-9"), QStringLiteral("--all")});
    auto* screen = openScreen();
    QStringList names;
    for (const UWPMapping& m : screen->mappings())
        names << m.name;
    EXPECT_EQ(names, (QStringList{"A", "a", "b"}));
    EXPECT_TRUE(screen->list()->rows().row(0).checked);
    EXPECT_FALSE(screen->list()->rows().row(1).checked);
    harness.grabBoth(QStringLiteral("uwp_loopback_exemption_windows"));

    // Tick "a" by its check box; a tap beside the check box does nothing.
    test::click(screen->list()->viewport(), screen->list()->pointOf(2, RowDelegate::kRowPart));
    settle();
    test::click(screen->list()->viewport(), screen->list()->checkPoint(1));
    settle();
    // The three reported lines, ending in 1, in 9 and --all, plus the newly ticked S-1-15-2-2 make
    // 4. Had the tap beside the box ticked b as well, there would be 5.
    EXPECT_EQ(screen->selected().size(), 4) << "the reported exemptions start ticked, listed or not";
    applyAndWait(screen);
    EXPECT_EQ(calls().join(" | ").toStdString(), "-a -p=S-1-15-2-2") << "only the newly ticked app";
    // The list has been taken from the tool again: the three old entries in their order, then the
    // one the script appended.
    EXPECT_EQ(screen->exempted().join(" ").toStdString(), "S-1-15-2-1 S-1-15-2-9 --all S-1-15-2-2");

    // Select all, then none.
    test::click(screen->selectAllBox());
    settle();
    // Selecting all leaves exactly the three listed apps: S-1-15-2-9 and --all, ticked until now,
    // have no row and drop out, so 4 becomes 3.
    EXPECT_EQ(screen->selected().size(), 3);
    test::click(screen->selectAllBox());
    settle();
    EXPECT_TRUE(screen->selected().isEmpty());
    applyAndWait(screen);
    // mid(1) skips the -a call of the first round. Four entries were exempt and none is selected
    // now, so all four are to go; --all is passed over, which leaves three deletions in the order
    // of the list.
    EXPECT_EQ(calls().mid(1).join(" | ").toStdString(),
              "-d -p=S-1-15-2-1 | -d -p=S-1-15-2-9 | -d -p=S-1-15-2-2")
        << "every exemption goes, listed or not; the line that is no SID never reaches the tool";
}

}  // namespace
