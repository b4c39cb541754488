#include "stores/auto_backups.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <functional>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"

namespace {

QStringList autoBackupArchives()
{
    return FileUtils::recursionFile(PathUtils::backupDir(), {QStringLiteral(".zip")});
}

}  // namespace

QString AutoBackups::pathFor(const QDate& day)
{
    const QString name = day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".zip");
    return QDir(PathUtils::backupDir()).filePath(name);
}

QString AutoBackups::pathBeforeRestore(const QDateTime& at)
{
    const QString stem = at.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + QStringLiteral("-before-restore");
    const QDir folder(PathUtils::backupDir());
    QString path = folder.filePath(stem + QStringLiteral(".zip"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(stem + QStringLiteral("-%1.zip").arg(n));
    return path;
}

bool AutoBackups::any()
{
    return !autoBackupArchives().isEmpty();
}

void AutoBackups::prune(int keep)
{
    static const QRegularExpression dated(QStringLiteral("\\A\\d{4}-\\d{2}-\\d{2}\\.zip\\z"));
    static const QRegularExpression beforeRestore(
        QStringLiteral("\\A\\d{4}-\\d{2}-\\d{2}-\\d{6}-before-restore(-\\d+)?\\.zip\\z"));
    for (const QRegularExpression* form : {&dated, &beforeRestore}) {
        QStringList backups;
        for (const QString& path : autoBackupArchives())
            if (form->match(QFileInfo(path).fileName()).hasMatch())
                backups << path;
        if (backups.size() <= keep)
            continue;
        // For names of these forms the text order is the date order.
        std::sort(backups.begin(), backups.end(), std::greater<QString>());
        for (qsizetype i = keep; i < backups.size(); ++i)
            FileUtils::deletePath(backups.at(i));
    }
}
