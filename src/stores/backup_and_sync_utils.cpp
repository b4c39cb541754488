/*
 * Holds the list of store files that belong in a backup, and the naming and checking of archives.
 * Member names are taken from the stores' own paths, so renaming a store file changes both the
 * list and what validZip accepts. The check goes by member names alone and does not look at
 * contents.
 */
#include "stores/backup_and_sync_utils.h"

#include "foundation/app_platform.h"
#include "foundation/app_version.h"
#include "foundation/clock.h"
#include "foundation/path_utils.h"
#include "foundation/zip_utils.h"

#include <QFileInfo>

namespace {

QString backupMemberName(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

QList<BackupZipMember> BackupAndSyncUtils::getZipFileNameList()
{
    return {
        {backupMemberName(PathUtils::subscribeFilePath()), true},
        {backupMemberName(PathUtils::diversionGroupFilePath()), true},
        {backupMemberName(PathUtils::subscribeUseFilePath()), true},
        {backupMemberName(PathUtils::settingFilePath()), true},
        {backupMemberName(PathUtils::remoteISPConfigFilePath()), false},
    };
}

QStringList BackupAndSyncUtils::getFileNamesFromList(const QList<BackupZipMember>& members)
{
    QStringList names;
    for (const auto& member : members)
        names.append(member.fileName);
    return names;
}

QString BackupAndSyncUtils::getZipFileName()
{
    QString name = QStringLiteral("Zelvin_") + AppUtils::getBuildinVersion() + QLatin1Char('_') +
                   QString(AppPlatform::kName) + QLatin1Char('_') +
                   Clock::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmm")) +
                   QStringLiteral(".backup.zip");
    // Runs on the finished name, so spaces that came in with the version or platform go too.
    name.remove(QLatin1Char(' '));
    return name;
}

QCoro::Task<std::optional<ReturnResultError>> BackupAndSyncUtils::validZip(QString path)
{
    const ReturnResult<QStringList> listed = co_await ZipUtils::list(path);
    if (listed.error)
        co_return listed.error;
    // A listing that succeeds without data is treated like an empty archive.
    const QStringList members = listed.data.value_or(QStringList());
    if (members.isEmpty())
        co_return makeError(QStringLiteral("backup zip file is empty"));
    // One match is enough, and the optional ISP file counts as well. The comparison is
    // case-sensitive and covers the whole member name, so a name with a folder in front does not
    // match.
    const QStringList known = getFileNamesFromList(getZipFileNameList());
    for (const QString& member : members)
        if (known.contains(member))
            co_return std::nullopt;
    co_return makeError(QStringLiteral("backup zip file is not compatible"));
}
