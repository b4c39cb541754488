/*
 * Reads a picture from disk and keeps the decoded QImage in one process-wide hash, looked up by
 * the provider's path and scale. A load asks that hash first and goes to the disk only on a miss.
 * Each step that fails returns an error text with no image.
 */
#include "ui/local_image_provider.h"

#include <QFile>
#include <QFileInfo>

namespace {
QHash<LocalImageProvider, QImage>& cache()
{
    static QHash<LocalImageProvider, QImage> images;
    return images;
}
}  // namespace

size_t qHash(const LocalImageProvider& provider, size_t seed)
{
    // Must cover the same fields as operator==, so that equal providers land on the same entry.
    return qHashMulti(seed, provider.path(), provider.scale());
}

LocalImageProvider::Loaded LocalImageProvider::load() const
{
    // A hit never looks at the file again: a picture changed on disk shows only after
    // clearCache().
    if (const auto it = cache().constFind(*this); it != cache().constEnd())
        return {*it, {}};
    const QFileInfo info(path_);
    if (!info.exists() || !info.isFile()) {
        cache().remove(*this);
        return {std::nullopt, path_ + QStringLiteral(" is not exist.")};
    }
    QFile file(path_);
    QByteArray bytes;
    if (info.size() > 0 && file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (bytes.isEmpty()) {
        cache().remove(*this);
        return {std::nullopt, path_ + QStringLiteral(" cannot be loaded as an image.")};
    }
    QImage image;
    if (!image.loadFromData(bytes)) {
        cache().remove(*this);
        return {std::nullopt, path_ + QStringLiteral(" cannot be decoded as an image.")};
    }
    cache().insert(*this, image);
    return {image, {}};
}

QString LocalImageProvider::toString() const
{
    return QStringLiteral("LocalImageProvider(\"%1\", %2)").arg(path_).arg(scale(), 0, 'f', 1);
}

QString LocalImageProvider::describeFailure() const
{
    return QStringLiteral("Image provider: %1\nImage key: %1").arg(toString());
}

bool LocalImageProvider::isCached(const LocalImageProvider& provider)
{
    return cache().contains(provider);
}

void LocalImageProvider::clearCache()
{
    cache().clear();
}
