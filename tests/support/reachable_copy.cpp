/*
 * Builds a small program folder another uid can run from: `make` opens the temporary folder and
 * fills it with copies, `executable` works out the path of the test's own copy, and `addTo` hands
 * the folder to a child through its environment. `make` has to succeed before the other two give
 * anything usable.
 */
#include "support/reachable_copy.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "support/test_paths.h"

namespace test {

namespace {

// Mode 0755: everyone reads and runs, only the owner writes.
constexpr QFileDevice::Permissions kEveryoneRuns =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

}  // namespace

bool ReachableCopy::make(const QStringList& programs)
{
    if (!dir_.isValid()) {
        error = QStringLiteral("no temporary folder: ") + dir_.errorString();
        return false;
    }
    // A `QTemporaryDir` starts out as 0700, which the other user could not enter.
    QFile::setPermissions(dir_.path(), kEveryoneRuns);
    QStringList sources = {QCoreApplication::applicationFilePath()};
    for (const QString& program : programs)
        sources << test::binDir() + QLatin1Char('/') + program;
    for (const QString& source : sources) {
        const QString target = dir_.filePath(QFileInfo(source).fileName());
        // `QFile::copy` never overwrites, so a name listed twice in `programs` fails at its second
        // copy.
        if (!QFile::copy(source, target)) {
            error = QStringLiteral("cannot copy ") + source + QStringLiteral(" to ") + target;
            return false;
        }
        QFile::setPermissions(target, kEveryoneRuns);
    }
    return true;
}

QString ReachableCopy::executable() const
{
    return dir_.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

void ReachableCopy::addTo(QProcessEnvironment& environment) const
{
    environment.insert(QString::fromLatin1(kBinDirEnv), dir_.path());
}

}  // namespace test
