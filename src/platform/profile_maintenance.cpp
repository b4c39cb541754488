/*
 * Copies a profile directory into a new portable folder, and clears caches and logs from the live
 * one. A copy goes two levels deep, and its first error travels up to `copyToPortable`, which
 * deletes the partial result; otherwise the next call would find the folder and report success.
 * Cleaning ignores failed deletions, and its two flags decide which groups of files are spared.
 */
#include "platform/profile_maintenance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"

namespace {

bool isLogFile(const QFileInfo& info)
{
    // `suffix` is the part after the last dot, compared with regard to case: "a.1.log" matches,
    // "a.log.1" and "a.LOG" do not.
    return info.suffix() == QLatin1String("log");
}

std::optional<QString> copyFile(const QFileInfo& source, const QString& target)
{
    QFile file(source.absoluteFilePath());
    // `QFile::copy` does not overwrite, so a target that exists already counts as an error.
    if (!file.copy(target))
        return QStringLiteral("copy %1 to %2 failed: %3")
            .arg(source.absoluteFilePath(), target, file.errorString());
    return std::nullopt;
}

// Entries of `dir` one level deep, in listing order, links included so that they can be passed over.
QFileInfoList entriesOf(const QString& dir)
{
    return QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Name);
}

std::optional<QString> copyFolderFiles(const QFileInfo& folder, const QString& target)
{
    // Made before the files are looked at, so a folder with nothing to copy still appears in the
    // result, empty.
    if (!QDir().mkpath(target))
        return QStringLiteral("create folder %1 failed").arg(target);
    for (const QFileInfo& entry : entriesOf(folder.absoluteFilePath())) {
        // Folders are skipped at this level: of "a/x.json" and "a/b/y.json" only the first is
        // copied.
        if (entry.isSymLink() || !entry.isFile() || isLogFile(entry))
            continue;
        if (auto error = copyFile(entry, QDir(target).filePath(entry.fileName())))
            return error;
    }
    return std::nullopt;
}

std::optional<QString> copyProfile(const QString& from, const QString& to)
{
    if (!QFileInfo(from).isDir())
        return QStringLiteral("profile directory %1 not found").arg(from);
    for (const QFileInfo& entry : entriesOf(from)) {
        // Has to come before the type checks, because `isFile` and `isDir` look through a link at
        // its target.
        if (entry.isSymLink())
            continue;
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isFile()) {
            if (isLogFile(entry))
                continue;
            if (auto error = copyFile(entry, target))
                return error;
        } else if (entry.isDir()) {
            // The names are checked for folders only; a plain file called "cache" is copied.
            if (entry.fileName() == QLatin1String("cache") ||
                entry.fileName() == QLatin1String("webviewCache"))
                continue;
            if (auto error = copyFolderFiles(entry, target))
                return error;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> ProfileMaintenance::copyToPortable(const QString& from, const QString& to)
{
    if (to.isEmpty())
        return QStringLiteral("no portable folder");
    const QFileInfo target(to);
    // `exists` is false for a link whose target is gone, so the link itself is tested too.
    if (target.exists() || target.isSymLink())
        return std::nullopt;
    if (!QDir().mkpath(to))
        return QStringLiteral("create folder %1 failed").arg(to);
    std::optional<QString> error = copyProfile(from, to);
    if (error) {
        // A half-filled folder would make the next start run portable on incomplete stores.
        FileUtils::deletePath(to, true);
        Log::w(QStringLiteral("ProfileMaintenance.copyToPortable: ") + *error);
    }
    return error;
}

void ProfileMaintenance::cleanCache(bool coreConnected, bool webPageOpen)
{
    const QString profile = PathUtils::profileDir();
    if (profile.isEmpty())
        return;
    // The getters create a missing folder, which is then deleted at once: the next use creates it again.
    FileUtils::deletePath(PathUtils::cacheDir(), true);
    FileUtils::deletePath(PathUtils::profileDataDir(), true);
    if (!coreConnected) {
        // Both sides are made absolute because they are compared as text, and the same file
        // spelled differently would otherwise be deleted.
        const QString appLog = QFileInfo(PathUtils::logFilePath()).absoluteFilePath();
        // The "-shm" and "-wal" files are SQLite's companions of a ".db" and go together with it.
        const QStringList files =
            FileUtils::recursionFile(profile, {QStringLiteral(".log"), QStringLiteral(".db"),
                                               QStringLiteral(".db-shm"), QStringLiteral(".db-wal")});
        for (const QString& file : files) {
            if (QFileInfo(file).absoluteFilePath() == appLog)
                continue;
            FileUtils::deletePath(file);
        }
    }
    if (!webPageOpen)
        FileUtils::deletePath(PathUtils::webviewCacheDir(), true);
}
