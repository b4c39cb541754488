// A change of language redraws the live screens with the new texts, the covered ones when they are
// uncovered, and nothing when the tree stays the same.
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "i18n/locale_settings.h"
#include "ui/dialog_utils.h"
#include "ui/dropdown_button_ex.h"
#include "ui/translation_provider.h"
#include "ui_fixture.h"

// Switches the language at run time and checks that texts, layout direction and open dialogs
// follow. Setup writes a small German table into a temporary folder and points the translations at
// it before the base fixture creates the root screen. A language change then goes through
// `LocaleSettings`, visible screens redraw, and render counts show that a covered screen waits and
// that choosing the same language again costs nothing. Teardown closes the screens first and only
// then resets the language, the tables and their folder.
class TranslationProviderTest : public UiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tables.isValid());
        QFile german(tables.filePath("strings_de.json"));
        ASSERT_TRUE(german.open(QIODevice::WriteOnly));
        // "Copy" is left out of the German table, which lets a later test see the English
        // fallback.
        german.write(R"({"meta.reset": "Zurücksetzen", "meta.ok": "OK!", "meta.minutes": "Minuten"})");
        // Closing flushes the text to disk, so the table is whole when it is first read.
        german.close();
        Translations::setTableDirForTest(tables.path());
        Translations::resetTablesForTest();
        LocaleSettings::instance().resetForTest();
        UiTest::SetUp();
    }
    void TearDown() override
    {
        UiTest::TearDown();
        LocaleSettings::instance().resetForTest();
        Translations::resetTablesForTest();
        Translations::setTableDirForTest({});
    }

    static QString resetText(ReferenceScreen* screen)
    {
        return screen->findChild<QPushButton*>("resetButton")->text();
    }

    QTemporaryDir tables;
};

TEST_F(TranslationProviderTest, LanguageSwitchRedrawsLiveScreens)
{
    auto* top = pushReference("top");
    settle();
    EXPECT_EQ(resetText(top), "Reset");
    const int topBefore = top->renderCount();
    const int rootBefore = root->renderCount();

    test::run(LocaleSettings::instance().setLocale(AppLocale::de));
    settle();
    EXPECT_EQ(resetText(top), "Zurücksetzen");
    EXPECT_EQ(top->renderCount(), topBefore + 1);
    EXPECT_EQ(resetText(root), "Reset") << "covered: redraws later";

    test::run(LocaleSettings::instance().setLocale(AppLocale::de));  // the same tree again
    settle();
    EXPECT_EQ(top->renderCount(), topBefore + 1);

    navigator->pop();
    settle();
    EXPECT_EQ(resetText(root), "Zurücksetzen");
    // Two calls to `setLocale` happened while the root was covered, yet uncovering it costs one
    // redraw.
    EXPECT_EQ(root->renderCount(), rootBefore + 1);

    // Dialogs opened afterwards read the new language.
    root->askAndReset();
    EXPECT_EQ(inTop<QPushButton>("okButton")->text(), "OK!");
    navigator->pop();
}

TEST_F(TranslationProviderTest, RightToLeftLanguagesMirrorTheWindow)
{
    struct Case {
        AppLocale locale;
        Qt::LayoutDirection direction;
    };
    // The order covers each kind of step: into right-to-left, back out, in again, between two such
    // languages, and out at the end.
    for (const Case& c : {Case{AppLocale::ar, Qt::RightToLeft}, Case{AppLocale::de, Qt::LeftToRight},
                          Case{AppLocale::fa, Qt::RightToLeft}, Case{AppLocale::ur, Qt::RightToLeft},
                          Case{AppLocale::en, Qt::LeftToRight}}) {
        SCOPED_TRACE(languageCode(c.locale).toStdString());
        test::run(LocaleSettings::instance().setLocale(c.locale));
        settle();
        EXPECT_EQ(QGuiApplication::layoutDirection(), c.direction);
        EXPECT_EQ(root->layoutDirection(), c.direction) << "live screens follow";
    }
}

TEST_F(TranslationProviderTest, OpenDialogsAndSheetsFollowALanguageSwitch)
{
    using namespace std::chrono_literals;
    auto alert = startVoid(DialogUtils::showAlertDialog(root->context(), "x", {.showCopy = true}));
    QDialog* alertDialog = topDialog();
    ASSERT_NE(alertDialog, nullptr);
    // 120 seconds are 2 whole minutes, and the picker opens with minutes as its unit.
    auto interval = start(DialogUtils::showTimeIntervalPickerDialog(
        root->context(), DialogUtils::Duration(120s), {.showMinutes = true, .showSeconds = true}));
    QDialog* intervalDialog = topDialog();
    auto* units = intervalDialog->findChild<DropdownButtonEx*>("unitDropdown");
    EXPECT_EQ(units->currentText(), "m(Minutes)");
    auto* sheetLabel = new QLabel;
    auto sheet = start(DialogUtils::showSheet(root->context(), sheetLabel, UiRoutes::showSheet, [sheetLabel] {
        sheetLabel->setText(LocaleSettings::instance().translations()->meta.reset());
    }));
    // The label was created without text, so the callback has already run once by the time the
    // sheet is open.
    EXPECT_EQ(sheetLabel->text(), "Reset");

    test::run(LocaleSettings::instance().setLocale(AppLocale::de));
    settle();
    EXPECT_EQ(alertDialog->findChild<QPushButton*>("okButton")->text(), "OK!");
    EXPECT_EQ(alertDialog->findChild<QPushButton*>("copyButton")->text(), "Copy")
        << "no German text: English";
    EXPECT_EQ(intervalDialog->findChild<QPushButton*>("okButton")->text(), "OK!");
    EXPECT_EQ(units->currentText(), "m(Minuten)") << "the chosen unit stays chosen";
    EXPECT_EQ(sheetLabel->text(), "Zurücksetzen");

    // Closes from the top down: the sheet, the interval dialog by its OK button, then the alert.
    navigator->pop();
    intervalDialog->findChild<QPushButton*>("okButton")->click();
    ASSERT_TRUE(test::waitUntil([&] { return interval.done(); }));
    // The outer optional says that the task has finished, the inner one that the picker returned a
    // choice.
    ASSERT_TRUE(interval.value->value().has_value());
    EXPECT_EQ(interval.value->value()->value, DialogUtils::Duration(120s));
    navigator->pop();
    ASSERT_TRUE(test::waitUntil([&] { return alert.done() && sheet.done(); }));
}
