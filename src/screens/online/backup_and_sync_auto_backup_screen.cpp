/*
 * Lists the zip archives of the backup folder, newest first, under two switches for the automatic
 * backup. initState queues the first reloadList, which reads the folder into names_ and lets
 * render swap the spinner for the list. A row's archive is restored after a confirmation, or
 * deleted at once; both then read the folder again. The switches redraw through setState, and
 * dispose commits the settings.
 */
#include "screens/online/backup_and_sync_auto_backup_screen.h"

#include <QDir>
#include <QVBoxLayout>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "screens/online/backup_file_list.h"
#include "screens/online/backup_group_helper.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/setting_fields.h"
#include "stores/setting_manager.h"
#include "ui/circular_progress_indicator.h"
#include "ui/dialog_utils.h"
#include "ui/page_body.h"
#include "ui/page_header.h"
#include "ui/render_utils.h"

BackupAndSyncAutoBackupScreen::BackupAndSyncAutoBackupScreen()
{
    setObjectName(QStringLiteral("BackupAndSyncAutoBackupScreen"));
}

void BackupAndSyncAutoBackupScreen::setupUi()
{
    header_ = new PageHeader(this);
    QVBoxLayout* layout = PageBody::stack(this, header_);
    auto* switchBox = new QWidget(this);
    auto* switchLayout = new QVBoxLayout(switchBox);
    switchLayout->setContentsMargins(12, 0, 12, 10);
    switches_ = new GroupPageView(switchBox);
    switchLayout->addWidget(switches_);
    layout->addWidget(switchBox);
    spinner_ = new CircularProgressIndicator(this);
    spinner_->setObjectName(QStringLiteral("loadingSpinner"));
    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    list_ = new BackupFileListView(this);
    layout->addWidget(list_, 1);
    connect(list_, &BackupFileListView::downloadTapped, this,
            [this](const QString& name) { onTapRestore(name); });
    connect(list_, &BackupFileListView::deleteTapped, this, &BackupAndSyncAutoBackupScreen::onTapDelete);
}

void BackupAndSyncAutoBackupScreen::initState()
{
    // Queued, so the first setState runs from the event loop and not from inside initState.
    QMetaObject::invokeMethod(
        this, [this] { reloadList(); }, Qt::QueuedConnection);
}

void BackupAndSyncAutoBackupScreen::render()
{
    const auto texts = context().texts();
    header_->setTitle(texts->meta.autoBackup());
    // The callback is handed to the rows; the guard makes a redraw do nothing once the screen is
    // deleted.
    QPointer<BackupAndSyncAutoBackupScreen> self(this);
    const SettingRowLook look{.redraw = [self] {
        if (self)
            self->setState();
    }};
    GroupItem group;
    group.options << SettingRows::toggle(texts->meta.autoBackupAddProfile(),
                                         SettingFields::autoBackupAddProfile, look)
                  << SettingRows::toggle(texts->meta.autoBackupRemoveProfile(),
                                         SettingFields::autoBackupRemoveProfile, look);
    switches_->setGroups({group});
    RenderUtils::setVisible(spinner_, loading_);
    RenderUtils::setVisible(list_, !loading_);
    // An unchanged list is left alone, so the redraw after a switch does not hand the same names
    // to the view again.
    if (list_->names() != names_)
        list_->setNames(names_);
}

void BackupAndSyncAutoBackupScreen::dispose()
{
    SettingChange::commit(SettingEffect::nothing);
}

QStringList BackupAndSyncAutoBackupScreen::archiveNames()
{
    const QString folder = PathUtils::backupDir();
    QDir().mkpath(folder);
    QStringList names;
    // The suffix test is case-sensitive, so "a.ZIP" is left out, while hidden files are let in.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (name.endsWith(QLatin1String(".zip")))
            names.append(name);
    // The names carry the day, so the newest sorts first.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

// Nothing in the body is awaited, so the folder is read on the caller's thread before control
// returns.
QCoro::Task<void> BackupAndSyncAutoBackupScreen::reloadList()
{
    setState([this] { loading_ = true; });
    const QStringList names = archiveNames();
    if (!mounted())
        co_return;
    setState([this, names] {
        names_ = names;
        loading_ = false;
    });
}

QCoro::Task<void> BackupAndSyncAutoBackupScreen::onTapRestore(QString name)
{
    const QString path = QDir(PathUtils::backupDir()).filePath(name);
    // The archive replaces every store, as an imported file does: one tap beside the delete button must
    // not do that unasked. Which stores to take is not asked; an automatic backup is taken whole.
    const QString question =
        context().texts()->SettingsScreen.rewriteConfirm() + QStringLiteral("\n\n") + name;
    auto asking = DialogUtils::showConfirmDialog(context(), question);
    const std::optional<bool> confirmed = co_await std::move(asking);
    // A dialog that ends without an answer gives no value and counts as a no.
    if (!confirmed || !*confirmed || !mounted())
        co_return;
    auto restoring = BackupGroupHelper::backupRestoreFromZip(context(), path, false);
    co_await std::move(restoring);
    // The restore kept the stores it replaced as one more archive of the list.
    if (mounted())
        reloadList();
}

// Reads the folder again instead of dropping the name from names_, so a file that could not be
// deleted stays in the list.
void BackupAndSyncAutoBackupScreen::onTapDelete(const QString& name)
{
    FileUtils::deletePath(QDir(PathUtils::backupDir()).filePath(name));
    reloadList();
}
