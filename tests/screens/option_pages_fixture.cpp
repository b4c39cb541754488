/*
 * Drives the option pages as a user would and reads back what they show, with rows named by their
 * labels. The lookups go through rows() and row(), which search the page on top anew at each call,
 * so the same helpers serve whichever page is open after a step. Actions end in settle(), so the
 * next read sees their effect. Where a row is missing, readers return an empty, false or marker
 * value, while row actions fail with an ASSERT that leaves the helper but not the calling test.
 */
#include "option_pages_fixture.h"

#include <QApplication>
#include <QClipboard>

#include <QToolButton>

#include "settings_kit/editor_list_view.h"
#include "ui/dropdown_button_ex.h"
#include "ui/text_field_ex.h"

void OptionPagesTest::SetUp()
{
    TempProfileDir::SetUp();
    root = new test::BlankScreen;
    navigator = harness.open(root, QStringLiteral("root"), {420, 760});
}

void OptionPagesTest::TearDown()
{
    harness.close();
    TempProfileDir::TearDown();
}

void OptionPagesTest::open(const std::function<QCoro::Task<void>(PageContext)>& show)
{
    // The task is not awaited. A QCoro task starts at once and runs on after its Task object is
    // gone, so the page can open while settle() runs.
    show(navigator->currentPage()->context());
    settle();
}

// Null when the page on top is not a GroupScreen, such as the blank root; rows() and rowsPerCard()
// are then empty.
GroupScreen* OptionPagesTest::page() const
{
    return qobject_cast<GroupScreen*>(navigator->currentPage());
}

QList<GroupItemRow*> OptionPagesTest::rows() const
{
    QList<GroupItemRow*> all;
    if (GroupScreen* p = page())
        for (GroupCard* card : p->pageView()->cards())
            all.append(card->rows());
    return all;
}

QList<int> OptionPagesTest::rowsPerCard() const
{
    QList<int> counts;
    if (GroupScreen* p = page())
        for (GroupCard* card : p->pageView()->cards())
            counts << int(card->rows().size());
    return counts;
}

// Rows without a label widget are left out, so an index here need not be the same index in rows().
QStringList OptionPagesTest::labels() const
{
    QStringList out;
    for (GroupItemRow* r : rows())
        if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")))
            out << l->fullText();
    return out;
}

// The match is exact, case included, and the first row wins when two share a label.
GroupItemRow* OptionPagesTest::row(const QString& label) const
{
    for (GroupItemRow* r : rows())
        if (auto* l = r->findChild<GroupItemLabel*>(QStringLiteral("label")); l && l->fullText() == label)
            return r;
    return nullptr;
}

// The two markers tell a missing row from a row without a value, so a failed comparison shows
// which it was.
QString OptionPagesTest::valueOf(const QString& label) const
{
    GroupItemRow* r = row(label);
    if (!r)
        return QStringLiteral("<no row>");
    // A text field row holds its value in the editor, so it is asked before the labels named
    // "value".
    if (auto* field = qobject_cast<GroupItemTextField*>(r))
        return field->field()->text();
    if (auto* value = r->findChild<GroupItemLabel*>(QStringLiteral("value")))
        return value->fullText();
    if (auto* plain = r->findChild<QLabel*>(QStringLiteral("value")))
        return plain->text();
    return QStringLiteral("<no value>");
}

// Also false when the row or its switch is missing, so a false result alone does not prove that a
// switch is off.
bool OptionPagesTest::switchOn(const QString& label) const
{
    GroupItemRow* r = row(label);
    auto* sw = r ? r->findChild<GroupSwitchButton*>(QStringLiteral("switch")) : nullptr;
    return sw && sw->isOn();
}

bool OptionPagesTest::active(const QString& label) const
{
    GroupItemRow* r = row(label);
    if (!r)
        return false;
    if (auto* sw = r->findChild<GroupSwitchButton*>(QStringLiteral("switch")))
        return sw->isEnabled();
    if (auto* field = qobject_cast<GroupItemTextField*>(r))
        return field->field()->isEnabled();
    // A row with neither switch nor field is judged by its focus policy: it counts as active if it
    // accepts focus by both Tab and click.
    return r->focusPolicy() == Qt::StrongFocus;
}

void OptionPagesTest::clickRow(const QString& label) const
{
    GroupItemRow* r = row(label);
    ASSERT_NE(r, nullptr) << label.toStdString();
    // Away from the info icon that starts a row with tips.
    test::click(r, QPoint(r->width() / 2, r->height() / 2));
    settle();
}

// Turns the switch to its other state, whatever that is; a test that needs a certain state checks
// switchOn().
void OptionPagesTest::flip(const QString& label) const
{
    GroupItemRow* r = row(label);
    ASSERT_NE(r, nullptr) << label.toStdString();
    test::click(r->findChild<GroupSwitchButton*>(QStringLiteral("switch")));
    settle();
}

// Replaces the whole text through the real clipboard, which still holds `text` afterwards.
void OptionPagesTest::paste(const QString& label, const QString& text) const
{
    auto* r = qobject_cast<GroupItemTextField*>(row(label));
    ASSERT_NE(r, nullptr) << label.toStdString();
    QApplication::clipboard()->setText(text);
    r->field()->setFocus();
    test::pressKey(r->field(), Qt::Key_A, Qt::ControlModifier);
    // Pasting an empty clipboard would leave the selected text in place, so an empty value is
    // entered with Delete.
    if (text.isEmpty())
        test::pressKey(r->field(), Qt::Key_Delete);
    else
        test::pressKey(r->field(), Qt::Key_V, Qt::ControlModifier);
    settle();
}

// Unlike paste(), the field goes through the empty text and then each partly typed one, so checks
// made while typing are run as well.
void OptionPagesTest::retype(const QString& label, const QString& text) const
{
    auto* r = qobject_cast<GroupItemTextField*>(row(label));
    ASSERT_NE(r, nullptr) << label.toStdString();
    r->field()->setFocus();
    test::pressKey(r->field(), Qt::Key_A, Qt::ControlModifier);
    test::pressKey(r->field(), Qt::Key_Delete);
    test::typeText(r->field(), text);
    settle();
}

void OptionPagesTest::pickInterval(const QString& label, const QString& number, const QString& unit) const
{
    clickRow(label);
    ASSERT_EQ(topName(), "showTimeIntervalPickerDialog");
    auto* field = harness.inTop<QLineEdit>(QStringLiteral("numberField"));
    ASSERT_NE(field, nullptr);
    // With everything selected, the first typed character replaces the old number.
    field->selectAll();
    test::typeText(field, number);
    auto* units = harness.inTop<DropdownButtonEx>(QStringLiteral("unitDropdown"));
    ASSERT_NE(units, nullptr);
    const int index = units->findText(unit);
    ASSERT_GE(index, 0) << unit.toStdString();
    units->setCurrentIndex(index);
    // In Qt's combo boxes a change of index from code does not emit activated(), which stands for
    // a user's choice, so it is emitted by hand.
    Q_EMIT units->activated(index);
    harness.inTop<QPushButton>(QStringLiteral("okButton"))->click();
    settle();
}

void OptionPagesTest::pickChoice(const QString& label, const QString& tile) const
{
    clickRow(label);
    // The tiles are clicked where they are drawn, so the sheet has to stop moving first.
    ASSERT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
    QWidget* overlay = test::sheetOverlay(navigator);
    ASSERT_NE(overlay, nullptr);
    QPushButton* chosen = nullptr;
    for (auto* button : overlay->findChildren<QPushButton*>(QStringLiteral("choiceTile")))
        if (button->text() == tile)
            chosen = button;
    ASSERT_NE(chosen, nullptr) << tile.toStdString();
    test::click(chosen);
    settle();
}

void OptionPagesTest::back() const
{
    navigator->back();
    settle();
}

void OptionPagesTest::tapHeaderButton(const QString& name) const
{
    auto* button = harness.inTop<QToolButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    test::click(button);
    settle();
}

void OptionPagesTest::tapEntry(int row) const
{
    auto* list = harness.inTop<EditorListView>(QStringLiteral("entryList"));
    ASSERT_NE(list, nullptr);
    // A list view takes its mouse events on the viewport, so the click goes there and not to the
    // list itself.
    test::click(list->viewport(), list->textPoint(row));
    settle();
}

void OptionPagesTest::answerDialog(const QString& text) const
{
    QDialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr) << "no text dialog open";
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("textField"));
    ASSERT_NE(field, nullptr);
    field->selectAll();
    // Typing an empty answer would not replace the selection, so the old text is deleted first.
    test::pressKey(field, Qt::Key_Backspace);
    test::typeText(field, text);
    test::click(dialog->findChild<QPushButton*>(QStringLiteral("okButton")));
    settle();
}

// Takes in labels at any depth of the dialog, and is empty when no dialog is open.
QStringList OptionPagesTest::dialogTexts() const
{
    QStringList out;
    if (QDialog* dialog = topDialog())
        for (auto* label : dialog->findChildren<QLabel*>())
            out << label->text();
    return out;
}
