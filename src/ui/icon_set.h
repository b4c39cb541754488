#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

// The program's line icons: one SVG each in resources/icons, drawn in one colour.
enum class Icon {
    add,
    done,
    clear,
    search,
    removeCircle,
    expandCircle,
    warning,
    clock,
    refresh,
    star,
    lightning,
    chevronUp,
    chevronDown,
    chevronForward,  // points to the reading direction's end: right, or left in right-to-left layouts
    doubleUp,
    doubleDown,
    cloudDownload,
    cloudUpload,
    info,
    gear,
    spinner,
    more,  // the vertical three dots of a menu
    trash,
    qrCode,
    share,
    edit,
    globe,
    playlistAdd,
    fileImport,
    fileExport,
    checkCircle,
    copy,
    arrowBack,    // points to the reading direction's start: left, or right in right-to-left layouts
    chevronBack,  // the forward chevron's opposite, turned alike
    // The home screen's cards and their add sheet.
    altRoute,
    castConnected,
    cloudSync,
    dashboard,
    dataSaverOff,
    dns,
    link,
    listAlt,
    liveTv,
    locationPin,
    memory,
    mergeType,
    monitor,
    networkCheck,
    showChart,
    shuffle,
    speed,
    stackedLineChart,
    last = stackedLineChart,  // keep at the end: tests walk every icon up to it
};

// Draws the icons through Qt Svg. Each icon is rendered once per size, colour, pixel ratio and
// direction and kept, so list delegates can draw one per row on every repaint for the price of a
// pixmap copy.
class IconSet {
public:
    // ":/icons/<name>.svg".
    static QString resourcePath(Icon icon);
    // The icon in `color`, `size` logical pixels square at `devicePixelRatio`; icons with a direction
    // are mirrored for right-to-left.
    static QPixmap pixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio,
                          Qt::LayoutDirection direction = Qt::LeftToRight);
    // The icon for a Qt control that takes a QIcon (a tool button, a line edit's action), drawn at one
    // and at two device pixels per logical one from the same cache.
    static QIcon icon(Icon icon, int size, const QColor& color,
                      Qt::LayoutDirection direction = Qt::LeftToRight);
    // Draws the icon centred in `box` (a square of the smaller side), at the painter's pixel ratio.
    static void paint(QPainter& painter, const QRectF& box, Icon icon, const QColor& color,
                      Qt::LayoutDirection direction = Qt::LeftToRight);

    // How many renderings are kept; tests check that drawing again renders nothing new.
    static int cachedCount();
    static void clearCache();
};
