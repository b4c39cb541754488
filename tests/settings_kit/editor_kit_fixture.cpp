/*
 * Drives editor screens the way a user does and keeps what a pushed screen answers. Each track()
 * overload hands its task to a coroutine that shares a PushOutcome with the caller, so the test
 * gets the outcome at once and reads it after the screen has closed. The tap, back and dialog
 * helpers find a widget on top, click it and call settle(), so the test goes on after the posted
 * work.
 */
#include "editor_kit_fixture.h"

#include <QPushButton>

namespace {

// The parameters are taken by value because the coroutine outlives the track() call and must own
// both. The result is written before done, so done means that the answer is final.
QCoro::Task<void> keepPushOutcome(QCoro::Task<std::optional<QVariant>> task,
                                  std::shared_ptr<PushOutcome> into)
{
    into->result = co_await std::move(task);
    into->done = true;
}

QCoro::Task<void> keepPushEnd(QCoro::Task<void> task, std::shared_ptr<PushOutcome> into)
{
    co_await std::move(task);
    into->done = true;
}

}  // namespace

std::shared_ptr<PushOutcome> EditorKitTest::track(QCoro::Task<std::optional<QVariant>> push)
{
    auto outcome = std::make_shared<PushOutcome>();
    keepPushOutcome(std::move(push), outcome);
    settle();
    return outcome;
}

std::shared_ptr<PushOutcome> EditorKitTest::track(QCoro::Task<void> push)
{
    auto outcome = std::make_shared<PushOutcome>();
    keepPushEnd(std::move(push), outcome);
    settle();
    return outcome;
}

QStringList EditorKitTest::shownEntries() const
{
    auto* list = entryList();
    return list ? list->entries().texts() : QStringList{};
}

void EditorKitTest::tapEntry(int row) const
{
    auto* list = entryList();
    ASSERT_NE(list, nullptr);
    test::click(list->viewport(), list->textPoint(row));
    settle();
}

void EditorKitTest::tapRemove(int row) const
{
    auto* list = entryList();
    ASSERT_NE(list, nullptr);
    test::click(list->viewport(), list->removePoint(row));
    settle();
}

void EditorKitTest::tapHeaderButton(const QString& name) const
{
    auto* button = inTop<QToolButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    test::click(button);
    settle();
}

void EditorKitTest::back() const
{
    auto* header = inTop<PageHeader>(QStringLiteral("pageHeader"));
    ASSERT_NE(header, nullptr);
    test::click(header->backButton());
    settle();
}

void EditorKitTest::answerDialog(const QString& text) const
{
    QDialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr) << "no text dialog open";
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("textField"));
    ASSERT_NE(field, nullptr);
    // Selecting all and pressing Backspace clears the prefilled text first; with an empty `text`,
    // typing alone would send no key and leave the old text standing.
    field->selectAll();
    test::pressKey(field, Qt::Key_Backspace);
    test::typeText(field, text);
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okButton"));
    ASSERT_NE(ok, nullptr);
    test::click(ok);
    settle();
}

void EditorKitTest::cancelDialog() const
{
    QDialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr);
    test::click(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")));
    settle();
}

QString EditorKitTest::dialogTitle() const
{
    auto* label = topDialog() ? topDialog()->findChild<QLabel*>(QStringLiteral("titleLabel")) : nullptr;
    return label ? label->text() : QString();
}

QString EditorKitTest::dialogLabel() const
{
    auto* label = topDialog() ? topDialog()->findChild<QLabel*>(QStringLiteral("fieldLabel")) : nullptr;
    return label ? label->text() : QString();
}
