/*
 * Maps image URLs to file paths inside one process-wide folder and prunes old entries from it.
 * `init` sets the folder that `entryPath` builds on, so it has to succeed first; nothing here
 * reads or writes the images themselves.
 */
#include "platform/network_image_cache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "foundation/clock.h"

namespace {

struct NetworkImageCacheState {
    QString dir;
};

NetworkImageCacheState& imageCacheState()
{
    static NetworkImageCacheState s;
    return s;
}

}  // namespace

std::optional<QString> NetworkImageCache::init(const QString& dir)
{
    // Cleared first, so a failed second `init` leaves the cache not ready instead of still
    // pointing at the earlier folder.
    imageCacheState().dir.clear();
    if (dir.isEmpty())
        return QStringLiteral("no folder for the image cache");
    QDir folder(dir);
    if (!folder.mkpath(QStringLiteral(".")))
        return QStringLiteral("cannot create ") + QDir::toNativeSeparators(dir);
    const qint64 oldestKeptMs = Clock::currentMSecsSinceEpoch() -
                                std::chrono::duration_cast<std::chrono::milliseconds>(kStalePeriod).count();
    // Only our own entries (plain files named by hash) are ever removed; the user's documents folder
    // may hold a folder of this name with other things in it.
    for (const QFileInfo& entry :
         folder.entryInfoList({QStringLiteral("*.img")}, QDir::Files | QDir::NoSymLinks)) {
        // Age counts from the last modification: with the 168-hour period an entry written 169
        // hours ago goes, one from exactly 168 hours ago stays.
        if (entry.lastModified().toMSecsSinceEpoch() < oldestKeptMs)
            QFile::remove(entry.absoluteFilePath());
    }
    imageCacheState().dir = folder.absolutePath();
    return std::nullopt;
}

bool NetworkImageCache::ready()
{
    return !imageCacheState().dir.isEmpty();
}

QString NetworkImageCache::entryPath(const QString& url)
{
    if (!ready())
        return {};
    // The hex digest is 64 characters of 0-9 and a-f, so a URL of any length, slashes included,
    // gives a valid file name.
    const QByteArray hash = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
    return imageCacheState().dir + QLatin1Char('/') + QString::fromLatin1(hash) + QStringLiteral(".img");
}

void NetworkImageCache::resetForTest()
{
    imageCacheState().dir.clear();
}
