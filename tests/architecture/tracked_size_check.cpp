/*
 * Finds files that are too large to be in git without being listed as data. trackedFiles asks git
 * for the names in the index, and oversizedFiles measures those files in the working tree against
 * the limit and the caller's list.
 */
#include "architecture/tracked_size_check.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace trackedsize {

QStringList listedData()
{
    return {};
}

std::optional<QStringList> trackedFiles(const QString& root)
{
    QProcess git;
    // A checkout owned by another user is still read: the check only lists names, it runs no hook.
    git.start(QStringLiteral("git"),
              {QStringLiteral("-c"), QStringLiteral("safe.directory=*"), QStringLiteral("-C"), root,
               QStringLiteral("ls-files"), QStringLiteral("-z")});
    // A git that cannot start, hangs for a minute, crashes or reports an error gives no list,
    // which the caller can tell from an empty one.
    if (!git.waitForFinished(60000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return std::nullopt;
    QStringList files;
    // With -z each name ends in a zero byte and is not quoted, so spaces and non-ASCII letters
    // arrive unchanged. The last zero byte leaves an empty piece, which is skipped.
    for (const QByteArray& name : git.readAllStandardOutput().split('\0'))
        if (!name.isEmpty())
            files << QString::fromUtf8(name);
    return files;
}

std::vector<scan::Finding> oversizedFiles(const QString& root, const QStringList& tracked,
                                          const QStringList& listed)
{
    std::vector<scan::Finding> findings;
    const QDir dir(root);
    for (const QString& file : tracked) {
        const QFileInfo info(dir.filePath(file));
        // Links are ruled out first because QFileInfo would give the size of their target. A file
        // of exactly the limit passes.
        if (info.isSymLink() || !info.isFile() || info.size() <= kLargestUnlistedFile ||
            listed.contains(file))
            continue;
        findings.push_back({file, 0, QStringLiteral("%1 bytes in git, not listed data").arg(info.size())});
    }
    return findings;
}

}  // namespace trackedsize
