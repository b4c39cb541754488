#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

class QWidget;

// The system's file and folder dialogs the routing screens open, awaited without a nested event loop.
// Each answers the chosen path, or none when the user cancels.
class RoutingFileDialogs {
public:
    // An existing file with the extension `extension` (without the dot).
    static QCoro::Task<std::optional<QString>> openFile(QWidget* parent, QString title, QString extension);
    static QCoro::Task<std::optional<QString>> openFolder(QWidget* parent, QString title);
    // A file to write, the dialog starting with `suggestedName`.
    static QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, QString title,
                                                        QString suggestedName);

    // The object name of every dialog opened here, so a test can find it as a user sees it.
    static constexpr const char* kObjectName = "routingFileDialog";
};
