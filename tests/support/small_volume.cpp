/*
 * Mounts a size-limited tmpfs over a folder, so that code under test meets a full or read-only
 * file system. fillLeaving() grows one filler file to use up space, and release() deletes it to
 * give the space back.
 */
#include "support/small_volume.h"

#include <sys/mount.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStorageInfo>

namespace test {

namespace {

QString fillerPath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral(".filler"));
}

}  // namespace

SmallVolume::SmallVolume(const QString& folder, qint64 bytes) : folder_(folder)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.constData()) == 0;
}

SmallVolume::~SmallVolume()
{
    // A lazy detach succeeds even while files on the volume are still open.
    if (mounted_)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

bool SmallVolume::remountReadOnly()
{
    // A remount replaces the mount's flags, so the constructor's are repeated.
    return mounted_ && ::mount(nullptr, QFile::encodeName(folder_).constData(), nullptr,
                               MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

qint64 SmallVolume::freeBytes() const
{
    return QStorageInfo(folder_).bytesAvailable();
}

bool SmallVolume::fillLeaving(qint64 leftBytes)
{
    QFile filler(fillerPath(folder_));
    // Append keeps what an earlier call filled, and unbuffered writes reach the volume before
    // freeBytes() measures it again.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray page(4096, 'f');
    while (freeBytes() > leftBytes)
        if (filler.write(page.constData(), qMin<qint64>(page.size(), freeBytes() - leftBytes)) <= 0)
            break;
    return freeBytes() <= leftBytes;
}

void SmallVolume::release()
{
    QFile::remove(fillerPath(folder_));
}

}  // namespace test
