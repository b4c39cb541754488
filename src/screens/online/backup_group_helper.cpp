/*
 * Builds the backup and sync menu pages and carries out their actions: importing an archive from a
 * file or a link, exporting one, and opening the sync screens. Both imports meet in
 * backupRestoreFromZip, which settles the set of archive members to take, and go on to
 * restoreAndReport, which restores, applies the theme, reports and offers an undo. The actions are
 * coroutines that hold a PageContext by value; the page can close during a wait, so they ask
 * mounted() again before showing anything more on it. Archive members are chosen by file name, in
 * lower case by the time ServerManager gets them.
 */
#include "screens/online/backup_group_helper.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "core/vpn_service.h"
#include "foundation/file_utils.h"
#include "foundation/http_utils.h"
#include "foundation/path_utils.h"
#include "foundation/zip_utils.h"
#include "i18n/translations.h"
#include "screens/online/online_routes.h"
#include "screens/online/restored_ports.h"
#include "screens/options/tun_right_dialogs.h"
#include "settings_kit/group_item_creator.h"
#include "stores/backup_and_sync_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/file_dialogs.h"
#include "ui/navigator.h"
#include "ui/render_utils.h"
#include "ui/themes.h"
#include "ui/translation_provider.h"

namespace {

const AlertOptions kErrorAlert{.showCopy = true, .showFAQ = true, .withVersion = true};

// The ISP file goes by its own file name, taken from its configured path, and not by a position in
// the member table as the other stores do.
QString ispMemberName()
{
    return QFileInfo(PathUtils::remoteISPConfigFilePath()).fileName();
}

// Names of the whole member table. The undo asks for them in lower case because it calls
// ServerManager::restoreFromZip directly; backupRestoreFromZip takes them as they are and lowers
// them itself.
QSet<QString> allMemberNames(bool lowerCase = false)
{
    QSet<QString> names;
    for (const QString& name :
         BackupAndSyncUtils::getFileNamesFromList(BackupAndSyncUtils::getZipFileNameList()))
        names.insert(lowerCase ? name.toLower() : name);
    return names;
}

GroupItemOptions backupPushRow(const QString& name, GroupCallback<> onPush)
{
    auto push = std::make_shared<GroupItemPushOptions>(name);
    push->onPush = std::move(onPush);
    return GroupItemOptions{.pushOptions = push};
}

// The member choice: which stores to take from the archive, and the TUN switch to set afterwards.
struct ImportChoices {
    // The stores start switched on, so confirming an untouched dialog takes all that is offered.
    // `isp` counts only together with `archiveHasIsp`: it is true by default even when its row is
    // not shown.
    bool profiles = true;
    bool diversion = true;
    bool settings = true;
    bool isp = true;
    // Replaced before the dialog opens by the present state of TUN, so leaving the switch alone
    // keeps what the user has.
    bool tunMode = false;
    bool archiveHasIsp = false;
};

// The dialog asking what to restore. Its rows are drawn again from the choices after every flip and
// every change of language.
class ImportConfirmDialog : public QDialog {
public:
    // The choices are shared with showImportConfirmDialog, which fills them beforehand and reads
    // them after the dialog has closed. The dialog itself answers only yes or no.
    ImportConfirmDialog(PageContext context, std::shared_ptr<ImportChoices> choices)
        : QDialog(context.window()), context_(context), choices_(std::move(choices))
    {
        setObjectName(QStringLiteral("importConfirmDialog"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 20, 16, 12);
        layout->setSpacing(0);
        title_ = new QLabel(this);
        title_->setObjectName(QStringLiteral("titleLabel"));
        title_->setWordWrap(true);
        QFont font = title_->font();
        font.setPointSize(14);
        title_->setFont(font);
        layout->addWidget(title_);
        page_ = new GroupPageView(this);
        layout->addWidget(page_);
        layout->addSpacing(20);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        ok_ = new QPushButton(this);
        ok_->setObjectName(QStringLiteral("okButton"));
        // Enter confirms. Cancel gives up auto-default below, so it does not take over as the
        // default button when it gets the focus.
        ok_->setDefault(true);
        cancel_ = new QPushButton(this);
        cancel_->setObjectName(QStringLiteral("cancelButton"));
        cancel_->setAutoDefault(false);
        // Cancel first, as in every other dialog of the program.
        buttons->addWidget(cancel_);
        buttons->addSpacing(60);
        buttons->addWidget(ok_);
        buttons->addStretch(1);
        layout->addLayout(buttons);
        connect(ok_, &QPushButton::clicked, this, [this] { finishWith(true); });
        connect(cancel_, &QPushButton::clicked, this, [this] { finishWith(false); });
        TranslationProvider::install();
        connect(&TranslationProvider::instance(), &TranslationProvider::changed, this, [this] { redraw(); });
        // Leaves 20 pixels on each side of the window but never goes under 300: a window of 1000
        // gives 960, one of 320 gives 300 and not 280.
        if (QWidget* window = context.window())
            setFixedWidth(qMax(300, window->width() - 40));
        redraw();
    }

    // Rebuilds all texts and rows from the choices and keeps no state of its own. A choice must
    // therefore be stored before this is called, and a flip that was not stored is shown in its
    // old position again. The size is adjusted last because texts in another language can need a
    // different height.
    void redraw()
    {
        const auto texts = context_.texts();
        RenderUtils::setText(title_, texts->SettingsScreen.rewriteConfirm());
        RenderUtils::setText(ok_, texts->meta.ok());
        RenderUtils::setText(cancel_, texts->meta.cancel());
        page_->setGroups(groups(*texts));
        adjustSize();
    }

private:
    // Makes the handler for one of the plain switches; the member pointer says which choice it
    // writes. The handler holds a guarded pointer, so a call that comes after the dialog is
    // destroyed does nothing.
    GroupCallback<bool> flip(bool ImportChoices::*field)
    {
        QPointer<ImportConfirmDialog> self(this);
        return GroupCallbacks::now<bool>([self, field](bool on) {
            if (!self)
                return;
            (*self->choices_).*field = on;
            self->redraw();
        });
    }

    QList<GroupItem> groups(const Translations& texts)
    {
        GroupItem members;
        members.options << GroupItemShapes::toggle(texts.meta.myProfiles(), choices_->profiles,
                                                   flip(&ImportChoices::profiles))
                        << GroupItemShapes::toggle(texts.meta.diversion(), choices_->diversion,
                                                   flip(&ImportChoices::diversion))
                        << GroupItemShapes::toggle(texts.meta.setting(), choices_->settings,
                                                   flip(&ImportChoices::settings));
        if (choices_->archiveHasIsp)
            members.options << GroupItemShapes::toggle(texts.meta.isp(), choices_->isp,
                                                       flip(&ImportChoices::isp));
        GroupItem tun;
        QPointer<ImportConfirmDialog> self(this);
        tun.options << GroupItemShapes::toggle(texts.SettingsScreen.tunMode(), choices_->tunMode,
                                               GroupCallbacks::now<bool>([self](bool on) {
                                                   if (!self)
                                                       return;
                                                   // Without the core's network right the switch would be
                                                   // ignored everywhere: the grant is offered as on the TUN
                                                   // page, and the switch stays off unless it was given.
                                                   if (on && !VPNService::readRunAsAdmin()) {
                                                       // The choice is still off here, so drawing again
                                                       // puts the switch back while the grant is being
                                                       // offered. The offer runs on without being awaited,
                                                       // and switches TUN on later if it succeeds.
                                                       self->redraw();
                                                       switchOnAfterGrant(self, self->context_);
                                                       return;
                                                   }
                                                   self->choices_->tunMode = on;
                                                   self->redraw();
                                               }));
        return {members, tun};
    }

    // Static, with the dialog as a guarded pointer held by the coroutine, because the user can
    // close the dialog while the grant is pending. A refusal or a closed dialog leaves the choice
    // untouched.
    static QCoro::Task<> switchOnAfterGrant(QPointer<ImportConfirmDialog> self, PageContext context)
    {
        auto offered = TunRightDialogs::offerGrant(context);
        const bool granted = co_await std::move(offered);
        if (!self || !granted)
            co_return;
        self->choices_->tunMode = true;
        self->redraw();
    }

    // Closes through the navigator, which hands the value to the pushDialog call that
    // showImportConfirmDialog awaits.
    void finishWith(bool confirmed)
    {
        if (auto* navigator = Navigator::navigatorOf(this))
            navigator->close(this, QVariant(confirmed));
    }

    PageContext context_;
    std::shared_ptr<ImportChoices> choices_;
    QLabel* title_;
    GroupPageView* page_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Opens the page without waiting for it.
void pushAndForget(PageContext context, const TypedRoute<>& route)
{
    if (context.mounted() && context.navigator())
        context.navigator()->push(route);
}

QCoro::Task<void> openLanSyncScreen(PageContext context, QString title, bool receive)
{
    if (context.mounted() && context.navigator())
        context.navigator()->push(OnlineRoutes::backupAndSyncLanSyncScreen,
                                  LanSyncScreenArgs{title, receive});
    co_return;
}

// Opens a page of rows and waits on it. The provider is a function that builds the rows for the
// context it is handed, so the handlers in those rows act on the opened page and not on the one
// that opened it.
QCoro::Task<void> openGroupPage(PageContext context, TypedRoute<> route, QString title,
                                GroupScreen::Provider provider)
{
    if (!context.mounted())
        co_return;
    auto opened = GroupScreen::open(context, route, title, std::move(provider));
    co_await std::move(opened);
}

// The provider of the import and export page. Each row captures the page's context by value, as
// its handler runs long after this coroutine has returned its list.
QCoro::Task<QList<GroupItem>> importExportGroups(PageContext context, GroupScreen::Refresh)
{
    const auto texts = context.texts();
    GroupItem group;
    group.options << backupPushRow(texts->meta.import_(), [context] {
        return BackupGroupHelper::onTapImport(context);
    }) << backupPushRow(texts->meta.importFromUrl(), [context] {
        return BackupGroupHelper::onTapImportFromUrl(context);
    }) << backupPushRow(texts->meta.export_(), [context] { return BackupGroupHelper::onTapExport(context); });
    co_return QList<GroupItem>{group};
}

QCoro::Task<QList<GroupItem>> lanSyncGroups(PageContext context, GroupScreen::Refresh)
{
    const auto texts = context.texts();
    GroupItem group;
    group.options << backupPushRow(texts->meta.send(),
                                   [context] { return BackupGroupHelper::onTapLanSyncSendTo(context); })
                  << backupPushRow(texts->meta.receive(),
                                   [context] { return BackupGroupHelper::onTapLanSyncReceiveFrom(context); });
    co_return QList<GroupItem>{group};
}

// The title is fixed when the row is built and travels with the side to the sync screen, so that
// screen is headed like the page it was opened from.
QCoro::Task<QList<GroupItem>> lanSyncSideGroups(PageContext context, bool receive)
{
    const auto texts = context.texts();
    const QString title = receive ? texts->meta.receive() : texts->meta.send();
    GroupItem group;
    group.options << backupPushRow(texts->meta.qrcode(), [context, title, receive] {
        return openLanSyncScreen(context, title, receive);
    });
    co_return QList<GroupItem>{group};
}

// The send or receive page: one row that opens the sync screen for that side.
QCoro::Task<void> openLanSyncSide(PageContext context, bool receive)
{
    const auto texts = context.texts();
    // The side picks the route, the title and the rows together. The provider captures it by value
    // because it may be called after this function's own variables are out of use.
    auto opened = openGroupPage(
        context, receive ? OnlineRoutes::lanSyncReceivePage : OnlineRoutes::lanSyncSendPage,
        receive ? texts->meta.receive() : texts->meta.send(),
        [receive](PageContext page, GroupScreen::Refresh) { return lanSyncSideGroups(page, receive); });
    co_await std::move(opened);
}

// Gives the import a task without a result, for a caller that does not wait. The returned error is
// dropped here; a failed download has already been shown by restoreBackupFromUrl.
QCoro::Task<void> runImportFromUrl(PageContext context, QString url)
{
    auto restored = BackupGroupHelper::restoreBackupFromUrl(context, url);
    co_await std::move(restored);
}

// The success alert of a restore, with the button that restores the archive kept before it. Undo is a
// restore like any other: it keeps what it replaces in its turn, and the kept archive stays in the list
// of automatic backups.
QCoro::Task<void> offerUndo(PageContext context, QString done, QString keptBackup)
{
    AlertOptions options;
    options.action = [](const Translations& t) { return t.meta.undo(); };
    auto asking = DialogUtils::showActionAlertDialog(context, done, options);
    const bool undo = co_await std::move(asking);
    // Dismissing the alert without the undo button ends here and leaves the restored state as it
    // is.
    if (!undo || !context.mounted())
        co_return;
    // Takes every member back, whatever the import had chosen, and passes no TUN value, unlike an
    // import, which hands over the dialog's switch.
    auto undoing = ServerManager::restoreFromZip(keptBackup, std::nullopt, allMemberNames(true));
    const ServerManager::RestoreOutcome undone = co_await std::move(undoing);
    if (!undone.error)
        context.themes().setTheme(SettingManager::getConfig().ui.theme, true);
    if (!context.mounted())
        co_return;
    if (undone.error)
        DialogUtils::showAlertDialog(context, undone.error->message, kErrorAlert);
    else
        DialogUtils::showAlertDialog(context, context.texts()->meta.restoreUndone());
}

}  // namespace

QCoro::Task<void> BackupGroupHelper::showBackupAndSync(PageContext context)
{
    const auto texts = context.texts();
    auto opened = openGroupPage(context, OnlineRoutes::backupAndSync, texts->meta.backupAndSync(),
                                &BackupGroupHelper::backupAndSyncGroups);
    co_await std::move(opened);
}

// The first page of the menu. The handlers for Webdav and automatic backups are plain functions
// that return at once, so GroupCallbacks::now wraps them; the others already return the task a row
// expects.
QCoro::Task<QList<GroupItem>> BackupGroupHelper::backupAndSyncGroups(PageContext context,
                                                                     GroupScreen::Refresh)
{
    const auto texts = context.texts();
    GroupItem sync;
    sync.options << backupPushRow(QStringLiteral("Webdav"),
                                  GroupCallbacks::now([context] { onTapWebdav(context); }))
                 << backupPushRow(texts->meta.lanSync(), [context] { return onTapLanSync(context); })
                 << backupPushRow(texts->meta.importAndExport(),
                                  [context] { return onTapImportExport(context); });
    GroupItem automatic;
    automatic.options << backupPushRow(texts->meta.autoBackup(),
                                       GroupCallbacks::now([context] { onTapAutoBackup(context); }));
    co_return QList<GroupItem>{sync, automatic};
}

void BackupGroupHelper::onTapWebdav(PageContext context)
{
    pushAndForget(context, OnlineRoutes::backupAndSyncWebdavScreen);
}

void BackupGroupHelper::onTapAutoBackup(PageContext context)
{
    pushAndForget(context, OnlineRoutes::backupAndSyncAutoBackupScreen);
}

QCoro::Task<void> BackupGroupHelper::onTapImportExport(PageContext context)
{
    const auto texts = context.texts();
    auto opened = openGroupPage(context, OnlineRoutes::importAndExportPage, texts->meta.importAndExport(),
                                &importExportGroups);
    co_await std::move(opened);
}

QCoro::Task<void> BackupGroupHelper::onTapLanSync(PageContext context)
{
    const auto texts = context.texts();
    auto opened = openGroupPage(context, OnlineRoutes::lanSyncPage, texts->meta.lanSync(), &lanSyncGroups);
    co_await std::move(opened);
}

QCoro::Task<void> BackupGroupHelper::onTapLanSyncSendTo(PageContext context)
{
    auto opened = openLanSyncSide(context, false);
    co_await std::move(opened);
}

QCoro::Task<void> BackupGroupHelper::onTapLanSyncReceiveFrom(PageContext context)
{
    auto opened = openLanSyncSide(context, true);
    co_await std::move(opened);
}

// Picks a local archive and restores it after the member dialog. Cancelling the file dialog ends
// silently. An exception from any awaited step arrives in the handler below and is shown as an
// alert if the page is still there.
QCoro::Task<void> BackupGroupHelper::onTapImport(PageContext context)
{
    const auto texts = context.texts();
    try {
        auto picking = FileDialogs::openFile(context, QString(), {QStringLiteral("zip")});
        const std::optional<QString> picked = co_await std::move(picking);
        if (!context.mounted() || !picked || picked->isEmpty())
            co_return;
        // Checks again after the dialog, whose filter does not bind what comes back. Letter case
        // is ignored: "Backup.ZIP" passes, while "backup.tar.gz" has the suffix "gz" and is
        // refused with that suffix named.
        const QString extension = QFileInfo(*picked).suffix().toLower();
        if (extension != QLatin1String("zip")) {
            auto shown = DialogUtils::showAlertDialog(context, texts->meta.fileTypeInvalid({.p = extension}));
            co_await std::move(shown);
            co_return;
        }
        auto restoring = backupRestoreFromZip(context, *picked, true);
        co_await std::move(restoring);
    } catch (const std::exception& error) {
        if (context.mounted())
            DialogUtils::showAlertDialog(context, QString::fromUtf8(error.what()), kErrorAlert);
    }
}

bool BackupGroupHelper::isBackupUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QCoro::Task<void> BackupGroupHelper::onTapImportFromUrl(PageContext context)
{
    const auto texts = context.texts();
    TextInputOptions options;
    // Refuses the text with an alert when it is no usable address, so what the dialog returns has
    // passed isBackupUrl.
    options.validator = [context](const QString& text) {
        if (isBackupUrl(text))
            return true;
        DialogUtils::showAlertDialog(context, context.texts()->meta.urlInvalid());
        return false;
    };
    auto asking = DialogUtils::showTextInputDialog(context, texts->meta.url(), QString(), options);
    const std::optional<QString> text = co_await std::move(asking);
    if (!text || !context.mounted())
        co_return;
    // Not awaited: the tap is over while the question, the download and the restore go on. The
    // text is trimmed here since the validator tested a trimmed copy and the dialog returns it as
    // typed.
    runImportFromUrl(context, text->trimmed());
}

// Asks for the target first and writes the archive straight to it. Cancelling the dialog writes
// nothing.
QCoro::Task<void> BackupGroupHelper::onTapExport(PageContext context)
{
    try {
        auto picking = FileDialogs::saveFile(context, QString(), BackupAndSyncUtils::getZipFileName());
        const std::optional<QString> picked = co_await std::move(picking);
        if (!picked || picked->isEmpty() || !context.mounted())
            co_return;
        const QString path = *picked;
        // The archive writer gets a way to ask whether the page still exists, and can consult it
        // while it works.
        auto writing = ServerManager::backupToZip([context] { return context.mounted(); }, path);
        const std::optional<ReturnResultError> error = co_await std::move(writing);
        // Tested before the error, since without a page there is nothing to show an error on; the
        // file is removed whether or not the writing succeeded.
        if (!context.mounted()) {
            // Nobody is left to hand the file to.
            FileUtils::deletePath(path);
            co_return;
        }
        if (error) {
            DialogUtils::showAlertDialog(context, error->message, kErrorAlert);
            co_return;
        }
        // The file went where the user pointed; the answer names it, and opens its folder where the
        // desktop has a file manager to hand it to.
        AlertOptions told;
        told.showCopy = true;
        if (!QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
            told.action = [](const Translations& t) { return t.meta.openFolder(); };
            told.actionName = QStringLiteral("openFolderButton");
        }
        const QString where = QDir::toNativeSeparators(path);
        auto telling = DialogUtils::showActionAlertDialog(
            context, context.texts()->meta.backupExportedTo({.p = where}), told);
        // True when the user chose the folder button, which is offered only if xdg-open was found.
        // For /home/u/b.zip the folder /home/u is opened.
        if (co_await std::move(telling))
            FileUtils::openDirectory(QFileInfo(path).absolutePath());
    } catch (const std::exception& error) {
        if (context.mounted())
            DialogUtils::showAlertDialog(context, QString::fromUtf8(error.what()), kErrorAlert);
    }
}

// Settles which members to take, then restores. With `confirm` the user chooses in the dialog;
// without it the whole member table is taken and the TUN choice stays at the default of
// ImportConfirmResult. The caller must have asked for consent itself before passing false.
QCoro::Task<void> BackupGroupHelper::backupRestoreFromZip(PageContext context, QString path, bool confirm)
{
    if (!context.mounted())
        co_return;
    ImportConfirmResult chosen;
    if (confirm) {
        auto asking = showImportConfirmDialog(context, path);
        chosen = co_await std::move(asking);
    } else {
        chosen.files = allMemberNames();
    }
    // A cancelled dialog leaves no set and one with every store switched off gives an empty set.
    // Both end here, so a flipped TUN switch alone changes nothing.
    if (!chosen.files || chosen.files->isEmpty())
        co_return;
    QSet<QString> names;
    for (const QString& name : *chosen.files)
        names.insert(name.toLower());
    auto restoring = restoreAndReport(context, path, chosen.tunMode, names);
    co_await std::move(restoring);
}

// Restores the named members and tells the user the outcome. The returned error has already been
// shown if the page was still open, so a caller need not show it again. `names` must be in lower
// case, as backupRestoreFromZip prepares them.
QCoro::Task<std::optional<ReturnResultError>> BackupGroupHelper::restoreAndReport(PageContext context,
                                                                                  QString path,
                                                                                  std::optional<bool> tun,
                                                                                  QSet<QString> names)
{
    // Must be read before the restore, which can replace the settings; the busy check afterwards
    // is given these earlier ports.
    const QList<int> portsBefore = RestoredPorts::current();
    auto restoring = ServerManager::restoreFromZip(path, tun, names);
    const ServerManager::RestoreOutcome outcome = co_await std::move(restoring);
    // The restored language is made current as the settings load; the theme is the window's to apply.
    if (!outcome.error)
        context.themes().setTheme(SettingManager::getConfig().ui.theme, true);
    // The theme above is applied even if the page closed during the restore, because the settings
    // have changed for the whole program. Only the alerts depend on the page.
    if (!context.mounted())
        co_return outcome.error;
    if (outcome.error) {
        DialogUtils::showAlertDialog(context, outcome.error->message, kErrorAlert);
        co_return outcome.error;
    }
    const auto texts = context.texts();
    QString done = texts->SettingsScreen.importSuccess();
    // Busy ports do not make the restore a failure. They are added to the success text after an
    // empty line, as one list: two busy entries A and B end the message with ": A, B".
    if (const QStringList busy = RestoredPorts::busy(portsBefore, *texts); !busy.isEmpty())
        done += QStringLiteral("\n\n") + texts->SettingsScreen.modifyPortOccupied() + QStringLiteral(": ") +
                busy.join(QStringLiteral(", "));
    // Not awaited, as every other success alert: the restore has ended when the user reads it.
    offerUndo(context, done, outcome.keptBackup);
    co_return std::nullopt;
}

// Asks which members to take and whether TUN should be on. A result without files means that
// nothing was confirmed: the page is gone, or the dialog was cancelled or closed with no answer.
QCoro::Task<ImportConfirmResult> BackupGroupHelper::showImportConfirmDialog(PageContext context, QString path)
{
    if (!context.mounted())
        co_return ImportConfirmResult{};
    auto listing = ZipUtils::list(path);
    const ReturnResult<QStringList> listed = co_await std::move(listing);
    if (!context.mounted() || !context.navigator())
        co_return ImportConfirmResult{};
    auto choices = std::make_shared<ImportChoices>();
    // A failed listing does not stop the dialog; it only hides the ISP row, and a damaged archive
    // is left for the restore to report.
    choices->archiveHasIsp = !listed.error && listed.data && listed.data->contains(ispMemberName());
    // Starts on only if TUN is enabled in the settings and the core has its right, so the switch
    // does not show a state that could not take effect.
    choices->tunMode = SettingManager::getConfig().tun.enable && VPNService::runAsAdmin;

    auto* dialog = new ImportConfirmDialog(context, choices);
    auto shown =
        context.navigator()->pushDialog(dialog, QStringLiteral("showImportConfirmDialog"), context.screen());
    const std::optional<QVariant> answer = co_await std::move(shown);
    if (!answer || !answer->toBool())
        co_return ImportConfirmResult{};
    QSet<QString> files;
    const QList<BackupZipMember> members = BackupAndSyncUtils::getZipFileNameList();
    // The members in the table's order: profiles, diversion, selections, settings, ISP.
    if (choices->profiles)
        files.insert(members[0].fileName);
    if (choices->diversion) {
        files.insert(members[1].fileName);
        files.insert(members[2].fileName);
    }
    if (choices->settings)
        files.insert(members[3].fileName);
    // Only from an archive that has the file: with every shown switch off nothing is restored.
    if (choices->isp && choices->archiveHasIsp)
        files.insert(ispMemberName());
    co_return ImportConfirmResult{.files = files, .tunMode = choices->tunMode};
}

// Downloads an archive into the cache folder and restores all of it after one question. An invalid
// address is returned as an error without an alert, for the caller to handle. No error is returned
// either when the user declines or the page closes on the way.
QCoro::Task<std::optional<ReturnResultError>> BackupGroupHelper::restoreBackupFromUrl(PageContext context,
                                                                                      QString url)
{
    if (!isBackupUrl(url))
        co_return makeError(QStringLiteral("invalid URL: ") + url);
    if (!context.mounted())
        co_return std::nullopt;
    const QUrl address(url.trimmed());
    const auto texts = context.texts();
    // A link from anywhere replaces every store: the user must see whose archive it is.
    const QString question =
        texts->SettingsScreen.rewriteConfirm() + QStringLiteral("\n\n") + address.host(QUrl::FullyDecoded);
    auto asking = DialogUtils::showConfirmDialog(context, question);
    const std::optional<bool> confirmed = co_await std::move(asking);
    if (!confirmed || !*confirmed || !context.mounted())
        co_return std::nullopt;

    // Not awaited, as it has to stay up during the download; it is taken down by the pop below.
    DialogUtils::showLoadingDialog(context, QString());
    // A temporary copy. It is deleted if the page has closed, if the download failed, and once the
    // restore has ended.
    const QString path = QDir(PathUtils::cacheDir()).filePath(BackupAndSyncUtils::getZipFileName());
    const std::optional<int> direct;
    const QString ownAgent;
    // Both limits guard against a server that stalls or sends without end: one bounds the time,
    // the other the size.
    const std::optional<HttpUtils::Duration> timeout = HttpUtils::Duration(10000);
    const std::optional<qint64> cap = kMaxArchiveBytes;
    auto downloading = HttpUtils::httpDownload(address, path, direct, ownAgent, false, timeout, cap);
    const ReturnResult<HttpHeaders> downloaded = co_await std::move(downloading);
    if (!context.mounted()) {
        FileUtils::deletePath(path);
        co_return std::nullopt;
    }
    // Pops only if the loading dialog is still on top; otherwise another page or dialog opened in
    // the meantime would be closed in its place. This has to come before the error alert, which
    // would itself be on top and leave the loading dialog standing.
    if (context.navigator() && context.navigator()->topRoute() &&
        context.navigator()->topRoute()->name == UiRoutes::showLoadingDialog)
        context.navigator()->pop();
    if (downloaded.error) {
        FileUtils::deletePath(path);
        DialogUtils::showAlertDialog(context, downloaded.error->message, kErrorAlert);
        co_return downloaded.error;
    }
    // No member dialog here, as the user has already agreed to replacing everything.
    auto restoring = backupRestoreFromZip(context, path, false);
    co_await std::move(restoring);
    // Only after the restore has been awaited, since it reads from this file. The undo offered
    // meanwhile does not need it: it works from the archive kept before the restore.
    FileUtils::deletePath(path);
    co_return std::nullopt;
}
