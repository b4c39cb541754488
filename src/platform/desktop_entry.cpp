#include "platform/desktop_entry.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <algorithm>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "platform/system_scheme_utils.h"

namespace {

const QString kGeneratedMarker = QStringLiteral("X-Zelvin-Generated=true");
// A menu entry is a few lines; anything larger is no entry this program wrote.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// Whether the entry at `path` may be replaced: it is missing, or it carries the marker.
bool ownEntry(const QString& path, const QByteArray& current)
{
    if (!QFileInfo::exists(path))
        return true;
    const QStringList lines = QString::fromUtf8(current).split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(),
                       [](const QString& line) { return line.trimmed() == kGeneratedMarker; });
}

// The frames of the tray image, each as read.
QList<QImage> trayFrames()
{
    QImageReader reader(QDir(PathUtils::assetsDir()).filePath(QStringLiteral("images/tray.ico")));
    QList<QImage> frames;
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage frame = reader.read();
        if (!frame.isNull())
            frames << frame;
    }
    return frames;
}

// The logo drawn at `size` pixels from its vector form; null where it cannot be read.
QImage logoImage(int size)
{
    QImageReader reader(QDir(PathUtils::assetsDir()).filePath(QStringLiteral("images/app_icon.svg")));
    reader.setScaledSize(QSize(size, size));
    return reader.read();
}

// The icon of `size` pixels: the tray frame of that size, else the logo drawn at it, else the smallest
// frame at least that large or the largest one, scaled (a frame scaled up is soft).
QImage iconImage(const QList<QImage>& frames, int size)
{
    for (const QImage& frame : frames)
        if (frame.width() == size && frame.height() == size)
            return frame;
    if (QImage logo = logoImage(size); !logo.isNull())
        return logo;
    const QImage* best = nullptr;
    for (const QImage& frame : frames) {
        const int side = std::max(frame.width(), frame.height());
        const int bestSide = best ? std::max(best->width(), best->height()) : 0;
        const bool fits = side >= size;
        const bool bestFits = bestSide >= size;
        if (!best || (fits ? !bestFits || side < bestSide : !bestFits && side > bestSide))
            best = &frame;
    }
    if (!best)
        return {};
    if (best->width() == size && best->height() == size)
        return *best;
    return best->scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::optional<QString> writeIcon(const QString& path, const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        return QStringLiteral("could not draw the icon ") + path;
    FileUtils::createDir(QFileInfo(path).absolutePath());
    return FileUtils::writeBytes(path, png);
}

}  // namespace

QString DesktopEntry::iconName()
{
    return QStringLiteral("zelvin");
}

QList<int> DesktopEntry::iconSizes()
{
    return {256, 128, 64, 48, 32, 16};
}

QByteArray DesktopEntry::entry(const QString& executable)
{
    // The window's class on X11 is the application name the entry point sets.
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Zelvin\n"
                             "Exec=") +
                         SystemSchemeUtils::execArgument(executable) + QStringLiteral("\nIcon=") +
                         iconName() +
                         QStringLiteral(
                             "\nTerminal=false\n"
                             "Categories=Network;\n"
                             "StartupWMClass=Zelvin\n") +
                         kGeneratedMarker + QLatin1Char('\n');
    return text.toUtf8();
}

std::optional<QString> DesktopEntry::install()
{
    const QString path = PathUtils::desktopEntryPath();
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray wanted = entry(PathUtils::exePath());
    QByteArray current;
    // An entry that cannot be read is taken as someone else's: it stays.
    if (QFileInfo::exists(path) && FileUtils::readCapped(path, kMaxEntryBytes, current))
        current.clear();
    bool entryWritten = false;
    if (current != wanted && ownEntry(path, current)) {
        FileUtils::createDir(QFileInfo(path).absolutePath());
        if (const auto error = FileUtils::writeBytes(path, wanted))
            return error;
        entryWritten = true;
    }

    QList<QImage> frames;
    for (const int size : iconSizes()) {
        const QString icon = PathUtils::desktopIconPath(size);
        if (!entryWritten && QFileInfo::exists(icon))
            continue;
        if (frames.isEmpty())
            frames = trayFrames();
        if (const auto error = writeIcon(icon, iconImage(frames, size)))
            return error;
    }
    return std::nullopt;
}
