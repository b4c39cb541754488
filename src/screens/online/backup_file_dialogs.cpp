/*
 * Hands both picks to the shared file dialogs unless a test has stored a picker in the matching
 * static slot; that picker then answers at once, with no dialog shown, and stays in force for the
 * whole process until resetForTest empties the slots.
 */
#include "screens/online/backup_file_dialogs.h"

#include "ui/file_dialogs.h"

QCoro::Task<std::optional<QString>> BackupFileDialogs::pickOpen(PageContext context, QString extension)
{
    if (openForTest_)
        co_return openForTest_(extension);
    auto picked = FileDialogs::openFile(context, QString(), {extension});
    co_return co_await std::move(picked);
}

QCoro::Task<std::optional<QString>> BackupFileDialogs::pickSave(PageContext context, QString suggestedName)
{
    if (saveForTest_)
        co_return saveForTest_(suggestedName);
    auto picked = FileDialogs::saveFile(context, QString(), suggestedName);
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
