/*
 * Turns an icon value into a coloured pixmap and keeps the result for the next request. A table
 * gives each icon its file name and says whether it flips in right-to-left layouts. Both the QIcon
 * builder and the direct painter go through the same pixmap step, which looks in one shared cache
 * first and renders the SVG only on a miss. The cache has no lock and holds pixmaps, so it belongs
 * to the GUI thread, and its entries stay until it is cleared.
 */
#include "ui/icon_set.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace {

struct IconSetEntry {
    Icon icon;
    const char* name;
    // True for icons that follow the reading direction; the others look the same in both layouts.
    bool directional;
};

// The name is both the SVG's file name and the start of the cache key, so it must be unique. A new
// icon needs a row here as well as its enum value.
constexpr IconSetEntry kIconSetEntries[] = {
    {Icon::add, "add", false},
    {Icon::done, "done", false},
    {Icon::clear, "clear", false},
    {Icon::search, "search", false},
    {Icon::removeCircle, "remove_circle", false},
    {Icon::expandCircle, "expand_circle", false},
    {Icon::warning, "warning", false},
    {Icon::clock, "clock", false},
    {Icon::refresh, "refresh", false},
    {Icon::star, "star", false},
    {Icon::lightning, "lightning", false},
    {Icon::chevronUp, "chevron_up", false},
    {Icon::chevronDown, "chevron_down", false},
    {Icon::chevronForward, "chevron_forward", true},
    {Icon::doubleUp, "double_up", false},
    {Icon::doubleDown, "double_down", false},
    {Icon::cloudDownload, "cloud_download", false},
    {Icon::cloudUpload, "cloud_upload", false},
    {Icon::info, "info", false},
    {Icon::gear, "gear", false},
    {Icon::spinner, "spinner", false},
    {Icon::more, "more", false},
    {Icon::trash, "trash", false},
    {Icon::qrCode, "qr_code", false},
    {Icon::share, "share", false},
    {Icon::edit, "edit", false},
    {Icon::globe, "globe", false},
    {Icon::playlistAdd, "playlist_add", false},
    {Icon::fileImport, "file_import", false},
    {Icon::fileExport, "file_export", false},
    {Icon::checkCircle, "check_circle", false},
    {Icon::copy, "copy", false},
    {Icon::arrowBack, "arrow_back", true},
    {Icon::chevronBack, "chevron_back", true},
    {Icon::altRoute, "alt_route", false},
    {Icon::castConnected, "cast_connected", false},
    {Icon::cloudSync, "cloud_sync", false},
    {Icon::dashboard, "dashboard", false},
    {Icon::dataSaverOff, "data_saver_off", false},
    {Icon::dns, "dns", false},
    {Icon::link, "link", false},
    {Icon::listAlt, "list_alt", false},
    {Icon::liveTv, "live_tv", false},
    {Icon::locationPin, "location_pin", false},
    {Icon::memory, "memory", false},
    {Icon::mergeType, "merge_type", false},
    {Icon::monitor, "monitor", false},
    {Icon::networkCheck, "network_check", false},
    {Icon::showChart, "show_chart", false},
    {Icon::shuffle, "shuffle", false},
    {Icon::speed, "speed", false},
    {Icon::stackedLineChart, "stacked_line_chart", false},
};

const IconSetEntry& iconSetEntry(Icon icon)
{
    for (const IconSetEntry& entry : kIconSetEntries)
        if (entry.icon == icon)
            return entry;
    // An icon without a row falls back to the first one and is drawn as "add".
    return kIconSetEntries[0];
}

QHash<QString, QPixmap>& iconSetCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

}  // namespace

QString IconSet::resourcePath(Icon icon)
{
    return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(iconSetEntry(icon).name));
}

QPixmap IconSet::pixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio,
                        Qt::LayoutDirection direction)
{
    const IconSetEntry& entry = iconSetEntry(icon);
    const bool mirrored = entry.directional && direction == Qt::RightToLeft;
    // Device pixels: size 15 at ratio 1.5 gives 22.5, rounded to 23. The minimum of 1 keeps the
    // image valid when the size rounds to nothing.
    const int pixels = std::max(1, int(std::lround(size * devicePixelRatio)));
    // For example, "add" at size 20 and ratio 2 in opaque black gives "add|40|ff000000|0". The
    // last part is 1 only for a directional icon in a right-to-left layout, so other icons share
    // one rendering between both directions.
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(QLatin1String(entry.name))
                            .arg(pixels)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(mirrored ? 1 : 0);
    QHash<QString, QPixmap>& cache = iconSetCache();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    // The files are drawn in black; the colour replaces it wherever the icon has ink.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the colouring below relies on alpha being zero
    // where there is no ink.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is mirrored or converted.
        QPainter painter(&image);
        QSvgRenderer renderer(resourcePath(icon));
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // SourceIn multiplies the colour by the alpha already in the image, so soft edges stay
        // soft and empty areas stay empty.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    if (mirrored)
        image = image.mirrored(true, false);
    QPixmap drawn = QPixmap::fromImage(image);
    // Set before the insert, so the cached copy carries the ratio too.
    drawn.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, drawn);
    return drawn;
}

QIcon IconSet::icon(Icon icon, int size, const QColor& color, Qt::LayoutDirection direction)
{
    // Size 20 yields pixmaps of 20 and 40 pixels, from which Qt picks one to suit the screen.
    QIcon drawn;
    for (const qreal ratio : {1.0, 2.0})
        drawn.addPixmap(pixmap(icon, size, color, ratio, direction));
    return drawn;
}

void IconSet::paint(QPainter& painter, const QRectF& box, Icon icon, const QColor& color,
                    Qt::LayoutDirection direction)
{
    const double side = std::min(box.width(), box.height());
    if (side <= 0)
        return;
    // Taken from the device being painted on, so the icon is rendered at that device's own
    // resolution.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int size = int(std::lround(side));
    const QPixmap drawn = pixmap(icon, size, color, ratio, direction);
    const QRectF target(box.center().x() - size / 2.0, box.center().y() - size / 2.0, size, size);
    // The source rectangle counts device pixels and the target logical ones: at ratio 2 a 40 pixel
    // pixmap fills a 20 unit square.
    painter.drawPixmap(target, drawn, QRectF(drawn.rect()));
}

int IconSet::cachedCount()
{
    return int(iconSetCache().size());
}

void IconSet::clearCache()
{
    iconSetCache().clear();
}
