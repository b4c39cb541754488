/*
 * Drives the screens that add and edit profiles through their own buttons, fields and dialogs,
 * then checks the alerts, the route left open and the stored groups. A test pushes a route, waits
 * for its page, acts on it and reads the outcome from ServerManager, whose records the screens and
 * the tests share. The dirty flag in AppFlags is shared as well, so it is cleared just before the
 * step it is meant to judge. Alerts have to be closed before the next step, and closeAlert()
 * returns their text for that reason. The edit tests reuse the adding fixture and reach their
 * screen through the profile list.
 */
#include <gmock/gmock.h>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config_builder.h"
#include "foundation/qr_utils.h"
#include "home_fixture.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "online/warp_utils.h"
#include "platform/url_launcher_utils.h"
#include "screens/profiles/add_profile_by_import_from_file_screen.h"
#include "screens/profiles/add_profile_by_link_screen.h"
#include "screens/profiles/add_profile_by_scan_qrcode_screen.h"
#include "screens/profiles/add_profile_page.h"
#include "screens/profiles/my_profiles_edit_screen.h"
#include "screens/profiles/my_profiles_screen.h"
#include "screens/profiles/profiles_routes.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "stores/remote_config.h"
#include "support/core_schema.h"
#include "support/file_dialog_driver.h"
#include "support/http_stub_server.h"
#include "support/warp_service_stub.h"
#include "ui/text_field_ex.h"

namespace {

// Two servers under one file, so that a test can check the count and the order: the second one has
// to come out as "File B". The same bytes are also written under a refused file type, which shows
// that the name decides there and not the content.
constexpr const char* kFixtureProfile =
    R"({"outbounds":[{"type":"socks","tag":"File A","server":"127.0.0.1","server_port":1201},)"
    R"({"type":"socks","tag":"File B","server":"127.0.0.1","server_port":1202}]})";

// The home screen over the stand-in core with its profile "p1"; files to import live in the profile
// directory and are picked in the file dialog itself.
class ProfileAddingTest : public HomeFixture {
protected:
    // Presses `button`, then picks `path` in the file dialog it opens, as a user does.
    static void chooseFile(QPushButton* button, const QString& path)
    {
        // A failed ASSERT leaves only this function, not the test that called it. The test runs
        // on, so what follows a pick should check its result.
        ASSERT_NE(button, nullptr);
        test::click(button);
        QFileDialog* dialog = test::waitForFileDialog();
        ASSERT_NE(dialog, nullptr);
        test::chooseInFileDialog(dialog, path);
        ASSERT_TRUE(test::waitForFileDialogClosed());
        test::drainPostedEvents();
    }

    // A picture of the QR code of `text` in the profile directory, as a printed one looks; its path.
    static QString printedQr(const QString& text, const QString& name)
    {
        // An empty path stands for any failure here, whether the text could not be encoded or the
        // picture not saved. Callers assert that the path is not empty.
        const ReturnResult<QrPicture> qr = QrcodeUtils::toImage(text);
        if (!qr.data)
            return {};
        // The writer leaves light modules transparent: the code goes on white with a quiet zone.
        QImage printed(qr.data->image.size() + QSize(64, 64), QImage::Format_RGB32);
        printed.fill(Qt::white);
        // The canvas is 64 larger each way and the code starts at 32, 32, which leaves 32 pixels
        // of white on all four sides. The painter is a temporary and ends with this statement, so
        // the image is free to be saved on the next lines.
        QPainter(&printed).drawImage(32, 32, qr.data->image);
        const QString path = PathUtils::profileDir() + QLatin1Char('/') + name;
        // The format is named, so a file called code.PNG is written as PNG without relying on its
        // suffix.
        return printed.save(path, "PNG") ? path : QString();
    }

    QString writeFixture(const QString& name, const QByteArray& bytes)
    {
        const QString path = PathUtils::profileDir() + QLatin1Char('/') + name;
        // Lets a name carry a folder, as in "elsewhere/code.jpeg"; opening the file would fail
        // without its directory.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
        // value. The file is closed on return, so the caller's path names a finished file.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Gives null when the wait runs out, because the cast of whatever page is current then fails.
    // The result of the wait itself is not looked at, so callers have to check the pointer.
    template <typename Page>
    Page* waitForPage()
    {
        test::waitUntil([&] { return qobject_cast<Page*>(navigator->currentPage()) != nullptr; });
        // Laid out and drawn before a click aims at its controls.
        test::drainPostedEvents();
        return qobject_cast<Page*>(navigator->currentPage());
    }

    // The add-profile page's rows by label.
    QStringList rowLabels() const
    {
        // Labels may be broken over two lines; the break becomes a space so that tests can write
        // "Add Profile Link" as one string.
        QStringList labels;
        for (QLabel* label : navigator->currentPage()->findChildren<QLabel*>(QStringLiteral("label")))
            labels << label->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
        return labels;
    }

    void tapRow(const QString& label)
    {
        for (QLabel* found : navigator->currentPage()->findChildren<QLabel*>(QStringLiteral("label")))
            if (found->text().replace(QLatin1Char('\n'), QLatin1Char(' ')) == label) {
                // A row below the fold cannot be hit by a click, so it is scrolled into view
                // first, and the events are drained so that the new position holds when the click
                // lands.
                if (auto* scroll = navigator->currentPage()->findChild<QScrollArea*>())
                    scroll->ensureWidgetVisible(found->parentWidget());
                test::drainPostedEvents();
                test::click(found->parentWidget());
                test::drainPostedEvents();
                // The click may have replaced the page, so the loop must end here and not touch
                // the remaining labels it collected.
                return;
            }
        // Fails the test but lets it go on, and names the missing row.
        ADD_FAILURE() << "no row " << label.toStdString();
    }

    QString closeAlert()
    {
        test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; });
        QDialog* alert = topDialog(UiRoutes::showAlertDialog);
        if (!alert)
            return QStringLiteral("<no alert>");
        // Read before accept(), since the dialog may be gone afterwards. When no alert comes, the
        // marker text above makes the caller's comparison fail with something readable.
        const QString text = labelsOf(alert);
        alert->accept();
        test::drainPostedEvents();
        return text;
    }

    // Can be called again after the screen has closed. Each call pushes a fresh screen, so
    // pointers to the one before must not be used any more.
    AddProfileByImportFromFileScreen* openFileImport()
    {
        navigator->push(ProfilesRoutes::addProfileByImportFromFileScreen);
        return waitForPage<AddProfileByImportFromFileScreen>();
    }
};

TEST_F(ProfileAddingTest, TheAddPageOffersEveryWayAndOpensTheLinkScreenFromTheClipboard)
{
    // The list holds the region in small letters and the setting has it in capitals, so the WARP
    // row stays away only if the comparison ignores case.
    RemoteConfigManager::getConfig().nowarp = {"ir"};
    SettingManager::getConfig().region_code = "IR";
    navigator->push(ProfilesRoutes::addProfilePage);
    ASSERT_TRUE(test::waitUntil([&] { return rowLabels().contains("Scan QR Code"); }));
    EXPECT_EQ(navigator->routeNames().last(), "GroupScreen:addProfile");
    EXPECT_EQ(rowLabels().mid(rowLabels().indexOf("Add Profile Link")),
              (QStringList{"Add Profile Link", "Import From Clipboard", "Import Profile File", "Scan QR Code",
                           "Custom", "Backup and Sync"}))
        << "the region in capitals matches its entry: no WARP";
    SettingManager::getConfig().region_code = "DE";
    // The page is already open, so it is made to build its rows again. Emptying the groups first
    // means that a WARP row seen afterwards was built for the new region.
    navigator->currentPage()->findChild<GroupPageView*>()->setGroups({});
    qobject_cast<LasyRenderingState*>(navigator->currentPage())->setState();
    ASSERT_TRUE(test::waitUntil([&] { return rowLabels().contains("WARP"); }));
    grabBoth(QStringLiteral("add_profile_page"));

    // An empty clipboard does nothing; a text opens the link screen with it.
    QGuiApplication::clipboard()->clear();
    tapRow("Import From Clipboard");
    // The same route on top as before the tap: with nothing on the clipboard no link screen was
    // pushed.
    EXPECT_EQ(navigator->routeNames().last(), "GroupScreen:addProfile");
    QGuiApplication::clipboard()->setText("https://127.0.0.1:1/clip");
    tapRow("Import From Clipboard");
    auto* link = waitForPage<AddProfileByLinkOrContentScreen>();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->linkText(), "https://127.0.0.1:1/clip");
}

TEST_F(ProfileAddingTest, ATutorialWithoutABrowserSaysSo)
{
    // The desktop has no handler for web links.
    QStringList asked;
    // Takes the place of the desktop's opener: notes each link and answers false, as if no program
    // took it.
    UrlLauncherUtils::setOpenerForTest([&asked](const QUrl& url) {
        asked << url.toString();
        return false;
    });
    RemoteConfigManager::getConfig().tutorial = QStringLiteral("https://127.0.0.1:1/quickstart/");
    navigator->push(ProfilesRoutes::addProfilePage);
    ASSERT_TRUE(test::waitUntil([&] { return rowLabels().contains("Tutorial"); }));
    tapRow("Tutorial");
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    // One tap asks the opener once; a refusal is not followed by a second try.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().startsWith("https://127.0.0.1:1/quickstart/"));
    grabBoth(QStringLiteral("add_profile_page_no_browser"));
    // Kept in a variable because two checks need the text and the alert can be closed only once.
    const QString said = closeAlert();
    EXPECT_THAT(said.toStdString(),
                ::testing::HasSubstr("No web browser could open the link: https://127.0.0.1:1/quickstart/"));
    EXPECT_THAT(said.toStdString(), ::testing::Not(::testing::HasSubstr("?")))
        << "the signed query stays out";
    EXPECT_EQ(navigator->routeNames().last(), "GroupScreen:addProfile");
}

// The same link with the desktop's own opener: a desktop whose settings name no handler for web
// links, and one whose handler (a stand-in that notes what it was given) takes it.
TEST_F(ProfileAddingTest, TheDesktopsOwnOpenerDecidesWhetherATutorialOpened)
{
    struct Case {
        const char* name;
        bool handler;
    };
    RemoteConfigManager::getConfig().tutorial = QStringLiteral("https://127.0.0.1:1/quickstart/");
    for (const Case& c : {Case{"no handler", false}, Case{"a handler", true}}) {
        SCOPED_TRACE(c.name);
        // Each case has its own tree, desktop-0 and desktop-1, so the handler set up for one can
        // never be found by the other.
        const QString root = file(QStringLiteral("desktop-") + QString::number(int(c.handler)));
        for (const char* dir : {"config", "data/applications", "system"})
            ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(dir)));
        const QString noted = root + QStringLiteral("/opened.txt");
        if (c.handler) {
            const QString script = root + QStringLiteral("/standin-browser");
            QFile exe(script);
            ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
            // Writes its first argument, the link, into opened.txt beside the script. printf adds
            // no line break, so the file holds the link alone.
            exe.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened.txt\"\n");
            // Closed before it is made executable and run: Linux refuses to execute a file that is
            // still open for writing.
            exe.close();
            exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            // A handler takes two files: this entry declares the program and the link types it
            // accepts, and mimeapps.list in the config directory names it as the default for them.
            QFile entry(root + QStringLiteral("/data/applications/standin-browser.desktop"));
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            entry.write(("[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" + script.toUtf8() +
                         " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"));
            entry.close();
            QFile defaults(root + QStringLiteral("/config/mimeapps.list"));
            ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
            defaults.write(
                "[Default Applications]\nx-scheme-handler/https=standin-browser.desktop\n"
                "x-scheme-handler/http=standin-browser.desktop\n");
        }
        // Holds the overrides for one pass of the loop. They have to be in place before the row is
        // tapped, because the opener looks the handler up at that moment.
        std::vector<std::unique_ptr<test::ScopedEnv>> desktop;
        const auto set = [&desktop](const char* name, const QByteArray& value) {
            desktop.push_back(std::make_unique<test::ScopedEnv>(name, value));
        };
        set("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        set("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
        set("XDG_DATA_DIRS", (root + QStringLiteral("/system")).toUtf8());
        set("XDG_CURRENT_DESKTOP", "X-Generic");
        set("DISPLAY", ":97");
        // These variables can also steer which browser a desktop helper picks, so the session of
        // the machine running the test must not show through.
        for (const char* unset : {"BROWSER", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                  "GNOME_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS"})
            set(unset, QByteArray());

        navigator->push(ProfilesRoutes::addProfilePage);
        ASSERT_TRUE(test::waitUntil([&] { return rowLabels().contains("Tutorial"); }));
        tapRow("Tutorial");
        if (c.handler) {
            ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(noted); }, 10000));
            // The shell creates the file empty before printf writes to it, so its existence alone
            // does not mean the link is there yet.
            ASSERT_TRUE(test::waitUntil([&] { return QFile(noted).size() > 0; }));
            QFile got(noted);
            ASSERT_TRUE(got.open(QIODevice::ReadOnly));
            EXPECT_TRUE(got.readAll().startsWith("https://127.0.0.1:1/quickstart/"));
            // An alert raised by a late event gets its chance to appear before the test claims
            // there is none.
            test::drainPostedEvents();
            EXPECT_EQ(topDialog(UiRoutes::showAlertDialog), nullptr);
        } else {
            ASSERT_TRUE(
                test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }, 10000));
            EXPECT_THAT(
                closeAlert().toStdString(),
                ::testing::HasSubstr("No web browser could open the link: https://127.0.0.1:1/quickstart/"));
        }
        EXPECT_EQ(navigator->routeNames().last(), "GroupScreen:addProfile");
        // Leaves only the home route, so the second case pushes a new page under its own
        // environment.
        navigator->backFrom(navigator->topRoute()->widget.data());
        ASSERT_TRUE(test::waitUntil([&] { return navigator->routeNames().size() == 1; }));
    }
}

TEST_F(ProfileAddingTest, AScannedSyncLinkIsRefusedInPlainWords)
{
    // Counted beforehand because the fixture already holds a profile; what matters is that the
    // number does not change.
    const qsizetype before = ServerManager::getConfig().items.size();
    const QString code = printedQr(QStringLiteral("zelvin://sync-upload/?ips=192.168.1.7&port=4000&token=t"),
                                   QStringLiteral("sync.png"));
    ASSERT_FALSE(code.isEmpty());
    navigator->push(ProfilesRoutes::addProfilePage);
    ASSERT_TRUE(test::waitUntil([&] { return rowLabels().contains("Scan QR Code"); }));
    tapRow("Scan QR Code");
    auto* scan = waitForPage<AddProfileByScanQrcodeScanScreen>();
    ASSERT_NE(scan, nullptr);
    chooseFile(scan->findChild<QPushButton*>("scanFromImageButton"), code);
    // The picture is read after the dialog has closed, so the text is waited for before the save
    // button hands it back.
    ASSERT_TRUE(test::waitUntil([&] { return !scan->scanned().isEmpty(); }));
    test::click(scan->findChild<QWidget*>("saveButton"));
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }));
    grabBoth(QStringLiteral("add_profile_page_sync_link"));
    const QString said = closeAlert();
    EXPECT_THAT(said.toStdString(), ::testing::HasSubstr("This is a local network sync link"));
    EXPECT_THAT(said.toStdString(), ::testing::Not(::testing::HasSubstr("queryparam")));
    EXPECT_EQ(navigator->routeNames().last(), "GroupScreen:addProfile") << "no add form for it";
    EXPECT_EQ(ServerManager::getConfig().items.size(), before);
}

TEST_F(ProfileAddingTest, ACustomProfileTakesATrimmedFreeRemark)
{
    navigator->push(ProfilesRoutes::addProfilePage);
    ASSERT_TRUE(test::waitUntil([&] { return rowLabels().contains("Custom"); }));
    // A case with a refusal expects an alert over the open input dialog; the null one has to
    // succeed. Three blanks trim to nothing, 33 letters are one over the limit of 32, and "  mine
    // " is stored as "mine".
    struct Case {
        QString typed;
        const char* refusal;
    };
    const Case cases[] = {
        {"   ", "Remarks can not be empty"},
        {QString(33, 'r'), "Remarks up to 32 characters"},
        {"one", "Remark already exists, please use another name"},
        {"  mine  ", nullptr},
    };
    for (const Case& c : cases) {
        tapRow("Custom");
        test::waitUntil([&] { return topDialog(UiRoutes::showTextInputDialog) != nullptr; });
        QDialog* input = topDialog(UiRoutes::showTextInputDialog);
        ASSERT_NE(input, nullptr);
        auto* field = input->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        field->setText(c.typed);
        test::click(input->findChild<QPushButton*>("okButton"));
        test::drainPostedEvents();
        if (c.refusal) {
            EXPECT_THAT(closeAlert().toStdString(), ::testing::HasSubstr(c.refusal));
            ASSERT_NE(topDialog(UiRoutes::showTextInputDialog), nullptr) << "the dialog stays open";
            // The refused dialog is still open under the alert. It is dismissed so that the next
            // case starts from the add page again.
            topDialog(UiRoutes::showTextInputDialog)->reject();
            test::drainPostedEvents();
        }
    }
    EXPECT_TRUE(ServerManager::hasGroupByRemark("mine"));
}

TEST_F(ProfileAddingTest, TwoWarpProfilesGetTheNextFreeNames)
{
    // Answers by method alone: POST gets a complete registration, PUT an empty 204 and anything
    // else an empty JSON object. The tests can therefore run without the real service.
    test::HttpStubServer warp([](const test::StubRequest& request) {
        if (request.method == "POST")
            return test::warpJsonReply(200,
                                       R"({"id": "dev-1", "token": "tok-1", "account": {"premium_data": 0},
              "config": {"client_id": "AQID",
                         "peers": [{"public_key": "bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=",
                                    "endpoint": {"host": "engage.example.com:2408", "v4": "162.159.192.1:0"}}],
                         "interface": {"addresses": {"v4": "172.16.0.2", "v6": ""}}}})");
        return test::warpJsonReply(request.method == "PUT" ? 204 : 200, request.method == "PUT" ? "" : "{}");
    });
    ASSERT_TRUE(warp.listen());
    // Sends the WARP requests to the local stub. It has to happen before the row is tapped.
    RemoteConfigHosts::current().warpApiHost = QString::fromLatin1(warp.baseUrl());
    CloudflareWarpUtils::endpointTable() = {{"127.0.0.0"}, {1}};
    // Replaces the random numbers with a fixed answer that stays below the bound: 1 for a bound of
    // 2 or more, and 0 for a bound of 1, where 0 is the only valid pick.
    CloudflareWarpUtils::setRandomForTest([](quint32 bound) { return bound > 1 ? 1u : 0u; });

    navigator->push(ProfilesRoutes::addProfilePage);
    ASSERT_TRUE(test::waitUntil([&] { return rowLabels().contains("WARP"); }));
    AppFlags::serverDirty = false;
    // The first round takes the plain name, so the second finds it in use and has to move on to
    // "WARP-1".
    for (const char* expected : {"WARP", "WARP-1"}) {
        tapRow("WARP");
        ASSERT_TRUE(test::waitUntil([&] { return ServerManager::hasGroupByRemark(expected); }, 20000))
            << expected;
        // The success alert is closed in each round; left open it would lie over the row that the
        // next round taps.
        EXPECT_THAT(closeAlert().toStdString(), ::testing::HasSubstr("Profile generated successfully"));
    }
    EXPECT_TRUE(AppFlags::serverDirty);
    const auto warpProfile =
        std::find_if(ServerManager::getConfig().items.cbegin(), ServerManager::getConfig().items.cend(),
                     [](const ServerConfigGroupItemPtr& group) { return group->remark == "WARP"; });
    ASSERT_NE(warpProfile, ServerManager::getConfig().items.cend());
    EXPECT_EQ((*warpProfile)->servers.size(), 5);
    // A lower bound for both rounds together, so that additional calls to the service do not break
    // the test.
    EXPECT_GE(warp.requests().size(), 10);
}

// The WARP service does not answer: the alert says what to do first, the service's words one tap away.
TEST_F(ProfileAddingTest, AWarpServiceThatDoesNotAnswerSaysWhatToDo)
{
    test::HttpStubServer warp([](const test::StubRequest&) { return test::warpJsonReply(503, "{}"); });
    ASSERT_TRUE(warp.listen());
    RemoteConfigHosts::current().warpApiHost = QString::fromLatin1(warp.baseUrl());
    navigator->push(ProfilesRoutes::addProfilePage);
    ASSERT_TRUE(test::waitUntil([&] { return rowLabels().contains("WARP"); }));
    tapRow("WARP");
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; }, 20000));
    QDialog* alert = topDialog(UiRoutes::showAlertDialog);
    // The expected sentence is taken from the translations, so the test follows a change of its
    // wording.
    const auto texts = LocaleSettings::instance().translations();
    EXPECT_TRUE(labelsOf(alert).contains(texts->meta.warpAddFailed())) << labelsOf(alert).toStdString();
    auto* details = alert->findChild<QPlainTextEdit*>(QStringLiteral("detailsText"));
    ASSERT_NE(details, nullptr);
    // The service's own words are kept out of the main text but must still be there for whoever
    // opens the details.
    EXPECT_FALSE(details->toPlainText().isEmpty());
    harness.grabBoth(QStringLiteral("warp_add_failed"));
    // A failed registration must not leave a half-made group behind.
    EXPECT_FALSE(ServerManager::hasGroupByRemark("WARP"));
    closeAlert();
}

// Through the file dialog itself, as a user picks: the name typed into it and its Open button pressed.
TEST_F(ProfileAddingTest, AddingFromAFileStoresTheProfileAndItsServers)
{
    AddProfileByImportFromFileScreen* screen = openFileImport();
    ASSERT_NE(screen, nullptr);
    // Captures the screen variable by reference, so after the variable is given a new screen
    // further down the same lambda drives that one.
    const auto pick = [&](const QString& path) {
        chooseFile(screen->findChild<QPushButton*>("chooseFileButton"), path);
    };
    const QString office = writeFixture("office.JSON", kFixtureProfile);
    pick(office);
    auto* remark = screen->findChild<TextFieldEx*>("remarkField");
    EXPECT_EQ(remark->text(), "office.JSON") << "capitals pass the type check";
    EXPECT_EQ(screen->filePath(), office);
    // A second pick keeps the remark the first one gave.
    const QString second = writeFixture("second.yaml", "proxies: []\n");
    pick(second);
    EXPECT_EQ(remark->text(), "office.JSON");
    EXPECT_EQ(screen->filePath(), second);
    // The dialog offers only the profile types; a file of another type that reaches the screen all the
    // same (its whole path typed past the filter) is refused.
    test::click(screen->findChild<QPushButton*>("chooseFileButton"));
    QFileDialog* offered = test::waitForFileDialog();
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->nameFilters(), QStringList{"(*.yaml *.yml *.txt *.json *.conf)"});
    // Only the last suffix counts: the name contains .yaml, but it ends in .bak and is refused as
    // such, even though the content is a valid profile.
    test::chooseInFileDialog(offered, writeFixture("elsewhere/office.yaml.bak", kFixtureProfile));
    EXPECT_THAT(closeAlert().toStdString(), ::testing::HasSubstr("Invalid file type:bak"));
    // A refused pick leaves the earlier file in place instead of clearing it.
    EXPECT_EQ(screen->filePath(), second);
    grabBoth(QStringLiteral("add_profile_by_import_from_file"));

    // Cancelling the dialog keeps the file picked before.
    test::click(screen->findChild<QPushButton*>("chooseFileButton"));
    QFileDialog* cancelled = test::waitForFileDialog();
    ASSERT_NE(cancelled, nullptr);
    test::pressKey(cancelled, Qt::Key_Escape);
    ASSERT_TRUE(test::waitForFileDialogClosed());
    EXPECT_EQ(screen->filePath(), second);

    // Back to the file with two servers, since the one picked last lists none.
    pick(office);
    AppFlags::serverDirty = false;
    test::click(screen->findChild<QWidget*>("saveButton"));
    EXPECT_THAT(closeAlert().toStdString(), ::testing::HasSubstr("Added 2 servers from office.JSON"));
    // The old pointer is only compared here, never followed, since the screen may already be
    // destroyed.
    ASSERT_TRUE(test::waitUntil([&] { return navigator->currentPage() != screen; }));
    ServerConfigGroupItemPtr stored;
    for (const auto& group : ServerManager::getConfig().items)
        if (group->remark == "office.JSON")
            stored = group;
    // The remark field was not touched, so the group is found under the file's name. A null
    // pointer here means nothing was stored.
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->isRemote());
    ASSERT_EQ(stored->servers.size(), 2);
    EXPECT_EQ(stored->servers[1]->tag(), "File B");
    EXPECT_TRUE(AppFlags::serverDirty);

    // The same file again is refused.
    screen = openFileImport();
    pick(office);
    // A different remark rules out a clash of names, so the refusal that follows can only come
    // from the file being known already.
    screen->findChild<TextFieldEx*>("remarkField")->setText("again");
    test::click(screen->findChild<QWidget*>("saveButton"));
    EXPECT_THAT(closeAlert().toStdString(),
                ::testing::HasSubstr("The Profile already exists, please do not add it repeatedly"));
}

// A WireGuard configuration file as a provider hands it out: the server is named after the file, its
// keep-alive reaches the core's configuration, and the text after the add says what came from where.
TEST_F(ProfileAddingTest, AWireGuardFileKeepsItsNameAndItsKeepalive)
{
    AddProfileByImportFromFileScreen* screen = openFileImport();
    ASSERT_NE(screen, nullptr);
    const QString office =
        writeFixture("office.conf",
                     "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
                     "Address = 10.8.0.2/32\nDNS = 1.1.1.1\n\n[Peer]\n"
                     "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                     "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.1:51820\nPersistentKeepalive = 5\n");
    chooseFile(screen->findChild<QPushButton*>("chooseFileButton"), office);
    test::click(screen->findChild<QWidget*>("saveButton"));
    test::waitUntil([&] { return topDialog(UiRoutes::showAlertDialog) != nullptr; });
    grabBoth(QStringLiteral("add_profile_by_import_from_file_added"));
    EXPECT_THAT(closeAlert().toStdString(), ::testing::HasSubstr("Added 1 server from office.conf"));
    ServerConfigGroupItemPtr stored;
    for (const auto& group : ServerManager::getConfig().items)
        if (group->remark == "office.conf")
            stored = group;
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->servers.size(), 1);
    // The server drops the suffix that the profile's remark keeps: "office" in the group
    // "office.conf".
    EXPECT_EQ(stored->servers[0]->tag(), "office");
    const std::optional<Json> outbound = SingboxConfigBuilder::buildOutbound(*stored->servers[0]);
    ASSERT_TRUE(outbound);
    // The default of 0 makes a missing key fail the comparison instead of throwing, and 5 is the
    // value written in the file above.
    EXPECT_EQ(outbound->value("persistent_keepalive_interval", 0), 5);
    // Wraps the single outbound in a minimal configuration and checks it as the core would see it;
    // an empty result means no complaint.
    EXPECT_THAT(test::validateCoreConfig(Json{{"outbounds", Json::array({*outbound})}}),
                ::testing::IsEmpty());
}

TEST_F(ProfileAddingTest, BadFilesAreRefusedWithAClearTextAndStoreNothing)
{
    const QString huge = PathUtils::profileDir() + "/huge.txt";
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sparse: the size is there without writing 200 MB.
        ASSERT_TRUE(file.resize(200LL * 1024 * 1024));
    }
    // 131 is odd, so the products run through all 256 byte values before they repeat: 0, 131, 6,
    // 137 and so on, 16 rounds in 4096 bytes. That gives control bytes and zeros, which no profile
    // text holds.
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131) & 0xff);
    // Each case names a file and a part of the alert it must cause. An empty path means that no
    // file is picked at all.
    struct Case {
        QString path;
        const char* error;
        // The file goes away between the pick and the add.
        bool gone = false;
    };
    const Case cases[] = {
        {huge, "larger than"},
        {writeFixture("blob.conf", binary), "Add failed:"},
        {writeFixture("notes.txt", "just some words\nand more words\n"), "Add failed:"},
        {writeFixture("gone.yaml", "proxies: []\n"), "File does not exist:", true},
        {QString(), "The file path can not be empty"},
    };
    const qsizetype before = ServerManager::getConfig().items.size();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        AddProfileByImportFromFileScreen* screen = openFileImport();
        if (!c.path.isEmpty())
            chooseFile(screen->findChild<QPushButton*>("chooseFileButton"), c.path);
        if (c.gone) {
            ASSERT_TRUE(QFile::remove(c.path));
        }
        // Each case gets a remark of its own, "bad 1", "bad 2" and so on, so that none is turned
        // down for an empty or repeated remark before its file is looked at.
        screen->findChild<TextFieldEx*>("remarkField")->setText(QStringLiteral("bad %1").arg(++n));
        test::click(screen->findChild<QWidget*>("saveButton"));
        EXPECT_THAT(closeAlert().toStdString(), ::testing::HasSubstr(c.error));
        EXPECT_EQ(navigator->currentPage(), screen) << "the screen stays";
        // A refusal has to end the busy state, or the user could not correct the input and press
        // save again.
        EXPECT_FALSE(screen->busy());
        // A refused add leaves its screen open, so it is closed by hand; otherwise the screens of
        // all cases would pile up.
        navigator->close(screen);
        test::drainPostedEvents();
    }
    EXPECT_EQ(ServerManager::getConfig().items.size(), before);
}

TEST_F(ProfileAddingTest, AQrCodeFromAnImageIsHandedBackUnchanged)
{
    // The plus sign, the hash, the space and the ü are the characters that decoding as a link or a
    // wrong character set would change on the way.
    const QString text = QStringLiteral("https://127.0.0.1:1/sub?token=ab+c#Mine ü");
    const QString codePath = printedQr(text, QStringLiteral("code.PNG"));
    ASSERT_FALSE(codePath.isEmpty());
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString blankPath = PathUtils::profileDir() + "/blank.png";
    ASSERT_TRUE(blank.save(blankPath, "PNG"));

    // The outer optional says whether the pushed page has returned at all, the inner one whether
    // it returned a text. A page left without a result would set the outer and leave the inner
    // empty.
    std::optional<std::optional<QString>> result;
    // Captures nothing: the task moves into the coroutine as a parameter, and the result is
    // written through a reference. The variable behind it is declared before the pending task and
    // so outlives it.
    const auto wait = [](QCoro::Task<std::optional<QString>> pushed,
                         std::optional<std::optional<QString>>& out) -> QCoro::Task<> {
        out = co_await std::move(pushed);
    };
    QCoro::Task<> pending = wait(navigator->push(ProfilesRoutes::addProfileByScanQrcodeScanScreen), result);
    auto* screen = waitForPage<AddProfileByScanQrcodeScanScreen>();
    ASSERT_NE(screen, nullptr);

    // Pressed before anything has been scanned: the page must refuse and stay open, because the
    // rest of the test goes on using it.
    test::click(screen->findChild<QWidget*>("saveButton"));
    EXPECT_THAT(closeAlert().toStdString(), ::testing::HasSubstr("Scan Result is empty"));

    struct Case {
        QString path;
        const char* alert;
    };
    // Three different failures: a type refused by its name, a real picture without a code, and a
    // file that is a picture in name only.
    const Case refusals[] = {
        {writeFixture("elsewhere/code.jpeg", "a picture of another type"), "Invalid file type:jpeg"},
        {blankPath, "no QR code found"},
        {writeFixture("fake.png", "not a picture"), "Failed to parse the image"},
    };
    for (const Case& c : refusals) {
        chooseFile(screen->findChild<QPushButton*>("scanFromImageButton"), c.path);
        EXPECT_THAT(closeAlert().toStdString(), ::testing::HasSubstr(c.alert)) << c.path.toStdString();
        EXPECT_TRUE(screen->scanned().isEmpty());
    }

    chooseFile(screen->findChild<QPushButton*>("scanFromImageButton"), codePath);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->scanned().isEmpty(); }));
    EXPECT_EQ(screen->scanned(), text);
    EXPECT_TRUE(screen->hasPreview());
    grabBoth(QStringLiteral("add_profile_by_scan_qrcode_scan"));

    // A failing second scan clears the first text.
    AddProfileByScanQrcodeScanScreen::setCaptureForTest(
        []() -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; });
    // The capture set above yields nothing, which stands for a screenshot that did not come about.
    test::click(screen->findChild<QPushButton*>("screenshotButton"));
    test::drainPostedEvents();
    EXPECT_TRUE(screen->scanned().isEmpty());
    EXPECT_FALSE(screen->hasPreview());
    // The screenshot that succeeds is fed the bytes of the same picture, so it must lead to the
    // same text as the file did.
    QByteArray png;
    {
        QFile file(codePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        png = file.readAll();
    }
    AddProfileByScanQrcodeScanScreen::setCaptureForTest([png]() -> QCoro::Task<std::optional<QByteArray>> {
        std::optional<QByteArray> shot = png;
        co_return shot;
    });
    test::click(screen->findChild<QPushButton*>("screenshotButton"));
    ASSERT_TRUE(test::waitUntil([&] { return screen->scanned() == text; }));
    test::click(screen->findChild<QWidget*>("saveButton"));
    // Saving closes the page, which resumes the waiting coroutine; only then does the outer
    // optional get its value.
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, text);
}

// The profile list's edit button, over a remote profile.
class ProfileEditTest : public ProfileAddingTest {
protected:
    // Stays on the profile list if it is already the current page, as it is after a save, and
    // pushes it otherwise. Sets `list` on the way, which the tests compare with the current page
    // to see that the edit screen has closed.
    MyProfilesEditScreen* openEdit(const QString& id)
    {
        list = qobject_cast<MyProfilesScreen*>(navigator->currentPage());
        if (!list) {
            navigator->push(ProfilesRoutes::myProfilesScreen);
            list = waitForPage<MyProfilesScreen>();
        }
        list->onTapEdit(id);
        return waitForPage<MyProfilesEditScreen>();
    }

    void save(MyProfilesEditScreen* screen)
    {
        test::click(screen->findChild<QWidget*>("saveButton"));
        test::drainPostedEvents();
    }

    // Null until openEdit() has run.
    MyProfilesScreen* list = nullptr;
};

TEST_F(ProfileEditTest, TheChecksRefuseOnlyChangedValues)
{
    // A second stored group, there to be collided with: its remark and its link are the taken
    // values in the two tables below.
    auto other = std::make_shared<ServerConfigGroupItem>();
    other->groupid = "r2";
    other->remark = "other";
    other->urlOrPath = "https://127.0.0.1:1/other";
    ServerManager::getConfig().items.append(other);
    const PageContext none;
    const QString long33(33, 'x');
    struct Case {
        QString stored;
        QString typed;
        std::optional<QString> refusal;
    };
    // A stored remark of 33 letters passes when it is left as it is, although the same text is
    // refused as a new value. Exactly 32 letters are still accepted.
    const Case remarks[] = {
        {long33, long33, std::nullopt},
        {"a", long33, "Remarks up to 32 characters"},
        {"a", QString(32, 'x'), std::nullopt},
        {"a", "  ", "Remarks can not be empty"},
        {"a", "other", "Remark already exists, please use another name"},
    };
    for (const Case& c : remarks)
        EXPECT_EQ(MyProfilesEditScreen::checkRemark(none, c.stored, c.typed), c.refusal)
            << c.typed.toStdString();
    // A local path is no valid link, yet it passes unchanged. As soon as the value differs from
    // the stored one, the scheme, emptiness and duplicates are checked.
    const Case urls[] = {
        {"/local/path.yaml", "/local/path.yaml", std::nullopt},
        {"https://a.example/x", "ftp://a.example/x", "Invalid URL"},
        {"https://a.example/x", "", "Invalid URL"},
        {"https://a.example/x", "https://127.0.0.1:1/other", "URL already exists, please use another URL"},
        {"https://a.example/x", "http://b.example/y", std::nullopt},
    };
    for (const Case& c : urls)
        EXPECT_EQ(MyProfilesEditScreen::checkUrl(none, c.stored, c.typed), c.refusal)
            << c.typed.toStdString();

    using namespace std::chrono;
    // The picked interval is held between 5 minutes and 365 days: 400 days come down to 365, 30
    // seconds go up to 5 minutes, and 6 hours stay as they are.
    const std::pair<seconds, seconds> clamps[] = {{hours(24 * 400), hours(24 * 365)},
                                                  {minutes(2), minutes(5)},
                                                  {seconds(30), minutes(5)},
                                                  {hours(6), hours(6)}};
    for (const auto& [picked, kept] : clamps)
        EXPECT_EQ(MyProfilesEditScreen::clampUpdateInterval(duration_cast<microseconds>(picked)),
                  std::optional<microseconds>(kept));
    // No interval stays no interval; it is not raised to the minimum.
    EXPECT_EQ(MyProfilesEditScreen::clampUpdateInterval(std::nullopt), std::nullopt);
}

TEST_F(ProfileEditTest, ARemarkChangeFlagsTheCoreAndAFilterChangeDoesNot)
{
    auto remote = std::make_shared<ServerConfigGroupItem>();
    remote->groupid = "r1";
    remote->remark = "remote";
    remote->urlOrPath = "https://127.0.0.1:1/sub";
    remote->type = SubscriptionLinkType::singbox;
    // The list takes a copy of the shared pointer, so `remote` goes on naming the stored record,
    // and the checks below see what a save changed in it.
    ServerManager::getConfig().items.append(remote);
    auto diversion = std::make_shared<ServerDiversionGroupItem>();
    // The shared group id is what ties this group to the profile; the remark is a copy that has to
    // follow a rename.
    diversion->groupid = "r1";
    diversion->remark = "remote";
    ServerManager::getDiversionGroupConfig().items.append(diversion);

    // Saving without a change pops no value.
    MyProfilesEditScreen* screen = openEdit("r1");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->findChild<QPlainTextEdit*>("urlField")->isVisible());
    // Empty optional values are framed fields with their hint, as on the add screen, not blank labels.
    for (const QString& label : {QStringLiteral("Website"), QStringLiteral("Decrypt Password")}) {
        SCOPED_TRACE(label.toStdString());
        TextFieldEx* field = nullptr;
        // The value fields share one object name, so the right one is found through the label of
        // its row.
        for (auto* row : screen->findChildren<GroupItemRow*>()) {
            auto* name = row->findChild<GroupItemLabel*>(QStringLiteral("label"));
            if (name && name->fullText() == label)
                field = row->findChild<TextFieldEx*>(QStringLiteral("field"));
        }
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->hasFrame());
        EXPECT_EQ(field->property("look").toString(), QStringLiteral("rowField"));
        EXPECT_EQ(field->placeholderText(), QStringLiteral("Optional"));
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_GE(field->height(), field->fontMetrics().height() + 8) << "room for the frame";
    }
    grabBoth(QStringLiteral("my_profiles_edit"));
    AppFlags::serverDirty = false;
    save(screen);
    ASSERT_EQ(navigator->currentPage(), list);
    EXPECT_EQ(remote->remark, "remote");
    EXPECT_FALSE(AppFlags::serverDirty);

    // Only the filter.
    AppFlags::serverDirty = false;
    screen = openEdit("r1");
    tapRow("Filter");
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showStringPickerDialog) != nullptr; }));
    QDialog* picker = topDialog(UiRoutes::showStringPickerDialog);
    auto* dropdown = picker->findChild<QComboBox*>("dropdown");
    ASSERT_NE(dropdown, nullptr);
    dropdown->setCurrentIndex(1);
    // Setting the index from code does not emit activated(), which a user's choice would, so the
    // signal is sent by hand.
    Q_EMIT dropdown->activated(1);
    test::click(picker->findChild<QPushButton*>("okButton"));
    // Confirming the method opens a second dialog for the keyword, so the filter is complete only
    // after both.
    ASSERT_TRUE(test::waitUntil([&] { return topDialog(UiRoutes::showTextInputDialog) != nullptr; }));
    QDialog* input = topDialog(UiRoutes::showTextInputDialog);
    input->findChild<QLineEdit*>()->setText("HK");
    test::click(input->findChild<QPushButton*>("okButton"));
    ASSERT_TRUE(test::waitUntil([&] { return screen->proxyFilter().keywordOrRegx == "HK"; }));
    save(screen);
    ASSERT_EQ(navigator->currentPage(), list);
    EXPECT_EQ(remote->proxyFilter.method, ProxyFilterMethod::include);
    EXPECT_EQ(remote->proxyFilter.keywordOrRegx, "HK");
    // The filter was stored, yet the flag stays down; the rename below is the change that raises
    // it.
    EXPECT_FALSE(AppFlags::serverDirty);

    // The remark: the record, its diversion group and the flag follow.
    screen = openEdit("r1");
    auto* remark = screen->findChild<TextFieldEx*>("remarkField");
    remark->clear();
    // Typed with blanks around it to show that the edit screen trims a remark before storing it,
    // as the add page does.
    test::typeText(remark, "  renamed ");
    save(screen);
    ASSERT_EQ(navigator->currentPage(), list);
    EXPECT_EQ(remote->remark, "renamed");
    EXPECT_EQ(diversion->remark, "renamed");
    EXPECT_TRUE(AppFlags::serverDirty);
    test::drainPostedEvents();
    EXPECT_THAT(list->model().rows().size(), ::testing::Ge(1u));

    // A local profile shows no link field.
    screen = openEdit("p1");
    // The field exists for a local profile too and is only hidden, so the lookup still finds it.
    EXPECT_FALSE(screen->findChild<QPlainTextEdit*>("urlField")->isVisible());
}

}  // namespace
