/*
 * Duplicates a store file beside itself under an unused name, so the original can then be
 * overwritten.
 */
#include "stores/store_file_aside.h"

#include "foundation/clock.h"
#include "foundation/file_utils.h"

#include <QFile>

QString StoreFileAside::copyAside(const QString& path)
{
    if (path.isEmpty() || !QFile::exists(path))
        return {};
    const QString stamp = Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    // QFile::copy refuses an existing target, so a second copy within the same second takes "-2".
    for (int n = 2; QFile::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QStringLiteral("-") + QString::number(n);
    if (!QFile::copy(path, target))
        return {};
    QFile::setPermissions(target, FileUtils::kOwnerOnly);
    return target;
}
