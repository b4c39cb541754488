// The settings page and the pages it opens itself, driven as a user drives them: the cards in normal
// and novice mode, the one save on close, the home look, the URL schemes, the ports, the WARP licence,
// reset, cache clean-up and portable mode.
#include "settings_fixture.h"

#include <QTemporaryDir>

#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "platform/system_scheme_utils.h"
#include "platform/url_launcher_utils.h"
#include "screens/frame/biz.h"
#include "screens/options/options_routes.h"
#include "screens/profiles/add_profile_page.h"
#include "screens/profiles/profiles_routes.h"
#include "stores/isp_config.h"

namespace {

// Compares the same cards before and after the novice switch. A card may lose all its rows but
// keeps its place, so the card numbers used here mean the same card in both modes.
TEST_F(SettingsScreenTest, NoviceModeHidesTheExpertRowsAndEveryCardStays)
{
    // The remote config is shared by the whole process, so the links that would add rows or cards
    // are emptied to make the counts below predictable.
    RemoteConfigManager::getConfig().download.clear();
    RemoteConfigManager::getConfig().follow.clear();
    RemoteConfigManager::getConfig().telegram.clear();
    RemoteConfigManager::getConfig().donate_url.clear();
    openSettings();
    EXPECT_EQ(cards().size(), 15) << "without a download link its card is left out";
    EXPECT_EQ(cardLabels(7), (QStringList{"IPv6", "NTP", "TUN", "Mixed", "DNS", "TLS", "Mux", "Diversion",
                                          "Auto Select", "Port", "Network Sharing"}));
    EXPECT_EQ(cardLabels(14), QStringList{"About"});
    EXPECT_EQ(cards().at(1)->title()->text(), QStringLiteral("VPN Provider"));
    harness.grabBoth(QStringLiteral("settings"));
    reveal(row(QStringLiteral("About")));
    harness.grabBoth(QStringLiteral("settings_end"));

    flip(QStringLiteral("Novice Mode"));
    EXPECT_TRUE(config().novice);
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(cards().size(), 15);
    // These two cards consist of expert rows alone and end up empty. They still count among the
    // 15, which keeps card 7 at index 7 for the comparison below.
    EXPECT_TRUE(cardLabels(4).isEmpty());
    EXPECT_TRUE(cardLabels(5).isEmpty());
    // Five of the eleven rows go: NTP, TLS, Mux, Port and Network Sharing. The other six keep
    // their order.
    EXPECT_EQ(cardLabels(7), (QStringList{"IPv6", "TUN", "Mixed", "DNS", "Diversion", "Auto Select"}));
    harness.grabBoth(QStringLiteral("settings_novice"));
    EXPECT_EQ(saves, 0) << "nothing is written while the page is open";
}

// A setting whose row is hidden must survive a read and a write. The test changes another switch,
// lets the page save, and looks for both values in the file.
TEST_F(SettingsScreenTest, WindowsOnlyRowsStayHiddenAndTheirStoredValuesAreKept)
{
    // A profile brought over from Windows, where the firewall switch was turned off.
    config().proxy.auto_add_to_firewall = false;
    openSettings();
    // row() gives null when no row has that label, which is how a hidden row is recognised.
    for (const char* hidden : {"UWP Network Isolation Exemptions", "Auto Add Firewall Rules"})
        EXPECT_EQ(row(QString::fromLatin1(hidden)), nullptr) << hidden;
    EXPECT_NE(row(QStringLiteral("Text To QR Code")), nullptr) << "the rest of the tools card stays";
    GroupItemRow* quit = row(QStringLiteral("Disconnect when App Exits"));
    ASSERT_NE(quit, nullptr);
    // The rows below each card scrolled in, so the whole card shows where a Windows-only row would be.
    reveal(row(QStringLiteral("Latency Checks")));
    harness.grabBoth(QStringLiteral("settings_tools_rows"));
    reveal(row(QStringLiteral("Launch at Startup")));
    harness.grabBoth(QStringLiteral("settings_system_proxy_rows"));

    flip(QStringLiteral("Disconnect when App Exits"));
    closeTop();
    // The save follows the closing with some delay, so it is waited for before the file is read.
    ASSERT_TRUE(test::waitUntil([&] { return saves == 1; }));
    const QByteArray file = settingsFile();
    // Looks for the raw text, including the blank after the colon, so this also depends on how the
    // file is laid out.
    EXPECT_TRUE(file.contains("\"disconnect_when_quit\": false")) << file.toStdString();
    EXPECT_TRUE(file.contains("\"auto_add_to_firewall\": false")) << "the hidden setting is written as read";
}

TEST_F(SettingsScreenTest, OptionRowsOpenTheOptionPagesByName)
{
    // The rows push these pages by route name, so the names must be in the harness's table before
    // a row is clicked.
    OptionsRoutes::registerRoutes(harness.routes);
    openSettings();
    for (const auto& [label, route] :
         {std::pair{"TUN", "GroupScreen:TUN"}, std::pair{"DNS", "GroupScreen:dns"}}) {
        clickRow(QString::fromLatin1(label));
        EXPECT_EQ(harness.topName(), QString::fromLatin1(route));
        // Goes back to the settings page, where the next row of the loop is.
        closeTop();
    }
}

// The maker's links are the same rows on the settings page and on the add-profile page. Each opens in
// the browser, the maker's addresses with the signed query; the traffic row opens the provider's own
// page unchanged, and only while a provider is bound.
TEST_F(SettingsScreenTest, BothPagesLinkRowsOpenInTheBrowserAndFollowTheBoundProvider)
{
    // The add-profile page is pushed by its route further down and has to be known to the
    // navigator first.
    ProfilesRoutes::registerRoutes(harness.routes);
    QStringList opened;
    QStringList inApp;
    // Records the address instead of starting a browser, and reports success so that the page
    // takes the link as opened.
    UrlLauncherUtils::setOpenerForTest([&opened](const QUrl& url) {
        opened << url.toString();
        return true;
    });
    // Installed to prove a negative: had any row asked for the in-app page, its address would be
    // in this list at the end.
    WebviewHelper::setInAppOpener(
        [&inApp](PageContext, QString url, QString, WebviewLoadOptions) -> QCoro::Task<bool> {
            inApp << url;
            co_return true;
        });
    // Four links get an address and one is emptied, so the row without an address has to be
    // missing on both pages.
    RemoteConfig& remote = RemoteConfigManager::getConfig();
    remote.get_tranffic = QStringLiteral("https://maker.example/traffic");
    remote.tutorial = QStringLiteral("https://maker.example/tutorial");
    remote.faq = QStringLiteral("https://maker.example/faq");
    remote.rulesets = QStringLiteral("https://maker.example/rulesets");
    remote.htmltools.clear();
    const QString signedTraffic = QStringLiteral("https://maker.example/traffic?sign=");
    const QString ispTraffic = QStringLiteral("https://isp.example/traffic");
    // One provider state and the address the traffic row must open in it.
    struct Case {
        const char* name;
        QString pid;
        QString ispTraffic;
        QString opens;  // the whole address, or the start of a signed one
    };
    // The provider id decides, not the address: a record with a traffic page but no id still leads
    // to the maker's page, and a bound provider without a page of its own falls back to it too.
    const Case cases[] = {
        {"no provider", {}, {}, signedTraffic},
        {"a record left without a provider", {}, ispTraffic, signedTraffic},
        {"a bound provider's page", QStringLiteral("p1"), ispTraffic, ispTraffic},
        {"a bound provider without a page", QStringLiteral("p1"), {}, signedTraffic},
    };
    const QStringList links{"Get Traffic", "Tutorial", "FAQ", "Commonly Used Rulesets"};
    for (const Case& c : cases) {
        RemoteISPConfig isp;
        isp.pid = c.pid;
        isp.name = QStringLiteral("Acme");
        isp.get_tranffic = c.ispTraffic;
        // Set before the page opens, as the page is built afresh for each visit.
        RemoteISPConfigManager::setConfigForTest(isp);
        // Each provider state is visited through both pages, because they have to behave alike.
        for (const bool settingsPage : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (settingsPage ? " on the settings page" : " on the add page"));
            if (settingsPage)
                openSettings();
            else
                navigator->push(ProfilesRoutes::addProfilePage);
            ASSERT_TRUE(test::waitUntil([&] { return row(QStringLiteral("Get Traffic")) != nullptr; }));
            // The link rows are the third card of the settings page but the first card of the
            // add-profile page.
            EXPECT_EQ(cardLabels(settingsPage ? 2 : 0), links) << "a link without an address is left out";
            clickRow(QStringLiteral("Get Traffic"));
            ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
            // Taken out of the list, not just read, so that the next round's wait for a non-empty
            // list cannot be met by an old address.
            const QString address = opened.takeFirst();
            // The text of the signature is not fixed by the test, so a signed address is checked
            // by its start and its closing '#'. The provider's page must match to the letter, as
            // nothing may be appended to it.
            if (c.opens == signedTraffic)
                EXPECT_TRUE(address.startsWith(signedTraffic) && address.endsWith('#'))
                    << address.toStdString();
            else
                EXPECT_EQ(address, c.opens);
            closeTop();
        }
    }
    openSettings();
    clickRow(QStringLiteral("Tutorial"));
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    // A second link of the maker's, to show that signing is not special to the traffic row.
    EXPECT_TRUE(opened.first().startsWith("https://maker.example/tutorial?sign="))
        << opened.first().toStdString();
    EXPECT_TRUE(inApp.isEmpty()) << "no link asks for the in-app page";
}

// Compares positions inside one row after switching to Arabic, then takes pictures of the settings
// and port pages in that direction.
TEST_F(SettingsScreenTest, RightToLeftTheCardsAndThePortsReadFromTheRight)
{
    LocaleSettings::instance().setLocale(AppLocale::ar);
    // The direction changes some time after setLocale() returns. A page opened sooner could still
    // be laid out from left to right.
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::RightToLeft; }));
    openSettings();
    GroupItemRow* novice = cards().at(0)->rows().at(0);
    auto* label = novice->findChild<GroupItemLabel*>(QStringLiteral("label"));
    auto* toggle = novice->findChild<GroupSwitchButton*>(QStringLiteral("switch"));
    // Both corners are mapped into the row, since each widget's own position counts from its
    // direct parent and the two parents may differ. From right to left, the label lies to the
    // right of the switch.
    EXPECT_GT(label->mapTo(novice, QPoint()).x(), toggle->mapTo(novice, QPoint()).x());
    harness.grabBoth(QStringLiteral("settings_rtl"));
    // Opened by a direct call, so the test needs no Arabic row label to click.
    SettingsPages::onTapPort(settingsPage->context());
    settle();
    harness.grabBoth(QStringLiteral("settings_port_rtl"));
    closeTop();
    // The locale belongs to the whole process. It is put back, and the change waited for, so that
    // later tests find English and left to right.
    LocaleSettings::instance().setLocale(AppLocale::en);
    ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::LeftToRight; }));
}

// Whether a tile's icon has ink (the tick) or is the empty room that keeps the labels in line.
bool tileIsTicked(const QPushButton* tile)
{
    // Drawn at the size the tile uses. An empty placeholder icon can have the same size as the
    // tick, so the pixels have to be looked at.
    const QImage image = tile->icon().pixmap(tile->iconSize()).toImage();
    // One pixel that is not fully transparent is enough. An image without pixels runs through no
    // step of the loop and counts as not ticked.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

// Opens the sheet once in English and once in Arabic and expects the same tile marked, both by its
// tick and by its bold text.
TEST_F(SettingsScreenTest, TheThemeSheetTicksTheCurrentChoiceInEitherDirection)
{
    for (const AppLocale locale : {AppLocale::en, AppLocale::ar}) {
        SCOPED_TRACE(locale == AppLocale::en ? "en" : "ar");
        LocaleSettings::instance().setLocale(locale);
        // The language's tables come in after the call; a page opened before would be built anew.
        ASSERT_TRUE(test::waitUntil([&] { return LocaleSettings::instance().currentLocale() == locale; }));
        settle();
        // Stored before the page opens, so that "dark" is the current choice when the sheet is
        // built.
        config().ui.theme = QStringLiteral("dark");
        openSettings();
        // The row is found by its visible text, so for Arabic the label is taken from the loaded
        // translations.
        const QString themeLabel = locale == AppLocale::en
                                       ? QStringLiteral("Theme")
                                       : LocaleSettings::instance().translations()->SettingsScreen.theme();
        clickRow(themeLabel);
        // The sheet slides in; its tiles are read and pictured once it has stopped moving.
        ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        QMap<QString, bool> ticked;
        QMap<QString, bool> bold;
        for (auto* tile :
             test::sheetOverlay(navigator)->findChildren<QPushButton*>(QStringLiteral("choiceTile"))) {
            // Keyed by the stored theme name and not by the tile's text, so one expectation serves
            // both languages.
            ticked[tile->property("choiceKey").toString()] = tileIsTicked(tile);
            bold[tile->property("choiceKey").toString()] = tile->font().bold();
        }
        const QMap<QString, bool> onlyDark{{"light", false}, {"dark", true}, {"system", false}};
        // Comparing whole maps also catches a missing or an extra tile, not just a wrong tick.
        EXPECT_EQ(ticked, onlyDark);
        EXPECT_EQ(bold, onlyDark);
        harness.grabBoth(locale == AppLocale::en ? QStringLiteral("settings_theme_sheet")
                                                 : QStringLiteral("settings_theme_sheet_rtl"));
        // The sheet lies above the page and goes first; the page under it is closed once it is on
        // top again.
        navigator->pop();
        ASSERT_TRUE(
            test::waitUntil([&] { return harness.topName() == SettingsRoutes::settingsScreen.name; }));
        closeTop();
        settle();
    }
    // Language and theme are both put back, so that neither reaches a later test.
    LocaleSettings::instance().setLocale(AppLocale::en);
    navigator->themes().setTheme(QStringLiteral("light"), true);
    settle();
}

// Makes three edits of different kinds. Each shows at once in the config, and the theme also on
// the screen, but the file is judged after the page closes.
TEST_F(SettingsScreenTest, ThemeLanguageAndIpStrategyAreWrittenOnceWhenThePageCloses)
{
    config().ui.theme = QStringLiteral("purple");
    openSettings();
    EXPECT_EQ(valueOf(QStringLiteral("Theme")), QStringLiteral("Light")) << "an unknown theme reads as light";

    pick(QStringLiteral("IPv6"), QStringLiteral("Enable"));
    // The label "Enable" stands for a strategy that prefers IPv4, not for IPv6 first.
    EXPECT_EQ(config().ip_strategy, IPStrategy::preferIPv4);
    EXPECT_TRUE(AppFlags::settingsDirty);
    // Cleared so that the second, identical pick shows its own effect and not that of the first.
    AppFlags::reset();
    pick(QStringLiteral("IPv6"), QStringLiteral("Enable"));
    EXPECT_FALSE(AppFlags::settingsDirty) << "picking the current value changes nothing";
    pick(QStringLiteral("IPv6"), QStringLiteral("Only"));
    EXPECT_EQ(config().ip_strategy, IPStrategy::ipv6Only);

    pick(QStringLiteral("Theme"), QStringLiteral("Dark"));
    EXPECT_EQ(config().ui.theme, QStringLiteral("dark"));
    // The theme is applied while the page is open, without waiting for the save.
    EXPECT_EQ(navigator->themes().theme(), QStringLiteral("dark"));
    EXPECT_EQ(valueOf(QStringLiteral("Theme")), QStringLiteral("Dark"));

    EXPECT_EQ(valueOf(QStringLiteral("Language")), QStringLiteral("English"));
    clickRow(QStringLiteral("Language"));
    ASSERT_EQ(harness.topName(), SettingsRoutes::languageSettingsScreen.name);
    EXPECT_EQ(saves, 0);
    auto* list = navigator->currentPage()->findChild<RowListView*>(QStringLiteral("languageList"));
    ASSERT_NE(list, nullptr);
    // A negative row means the language is not listed; the check below stops the test before it
    // taps there.
    const int german = test::rowWithText(list, QStringLiteral("Deutsch"));
    ASSERT_GE(german, 0);
    test::tapRow(list, german);
    // Picking a language closes its screen by itself.
    ASSERT_TRUE(test::waitUntil([&] { return harness.topName() == SettingsRoutes::settingsScreen.name; }));
    settle();
    // The settings page is now in German, so the row has to be asked for as "Sprache". The old
    // label would find nothing.
    EXPECT_EQ(valueOf(QStringLiteral("Sprache")), QStringLiteral("Deutsch"));
    // Counted after the language was picked, so a write caused by that pick would not be mistaken
    // for the one made on closing.
    const int savesBeforeClose = saves;

    closeTop();
    ASSERT_TRUE(test::waitUntil([&] { return saves == savesBeforeClose + 1; }));
    const QByteArray file = settingsFile();
    // The file uses its own spelling for the strategy, "ipv6_only", and the short tag "de" for the
    // language.
    EXPECT_TRUE(file.contains("\"ip_strategy\": \"ipv6_only\"")) << file.toStdString();
    EXPECT_TRUE(file.contains("\"theme\": \"dark\""));
    EXPECT_TRUE(file.contains("\"language_tag\": \"de\""));
    navigator->themes().setTheme(QStringLiteral("light"), true);
    LocaleSettings::instance().setLocale(AppLocale::en);
    settle();
}

// Walks from the home look page down into the background image page and back, since the opacity
// row depends on whether an image is set there.
TEST_F(SettingsScreenTest, HomeLookPagesSnapTheOpacityAndCheckAddresses)
{
    // 70 is not one of the offered steps. It stays in the config until a step is picked; the row
    // alone shows a rounded value.
    config().ui_screen.widgets_alpha = 70;
    openSettings();
    clickRow(QStringLiteral("Home Screen"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("homeScreen")));
    EXPECT_EQ(valueOf(QStringLiteral("Widgets Alpha")), QStringLiteral("Disable")) << "no background image";

    clickRow(QStringLiteral("Background Image"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("backgroundImage")));
    // The second row depends on the type: none at first, "URL" for a remote image, "Path" for a
    // local one.
    EXPECT_EQ(cardLabels(0), QStringList{"Type"});
    pick(QStringLiteral("Type"), QStringLiteral("Remote"));
    EXPECT_EQ(cardLabels(0), (QStringList{"Type", "URL"}));
    struct Address {
        QString text;
        bool accepted;
    };
    // The scheme may be written in capitals, and the address is stored just as typed. "ftp" and a
    // bare word are refused.
    for (const Address& a : {Address{"ftp://host/x.png", false}, Address{"word", false},
                             Address{"HTTPS://images.example/bg.png", true}}) {
        SCOPED_TRACE(a.text.toStdString());
        clickRow(QStringLiteral("URL"));
        const bool closed = answerInput(a.text);
        if (!a.accepted) {
            EXPECT_EQ(topDialogText(), QStringLiteral("Invalid URL"));
            pressInTopDialog(QStringLiteral("okButton"));
            EXPECT_FALSE(closed);
            // The input is still open under the message that was just confirmed, and would cover
            // the row in the next round.
            pressInTopDialog(QStringLiteral("cancelButton"));
        } else {
            EXPECT_TRUE(closed);
        }
    }
    EXPECT_EQ(config().ui_screen.background_image, QStringLiteral("HTTPS://images.example/bg.png"));

    pick(QStringLiteral("Type"), QStringLiteral("Local"));
    // The capital ending shows that the file type is compared without regard to case.
    writeFile(QStringLiteral("Sea.PNG"), "picture");
    writeFile(QStringLiteral("elsewhere/photo.webp"), "picture");
    const QString sea = file(QStringLiteral("Sea.PNG"));
    clickRow(QStringLiteral("Path"));
    QFileDialog* dialog = test::waitForFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"(*.png *.jpg *.gif *.bmp)"});
    chooseFile(sea);
    EXPECT_EQ(config().ui_screen.background_image_local, sea);
    // A whole path typed reaches past the dialog's filter; the page refuses the file.
    clickRow(QStringLiteral("Path"));
    // The .webp file exists, so it is refused for its type and not for being absent. The path
    // chosen before remains.
    chooseFile(file(QStringLiteral("elsewhere/photo.webp")));
    EXPECT_EQ(config().ui_screen.background_image_local, sea);
    clickRow(QStringLiteral("Path"));
    dialog = test::waitForFileDialog();
    ASSERT_NE(dialog, nullptr);
    // Cancelling must not be taken for choosing an empty path, which would wipe the stored one.
    test::cancelFileDialog(dialog);
    ASSERT_TRUE(test::waitForFileDialogClosed());
    EXPECT_EQ(config().ui_screen.background_image_local, sea);
    // Back on the home look page, whose opacity row can now be used because an image is set.
    closeTop();

    EXPECT_EQ(valueOf(QStringLiteral("Widgets Alpha")), QStringLiteral("50")) << "70 snaps down to 50";
    pick(QStringLiteral("Widgets Alpha"), QStringLiteral("20"));
    EXPECT_EQ(config().ui_screen.widgets_alpha, 20);

    // Exactly 30 characters, the longest link the row shows in full. The size is asserted because
    // the next table is built on it.
    const QString thirty = QStringLiteral("https://a.example/abcdefghijkl");
    ASSERT_EQ(thirty.size(), 30);
    struct Link {
        QString text;
        bool accepted;
        QString shown;
    };
    // At 30 characters the text is shown whole; one more and the row shows the first 30 followed
    // by "...". Three blanks pass as well, and are stored and shown without trimming.
    for (const Link& l : {Link{"word", false, ""}, Link{thirty, true, thirty},
                          Link{thirty + "m", true, thirty + "..."}, Link{"   ", true, "   "}}) {
        SCOPED_TRACE(l.text.toStdString());
        clickRow(QStringLiteral("Shortcut Link"));
        const bool closed = answerInput(l.text);
        EXPECT_EQ(closed, l.accepted);
        if (!l.accepted) {
            EXPECT_EQ(topDialogText(), QStringLiteral("Invalid URL"));
            pressInTopDialog(QStringLiteral("okButton"));
            pressInTopDialog(QStringLiteral("cancelButton"));
            // A refused link changes nothing, so there is no stored or shown value to compare.
            continue;
        }
        EXPECT_EQ(config().ui_screen.my_link, l.text) << "stored as typed";
        EXPECT_EQ(valueOf(QStringLiteral("Shortcut Link")), l.shown);
    }
    EXPECT_EQ(saves, 0);
}

// Proves the conflict rule on the table of ports first, then follows one port through refusal,
// conflict, cancel and success on the page.
TEST_F(SettingsScreenTest, PortsRefuseAnotherPortsValueAndTakeAFreeOne)
{
    openSettings();
    clickRow(QStringLiteral("Port"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("port")));
    EXPECT_EQ(cards().size(), 3);
    EXPECT_EQ(cards().at(1)->title()->text(), QStringLiteral("Network Sharing"));
    harness.grabBoth(QStringLiteral("settings_port"));

    const QList<SettingsPages::Port>& ports = SettingsPages::ports();
    // In the order of ports(), since the two lists are compared index by index.
    const QList<int> defaults{3067, 3065, 3066, 4067, 4066, 3057, 3050, 3072};
    for (int i = 0; i < ports.size(); ++i)
        EXPECT_EQ(ports.at(i).field.of(config()), defaults.at(i)) << i;
    // Every pair, both ways.
    for (int i = 0; i < ports.size(); ++i)
        for (int j = 0; j < ports.size(); ++j)
            EXPECT_EQ(SettingsPages::portTaken(i, defaults.at(j)), i != j) << i << " " << j;

    // Driven through the page: the network-sharing rule port (the second "Rule Based").
    GroupItemRow* shareRule = cards().at(1)->rows().at(0);
    // Taps near the right end of the row at half its height. The same row pointer is used for all
    // the edits, which works as long as the page updates the row in place instead of building a
    // new one.
    const auto tapShareRule = [&] {
        test::click(shareRule, QPoint(shareRule->width() - 20, shareRule->height() / 2));
        settle();
    };
    tapShareRule();
    // The lower limit is 2048, so 2047 is the nearest wrong value. The dialog stays open after
    // each refusal and is used again for the next number.
    EXPECT_EQ(refusalOf(QStringLiteral("2047")), QStringLiteral("Invalid number: 2048-65535"))
        << "below the range";
    EXPECT_EQ(refusalOf(QStringLiteral("65536")), QStringLiteral("Invalid number: 2048-65535"))
        << "above the range";
    // 3067 is within the range, so the input accepts it and closes. The conflict is found after
    // that and told in a message of its own, which is why one OK is enough here.
    EXPECT_TRUE(answerInput(QStringLiteral("3067")));
    EXPECT_EQ(topDialogText(), QStringLiteral("The port is occupied, please use another port"));
    pressInTopDialog(QStringLiteral("okButton"));
    // The default is still in place, and a refused port must not mark the core either.
    EXPECT_EQ(config().proxy.mixed_net_share_port, 4067);
    EXPECT_FALSE(AppFlags::settingsDirty);

    tapShareRule();
    // Giving up the dialog counts as no edit at all.
    pressInTopDialog(QStringLiteral("cancelButton"));
    EXPECT_FALSE(AppFlags::settingsDirty);

    tapShareRule();
    // The highest port there is, and also the upper end of the accepted range.
    EXPECT_TRUE(answerInput(QStringLiteral("65535")));
    EXPECT_EQ(config().proxy.mixed_net_share_port, 65535);
    EXPECT_TRUE(AppFlags::settingsDirty);
    EXPECT_EQ(shareRule->findChild<GroupItemLabel*>(QStringLiteral("value"))->fullText(),
              QStringLiteral("65535"));

    AppFlags::reset();
    tapShareRule();
    EXPECT_TRUE(answerInput(QStringLiteral("65535")));
    // Entering the stored port again still marks the core, unlike picking the current IPv6 choice
    // or the same interval.
    EXPECT_TRUE(AppFlags::settingsDirty) << "a port's own value does not conflict with itself";

    // Leaving the port page writes nothing; the save belongs to the settings page under it, which
    // the second closeTop() closes.
    closeTop();
    EXPECT_EQ(saves, 0);
    closeTop();
    ASSERT_TRUE(test::waitUntil([&] { return settingsFile().contains("\"mixed_net_share_port\": 65535"); }));
}

// The switch and the registration are checked side by side, because a switch could change its look
// without anything being registered.
TEST_F(SettingsScreenTest, SchemeSwitchesFollowTheRegistryAndWriteIt)
{
    openSettings();
    clickRow(QStringLiteral("System Scheme Call"));
    ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("handleScheme")));
    EXPECT_FALSE(switchOn(QStringLiteral("Handle clash:// Call")));
    flip(QStringLiteral("Handle clash:// Call"));
    // Registering takes a while, and the switch shows on once it has taken place.
    ASSERT_TRUE(test::waitUntil([&] { return switchOn(QStringLiteral("Handle clash:// Call")); }));
    EXPECT_TRUE(SystemSchemeUtils::_isRegistered(QStringLiteral("clash")));
    // The other scheme is not touched: each switch stands for its own scheme.
    EXPECT_FALSE(SystemSchemeUtils::_isRegistered(QStringLiteral("zelvin")));
    flip(QStringLiteral("Handle clash:// Call"));
    EXPECT_FALSE(SystemSchemeUtils::_isRegistered(QStringLiteral("clash")));
    EXPECT_FALSE(switchOn(QStringLiteral("Handle clash:// Call")));
}

// Opens the page anew for each typed text and looks at what is left in the config after leaving
// it.
TEST_F(SettingsScreenTest, WarpLicenceIsStoredOnlyWhenEmptyOr26Characters)
{
    openSettings();
    struct Case {
        QString typed;
        bool done;
        QString stored;
    };
    const QString key26 = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    config().warp.license = QStringLiteral("old");
    // The cases run in sequence and each starts from the last result. Blanks around a 26-character
    // key are dropped; 25 and 27 characters leave the stored key alone; "other" is left without
    // confirming; and the empty text clears the key.
    for (const Case& c : {Case{"  " + key26 + " ", true, key26}, Case{key26.left(25), true, key26},
                          Case{key26 + "z", true, key26}, Case{"other", false, key26}, Case{"", true, ""}}) {
        SCOPED_TRACE(c.typed.toStdString());
        clickRow(QStringLiteral("WARP"));
        ASSERT_EQ(harness.topName(), GroupScreen::routSettings(QStringLiteral("WARP")));
        auto* field = navigator->currentPage()->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        field->selectAll();
        field->setFocus();
        // Typing replaces the selected old text, but typing nothing would leave it there. The
        // Backspace below removes the selection for the empty case.
        test::typeText(field, c.typed.isEmpty() ? QString() : c.typed);
        if (c.typed.isEmpty())
            test::pressKey(field, Qt::Key_Backspace);
        // The two ways out differ: the done button hands the text over, plain closing drops it.
        if (c.done)
            harness.clickInTop(QStringLiteral("doneButton"));
        else
            closeTop();
        settle();
        // The page closes even when the text has the wrong length, and no message holds it open.
        EXPECT_EQ(harness.topName(), SettingsRoutes::settingsScreen.name);
        EXPECT_EQ(config().warp.license, c.stored);
    }
}

// Gives the config one value that reset must undo and one it must keep, then answers the question
// both ways.
TEST_F(SettingsScreenTest, ResetAsksFirstAndKeepsLanguageAndAccounts)
{
    config().language_tag = QStringLiteral("en");
    config().webdav.user = QStringLiteral("me");
    config().proxy.mixed_port = 5000;
    openSettings();
    clickRow(QStringLiteral("Reset Settings"));
    EXPECT_EQ(topDialogText(), QStringLiteral("Reset Settings?"));
    pressInTopDialog(QStringLiteral("cancelButton"));
    // Until the question is confirmed nothing may change, neither the port nor the rebuild flag.
    EXPECT_EQ(config().proxy.mixed_port, 5000);
    EXPECT_FALSE(AppFlags::settingsDirty);
    clickRow(QStringLiteral("Reset Settings"));
    pressInTopDialog(QStringLiteral("okButton"));
    // The port is back at its default while the account name set above is untouched, so reset does
    // not simply replace the whole config.
    EXPECT_EQ(config().proxy.mixed_port, 3067);
    EXPECT_EQ(config().webdav.user, QStringLiteral("me"));
    EXPECT_TRUE(AppFlags::settingsDirty);
    // Reset changes the config in memory; the file is not written while the page is still open.
    EXPECT_EQ(saves, 0);
}

// Lays out one file of each kind in the profile folder and checks afterwards which of them are
// gone and which had to stay.
TEST_F(SettingsScreenTest, CleanupEmptiesTheCachesAndTellsTheUser)
{
    for (const char* name :
         {"cache/a.bin", "datas/b.json", "db.db", "service_core.log", "app.log", "zelvin_setting.json"}) {
        // Two of the names lie in subfolders, which must exist before a file can be written there.
        QDir().mkpath(QFileInfo(file(name)).absolutePath());
        writeFile(name, "x");
    }
    // Pretends that one in-app page is open, the case in which the web cache must be left alone.
    WebviewHelper::setOpenPageCount([] { return 1; });
    // Opening for writing creates the file; the temporary object closes it again at the end of the
    // statement.
    QFile(QDir(PathUtils::webviewCacheDir()).filePath(QStringLiteral("blob"))).open(QIODevice::WriteOnly);
    openSettings();
    clickRow(QStringLiteral("Cleanup Cache"));
    // The clean-up runs on after the click. Its closing message is the sign that the files can be
    // looked at.
    ASSERT_TRUE(test::waitUntil([&] { return harness.topDialog() != nullptr; }));
    EXPECT_EQ(topDialogText(), QStringLiteral("Cleanup completed"));
    EXPECT_FALSE(QFileInfo::exists(file("cache/a.bin")));
    EXPECT_FALSE(QFileInfo::exists(file("datas/b.json")));
    EXPECT_FALSE(QFileInfo::exists(file("db.db"))) << "the core is not running";
    EXPECT_FALSE(QFileInfo::exists(file("service_core.log")));
    // The program's own log and the settings are not caches and must survive, although they lie
    // beside files that are deleted.
    EXPECT_TRUE(QFileInfo::exists(file("app.log")));
    EXPECT_TRUE(QFileInfo::exists(file("zelvin_setting.json")));
    EXPECT_TRUE(QFileInfo::exists(QDir(PathUtils::webviewCacheDir()).filePath(QStringLiteral("blob"))))
        << "an in-app page is open";
}

// Switching portable mode on copies the profile next to the program and then quits. Both effects
// are redirected here, to a temporary folder and to a counter.
TEST_F(SettingsScreenTest, PortableModeCopiesTheProfileAndEndsTheRun)
{
    QTemporaryDir exe;
    PathUtils::setExeDirForTest(exe.path());
    writeFile(QStringLiteral("zelvin_setting.json"), "{}");
    int quits = 0;
    // Counts the request to quit instead of ending the test program. The callback refers to a
    // local variable, so it has to be detached before the test returns.
    Biz::attachFrame({.quit = [&quits] { ++quits; }});
    openSettings();
    EXPECT_FALSE(switchOn(QStringLiteral("Portable Mode")));
    flip(QStringLiteral("Portable Mode"));
    ASSERT_TRUE(test::waitUntil([&] { return quits == 1; }));
    // Not waited for: the copy has to be finished by the time quitting is asked for.
    EXPECT_TRUE(QFileInfo::exists(QDir(exe.path()).filePath(QStringLiteral("profiles/zelvin_setting.json"))));
    Biz::detachFrame();
}

}  // namespace

// Leaves the port dialog by keyboard with an edit half made, and expects the pages below and the
// port itself to be as before.
TEST_F(SettingsScreenTest, EscapeClosesModifyPortAndKeepsThePort)
{
    openSettings();
    clickRow(QStringLiteral("Port"));
    ASSERT_EQ(harness.topName(), SettingsRoutes::portPage.name);
    // The whole stack of routes is kept, so Escape has to close the dialog and nothing more.
    // Closing the port page as well would show up as a shorter list.
    const QStringList pages = navigator->routeNames();
    const int port = SettingsPages::valueOf(SettingsPages::ports().first().field);
    GroupItemRow* first = cards().at(0)->rows().at(0);
    test::click(first, QPoint(first->width() - 20, first->height() / 2));
    settle();
    ASSERT_EQ(harness.topName(), UiRoutes::showTextInputDialog);
    // The keys go to whatever has the focus, not to a field looked up by name, so the test also
    // needs the dialog to place the focus itself.
    QWidget* field = QApplication::focusWidget();
    ASSERT_NE(field, nullptr) << "the number field takes the keys";
    // Changes the text first, so that there is an edit for Escape to throw away.
    test::typeText(field, "4");
    test::pressKey(field, Qt::Key_Escape);
    // The dialog may take a moment to go, so events are handled in each round until the stack is
    // the old one again.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return navigator->routeNames() == pages;
    })) << navigator->routeNames().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(SettingsPages::valueOf(SettingsPages::ports().first().field), port);
}
