// The first start of a fresh installation as a user goes through it, over the home screen: the
// agreement, the language (the texts switch), accessibility, the region (search and flags) and novice
// mode, then home; and a later start that goes straight home.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include "home_fixture.h"
#include "i18n/locale_settings.h"
#include "platform/accessibility_utils.h"
#include "platform/url_launcher_utils.h"
#include "screens/settings/accessibility_screen.h"
#include "screens/settings/language_settings_screen.h"
#include "screens/settings/region_settings_screen.h"
#include "screens/settings/user_agreement_screen.h"
#include "settings_kit/group_item_rows.h"
#include "stores/remote_config.h"
#include "ui/webview_helper.h"

namespace {

// Drives the real first-run pages through the navigator. Two recorders take the place of the
// system's browser and the in-app page, so a test can tell which of the two a link went to.
class FirstRunTest : public HomeFixture {
protected:
    FirstRunTest()
    {
        // Set in the constructor, so both switches are in place before SetUp runs.
        withAgreement = false;
        autoConnect = true;
    }

    void SetUp() override
    {
        HomeFixture::SetUp();
        // A failed ASSERT in the base only returns from the base's own SetUp, so the failure has
        // to be looked for here before going on.
        if (HasFatalFailure())
            return;
        // Both recorders capture this and are held outside the fixture, so TearDown has to take
        // them out again before the object dies.
        UrlLauncherUtils::setOpenerForTest([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
        // The in-app page, as the web view installs it: here it only notes what it was asked.
        WebviewHelper::setInAppOpener([this](PageContext, QString url, QString routeName,
                                             WebviewLoadOptions options) -> QCoro::Task<bool> {
            // One entry is route, title and address joined by spaces, for example "privacyPolicy
            // Privacy & Policy " followed by the address; the tests compare against that form.
            inApp << routeName + QLatin1Char(' ') + options.title + QLatin1Char(' ') + url;
            co_return true;
        });
    }

    // Supplies the English agreement text that the first page loads. The QFile closes and flushes
    // in its destructor at the end of this method, so a later reader finds the whole text.
    void beforeHome() override
    {
        const QString folder = PathUtils::assetsDir() + QStringLiteral("/txts");
        QDir().mkpath(folder);
        QFile agreement(folder + QStringLiteral("/user_agreement_en.txt"));
        ASSERT_TRUE(agreement.open(QIODevice::WriteOnly));
        agreement.write("1. Terms\nThe program connects you through servers you add yourself.\n");
    }

    void TearDown() override
    {
        // The base goes first, while the recorders still stand, so a link asked for during closing
        // still meets a living fixture.
        HomeFixture::TearDown();
        WebviewHelper::setInAppOpener(nullptr);
        RegionSettingsScreen::resetForTest();
        UrlLauncherUtils::resetForTest();
        AccessibilityUtils::resetForTest();
        // The walk switches the program to German; without the reset, later tests that compare
        // English texts would meet German ones.
        LocaleSettings::instance().resetForTest();
    }

    // Empty while there is no route, which lets waitForTop poll before the first page is up.
    QString topName() const { return navigator->topRoute() ? navigator->topRoute()->name : QString(); }
    // Null while there is no route. The tests look for children in it without a check, so wait for
    // the page with waitForTop first.
    QWidget* topPage() const
    {
        return navigator->topRoute() ? navigator->topRoute()->widget.data() : nullptr;
    }

    // Posted events are drained on each check, because page changes may hang on them. Only the
    // topmost route counts; what lies beneath is not looked at.
    bool waitForTop(const QString& name)
    {
        return test::waitUntil([&] {
            test::drainPostedEvents();
            return topName() == name;
        });
    }

    // The page on top must have a forwardButton, as there is no null check; the agreement page has
    // an acceptButton instead.
    QString forwardText() const { return topPage()->findChild<QPushButton*>("forwardButton")->text(); }

    // The right arrow puts the focus on the forward control; Enter presses it.
    void forwardByKeyboard(QWidget* from)
    {
        test::pressKey(from, Qt::Key_Right);
        auto* forward = topPage()->findChild<QPushButton*>("forwardButton");
        // Asks the window, not the application: a window remembers its focus widget even while it
        // is not the active one.
        EXPECT_EQ(forward->window()->focusWidget(), forward);
        test::pressKey(forward, Qt::Key_Return);
        // This does not wait for the next page; the caller does that with waitForTop.
        test::drainPostedEvents();
    }

    // Addresses sent to the system's browser. The walk expects it to stay empty, since its links
    // belong in the in-app page.
    QStringList opened;
    // Route, title and address of each in-app page asked for.
    QStringList inApp;
};

// The steps build on each other: the German picked on the second page is what the later checks for
// "Weiter", "Deutschland", "Fertig" and "Anleitung" rest on, and the later start at the end needs
// the mark this walk leaves behind.
TEST_F(FirstRunTest, AFirstStartWalksThePagesInOrderAndALaterStartGoesStraightHome)
{
    // The agreement, in English on an English device, refusing back.
    ASSERT_TRUE(waitForTop(QStringLiteral("UserAgreementScreen")))
        << navigator->routeNames().join(',').toStdString();
    EXPECT_FALSE(home->agreementAccepted());
    EXPECT_FALSE(coreRunning()) << "the automatic connect is refused quietly before the agreement";
    EXPECT_TRUE(AccessibilityUtils::isAnnouncing()) << "the screen reader is on for the first run";
    auto* agreement = qobject_cast<UserAgreementScreen*>(topPage());
    ASSERT_NE(agreement, nullptr);
    // The text arrives some time after the page. The wait takes any text, and the next check rules
    // out one that starts with "loading ", so a placeholder cannot pass for the agreement.
    ASSERT_TRUE(test::waitUntil([&] { return !agreement->agreementText().isEmpty(); }));
    EXPECT_FALSE(agreement->agreementText().startsWith(QStringLiteral("loading ")));
    EXPECT_EQ(agreement->findChild<QLabel*>("agreementHeading")->text(),
              QStringLiteral("Your Privacy Comes First"));
    auto* accept = agreement->findChild<QPushButton*>("acceptButton");
    // Qt draws a doubled & as one sign and takes a single & as the mark of a shortcut letter;
    // text() returns the raw, doubled form.
    EXPECT_EQ(accept->text(), QStringLiteral("Accept && Continue")) << "the sign itself, no shortcut letter";
    EXPECT_EQ(accept->height(), 45);
    // The text may fill 68 percent of the height, with one pixel left for rounding: a navigator
    // 705 high gives 479.4, cut to 479, so 480 still passes.
    EXPECT_LE(agreement->findChild<QLabel*>("agreementText")->height(), int(navigator->height() * 0.68) + 1);
    grabBoth(QStringLiteral("first_run_agreement"));
    agreement->findChild<QPushButton*>("privacyPolicyLink")->click();
    ASSERT_TRUE(test::waitUntil([&] { return !inApp.isEmpty(); }));
    // takeFirst also empties the list again, so the wait for the tutorial after the last page
    // cannot be met by this entry.
    EXPECT_EQ(inApp.takeFirst(), QStringLiteral("privacyPolicy Privacy & Policy ") +
                                     RemoteConfigManager::getConfig().privacy_policy);
    EXPECT_TRUE(opened.isEmpty()) << "not in the system's browser";
    test::pressKey(accept, Qt::Key_Escape);
    test::drainPostedEvents();
    EXPECT_EQ(topName(), QStringLiteral("UserAgreementScreen"));
    test::pressKey(accept, Qt::Key_Return);

    // The language: a pick switches every text at once and keeps the page; only Next closes it.
    ASSERT_TRUE(waitForTop(QStringLiteral("LanguageSettingsScreen")));
    EXPECT_EQ(forwardText(), QStringLiteral("Next"));
    EXPECT_EQ(topPage()->findChild<QWidget*>("backButton"), nullptr);
    auto* languages = topPage()->findChild<RowListView*>("languageList");
    // The rows run from 0 to 26, so row 26 below is the last one.
    ASSERT_EQ(languages->model()->rowCount(), 27);
    const auto language = [&](int row) { return languages->model()->index(row, 0).data().toString(); };
    EXPECT_EQ(language(0), QStringLiteral("English"));
    EXPECT_EQ(language(1), QStringLiteral("简体中文"));
    EXPECT_EQ(language(4), QStringLiteral("فارسی"));
    EXPECT_EQ(language(5), QStringLiteral("عربي"));
    EXPECT_EQ(language(26), QStringLiteral("Tiếng Việt"));
    grabBoth(QStringLiteral("first_run_language"));
    // Found by its text, so the test does not depend on where German stands in the list; a
    // negative row means it is not there.
    const int german = test::rowWithText(languages, QStringLiteral("Deutsch"));
    ASSERT_GE(german, 0);
    // A row outside the viewport has a rectangle outside it too, and a click at its centre would
    // miss the list.
    languages->scrollTo(languages->model()->index(german, 0));
    test::drainPostedEvents();
    test::click(languages->viewport(), languages->visualRect(languages->model()->index(german, 0)).center());
    ASSERT_TRUE(test::waitUntil([] { return LocaleSettings::instance().currentLocale() == AppLocale::de; }));
    test::drainPostedEvents();
    EXPECT_EQ(topName(), QStringLiteral("LanguageSettingsScreen"));
    EXPECT_EQ(forwardText(), QStringLiteral("Weiter"));
    EXPECT_EQ(SettingManager::getConfig().language_tag, QStringLiteral("de"));
    test::pressKey(languages, Qt::Key_Escape);
    test::drainPostedEvents();
    EXPECT_EQ(topName(), QStringLiteral("LanguageSettingsScreen")) << "back is refused";
    grabBoth(QStringLiteral("first_run_language_de"));
    // The click and the change of language may have moved the focus; the right arrow has to start
    // from the list.
    languages->setFocus();
    forwardByKeyboard(languages);

    // Accessibility: the switch starts off whatever was on, and Next stores what it shows.
    ASSERT_TRUE(waitForTop(QStringLiteral("AccessibilityScreen")));
    EXPECT_EQ(forwardText(), QStringLiteral("Weiter"));
    auto* accessibility = qobject_cast<AccessibilityScreen*>(topPage());
    EXPECT_FALSE(accessibility->switchValue());
    grabBoth(QStringLiteral("first_run_accessibility"));
    topPage()->findChild<QPushButton*>("forwardButton")->click();

    // The region: flags load, a search filters by code and name, a pick stays on the page.
    ASSERT_TRUE(waitForTop(QStringLiteral("RegionSettingsScreen")));
    // The page was left with its switch untouched, so this shows that the off position was really
    // stored.
    EXPECT_FALSE(AccessibilityUtils::getAccessibilityEnabled());
    auto* region = qobject_cast<RegionSettingsScreen*>(topPage());
    ASSERT_TRUE(test::waitUntil([&] { return region->knownFlagCount() == CountryData::all().size(); }));
    test::drainPostedEvents();
    EXPECT_EQ(region->shownCodes().size(), CountryData::all().size());
    // Filled in by hand so that the checks after the pick prove something: fields that were empty
    // all along would pass without being cleared.
    SettingManager::getConfig().dns.client_subnet = QStringLiteral("1.2.3.0/24");
    SettingManager::getConfig().dns.client_subnet_latest_update = QStringLiteral("2026-01-01");
    // The names are in German by now: "deu" is part of "Deutschland" but not of "Germany".
    test::typeText(region->searchField(), QStringLiteral("deu"));
    test::drainPostedEvents();
    EXPECT_EQ(region->shownCodes(), QStringList{QStringLiteral("DE")});
    grabBoth(QStringLiteral("first_run_region"));
    QListView* list = region->list();
    // The search left a single row, so row 0 is Germany and needs no scrolling.
    test::click(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
    test::drainPostedEvents();
    EXPECT_EQ(topName(), QStringLiteral("RegionSettingsScreen"));
    EXPECT_EQ(SettingManager::getConfig().region_code, QStringLiteral("DE"));
    EXPECT_TRUE(SettingManager::getConfig().dns.client_subnet.isEmpty());
    EXPECT_TRUE(SettingManager::getConfig().dns.client_subnet_latest_update.isEmpty());
    EXPECT_FALSE(AppFlags::settingsDirty) << "the first run marks nothing changed";
    EXPECT_EQ(region->findChild<QLabel*>("currentRegion")->text(), QStringLiteral("DE"));
    EXPECT_EQ(region->findChild<QLabel*>("currentRegionName")->text(), QStringLiteral("Deutschland"));
    grabBoth(QStringLiteral("first_run_region_picked"));
    list->setFocus();
    forwardByKeyboard(list);

    // Novice mode is on unless turned off; Done ends the sequence.
    ASSERT_TRUE(waitForTop(QStringLiteral("NoviceScreen")));
    EXPECT_TRUE(SettingManager::getConfig().novice);
    EXPECT_EQ(forwardText(), QStringLiteral("Fertig"));
    EXPECT_TRUE(topPage()->findChild<GroupSwitchButton*>()->isOn());
    grabBoth(QStringLiteral("first_run_novice"));
    topPage()->findChild<QPushButton*>("forwardButton")->click();

    ASSERT_TRUE(waitForTop(QStringLiteral("HomeScreen")));
    EXPECT_TRUE(home->agreementAccepted());
    // Polled, as the file may be written after the page has changed. The later start below depends
    // on this mark being on disk.
    EXPECT_TRUE(test::waitUntil(
        [&] { return readFile(QStringLiteral("zelvin_storage.json")).contains("\"true\""); }));
    EXPECT_TRUE(test::waitUntil([&] { return !inApp.isEmpty(); })) << "the tutorial opens";
    // Only the start is compared, so the address may carry more after the configured tutorial
    // link.
    EXPECT_TRUE(inApp.value(0).startsWith(QStringLiteral("HSS_guide_done Anleitung ") +
                                          RemoteConfigManager::getConfig().tutorial))
        << "in the in-app page, titled in the language just chosen: " << inApp.value(0).toStdString();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(test::waitUntil([&] {
        const QByteArray settings = readFile(QStringLiteral("zelvin_setting.json"));
        return settings.contains("\"language_tag\": \"de\"") && settings.contains("\"region_code\": \"DE\"");
    }));

    // A later start reads the mark and shows no page of the sequence.
    harness.close();
    // The old window is closed, so the pointer is dropped until harness.open returns the new
    // navigator.
    navigator = nullptr;
    // Part of playing a new process: the second home screen must not live on what the first one
    // left in the storage object.
    LocalStorage::resetForTest();
    home = new HomeScreen;
    navigator = harness.open(home, HomeRoutes::homeScreen.name);
    // A page that must not come cannot be waited for, so a wrong one gets a little time to appear
    // before the stack is compared.
    test::spin(50);
    test::drainPostedEvents();
    EXPECT_EQ(navigator->routeNames(), QStringList{QStringLiteral("HomeScreen")});
    EXPECT_TRUE(home->agreementAccepted());
}

// The first run with no server in any profile ends in the way to add one.
TEST_F(FirstRunTest, WithoutServersTheSequenceEndsInTheAddPage)
{
    // Done before the first page is answered, so the list is already empty when the sequence ends
    // and picks its last page.
    ServerManager::getConfig().items.clear();
    ASSERT_TRUE(waitForTop(QStringLiteral("UserAgreementScreen")));
    for (const QString& page :
         {QStringLiteral("UserAgreementScreen"), QStringLiteral("LanguageSettingsScreen"),
          QStringLiteral("AccessibilityScreen"), QStringLiteral("RegionSettingsScreen"),
          QStringLiteral("NoviceScreen")}) {
        // Needed on each round: right after a click the old page may still be on top, and the
        // agreement page has no forwardButton to find.
        ASSERT_TRUE(waitForTop(page)) << page.toStdString();
        const char* button = page == QLatin1String("UserAgreementScreen") ? "acceptButton" : "forwardButton";
        topPage()->findChild<QPushButton*>(button)->click();
    }
    ASSERT_TRUE(waitForTop(QStringLiteral("GroupScreen:addProfile")));
    EXPECT_TRUE(home->agreementAccepted());
}

}  // namespace

namespace {

// The program's own start: the window is still hidden while the first page is put up, and comes to
// the front afterwards.
class FirstRunBehindHiddenWindowTest : public FirstRunTest {
protected:
    void afterHomePushed() override { navigator->hide(); }
};

}  // namespace

TEST_F(FirstRunBehindHiddenWindowTest, EnterAcceptsTheAgreementOnceTheWindowIsUp)
{
    ASSERT_TRUE(waitForTop(QStringLiteral("UserAgreementScreen")));
    navigator->show();
    navigator->activateWindow();
    // activateWindow is only a request to the platform. This makes Qt treat the window as active
    // at once, and QApplication::focusWidget is null while no window is active.
    QApplication::setActiveWindow(navigator);
    test::drainPostedEvents();
    auto* accept = topPage()->findChild<QPushButton*>("acceptButton");
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), accept);
    // The key goes where the platform sends it: to the focused widget of the active window.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : navigator;
    // The focus check above does not stop the test, so target falls back to the navigator and is
    // not null even when nothing has the focus.
    test::pressKey(target, Qt::Key_Return);
    EXPECT_TRUE(waitForTop(QStringLiteral("LanguageSettingsScreen")))
        << navigator->routeNames().join(',').toStdString();
}
