#pragma once

#include <QString>

class QFileDialog;

namespace test {

// The file dialog shown now, wherever it is drawn (inside a window or as a window of its own); none
// when no dialog has shown up within `timeoutMs`.
QFileDialog* waitForFileDialog(int timeoutMs = 5000);

// Chooses as a user does: types `name` (a name in the dialog's folder, or a whole path) into the
// dialog's file name field, then presses the dialog's Open or Save button.
void chooseInFileDialog(QFileDialog* dialog, const QString& name);

}  // namespace test
