#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// The file dialog of the add-profile screens: one existing file with one of `extensions` (lower case,
// without dots) for the screen that holds `screen`. Answers the picked path; none when the user
// cancelled or the screen went away, and none after an alert that names the type of a file of another
// one (a typed name reaches past the dialog's filter).
struct FilePicker {
    static QCoro::Task<std::optional<QString>> pickFile(QWidget* screen, QStringList extensions);
};
