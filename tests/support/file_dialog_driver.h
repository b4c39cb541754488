#pragma once

#include <QString>

class QFileDialog;

namespace test {

// The file dialog shown now, wherever it is drawn (inside a window or as a window of its own); none
// when no dialog has shown up within `timeoutMs`.
QFileDialog* waitForFileDialog(int timeoutMs = 5000);

// Chooses as a user does: types `name` (a name in the dialog's folder, or a whole path) into the
// dialog's file name field, then presses the dialog's Open or Save button. A file that the dialog's
// filter leaves out is taken too when its whole path is typed, as long as the dialog has not listed its
// folder: one in another folder than the one the dialog shows.
void chooseInFileDialog(QFileDialog* dialog, const QString& name);

// Cancels as a user does: presses the dialog's Cancel button.
void cancelFileDialog(QFileDialog* dialog);

// Whether every file dialog has gone within `timeoutMs`.
bool waitForFileDialogClosed(int timeoutMs = 5000);

}  // namespace test
