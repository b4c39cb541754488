#include "screens/online/backup_file_dialogs.h"

#include <qcoro/qcorosignal.h>
#include <QFileDialog>
#include <QPointer>

#include "screens/profiles/file_picker.h"

namespace {

QCoro::Task<std::optional<QString>> runSaveDialog(PageContext context, QString suggestedName)
{
    if (!context.mounted())
        co_return std::nullopt;
    QPointer<QFileDialog> dialog = new QFileDialog(context.window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(suggestedName);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QFileDialog::finished);
    const int code = co_await std::move(finished);
    if (!dialog || code != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

}  // namespace

QCoro::Task<std::optional<QString>> BackupFileDialogs::pickOpen(PageContext context, QString extension)
{
    if (openForTest_)
        co_return openForTest_(extension);
    if (!context.mounted())
        co_return std::nullopt;
    auto picked = FilePicker::pickFile(context.window(), {extension});
    co_return co_await std::move(picked);
}

QCoro::Task<std::optional<QString>> BackupFileDialogs::pickSave(PageContext context, QString suggestedName)
{
    if (saveForTest_)
        co_return saveForTest_(suggestedName);
    auto picked = runSaveDialog(context, suggestedName);
    co_return co_await std::move(picked);
}

void BackupFileDialogs::setPickersForTest(Picker open, Picker save)
{
    openForTest_ = std::move(open);
    saveForTest_ = std::move(save);
}

void BackupFileDialogs::resetForTest()
{
    openForTest_ = {};
    saveForTest_ = {};
}
