// The launch-failed page as a user meets it: the reason and its detail, the two buttons, the language
// it switches to, and how it looks in both themes.
#include <QLabel>
#include <QPushButton>

#include "app_fixture.h"
#include "i18n/locale_settings.h"
#include "screens/settings/launch_failed_screen.h"
#include "support/screen_harness.h"
#include "ui/navigator.h"

namespace {

// The screen's hooks are static, so they outlive a case: SetUp points them at this fixture and
// TearDown has to put them back, or the next case in the process would inherit them. Addresses
// meant for the browser end up in `opened`, and the locale delay is cut to 1 ms.
class LaunchFailedScreenTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        LaunchFailedScreen::setOpenInBrowserForTest([this](const QString& url) { opened << url; });
        LaunchFailedScreen::setLocaleDelayMsForTest(1);
    }
    void TearDown() override
    {
        // The page is closed while its hooks still stand. The browser hook captures `this`, so it
        // has to be dropped before the fixture object is gone.
        harness.close();
        LaunchFailedScreen::resetForTest();
        AppLocaleUtils::setDeviceLocaleSourceForTest({});
        LocaleSettings::instance().resetForTest();
        AppFixture::TearDown();
    }

    // Call this before `label()`, which goes through `navigator`; that pointer is null until a
    // page is open.
    LaunchFailedScreen* show(StartFailedReason reason, const QString& text)
    {
        auto* screen = new LaunchFailedScreen(reason, text);
        navigator = harness.open(screen, QStringLiteral("LaunchFailedScreen"));
        return screen;
    }

    // The name must belong to a label below the navigator, because the result of the search is
    // used without a check.
    QString label(const char* name) const { return navigator->findChild<QLabel*>(name)->text(); }

    test::ScreenHarness harness;
    Navigator* navigator = nullptr;
    QStringList opened;
};

}  // namespace

TEST_F(LaunchFailedScreenTest, ShowsReasonAndDetailOpensTheWebsiteAndQuits)
{
    // The expected texts below are English, so the device language is pinned instead of being
    // taken from the machine.
    AppLocaleUtils::setDeviceLocaleSourceForTest([] { return DeviceLocale{"en", "", "US"}; });
    show(StartFailedReason::systemVersionLow, QStringLiteral("Current: 6\nMinimum required: >= 10.0"));
    EXPECT_EQ(label("reasonLabel"), QStringLiteral("The app failed to start [system version too low]"));
    EXPECT_EQ(label("detailLabel"), QStringLiteral("Current: 6\nMinimum required: >= 10.0"));
    auto* website = navigator->findChild<QPushButton*>(QStringLiteral("websiteButton"));
    auto* quit = navigator->findChild<QPushButton*>(QStringLiteral("quitButton"));
    EXPECT_EQ(website->text(), QStringLiteral("Website"));
    EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
    EXPECT_EQ(website->height(), 45);

    harness.grabBoth(QStringLiteral("launch_failed_system_version"));

    test::click(website);
    // Comparing the whole list also shows that one click opens one address.
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://zelvin.app")});

    // Back does nothing on the only page.
    test::pressKey(navigator, Qt::Key_Escape);
    // A page change may still be queued after the key press; the routes mean something only once
    // the queue is empty.
    test::drainPostedEvents();
    EXPECT_EQ(navigator->routeNames(), QStringList{QStringLiteral("LaunchFailedScreen")});

    int quits = 0;
    Biz::attachFrame({.quit = [&] { ++quits; }});
    test::click(quit);
    // Right after the click the count is still 0, so the hook is not called from inside the
    // button's own handler; the wait below lets the event loop reach it.
    EXPECT_EQ(quits, 0) << "the hook runs a moment later";
    EXPECT_TRUE(test::waitUntil([&] { return quits == 1; }));
}

TEST_F(LaunchFailedScreenTest, ExceptionShowsTheFixedWordAndItsText)
{
    show(StartFailedReason::exception, QStringLiteral("cannot open the log: permission denied"));
    EXPECT_EQ(label("reasonLabel"), QStringLiteral("Exception"));
    EXPECT_EQ(label("detailLabel"), QStringLiteral("cannot open the log: permission denied"));
    harness.grabBoth(QStringLiteral("launch_failed_exception"));
}

TEST_F(LaunchFailedScreenTest, SwitchesToTheDeviceLanguageByTagThenByLanguageCode)
{
    struct Case {
        DeviceLocale device;
        AppLocale shown;
    };
    // A full tag wins where there is one, as zh with TW gives zhTw. Without a match the language
    // code decides, so zh with HK gives zhCn. A language the app lacks, such as eu, ends at
    // English.
    const Case cases[] = {
        {{"zh", "", "TW"}, AppLocale::zhTw}, {{"zh", "Hans", "CN"}, AppLocale::zhCn},
        {{"de", "", "DE"}, AppLocale::de},   {{"en", "", "US"}, AppLocale::en},
        {{"ar", "", ""}, AppLocale::ar},     {{"zh", "", "HK"}, AppLocale::zhCn},
        {{"pt", "", "BR"}, AppLocale::pt},   {{"und", "", ""}, AppLocale::en},
        {{"eu", "", "ES"}, AppLocale::en},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaunchFailedScreen::displayLocale(c.device), c.shown)
            << (c.device.languageCode + '-' + c.device.countryCode).toStdString();

    // The settings asked for German; the screen follows the device a moment after it opens.
    const QByteArray settings = readFile(QStringLiteral("zelvin_setting.json"));
    // The file was read before this call, so the comparison at the end covers this change as well
    // as the screen's own switch.
    test::run(LocaleSettings::instance().setLocale(AppLocale::de));
    AppLocaleUtils::setDeviceLocaleSourceForTest([] { return DeviceLocale{"zh", "", "TW"}; });
    show(StartFailedReason::invalidProfile, {});
    EXPECT_TRUE(
        test::waitUntil([] { return LocaleSettings::instance().currentLocale() == AppLocale::zhTw; }));
    EXPECT_EQ(readFile(QStringLiteral("zelvin_setting.json")), settings)
        << "the settings file is not touched";
    // An empty text still leaves a detail label on the page, only with nothing in it.
    EXPECT_EQ(label("detailLabel"), QString());
}
