/*
 * Opens a file dialog set up for one of three uses and hands back the chosen path through a
 * coroutine. Each public method only configures its dialog; the shared helper then shows it, waits
 * for its finished signal, reads the choice and disposes of the dialog.
 */
#include "screens/routing/routing_file_dialogs.h"

#include <qcoro/qcorosignal.h>
#include <QFileDialog>
#include <QPointer>

namespace {

QCoro::Task<std::optional<QString>> runFileDialog(QFileDialog* dialog)
{
    // The dialog may be destroyed along with its parent window during the wait, so the guard is
    // asked before the dialog is touched again.
    QPointer<QFileDialog> guard(dialog);
    dialog->setObjectName(QString::fromLatin1(RoutingFileDialogs::kObjectName));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard)
        co_return std::nullopt;
    // value(0) gives an empty text when nothing is selected, which counts as cancelled below.
    const QString chosen = dialog->selectedFiles().value(0);
    // Deletion is put off to the event loop, because the dialog may still be emitting the signal
    // that resumed this coroutine.
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen;
}

}  // namespace

QCoro::Task<std::optional<QString>> RoutingFileDialogs::openFile(QWidget* parent, QString title,
                                                                 QString extension)
{
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // "json" becomes the filter "*.json".
    dialog->setNameFilter(QStringLiteral("*.") + extension);
    auto run = runFileDialog(dialog);
    co_return co_await std::move(run);
}

QCoro::Task<std::optional<QString>> RoutingFileDialogs::openFolder(QWidget* parent, QString title)
{
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    auto run = runFileDialog(dialog);
    co_return co_await std::move(run);
}

QCoro::Task<std::optional<QString>> RoutingFileDialogs::saveFile(QWidget* parent, QString title,
                                                                 QString suggestedName)
{
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(suggestedName);
    auto run = runFileDialog(dialog);
    co_return co_await std::move(run);
}
