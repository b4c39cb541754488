#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <optional>

#include "foundation/return_result.h"
#include "settings_kit/group_screen.h"
#include "ui/page_context.h"

// What the user chose to take from an archive: the member names (none when the user cancelled) and
// the TUN switch to set afterwards (none keeps what the restored settings say).
struct ImportConfirmResult {
    std::optional<QSet<QString>> files;
    std::optional<bool> tunMode;
};

// The backup and sync pages and every road by which an archive comes back into the program: the
// option pages (the hub, import and export, the local-network sync pages), the archive picked from a
// file or fetched from a link, and the restore with the member choice. Each operation takes the
// calling page's context and gives up quietly once that page is gone.
class BackupGroupHelper {
public:
    // The pages.
    static QCoro::Task<void> showBackupAndSync(PageContext context);
    static QCoro::Task<void> onTapImportExport(PageContext context);
    static QCoro::Task<void> onTapLanSync(PageContext context);
    static QCoro::Task<void> onTapLanSyncSendTo(PageContext context);
    static QCoro::Task<void> onTapLanSyncReceiveFrom(PageContext context);
    // The rows of the backup and sync page, for the page pushed by its route name.
    static QCoro::Task<QList<GroupItem>> backupAndSyncGroups(PageContext context,
                                                             GroupScreen::Refresh refresh);

    // Push their screens without waiting for them.
    static void onTapWebdav(PageContext context);
    static void onTapAutoBackup(PageContext context);

    // The actions of the import and export page.
    static QCoro::Task<void> onTapImport(PageContext context);
    static QCoro::Task<void> onTapImportFromUrl(PageContext context);
    static QCoro::Task<void> onTapExport(PageContext context);

    // Restores the archive at `path`: with `confirm` the user chooses the members first, without it
    // every member is taken and the restored TUN switch is kept. Reports success or the error.
    static QCoro::Task<void> backupRestoreFromZip(PageContext context, QString path, bool confirm);
    static QCoro::Task<ImportConfirmResult> showImportConfirmDialog(PageContext context, QString path);
    // Restores the members (lower-case names) of the archive at `path`, after the stores it replaces
    // were kept as an automatic backup, and tells the user: the error, or the success with the offer to
    // undo it (a restore of the kept archive). Answers the restore's error.
    static QCoro::Task<std::optional<ReturnResultError>> restoreAndReport(PageContext context, QString path,
                                                                          std::optional<bool> tun,
                                                                          QSet<QString> names);
    // Downloads the archive a link names (after the user confirmed, with its host in front of them)
    // and restores every member. None also when the user said no or the page is gone.
    static QCoro::Task<std::optional<ReturnResultError>> restoreBackupFromUrl(PageContext context,
                                                                              QString url);

    // Whether a typed link may be downloaded: an address with the scheme http or https and a host.
    static bool isBackupUrl(const QString& text);
    // The largest archive a link may deliver.
    static constexpr qint64 kMaxArchiveBytes = 64LL * 1024 * 1024;
};
