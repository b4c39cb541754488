#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>

#include "ui/page_context.h"

// What the user is asked for: an existing file, a folder, or a place to write a file.
struct FileDialogRequest {
    enum class Kind { openFile, openFolder, saveFile };
    Kind kind = Kind::openFile;
    QString title;
    // Without dots; the dialog lists files with one of them (in either letter case), every file when empty.
    QStringList extensions;
    // The name a save dialog starts with.
    QString suggestedName;
    // Where the dialog starts; empty: the dialog's own choice.
    QString folder;
};

// The one way the program asks for a file or a folder: Qt's own file dialog, drawn inside the window
// over a scrim like every other dialog and awaited without a nested event loop. The choice is read the
// moment the dialog is accepted, while it still exists; the dialog goes away with its route afterwards.
class FileDialogs {
public:
    // The chosen absolute path; none when the user cancelled or the page was gone.
    static QCoro::Task<std::optional<QString>> show(PageContext context, FileDialogRequest request);

    static QCoro::Task<std::optional<QString>> openFile(PageContext context, QString title,
                                                        QStringList extensions);
    static QCoro::Task<std::optional<QString>> openFolder(PageContext context, QString title);
    static QCoro::Task<std::optional<QString>> saveFile(PageContext context, QString title,
                                                        QString suggestedName, QStringList extensions = {});

    // The object name and route name of every file dialog, so a test finds it as a user sees it.
    static constexpr const char* kName = "fileDialog";
};
