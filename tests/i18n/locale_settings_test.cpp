/*
 * Switches the language of the one shared LocaleSettings and checks which tree of texts is
 * current, who is told and when. A request may have to load a table first, so setLocale returns
 * something to wait for, and test::run waits until it has finished. Tests that hold two requests
 * open at once show how they affect each other. Since the settings and tables are shared by the
 * whole process, the fixture resets them around each test.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>

#include "i18n/locale_settings.h"
#include "support/test_paths.h"
#include "support/wait.h"

namespace {

// Points the tables at small test files and records each announced language together with a text
// read at that moment.
class LocaleSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Translations::setTableDirForTest(test::testDataDir() + QStringLiteral("/i18n/fixtures/tables"));
        Translations::resetTablesForTest();
        settings().resetForTest();
        // The listener captures this fixture and writes into its lists, so it must not be called
        // once the test object is gone.
        settings().getLocaleStream().add([this](AppLocale l) {
            events.append(l);
            // What a listener reads when told of the change.
            textsAtEvent.append(settings().translations()->meta.isp());
        });
    }
    // Takes back the table folder and the device locale source as well, which are static and would
    // otherwise reach the next test.
    void TearDown() override
    {
        settings().resetForTest();
        Translations::resetTablesForTest();
        Translations::setTableDirForTest({});
        AppLocaleUtils::setDeviceLocaleSourceForTest({});
    }
    static LocaleSettings& settings() { return LocaleSettings::instance(); }

    QList<AppLocale> events;
    QStringList textsAtEvent;
};

}  // namespace

TEST_F(LocaleSettingsTest, StartsInEnglishWithOnlyTheEnglishTreeBuilt)
{
    EXPECT_EQ(settings().currentLocale(), AppLocale::en);
    EXPECT_EQ(settings().translations()->locale(), AppLocale::en);
    EXPECT_EQ(settings().translations()->meta.tips(), "Info");
    // Asking for a tree does not load it; null means that it has not been built.
    EXPECT_EQ(settings().translationsOf(AppLocale::de), nullptr);
    EXPECT_EQ(buildTranslationsSync(AppLocale::de), nullptr);  // not loaded yet
    ASSERT_NE(buildTranslationsSync(AppLocale::en), nullptr);
}

TEST_F(LocaleSettingsTest, SwitchingNotifiesOnceAndTheSameLanguageAgainSendsNothing)
{
    QList<AppLocale> redraws;
    // Providers receive the tree on each request, whereas the locale stream speaks only on a
    // change. The two lists below show the difference.
    settings().providers().add(
        [&](std::shared_ptr<const Translations> tree) { redraws.append(tree->locale()); });

    EXPECT_EQ(test::run(settings().setLocale(AppLocale::de)), AppLocale::de);
    EXPECT_EQ(settings().currentLocale(), AppLocale::de);
    EXPECT_EQ(settings().translations()->meta.isp(), "VPN-Anbieter");
    EXPECT_EQ(test::run(settings().setLocale(AppLocale::de)), AppLocale::de);
    EXPECT_EQ(test::run(settings().setLocale(AppLocale::en)), AppLocale::en);
    EXPECT_EQ(test::run(settings().setLocale(AppLocale::en)), AppLocale::en);

    // Four requests contain two real changes, en to de and de to en, so two events are expected.
    EXPECT_EQ(events, (QList<AppLocale>{AppLocale::de, AppLocale::en}));
    EXPECT_EQ(textsAtEvent, (QStringList{"VPN-Anbieter", "VPN Provider"}));
    // Providers are redrawn on every request, changed or not.
    EXPECT_EQ(redraws, (QList<AppLocale>{AppLocale::de, AppLocale::de, AppLocale::en, AppLocale::en}));
    // A built tree is kept: switching back does not load again.
    const auto de = settings().translationsOf(AppLocale::de);
    test::run(settings().setLocale(AppLocale::de));
    EXPECT_EQ(settings().translationsOf(AppLocale::de), de);
    ASSERT_NE(buildTranslationsSync(AppLocale::de), nullptr);
}

// The current language already reads as English at the start, yet the first explicit choice of it
// must be announced. Only the repeat is silent.
TEST_F(LocaleSettingsTest, TheFirstSettingOfEnglishIsAChangeFromTheUndefinedLanguage)
{
    test::run(settings().setLocale(AppLocale::en));
    test::run(settings().setLocale(AppLocale::en));
    EXPECT_EQ(events, QList<AppLocale>{AppLocale::en});
}

TEST_F(LocaleSettingsTest, ASecondRequestWhileLoadingDoesNotLoadAgainNorAnnounceMissingTexts)
{
    auto first = settings().setLocale(AppLocale::de);
    // True before anything has been waited for, so loading is marked as begun by the call itself.
    EXPECT_TRUE(settings().isLoading(AppLocale::de));
    auto second = settings().setLocale(AppLocale::de);
    // The second request is waited for first. If it finished before the table was there, the event
    // would carry an English text.
    test::run(std::move(second));
    test::run(std::move(first));
    EXPECT_FALSE(settings().isLoading(AppLocale::de));
    EXPECT_EQ(events, QList<AppLocale>{AppLocale::de});
    EXPECT_EQ(textsAtEvent, QStringList{"VPN-Anbieter"});
}

// The latest request decides, not the one that finishes last.
TEST_F(LocaleSettingsTest, ALaterChoiceIsNotUndoneByAnEarlierOneThatLoadedSlower)
{
    auto slow = settings().setLocale(AppLocale::de);  // reads its table off the loop
    EXPECT_EQ(test::run(settings().setLocale(AppLocale::en)), AppLocale::en);
    // A request returns the language now in force, here English, rather than the German it asked
    // for.
    EXPECT_EQ(test::run(std::move(slow)), AppLocale::en);
    EXPECT_EQ(settings().currentLocale(), AppLocale::en);
    EXPECT_EQ(events, QList<AppLocale>{AppLocale::en});
    EXPECT_NE(settings().translationsOf(AppLocale::de), nullptr);  // loaded all the same
}

TEST_F(LocaleSettingsTest, MissingOrUnreadableTablesShowEnglishUnderTheirOwnLanguage)
{
    // A table that cannot be used is no failure for the caller: the chosen language stays current
    // and only its texts fall back to English.
    for (AppLocale l : {AppLocale::ja, AppLocale::fr}) {  // ja has no file, fr's is not JSON
        EXPECT_EQ(test::run(settings().setLocale(l)), l);
        EXPECT_EQ(settings().translations()->locale(), l);
        EXPECT_EQ(settings().translations()->meta.tips(), "Info");
    }
}

TEST_F(LocaleSettingsTest, DeviceLocaleDecidesTheStartLanguage)
{
    // Replaces the system's locale with a fixed tag. The country TW leads to zhTw.
    AppLocaleUtils::setDeviceLocaleSourceForTest([] { return DeviceLocale::fromTag("zh-Hant-TW"); });
    EXPECT_EQ(test::run(settings().useDeviceLocale()), AppLocale::zhTw);
    EXPECT_EQ(settings().currentLocale(), AppLocale::zhTw);
    EXPECT_EQ(events, QList<AppLocale>{AppLocale::zhTw});

    // The encoding suffix is ignored, and with no Austrian entry in the list the language alone
    // gives German.
    AppLocaleUtils::setDeviceLocaleSourceForTest([] { return DeviceLocale::fromTag("de_AT.UTF-8"); });
    EXPECT_EQ(test::run(settings().useDeviceLocale()), AppLocale::de);
    EXPECT_EQ(settings().translations()->isp.bind(), "An [VPN-Anbieter] binden");
}

// Qt's own widgets (file dialogs, standard buttons) speak the current language where Qt ships it; the
// tags of the program ("zh-CN", "pt") find Qt's file names ("zh_CN", "pt_BR").
TEST_F(LocaleSettingsTest, QtsOwnTextsFollowTheCurrentLanguageWhereQtHasIt)
{
    // Qt returns the source text itself when no translator knows it, so a result other than
    // "&Open" shows that a translation is loaded.
    const auto open = [] { return QCoreApplication::translate("QFileDialog", "&Open"); };
    const AppLocale translated[] = {
        AppLocale::ar, AppLocale::da, AppLocale::de, AppLocale::es,   AppLocale::fa,  AppLocale::fr,
        AppLocale::it, AppLocale::ja, AppLocale::ko, AppLocale::nl,   AppLocale::pl,  AppLocale::pt,
        AppLocale::ru, AppLocale::tr, AppLocale::uk, AppLocale::zhCn, AppLocale::zhTw};
    for (AppLocale locale : translated) {
        test::run(settings().setLocale(locale));
        EXPECT_NE(open(), QStringLiteral("&Open")) << languageTag(locale).toStdString();
    }
    QString chinese;
    test::run(settings().setLocale(AppLocale::zhCn));
    chinese = open();
    test::run(settings().setLocale(AppLocale::zhTw));
    // Simplified and traditional Chinese must differ; equal texts would mean that one file serves
    // both.
    EXPECT_NE(open(), chinese) << "the two scripts are two files";
    // Languages Qt has no texts for, and English again, show Qt's English.
    for (AppLocale locale : {AppLocale::th, AppLocale::hi, AppLocale::en}) {
        // The loop starts while Chinese is active, so seeing "&Open" for Thai also shows that the
        // previous translator was taken out.
        test::run(settings().setLocale(locale));
        EXPECT_EQ(open(), QStringLiteral("&Open")) << languageTag(locale).toStdString();
    }
}
