// Every dialog kind: texts, confirm and cancel results, and a screenshot of each in both themes.
#include <QAbstractAnimation>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/accessibility_utils.h"
#include "support/announcement_recorder.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "ui/breaking_label.h"
#include "ui/dialog_utils.h"
#include "ui/dropdown_button_ex.h"
#include "ui/screen_reader.h"
#include "ui_fixture.h"

using namespace std::chrono_literals;
using Duration = DialogUtils::Duration;

// Adds short helpers for the topmost dialog to the shared fixture. A test starts a dialog without
// waiting for it, works its named widgets, waits with finish() and then reads the answer.
class DialogUtilsTest : public UiTest {
protected:
    // The root page's context, so a dialog opened with it lies over the root page.
    PageContext ctx() { return root->context(); }

    // Gives a marker text when the label is absent, so a comparison fails with a readable message
    // instead of reading through a null pointer.
    QString text(const QString& name) const
    {
        auto* label = inTop<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing>");
    }

    // Replaces the whole text in one go and sends no key events. QLineEdit does not apply its
    // validator to setText(), so this can put in values that could not be typed. The field must
    // exist, as there is no null check.
    void type(const QString& name, const QString& value) const { inTop<QLineEdit>(name)->setText(value); }

    void pickIndex(const QString& name, int index) const
    {
        auto* dropdown = inTop<DropdownButtonEx>(name);
        // On failure this leaves just the helper; the calling test goes on with the dropdown
        // untouched.
        ASSERT_NE(dropdown, nullptr);
        dropdown->setCurrentIndex(index);
        // The signal is sent by hand, so that code listening for a user's choice hears of it and
        // not just of a changed index.
        Q_EMIT dropdown->activated(index);
    }

    // Sends the key to the dialog itself and not to the focused child. sendEvent() delivers before
    // it returns, so the event can live on the stack.
    void pressEscape() const
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(topDialog(), &press);
    }

    // Waits until the dialog's task is done and says whether that happened in time. The tests
    // assert it before they read `value`, which holds no answer until then.
    template <typename T>
    static bool finish(const Pending<T>& pending)
    {
        return test::waitUntil([&] { return pending.done(); });
    }
};

TEST_F(DialogUtilsTest, AlertShowsItsTextsAndOkCloses)
{
    auto shown = startVoid(DialogUtils::showAlertDialog(ctx(), "Something happened"));
    ASSERT_NE(topDialog(), nullptr);
    // Each dialog's route carries the name of the function that shows it, which is how the tests
    // tell what is on top.
    EXPECT_EQ(navigator->routeNames().last(), "showAlertDialog");
    EXPECT_EQ(text("titleLabel"), "Info");
    EXPECT_FALSE(inTop<QLabel>("titleLabel")->isHidden());
    EXPECT_EQ(text("messageLabel"), "Something happened");
    EXPECT_EQ(inTop<QPushButton>("okButton")->text(), "Ok");
    // Copy and FAQ are not merely hidden: without their options no such button is found at all.
    EXPECT_EQ(inTop<QPushButton>("copyButton"), nullptr);
    EXPECT_EQ(inTop<QPushButton>("faqButton"), nullptr);
    EXPECT_TRUE(topDialog()->isModal());
    click("okButton");
    ASSERT_TRUE(finish(shown));
    // Closing the alert must also take its route off the stack, leaving the page it was opened
    // from.
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}

TEST_F(DialogUtilsTest, AlertVersionPrefixCountsTowardsTheCut)
{
    const QString longText(1100, QChar('x'));
    auto shown =
        startVoid(DialogUtils::showAlertDialog(ctx(), longText, {.showCopy = true, .withVersion = true}));
    const QString message = text("messageLabel");
    // The limit covers the prefix too. "1.2.20.2308 linux" and its line break take 18 characters,
    // so 1006 of the 1100 letters remain.
    EXPECT_EQ(message.size(), 1024);
    EXPECT_TRUE(message.startsWith("1.2.20.2308 linux\nxxx"));

    // Emptied first, so text left from an earlier copy cannot pass for this one.
    QGuiApplication::clipboard()->clear();
    click("copyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), message) << "copies the shown text";
    EXPECT_NE(topDialog(), nullptr) << "copy leaves the alert open";
    click("okButton");
    ASSERT_TRUE(finish(shown));
}

// A file name or an address is read as a whole: it never runs past the alert's edge, moves whole onto a
// line of its own when it fits there, and one longer than a line breaks only at its joints. The label
// and Copy keep the text as written.
TEST_F(DialogUtilsTest, AlertBreaksAPathAtItsJointsAndKeepsAnAddressWhole)
{
    // The characters after which a word may be broken. A break anywhere else in a word fails the
    // walk below.
    const QString joints = QStringLiteral("/_-.,;:");
    const struct {
        const char* grab;
        const char* text;
        const char* wholeLine;  // a line the alert must show as it stands; empty: none
        Qt::LayoutDirection direction;
    } cases[] = {
        {"alert_dialog_long_file_name",
         "The backup was saved as /root/Documents/Zelvin_1.2.20.2308_linux_2026-12-18-0102.backup.zip", "",
         Qt::LeftToRight},
        {"alert_dialog_address", "No web browser could open the link: https://zelvin.app/download",
         "https://zelvin.app/download", Qt::LeftToRight},
        {"alert_dialog_long_file_name_rtl",
         "تم حفظ النسخة الاحتياطية في /root/Documents/Zelvin_1.2.20.2308_linux_2026-12-18-0102.backup.zip",
         "", Qt::RightToLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grab);
        const QString written = QString::fromUtf8(c.text);
        // Set on the application for widgets yet to be created and on the window that already
        // exists, before the alert opens.
        QGuiApplication::setLayoutDirection(c.direction);
        navigator->window()->setLayoutDirection(c.direction);
        auto shown = startVoid(DialogUtils::showAlertDialog(ctx(), written, {.showCopy = true}));
        ASSERT_NE(topDialog(), nullptr);
        settle();
        // inTop() looks the label up as a QLabel; the cast gives null if the alert used a plain
        // label, which has no shownLines().
        auto* label = qobject_cast<BreakingLabel*>(inTop<QLabel>("messageLabel"));
        ASSERT_NE(label, nullptr);
        // U+200E and U+200F are invisible direction marks that the label's text may carry. Apart
        // from them it must equal what was passed in.
        EXPECT_EQ(QString(label->text()).remove(QChar(0x200E)).remove(QChar(0x200F)), written);
        const QStringList lines = label->shownLines();
        ASSERT_GT(lines.size(), 1) << "the text must need more than one line";
        // Walk the text line by line: each line fits, and a break inside a word follows a joint.
        qsizetype at = 0;
        // The marks stay in this copy, because the shown lines are compared with it character by
        // character.
        const QString plain = QString(label->text());
        for (const QString& line : lines) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
                << line.toStdString();
            // Spaces at a line break need not appear in the shown lines, so they are skipped
            // before the next line is matched.
            while (at < plain.size() && plain[at] == ' ')
                ++at;
            ASSERT_EQ(plain.mid(at, line.size()), line);
            at += line.size();
            // If the next character is not a space, the line ended inside a word. Stopping after
            // "Documents/" passes, since the last character is a joint; stopping after "Docum"
            // would fail.
            if (at < plain.size() && plain[at] != ' ') {
                EXPECT_TRUE(joints.contains(plain[at - 1]))
                    << "broken inside a word after " << line.toStdString();
            }
        }
        // Reaching the end proves that no part of the text was left out of the lines.
        EXPECT_EQ(at, plain.size()) << lines.join('|').toStdString();
        if (*c.wholeLine) {
            EXPECT_TRUE(lines.contains(QString::fromUtf8(c.wholeLine))) << lines.join('|').toStdString();
        }
        // Every line lies inside the dialog.
        EXPECT_LE(label->mapTo(topDialog(), QPoint(label->width(), 0)).x(), topDialog()->width());
        harness.grabBoth(QString::fromUtf8(c.grab));
        QGuiApplication::clipboard()->clear();
        click("copyButton");
        // Compared with the text as passed in, so direction marks in the label must not reach the
        // clipboard.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), written);
        click("okButton");
        ASSERT_TRUE(finish(shown));
    }
    // The application's direction outlives this test, so it is put back for the tests that follow
    // in the same process.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    navigator->window()->setLayoutDirection(Qt::LeftToRight);
}

TEST(DialogUtilsAlertText, TheCutKeepsAtMost1024UnitsAndNeverSplitsAPair)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    // The limit counts UTF-16 units. With 1023 letters and a pair the text has 1025 units; a plain
    // cut at 1024 would keep half the pair, so the pair is dropped and 1023 remain. With 1022
    // letters the pair ends exactly at 1024 and stays, while the "zz" after it goes.
    const struct {
        const char* name;
        QString text;
        QString shown;
    } cases[] = {
        {"exactly the limit", QString(1024, 'y'), QString(1024, 'y')},
        {"one over", QString(1025, 'y'), QString(1024, 'y')},
        {"a pair across the cut goes whole", QString(1023, 'x') + emoji, QString(1023, 'x')},
        {"a pair ending at the cut stays", QString(1022, 'x') + emoji + QStringLiteral("zz"),
         QString(1022, 'x') + emoji},
        {"a pair within the limit is kept", QString(1022, 'x') + emoji, QString(1022, 'x') + emoji},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // False leaves out the version prefix, so the whole 1024 units belong to the text.
        EXPECT_EQ(DialogUtils::alertText(c.text, false), c.shown);
    }
}

TEST_F(DialogUtilsTest, AlertFaqCallsTheHandlerOrDoesNothingWithoutOne)
{
    DialogUtils::setAlertFaqHandlerForTest(nullptr);
    auto shown =
        startVoid(DialogUtils::showAlertDialog(ctx(), "core failed", {.showCopy = true, .showFAQ = true}));
    EXPECT_EQ(inTop<QPushButton>("faqButton")->text(), "FAQ");
    // The alert without the FAQ option was titled "Info"; this one, which offers the FAQ, is
    // titled "Error".
    EXPECT_EQ(text("titleLabel"), "Error") << "an error is not titled as mere information";
    test::grabInBothThemes(navigator, QStringLiteral("alert_dialog_error"));
    click("faqButton");
    // Gives deferred work a chance to run, so that an alert closing late would be noticed by the
    // next check.
    settle();
    EXPECT_NE(topDialog(), nullptr);

    QString asked;
    // Set while the alert is already open, so the button must look the handler up when clicked and
    // not when the alert is built. The coroutine never suspends, so `asked` is filled by the time
    // the click has been handled.
    DialogUtils::setAlertFaqHandlerForTest([&asked](PageContext, QString text) -> QCoro::Task<void> {
        asked = text;
        co_return;
    });
    click("faqButton");
    EXPECT_EQ(asked, "core failed");
    EXPECT_NE(topDialog(), nullptr) << "the alert stays open";
    // The handler holds a reference to the local `asked`, so it must be gone before this test
    // returns.
    DialogUtils::setAlertFaqHandlerForTest(nullptr);
    click("okButton");
    ASSERT_TRUE(finish(shown));
}

// A screen reader reads an alert's text while the program's announcements are on, and nothing while
// they are off; the label it reads from never shows.
TEST_F(DialogUtilsTest, AlertsAreReadOutOnlyWhileAnnouncementsAreOn)
{
    // Created before the alert opens, since the alert's text is read out as it opens.
    test::AnnouncementRecorder recorder;
    auto shown = startVoid(DialogUtils::showAlertDialog(ctx(), "The core stopped"));
    ASSERT_NE(topDialog(), nullptr);
    // An assertion and not an expectation, because the next line reads the first entry. Exactly
    // one also means the alert is not read twice.
    ASSERT_EQ(recorder.texts().size(), 1);
    // Compares the end alone, which allows for words read ahead of the message.
    EXPECT_TRUE(recorder.texts()[0].endsWith("The core stopped")) << recorder.texts()[0].toStdString();
    auto* live = navigator->window()->findChild<QLabel*>(ScreenReader::kLiveLabelName);
    ASSERT_NE(live, nullptr);
    // The label has been emptied again by now, so the recorder and not the label is what tells the
    // text that was read.
    EXPECT_TRUE(live->text().isEmpty());
    EXPECT_LE(live->width() * live->height(), 1);
    click("okButton");
    ASSERT_TRUE(finish(shown));

    AccessibilityUtils::setAnnouncingForTest(false);
    auto quiet = startVoid(DialogUtils::showAlertDialog(ctx(), "Quietly"));
    click("okButton");
    ASSERT_TRUE(finish(quiet));
    // Still the one entry of the first alert: the second added nothing.
    EXPECT_EQ(recorder.texts().size(), 1);
}

TEST_F(DialogUtilsTest, ConfirmAnswersOkCancelAndBack)
{
    struct Case {
        const char* action;
        bool expected;
    };
    // One fresh dialog for each way out, as a dialog answers once and is gone.
    for (const auto& c : {Case{"okButton", true}, Case{"cancelButton", false}, Case{"escape", false}}) {
        SCOPED_TRACE(c.action);
        auto answer = start(DialogUtils::showConfirmDialog(ctx(), "Delete it?"));
        EXPECT_EQ(navigator->routeNames().last(), "showConfirmDialog");
        EXPECT_EQ(text("messageLabel"), "Delete it?");
        EXPECT_EQ(inTop<QPushButton>("cancelButton")->text(), "Cancel");
        EXPECT_EQ(inTop<QPushButton>("okButton")->text(), "Ok");
        if (QString(c.action) == "escape")
            pressEscape();
        else
            click(c.action);
        ASSERT_TRUE(finish(answer));
        // The outer value says the task is done, the inner one is the answer. Escape gives a
        // definite false here, which differs from the empty answer of a dialog that could not be
        // shown.
        EXPECT_EQ(answer.value->value(), c.expected);
    }
}

TEST_F(DialogUtilsTest, UnmountedContextShowsNothing)
{
    auto* page = pushReference("page");
    // Taken while the page is still there and kept past its removal, as code does that resumes
    // after its page has been closed.
    const PageContext gone = page->context();
    navigator->pop();
    EXPECT_FALSE(gone.mounted());
    auto answer = start(DialogUtils::showConfirmDialog(gone, "x"));
    auto number = start(DialogUtils::showIntInputDialog(gone, "t", 1, 0, 9));
    // Both tasks must end by themselves, since there is no dialog whose button could end them.
    ASSERT_TRUE(finish(answer) && finish(number));
    // No answer at all, so a caller can tell this from a user who said no.
    EXPECT_FALSE(answer.value->value().has_value());
    EXPECT_FALSE(number.value->value().has_value());
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}

TEST_F(DialogUtilsTest, LoadingDialogIsClosedOnlyByItsOwner)
{
    auto loading = startVoid(DialogUtils::showLoadingDialog(ctx(), "Connecting"));
    EXPECT_EQ(navigator->routeNames().last(), "showLoadingDialog");
    EXPECT_EQ(text("messageLabel"), "Connecting");
    // Three ways a user might close it are tried in turn: Escape, going back, and closing the
    // dialog itself. None may end the task.
    pressEscape();
    EXPECT_FALSE(navigator->back());
    topDialog()->close();
    settle();
    EXPECT_FALSE(loading.done());
    EXPECT_EQ(navigator->routeNames().last(), "showLoadingDialog");

    // Popping the route from code is the way that works, and it ends the waiting task as well.
    EXPECT_TRUE(navigator->pop());  // the owner's work is done
    ASSERT_TRUE(finish(loading));
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}

TEST_F(DialogUtilsTest, TextInputValidatesTheUntrimmedText)
{
    // The validator keeps a reference to this list, so it is declared before the dialog is
    // started.
    QStringList seen;
    TextInputOptions options;
    options.label = "Name";
    options.validator = [&seen](const QString& t) {
        seen << t;
        return !t.trimmed().isEmpty();
    };
    auto entered = start(DialogUtils::showTextInputDialog(ctx(), "Rename", "old", options));
    EXPECT_EQ(text("titleLabel"), "Rename");
    EXPECT_EQ(text("fieldLabel"), "Name");
    EXPECT_EQ(inTop<QLineEdit>("textField")->text(), "old");
    // Three spaces are not empty, so it is the validator's own trimming that refuses them.
    type("textField", "   ");
    click("okButton");
    settle();
    EXPECT_FALSE(entered.done()) << "rejected text keeps the dialog open";
    type("textField", " new ");
    click("okButton");
    ASSERT_TRUE(finish(entered));
    // The answer keeps its outer spaces too. A caller that wants trimmed text has to trim it.
    EXPECT_EQ(entered.value->value(), " new ");
    // Two entries for two presses of Ok: neither the opening text "old" nor the edits in between
    // were passed to the validator.
    EXPECT_EQ(seen, (QStringList{"   ", " new "}));

    auto cancelled = start(DialogUtils::showTextInputDialog(ctx(), "Rename", "old"));
    click("cancelButton");
    ASSERT_TRUE(finish(cancelled));
    EXPECT_FALSE(cancelled.value->value().has_value());
}

TEST_F(DialogUtilsTest, IntInputAcceptsOnlyValuesWithinTheBounds)
{
    auto entered = start(DialogUtils::showIntInputDialog(ctx(), "Port", 8, 1, 256));
    // The hint above the field is made from the two bounds.
    EXPECT_EQ(text("fieldLabel"), "1-256");
    EXPECT_EQ(inTop<QLineEdit>("textField")->text(), "8");
    auto* field = inTop<QLineEdit>("textField");
    // validate() takes the text and the cursor position by reference, so both have to be
    // variables.
    int pos = 0;
    QString letters = "12a";
    EXPECT_EQ(field->validator()->validate(letters, pos), QValidator::Invalid) << "digits only";
    // One below the lower bound, one above the upper bound, and nothing at all. They are set from
    // code, so it is the check behind Ok that is tested here and not the field's validator.
    for (const char* rejected : {"0", "257", ""}) {
        type("textField", rejected);
        click("okButton");
        settle();
        EXPECT_FALSE(entered.done()) << rejected;
        // Refused with a word, over the dialog that stays open for another try.
        ASSERT_EQ(navigator->routeNames().last(), "showAlertDialog") << rejected;
        EXPECT_EQ(text("messageLabel"), "Invalid number: 1-256");
        // The alert is on top now, so this click lands on its Ok and not on the one of the input
        // dialog below.
        click("okButton");
        settle();
        // The number dialog runs under the route name of the text dialog.
        ASSERT_EQ(navigator->routeNames().last(), "showTextInputDialog") << rejected;
    }
    type("textField", "256");
    click("okButton");
    ASSERT_TRUE(finish(entered));
    // With the 1 entered below, this shows that both bounds are themselves allowed.
    EXPECT_EQ(entered.value->value(), 256);

    auto low = start(DialogUtils::showIntInputDialog(ctx(), "Port", 8, 1, 256));
    type("textField", "1");
    click("okButton");
    ASSERT_TRUE(finish(low));
    EXPECT_EQ(low.value->value(), 1);
}

TEST_F(DialogUtilsTest, StringPickerAnswersTheChoiceOrNothing)
{
    const QStringList strings{"alpha", "beta", "gamma"};
    auto untouched = start(DialogUtils::showStringPickerDialog(ctx(), "Pick", strings, "beta"));
    EXPECT_EQ(text("titleLabel"), "Pick");
    EXPECT_EQ(inTop<DropdownButtonEx>("dropdown")->currentText(), "beta");
    click("okButton");
    ASSERT_TRUE(finish(untouched));
    ASSERT_TRUE(untouched.value->value().has_value());
    // Three layers: the task's result, the answer that is empty on cancel, and the chosen string
    // inside it.
    EXPECT_EQ(untouched.value->value()->value, "beta");

    auto notListed = start(DialogUtils::showStringPickerDialog(ctx(), "Pick", strings, "delta"));
    // An index of -1 means no entry is selected; the dropdown does not fall back to the first
    // string.
    EXPECT_EQ(inTop<DropdownButtonEx>("dropdown")->currentIndex(), -1);
    click("okButton");
    ASSERT_TRUE(finish(notListed));
    // A current value missing from the list survives an Ok without a choice, so opening the dialog
    // and confirming it does not change a setting.
    EXPECT_EQ(notListed.value->value()->value, "delta");

    auto changed = start(DialogUtils::showStringPickerDialog(ctx(), "Pick", strings, "beta"));
    pickIndex("dropdown", 2);
    click("okButton");
    ASSERT_TRUE(finish(changed));
    EXPECT_EQ(changed.value->value()->value, "gamma");

    auto cancelled = start(DialogUtils::showStringPickerDialog(ctx(), "Pick", strings, "beta"));
    // A choice is made before Cancel, to show that it is dropped and does not leak into the
    // answer.
    pickIndex("dropdown", 0);
    click("cancelButton");
    ASSERT_TRUE(finish(cancelled));
    EXPECT_FALSE(cancelled.value->value().has_value());
}

TEST_F(DialogUtilsTest, TimeIntervalStartsInTheLargestWholeUnit)
{
    const TimeIntervalFlags minutesAndSeconds{.showMinutes = true, .showSeconds = true};
    const TimeIntervalFlags secondsOnly{.showSeconds = true};
    // `unit` and `number` are what the dialog should start with for the given duration and flags.
    struct Case {
        const char* name;
        std::optional<Duration> duration;
        TimeIntervalFlags flags;
        std::optional<Duration> unit;
        QString number;
    };
    // The start is the largest unit that fits at least once, with the rest dropped: 90 s is 1
    // minute, 1500 ms is 1 second, 48 h is 2 days. The flags do not limit it, as 3 h begins in
    // hours even when just seconds are offered. A duration under 1 ms gives an empty number but
    // still a unit, while an absent one gives neither.
    const std::vector<Case> cases{
        {"90 s", Duration(90s), minutesAndSeconds, Duration(1min), "1"},
        {"3 h, seconds only", Duration(3h), secondsOnly, Duration(1h), "3"},
        {"absent", std::nullopt, minutesAndSeconds, std::nullopt, ""},
        {"below 1 ms", Duration(999), minutesAndSeconds, Duration(1min), ""},
        {"2 days", Duration(48h), minutesAndSeconds, Duration(24h), "2"},
        {"1500 ms", Duration(1500ms), minutesAndSeconds, Duration(1s), "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This local hides the fixture's start() for the rest of the loop body.
        const auto start = DialogUtils::timeIntervalStart(c.duration, c.flags);
        EXPECT_EQ(start.unit, c.unit);
        EXPECT_EQ(start.number, c.number);
    }
}

TEST_F(DialogUtilsTest, TimeIntervalAnswers)
{
    // With these flags the unit list is minutes, seconds and Disable at the indices 0, 1 and 2,
    // which the blocks below pick by number.
    const TimeIntervalFlags flags{.showMinutes = true, .showSeconds = true, .showDisable = true};
    {
        auto answer = start(DialogUtils::showTimeIntervalPickerDialog(ctx(), Duration(90s), flags));
        EXPECT_EQ(navigator->routeNames().last(), "showTimeIntervalPickerDialog");
        EXPECT_EQ(inTop<QLineEdit>("numberField")->text(), "1");
        auto* units = inTop<DropdownButtonEx>("unitDropdown");
        EXPECT_EQ(units->currentText(), "m(Minutes)");
        EXPECT_EQ(units->count(), 3);
        EXPECT_EQ(units->itemText(2), "Disable");
        click("okButton");
        ASSERT_TRUE(finish(answer));
        // Confirming without a change gives 60 s and not the 90 s passed in, because the field
        // holds whole minutes and the other 30 s are lost.
        EXPECT_EQ(answer.value->value()->value, Duration(60s));
    }
    {
        auto answer =
            start(DialogUtils::showTimeIntervalPickerDialog(ctx(), Duration(3h), {.showSeconds = true}));
        click("okButton");
        ASSERT_TRUE(finish(answer));
        // The three hours come back in full, since hours were used as the unit although the flags
        // name seconds alone.
        EXPECT_EQ(answer.value->value()->value, Duration(3h)) << "keeps the unit that was not offered";
    }
    {
        auto answer = start(DialogUtils::showTimeIntervalPickerDialog(ctx(), std::nullopt, flags));
        EXPECT_EQ(inTop<QLineEdit>("numberField")->text(), "");
        click("okButton");
        ASSERT_TRUE(finish(answer));
        EXPECT_FALSE(answer.value->value().has_value()) << "an empty number answers like cancel";
    }
    {
        auto answer = start(DialogUtils::showTimeIntervalPickerDialog(ctx(), Duration(90s), flags));
        // A valid number is entered first, to show that Disable wins over it.
        type("numberField", "5");
        pickIndex("unitDropdown", 2);
        click("okButton");
        ASSERT_TRUE(finish(answer));
        // The outer value tells a confirmed Disable from a cancel; the inner one is empty because
        // there is no duration.
        ASSERT_TRUE(answer.value->value().has_value());
        EXPECT_FALSE(answer.value->value()->value.has_value()) << "disable: confirmed without a value";
    }
    {
        auto answer = start(DialogUtils::showTimeIntervalPickerDialog(ctx(), Duration(90s), flags));
        type("numberField", "7");
        pickIndex("unitDropdown", 1);
        click("cancelButton");
        ASSERT_TRUE(finish(answer));
        // Both the number and the unit were changed, and neither reaches the caller.
        EXPECT_FALSE(answer.value->value().has_value());
    }
    {
        auto answer = start(DialogUtils::showTimeIntervalPickerDialog(ctx(), Duration(90s), flags));
        type("numberField", "7");
        pickIndex("unitDropdown", 1);
        click("okButton");
        ASSERT_TRUE(finish(answer));
        // Number and unit are combined on Ok: 7 with the second entry, seconds, gives 7 s and not
        // 7 minutes.
        EXPECT_EQ(answer.value->value()->value, Duration(7s));
    }
}

using test::sheetAtRest;
using test::sheetOverlay;

TEST_F(DialogUtilsTest, ScreenshotsOfEveryDialogInBothThemes)
{
    // Each `open` starts its dialog and drops the returned task, as a screenshot needs no answer;
    // the loop below closes the dialog by popping its route.
    struct Kind {
        const char* name;
        std::function<void(PageContext)> open;
    };
    const std::vector<Kind> kinds{
        {"alert",
         [](PageContext c) {
             DialogUtils::showAlertDialog(c, "The core stopped: port 3067 is in use.",
                                          {.showCopy = true, .showFAQ = true, .withVersion = true});
         }},
        {"confirm", [](PageContext c) { DialogUtils::showConfirmDialog(c, "Delete the profile \"Home\"?"); }},
        {"loading", [](PageContext c) { DialogUtils::showLoadingDialog(c, "Connecting..."); }},
        {"text_input",
         [](PageContext c) {
             DialogUtils::showTextInputDialog(c, "Remark", "My profile", {.label = "Name"});
         }},
        {"text_input_long",
         [](PageContext c) {
             // Much longer than the field is wide, so the picture shows how a text that does not
             // fit is drawn.
             DialogUtils::showTextInputDialog(
                 c, "Link",
                 "https://subscription.example.com/api/v1/client/subscribe?token="
                 "3f7a9c2e8b1d4f6a0c5e7b9d2f4a6c8e");
         }},
        {"int_input", [](PageContext c) { DialogUtils::showIntInputDialog(c, "Port", 3067, 1024, 65535); }},
        {"string_picker",
         [](PageContext c) {
             DialogUtils::showStringPickerDialog(c, "Stack", {"gvisor", "system", "mixed"}, "gvisor");
         }},
        {"time_interval",
         [](PageContext c) {
             DialogUtils::showTimeIntervalPickerDialog(
                 c, Duration(90s),
                 {.showHours = true, .showMinutes = true, .showSeconds = true, .showDisable = true});
         }},
    };
    for (const char* theme : {"light", "dark"}) {
        // The theme is switched before anything is opened, so the pictures show dialogs built in
        // that theme. The switch of an open dialog has its own test.
        Themes::instance().setTheme(theme, true);
        settle();
        EXPECT_FALSE(test::saveScreenshot(navigator->window(), QStringLiteral("reference_root_%1").arg(theme))
                         .isEmpty());
        auto* page = pushReference("A page with a rather long title that must be cut");
        page->tick();
        settle();
        EXPECT_FALSE(test::saveScreenshot(navigator->window(), QStringLiteral("reference_page_%1").arg(theme))
                         .isEmpty());
        navigator->pop();
        settle();
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(theme) + " " + kind.name);
            kind.open(ctx());
            QDialog* dialog = topDialog();
            ASSERT_NE(dialog, nullptr);
            // A dialog can be on the route stack before it is shown, so the picture waits until it
            // is visible.
            ASSERT_TRUE(test::waitUntil([&] { return dialog->isVisible(); }));
            settle();
            const QString path =
                test::saveScreenshot(dialog, QStringLiteral("dialog_%1_%2").arg(kind.name, theme));
            EXPECT_FALSE(path.isEmpty());
            // Works for each kind, the loading dialog included, which Escape would not close. It
            // also leaves the stack as it was for the next kind.
            navigator->pop();
        }
        auto sheet = startVoid(
            DialogUtils::showSheetWidgets(ctx(), {new QLabel("First row"), new QLabel("Second row")}));
        // The panel has slid in once it rests on the bottom edge.
        ASSERT_TRUE(test::waitUntil([&] { return sheetAtRest(navigator); }));
        settle();
        EXPECT_FALSE(
            test::saveScreenshot(navigator->window(), QStringLiteral("sheet_%1").arg(theme)).isEmpty());
        // The sheet is closed before the other theme's turn, so it does not appear in the next
        // picture of the root page.
        navigator->pop();
    }
}

TEST_F(DialogUtilsTest, OpenDialogFollowsAThemeSwitch)
{
    Themes::instance().setTheme("light", true);
    auto shown = startVoid(DialogUtils::showAlertDialog(ctx(), "Themed"));
    // The same pointer is used before and after the switch: the open dialog must take the new
    // colours without being built again.
    QDialog* dialog = topDialog();
    ASSERT_TRUE(test::waitUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->palette().color(QPalette::Window), ThemeDataLight::theme().sheetBackground);
    Themes::instance().setTheme("dark", true);
    settle();
    EXPECT_EQ(dialog->palette().color(QPalette::Window), ThemeDataDark::theme().sheetBackground);
    // The label is checked as well, since a new background with the old text colour could leave
    // the text unreadable.
    EXPECT_EQ(dialog->findChild<QLabel*>("messageLabel")->palette().color(QPalette::WindowText),
              ThemeDataDark::theme().onSurface);
    click("okButton");
    ASSERT_TRUE(finish(shown));
}

TEST_F(DialogUtilsTest, TextInputOpensShowingTheStartOfALongText)
{
    // The 80 letters at the end make the link longer than the field, so its start and its end
    // cannot both be in view.
    const QString link = "https://subscription.example.com/api/v1/client/subscribe?token=" + QString(80, 'a');
    auto entered = start(DialogUtils::showTextInputDialog(ctx(), "Link", link));
    auto* field = inTop<QLineEdit>("textField");
    ASSERT_TRUE(test::waitUntil([&] { return field->isVisible(); }));
    settle();
    // The whole text is selected with the cursor at its start. QLineEdit scrolls to keep the
    // cursor in view, so a cursor at the end would show the tail of the link instead.
    EXPECT_EQ(field->cursorPosition(), 0);
    EXPECT_EQ(field->selectedText(), link) << "typing replaces the value";
    // The cursor stands before the first letter. If its rectangle began left of the field's
    // contents, that letter would be scrolled out of sight.
    EXPECT_GE(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), field->contentsRect().left())
        << "the first letter is in sight";
    click("okButton");
    ASSERT_TRUE(finish(entered));
    EXPECT_EQ(entered.value->value(), link) << "opening at the start changes nothing in the text";
}

TEST_F(DialogUtilsTest, SheetShowsAScrollBarOnlyWhenItsRowsOverflow)
{
    // Two rows fit in the sheet and thirty do not; `bar` says whether the vertical scroll bar
    // should show.
    struct Case {
        int rows;
        bool bar;
    };
    for (const auto& c : {Case{2, false}, Case{30, true}}) {
        SCOPED_TRACE(c.rows);
        QList<QWidget*> widgets;
        for (int i = 0; i < c.rows; ++i)
            widgets << new QLabel(QStringLiteral("Row %1").arg(i + 1));
        auto shown = startVoid(DialogUtils::showSheetWidgets(ctx(), widgets));
        // Waits until the panel has finished sliding in, so the scroll bars are read in their
        // final state.
        ASSERT_TRUE(test::waitUntil([&] { return sheetAtRest(navigator); }));
        settle();
        auto* scroll = sheetOverlay(navigator)->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.bar);
        // Checked for both row counts: the vertical bar must not take so much width that a
        // horizontal one appears.
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        navigator->pop();
        ASSERT_TRUE(finish(shown));
    }
}

TEST_F(DialogUtilsTest, SheetDimsTheScreenBehindItInBothThemes)
{
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        Themes::instance().setTheme(theme, true);
        settle();
        const QPoint spot(200, 150);  // on the root page, well above the sheet
        // Read before the sheet opens. The same point is read again afterwards, so the scrim is
        // what makes the difference.
        const QColor bare = navigator->window()->grab().toImage().pixelColor(spot);
        auto shown = startVoid(DialogUtils::showSheetWidgets(ctx(), {new QLabel("Row")}));
        ASSERT_TRUE(test::waitUntil([&] { return sheetAtRest(navigator); }));
        settle();
        const QColor dimmed = navigator->window()->grab().toImage().pixelColor(spot);
        // A share and not a fixed step, so that one rule serves both themes: a bare lightness of
        // 250 must fall below 150, one of 30 below 18.
        EXPECT_LT(dimmed.lightness(), bare.lightness() * 0.6)
            << "bare " << bare.lightness() << " dimmed " << dimmed.lightness();
        navigator->pop();
        ASSERT_TRUE(finish(shown));
    }
}

// A dialog is part of the window, not a window of its own: it sits over a dimming scrim, a click beside
// it reaches neither the page below nor closes it, and Tab goes round its own controls only.
TEST_F(DialogUtilsTest, ADialogIsDrawnInsideTheWindowAndKeepsInputToItself)
{
    auto* pageButton = root->findChild<QPushButton*>("resetButton");
    ASSERT_NE(pageButton, nullptr);
    // The button's centre serves twice: as the point whose colour is compared, and as a place that
    // must lie beside the dialog.
    const QPoint spot = pageButton->mapTo(navigator->window(), pageButton->rect().center());
    const QColor bare = navigator->window()->grab().toImage().pixelColor(spot);
    // QApplication::focusWidget() reports the focus of the active window, so the window is
    // activated before the focus is set and read.
    navigator->activateWindow();
    // Gives the focus a known place before the dialog takes it, which the last check expects to
    // see restored.
    pageButton->setFocus();

    auto answer = start(DialogUtils::showConfirmDialog(ctx(), "Delete it?"));
    QDialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr);
    settle();
    // The dialog is a child widget of the navigator's window, so the window system does not see it
    // as a window.
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_EQ(dialog->window(), navigator->window());
    // Collects the visible top-level widgets. A dialog or scrim opened as its own window would be
    // a second entry.
    QWidgetList shownWindows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shownWindows << w;
    EXPECT_EQ(shownWindows, QWidgetList{navigator->window()});
    const QRect inWindow(dialog->mapTo(navigator->window(), QPoint()), dialog->size());
    EXPECT_TRUE(navigator->window()->rect().contains(inWindow)) << "the whole dialog is in the window";
    // If the dialog covered this point, the colour read below would be the dialog's own and would
    // say nothing about the scrim.
    ASSERT_FALSE(inWindow.contains(spot));
    const QColor dimmed = navigator->window()->grab().toImage().pixelColor(spot);
    EXPECT_LT(dimmed.lightness(), bare.lightness()) << "the page below is dimmed";

    test::click(pageButton);
    settle();
    EXPECT_EQ(navigator->routeNames(), (QStringList{"root", "showConfirmDialog"}))
        << "the page's button below the scrim took no click, and the dialog stayed";

    auto* cancel = inTop<QPushButton>("cancelButton");
    auto* ok = inTop<QPushButton>("okButton");
    ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget())) << "the focus moved into the dialog";
    // Four Tabs go twice round two buttons. A focus that slipped out to the page would add a third
    // widget to the set, and one that stuck would leave a single one.
    QSet<QWidget*> reached;
    for (int i = 0; i < 4; ++i) {
        test::pressKey(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    EXPECT_EQ(reached, (QSet<QWidget*>{cancel, ok})) << "Tab stays among the dialog's buttons";

    test::click(ok);
    ASSERT_TRUE(finish(answer));
    EXPECT_EQ(answer.value->value(), true);
    // Lets the closing finish before the focus is read, as it may be handed back by deferred work.
    settle();
    EXPECT_EQ(QApplication::focusWidget(), pageButton) << "the focus is back where it was";
}

TEST_F(DialogUtilsTest, TextDialogsTakeTheKeyboardInTheirField)
{
    // Keys go where the focus is, as a user's typing does, not into a field the test picks.
    auto typeAtFocus = [](const QString& text, Qt::Key last) {
        for (const QChar c : text) {
            // The key code is 0 because QLineEdit inserts the event's text and needs no code for a
            // plain character.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(QApplication::focusWidget(), &press);
        }
        // Qt has separate codes for the main Return key and the keypad's Enter; the two dialogs
        // below are confirmed with one each.
        QKeyEvent enter(QEvent::KeyPress, last, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &enter);
    };
    auto named = start(DialogUtils::showTextInputDialog(ctx(), "Remark", QString()));
    EXPECT_EQ(QApplication::focusWidget(), inTop<QLineEdit>("textField"));
    typeAtFocus("group", Qt::Key_Return);
    ASSERT_TRUE(finish(named));
    EXPECT_EQ(named.value->value(), "group");

    auto port = start(DialogUtils::showIntInputDialog(ctx(), "Port", 3067, 2048, 65535));
    EXPECT_EQ(QApplication::focusWidget(), inTop<QLineEdit>("textField"));
    // Typed over the preset 3067 without clearing it. The answer 4000 shows that the first digit
    // replaced the selected value.
    typeAtFocus("4000", Qt::Key_Enter);
    ASSERT_TRUE(finish(port));
    EXPECT_EQ(port.value->value(), 4000);
}

TEST_F(DialogUtilsTest, TypingIntoAFreshlyOpenedFieldReplacesItsValue)
{
    auto entered = start(DialogUtils::showIntInputDialog(ctx(), "Port", 3067, 1024, 65535));
    auto* field = inTop<QLineEdit>("textField");
    // If the digits were added to the old value, the field would hold 30678080 or 80803067, both
    // above 65535, and the dialog would stay open.
    test::typeText(field, "8080");
    test::pressKey(field, Qt::Key_Return);
    ASSERT_TRUE(finish(entered));
    EXPECT_EQ(entered.value->value(), 8080);
}

TEST_F(DialogUtilsTest, EscapeInTheFocusedFieldCancelsAnInputDialog)
{
    auto number = start(DialogUtils::showIntInputDialog(ctx(), "Modify Port", 3067, 2048, 65535));
    ASSERT_EQ(QApplication::focusWidget(), inTop<QLineEdit>("textField"));
    // 4 lies below the lower bound of 2048. If Escape acted like Ok, the refusal alert would open
    // and the dialog would not finish.
    test::typeText(QApplication::focusWidget(), "4");
    test::pressKey(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(finish(number));
    EXPECT_FALSE(number.value->value().has_value()) << "Escape is a cancel, not the typed value";
    // The root alone is left, so Escape closed the dialog once and no alert was opened over the
    // page.
    EXPECT_EQ(navigator->routeNames(), QStringList{"root"});
}
