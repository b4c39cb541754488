#include "screens/profiles/backup_link_restore.h"

#include <QDir>
#include <QSet>
#include <QUrl>

#include "foundation/file_utils.h"
#include "foundation/http_utils.h"
#include "foundation/path_utils.h"
#include "foundation/uri.h"
#include "i18n/translations.h"
#include "stores/backup_and_sync_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/dialog_utils.h"
#include "ui/themes.h"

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
    if (!confirmed || !*confirmed || !context.mounted())
        co_return std::nullopt;

    const QString path = QDir(PathUtils::cacheDir()).filePath(BackupAndSyncUtils::getZipFileName());
    const QUrl address(url);
    const std::optional<int> direct;
    const QString noAgent;
    const std::optional<HttpUtils::Duration> timeout = HttpUtils::Duration(10000);
    const std::optional<qint64> cap = kMaxArchiveBytes;
    const ReturnResult<HttpHeaders> downloaded =
        co_await HttpUtils::httpDownload(address, path, direct, noAgent, false, timeout, cap);
    std::optional<ReturnResultError> error = downloaded.error;
    if (!error)
        error = co_await BackupAndSyncUtils::validZip(path);
    if (!error) {
        QSet<QString> names;
        for (const QString& name :
             BackupAndSyncUtils::getFileNamesFromList(BackupAndSyncUtils::getZipFileNameList()))
            names.insert(name.toLower());
        error = co_await ServerManager::reloadFromZip(path, std::nullopt, names);
        // The restored language is made current as the settings load; the theme is the window's to apply.
        if (!error)
            context.themes().setTheme(SettingManager::getConfig().ui.theme, true);
    }
    FileUtils::deletePath(path);
    if (!context.mounted())
        co_return error;
    const QString shown = error ? error->message : texts->SettingsScreen.importSuccess();
    const AlertOptions options{.showCopy = bool(error), .showFAQ = bool(error), .withVersion = bool(error)};
    co_await DialogUtils::showAlertDialog(context, shown, options);
    co_return error;
}
