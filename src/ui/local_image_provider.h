#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <optional>

// Loads a picture from a local file (the home screen's background), with a small cache keyed by the
// provider itself. A failed load leaves nothing in the cache, so a fixed file is picked up next time.
class LocalImageProvider {
public:
    explicit LocalImageProvider(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    double scale() const { return 1.0; }

    struct Loaded {
        std::optional<QImage> image;
        QString error;  // set when image is absent
    };
    // The cached picture, or a fresh load of the file.
    Loaded load() const;

    bool operator==(const LocalImageProvider& other) const
    {
        return path_ == other.path_ && scale() == other.scale();
    }
    QString toString() const;
    // Diagnostics for a failed load.
    QString describeFailure() const;

    static bool isCached(const LocalImageProvider& provider);
    static void clearCache();

private:
    QString path_;
};

size_t qHash(const LocalImageProvider& provider, size_t seed = 0);
