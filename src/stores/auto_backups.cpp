/*
 * Names the archives in the backup folder and thins them out. The two path methods only work out
 * where an archive goes; writing it is left to the caller, who then passes that path to prune as
 * `made`. Pruning recognises archives by the two name forms that the path methods produce, so a
 * change to either form must be made in both places.
 */
#include "stores/auto_backups.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <tuple>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"

namespace {

QStringList autoBackupArchives()
{
    return FileUtils::recursionFile(PathUtils::backupDir(), {QStringLiteral(".zip")});
}

struct WrittenArchive {
    QString path;
    qint64 writtenNs = 0;
    qint64 sameSecondIndex = 0;
    QString name;
};

// When the file's content was last written, to the nanosecond: restores can follow each other within
// a millisecond.
qint64 writtenAt(const QString& path)
{
    struct stat info {};
    // A file that cannot be examined gets time 0 and so sorts as the oldest.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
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
    // Takes the first free number from 2 up. Nothing is reserved: a second call before the file is
    // written gives the same path.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(stem + QStringLiteral("-%1.zip").arg(n));
    return path;
}

bool AutoBackups::any()
{
    return !autoBackupArchives().isEmpty();
}

void AutoBackups::prune(int keep, const QString& made)
{
    static const QRegularExpression dated(QStringLiteral("\\A\\d{4}-\\d{2}-\\d{2}\\.zip\\z"));
    static const QRegularExpression beforeRestore(
        QStringLiteral("\\A\\d{4}-\\d{2}-\\d{2}-\\d{6}-before-restore(?:-(\\d+))?\\.zip\\z"));
    const QString kept = made.isEmpty() ? QString() : QFileInfo(made).absoluteFilePath();
    // Each form is counted apart, so daily archives never use up the places of those made before
    // restores.
    for (const QRegularExpression* form : {&dated, &beforeRestore}) {
        QList<WrittenArchive> backups;
        for (const QString& path : autoBackupArchives()) {
            const QString name = QFileInfo(path).fileName();
            const QRegularExpressionMatch match = form->match(name);
            // A name without "-n" captures nothing and counts as 0, below "-2"; compared as
            // numbers, 10 ranks above 2.
            if (match.hasMatch())
                backups.append({path, writtenAt(path), match.captured(1).toLongLong(), name});
        }
        if (backups.size() <= keep)
            continue;
        // Newest first; within one clock tick the higher "-n" was made later, and files of one time (a
        // copied folder, writes closer than the file system's clock tick) go by the time in their names.
        std::sort(backups.begin(), backups.end(), [](const WrittenArchive& a, const WrittenArchive& b) {
            return std::tie(a.writtenNs, a.sameSecondIndex, a.name) >
                   std::tie(b.writtenNs, b.sameSecondIndex, b.name);
        });
        // With `keep` 5 and seven archives, `made` being the newest, it takes one place, the next
        // four stay and the last two are deleted.
        int left = keep;
        for (const WrittenArchive& backup : std::as_const(backups)) {
            if (QFileInfo(backup.path).absoluteFilePath() == kept) {
                --left;
                continue;
            }
            if (left > 0)
                --left;
            else
                FileUtils::deletePath(backup.path);
        }
    }
}
