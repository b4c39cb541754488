#include "app/start_checks.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString comparable(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

}  // namespace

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
    if (facts.exePath.contains(QStringLiteral("UNC/")) || facts.exePath.contains(QStringLiteral("UNC\\")) ||
        isInside(facts.exePath, facts.tempDir))
        return StartFailure{StartFailedReason::invalidInstallPath, {}};
    if (facts.windowsMajorVersion != 0 && facts.windowsMajorVersion < 10)
        return StartFailure{StartFailedReason::systemVersionLow,
                            QStringLiteral("Current: ") + QString::number(facts.windowsMajorVersion) +
                                QStringLiteral("\nMinimum required: >= 10.0")};
    return std::nullopt;
}
