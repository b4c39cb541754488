/*
 * Replaces the app's stores with a backup archive fetched from a link. restore() checks the
 * address, asks the user, downloads to a cache file and hands that file to BackupGroupHelper,
 * removing it whether the download or the restore succeeds or fails.
 */
#include "screens/profiles/backup_link_restore.h"

#include <QDir>
#include <QSet>
#include <QUrl>

#include "foundation/file_utils.h"
#include "foundation/http_utils.h"
#include "foundation/path_utils.h"
#include "foundation/uri.h"
#include "i18n/translations.h"
#include "screens/online/backup_group_helper.h"
#include "stores/backup_and_sync_utils.h"
#include "ui/dialog_utils.h"

QCoro::Task<std::optional<ReturnResultError>> BackupLinkRestore::restore(PageContext context, QString url)
{
    const std::optional<Uri> parsed = Uri::parse(url);
    if (!parsed ||
        (parsed->scheme() != QLatin1String("http") && parsed->scheme() != QLatin1String("https")) ||
        parsed->host().isEmpty())
        co_return makeError(QStringLiteral("invalid URL: ") + url);
    if (!context.mounted())
        co_return std::nullopt;
    const auto texts = context.texts();
    // A link from anywhere replaces every store: the user must see whose archive it is.
    const QString question = texts->SettingsScreen.rewriteConfirm() + QStringLiteral("\n\n") + parsed->host();
    const std::optional<bool> confirmed = co_await DialogUtils::showConfirmDialog(context, question);
    // Closing the dialog, saying no and losing the page all end as no error.
    if (!confirmed || !*confirmed || !context.mounted())
        co_return std::nullopt;

    const QString path = QDir(PathUtils::cacheDir()).filePath(BackupAndSyncUtils::getZipFileName());
    const QUrl address(url);
    const std::optional<int> direct;
    const QString noAgent;
    const std::optional<HttpUtils::Duration> timeout = HttpUtils::Duration(10000);
    // The limit is 64 * 1024 * 1024 = 67,108,864 bytes.
    const std::optional<qint64> cap = kMaxArchiveBytes;
    const ReturnResult<HttpHeaders> downloaded =
        co_await HttpUtils::httpDownload(address, path, direct, noAgent, false, timeout, cap);
    if (downloaded.error) {
        // Removes what a broken download may have left before waiting on the alert.
        FileUtils::deletePath(path);
        if (context.mounted()) {
            const AlertOptions options{.showCopy = true, .showFAQ = true, .withVersion = true};
            auto shown = DialogUtils::showAlertDialog(context, downloaded.error->message, options);
            co_await std::move(shown);
        }
        co_return downloaded.error;
    }
    QSet<QString> names;
    for (const QString& name :
         BackupAndSyncUtils::getFileNamesFromList(BackupAndSyncUtils::getZipFileNameList()))
        names.insert(name.toLower());
    // The same restore as every other road: the stores it replaces are kept first, and the user may undo it.
    auto restoring = BackupGroupHelper::restoreAndReport(context, path, std::nullopt, names);
    const std::optional<ReturnResultError> error = co_await std::move(restoring);
    // The restore reads this file, so it is deleted only after the wait.
    FileUtils::deletePath(path);
    co_return error;
}
