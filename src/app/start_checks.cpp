#include "app/start_checks.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString comparable(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

// The folder right below the temporary folder that holds the executable; empty when it lies elsewhere.
QString firstFolderBelow(const QString& exePath, const QString& tempDir)
{
    if (!StartChecks::isInside(exePath, tempDir))
        return {};
    const QString relative = QDir(comparable(tempDir)).relativeFilePath(comparable(exePath));
    const qsizetype slash = relative.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

}  // namespace

QString StartChecks::archiveFolderOf(const QString& exePath, const QString& tempDir)
{
    // Archive tools that open an archive in place unpack it into a scratch folder of their own right
    // below the temporary folder and delete it later: a hidden one on the desktops here (".fr-…"), and
    // "Temp1_<archive>", "7zO…" or "Rar$EX…" on Windows. A checkout or a build elsewhere below the
    // temporary folder is the user's own and runs.
    static const QRegularExpression scratch(QStringLiteral("^(\\.|Temp\\d+_|7zO|Rar\\$EX)"));
    const QString folder = firstFolderBelow(exePath, tempDir);
    if (folder.isEmpty() || !scratch.match(folder).hasMatch())
        return {};
    return QDir(comparable(tempDir)).filePath(folder);
}

bool StartChecks::isInside(const QString& path, const QString& dir)
{
    if (path.isEmpty() || dir.isEmpty())
        return false;
    const QString p = comparable(path);
    QString d = comparable(dir);
    if (p == d)
        return true;
    if (!d.endsWith(QLatin1Char('/')))
        d += QLatin1Char('/');
    return p.startsWith(d);
}

std::optional<StartFailure> StartChecks::check(const StartCheckFacts& facts)
{
    if (facts.profileDir.isEmpty() || facts.cacheDir.isEmpty())
        return StartFailure{StartFailedReason::invalidProfile, {}};
    if (facts.packageVersion != facts.builtinVersion)
        return StartFailure{StartFailedReason::invalidVersion, {}};
    if (QFileInfo(facts.exePath).fileName().toLower() != facts.expectedExeName.toLower())
        return StartFailure{StartFailedReason::invalidProcess, {}};
    if (facts.exePath.contains(QStringLiteral("UNC/")) || facts.exePath.contains(QStringLiteral("UNC\\")))
        return StartFailure{StartFailedReason::invalidInstallPath, {}};
    if (const QString folder = archiveFolderOf(facts.exePath, facts.tempDir); !folder.isEmpty())
        return StartFailure{
            StartFailedReason::invalidInstallPath,
            folder + QStringLiteral("\nThis is a temporary copy that an archive tool unpacked "
                                    "and will delete. Extract the archive to a folder of your "
                                    "own and start the program from there.")};
    if (facts.windowsMajorVersion != 0 && facts.windowsMajorVersion < 10)
        return StartFailure{StartFailedReason::systemVersionLow,
                            QStringLiteral("Current: ") + QString::number(facts.windowsMajorVersion) +
                                QStringLiteral("\nMinimum required: >= 10.0")};
    return std::nullopt;
}
