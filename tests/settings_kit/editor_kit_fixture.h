#pragma once

#include <QLineEdit>
#include <QToolButton>

#include "group_kit_fixture.h"
#include "settings_kit/editor_list_view.h"
#include "ui/page_header.h"

// What a pushed screen answered, once it has closed.
struct PushOutcome {
    bool done = false;
    std::optional<QVariant> result;
};

// The option-page fixture with helpers for the generic editors: push one and keep its answer, act on
// its rows, answer its text dialog as a user types.
class EditorKitTest : public GroupKitTest {
protected:
    // Starts `push` (a task that completes when the screen closes) and lets the screen draw.
    std::shared_ptr<PushOutcome> track(QCoro::Task<std::optional<QVariant>> push);
    std::shared_ptr<PushOutcome> track(QCoro::Task<void> push);

    EditorListView* entryList() const { return inTop<EditorListView>(QStringLiteral("entryList")); }
    QStringList shownEntries() const;
    void tapEntry(int row) const;
    void tapRemove(int row) const;
    void tapHeaderButton(const QString& name) const;
    void back() const;

    // Types `text` into the open text dialog and confirms it with its OK button.
    void answerDialog(const QString& text) const;
    void cancelDialog() const;
    QString dialogTitle() const;
    QString dialogLabel() const;
};
