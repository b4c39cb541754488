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

bool AutoBackups::any()
{
    return !autoBackupArchives().isEmpty();
}

void AutoBackups::prune(int keep)
{
    static const QRegularExpression dated(QStringLiteral("\\A\\d{4}-\\d{2}-\\d{2}\\.zip\\z"));
    QStringList backups;
    for (const QString& path : autoBackupArchives())
        if (dated.match(QFileInfo(path).fileName()).hasMatch())
            backups << path;
    if (backups.size() <= keep)
        return;
    // For names of this form the text order is the date order.
    std::sort(backups.begin(), backups.end(), std::greater<QString>());
    for (qsizetype i = keep; i < backups.size(); ++i)
        FileUtils::deletePath(backups.at(i));
}
