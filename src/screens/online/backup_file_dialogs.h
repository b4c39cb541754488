#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <optional>

#include "ui/page_context.h"

// The file dialogs of the backup pages: one archive to open, a place to save one. None when the user
// cancels. A test about something else than the picking answers in their place.
class BackupFileDialogs {
public:
    // Picks one existing file; `extension` (without the dot) narrows what the dialog lists.
    static QCoro::Task<std::optional<QString>> pickOpen(PageContext context, QString extension);
    // Picks a path to write, suggesting `suggestedName`.
    static QCoro::Task<std::optional<QString>> pickSave(PageContext context, QString suggestedName);

    // The answer a test gives in place of the user: given the extension or the suggested name.
    using Picker = std::function<std::optional<QString>(const QString& hint)>;
    static void setPickersForTest(Picker open, Picker save);
    static void resetForTest();

private:
    static inline Picker openForTest_;
    static inline Picker saveForTest_;
};
