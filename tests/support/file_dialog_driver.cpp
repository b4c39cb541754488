#include "support/file_dialog_driver.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "support/screen_harness.h"
#include "support/wait.h"
#include "support/widget_events.h"

namespace test {

QFileDialog* waitForFileDialog(int timeoutMs)
{
    QFileDialog* found = nullptr;
    waitUntil(
        [&] {
            drainPostedEvents();
            for (QWidget* widget : QApplication::allWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (dialog && dialog->isVisible()) {
                    found = dialog;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

void chooseInFileDialog(QFileDialog* dialog, const QString& name)
{
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!field || !buttons)
        return;
    // Pasted, as a path is given to a file dialog: typed key by key, every folder on the way would be
    // picked in the list as the name grows.
    QApplication::clipboard()->setText(name);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    pressKey(field, Qt::Key_V, Qt::ControlModifier);
    QPushButton* accept = buttons->button(
        dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open);
    if (!accept)
        return;
    // The name completer pops up under the field once the folder has been read, which may be late:
    // a click then only puts it away, and the user puts it away and clicks again.
    QPointer<QFileDialog> shown(dialog);
    for (int attempt = 0; attempt < 20 && shown && shown->isVisible(); ++attempt) {
        drainPostedEvents();
        if (QWidget* popup = QApplication::activePopupWidget()) {
            pressKey(popup, Qt::Key_Escape);
            drainPostedEvents();
        }
        click(accept);
        drainPostedEvents();
        if (shown && shown->isVisible())
            spin(50);
    }
}

void cancelFileDialog(QFileDialog* dialog)
{
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (QPushButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr)
        click(cancel);
    drainPostedEvents();
}

bool waitForFileDialogClosed(int timeoutMs)
{
    return waitUntil([] { return waitForFileDialog(0) == nullptr; }, timeoutMs);
}

}  // namespace test
