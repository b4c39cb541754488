// The icon set: every icon is a compiled-in SVG drawn with ink in the asked colour, drawn once per size,
// colour and direction, and the forward chevron turns round for right-to-left layouts.
#include <gtest/gtest.h>
#include <QFile>
#include <QImage>
#include <QPainter>

#include "ui/icon_set.h"

namespace {

// The share of the pixmap's pixels with ink, and whether all of that ink has the colour.
struct IconInk {
    double share = 0;
    // Starts true and stays true when no pixel has ink, so it says something only together with
    // the share.
    bool onlyColour = true;
};

// Counts device pixels, so a pixmap drawn at ratio 2 is measured on its full 48 by 48 grid.
IconInk iconInkOf(const QPixmap& pixmap, const QColor& colour)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    IconInk ink;
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Faint edge pixels are skipped because premultiplied storage rounds their colour: at
            // alpha 10 a channel of 57 is kept as 2 and reads back as 51. From alpha 200 up the
            // rounding error stays below 1, within the tolerance of 2.
            if (pixel.alpha() < 200)
                continue;
            ++inked;
            if (std::abs(pixel.red() - colour.red()) > 2 || std::abs(pixel.green() - colour.green()) > 2 ||
                std::abs(pixel.blue() - colour.blue()) > 2)
                ink.onlyColour = false;
        }
    // An empty pixmap gives zero divided by zero, which is not a number and fails any bound it is
    // compared with.
    ink.share = double(inked) / (image.width() * image.height());
    return ink;
}

}  // namespace

TEST(IconSetTest, EveryIconIsACompiledInSvgDrawnInItsColour)
{
    const QColor colour(0xE5, 0x39, 0x35);
    // Walks the enum by number up to and including last, so an icon is covered only if its value
    // lies in that range.
    for (int i = 0; i <= int(Icon::last); ++i) {
        const Icon icon = Icon(i);
        SCOPED_TRACE(IconSet::resourcePath(icon).toStdString());
        EXPECT_TRUE(QFile::exists(IconSet::resourcePath(icon)));
        const QPixmap drawn = IconSet::pixmap(icon, 24, colour, 2.0);
        EXPECT_EQ(drawn.size(), QSize(48, 48)) << "drawn at the pixel ratio";
        EXPECT_EQ(drawn.deviceIndependentSize(), QSizeF(24, 24));
        const IconInk ink = iconInkOf(drawn, colour);
        // Of the 48 by 48 = 2304 pixels, at least 70 and at most 1382 may carry ink.
        EXPECT_GT(ink.share, 0.03) << "a visible line icon";
        EXPECT_LT(ink.share, 0.6) << "a line icon, not a filled square";
        EXPECT_TRUE(ink.onlyColour);
    }
}

TEST(IconSetTest, EachRenderingIsMadeOnceAndDirectionsMirrorOnlyDirectionalIcons)
{
    // The cache is shared by the whole process, so renderings left by other tests would upset the
    // exact counts below.
    IconSet::clearCache();
    QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    for (int round = 0; round < 3; ++round)
        for (int row = 0; row < 4; ++row)
            IconSet::paint(painter, QRectF(0, row * 24, 20, 20), Icon::star, Qt::white);
    EXPECT_EQ(IconSet::cachedCount(), 1) << "twelve rows, one rendering";
    IconSet::paint(painter, QRectF(0, 0, 20, 20), Icon::star, Qt::red);
    IconSet::paint(painter, QRectF(0, 0, 16, 16), Icon::star, Qt::red);
    // White at 20, red at 20 and red at 16 make three; the position painted at is not part of what
    // tells renderings apart.
    EXPECT_EQ(IconSet::cachedCount(), 3) << "another colour or size is another rendering";
    painter.end();

    // The arrows that point along the reading direction turn round on a right-to-left page; the rest
    // stay as they are.
    const struct {
        Icon icon;
        bool turns;
    } directions[] = {
        {Icon::chevronForward, true},
        {Icon::arrowBack, true},
        {Icon::chevronUp, false},
        {Icon::search, false},
    };
    for (const auto& d : directions) {
        SCOPED_TRACE(IconSet::resourcePath(d.icon).toStdString());
        const QImage ltr = IconSet::pixmap(d.icon, 24, Qt::black, 1.0).toImage();
        const QImage rtl = IconSet::pixmap(d.icon, 24, Qt::black, 1.0, Qt::RightToLeft).toImage();
        // The comparison is pixel for pixel: a turning icon must be the exact left-to-right flip,
        // and any other must ignore the direction.
        EXPECT_EQ(rtl, d.turns ? ltr.mirrored(true, false) : ltr);
        if (d.turns) {
            // Without this check a symmetric icon would pass the flip comparison even if it were
            // never turned.
            EXPECT_NE(ltr, rtl) << "a symmetric picture cannot show a direction";
        }
    }
}

TEST(IconSetTest, AnIconForAControlIsSharpAtOneAndTwoPixelsPerPoint)
{
    const QColor colour(0x1E, 0x88, 0xE5);
    const QIcon icon = IconSet::icon(Icon::gear, 26, colour);
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const QPixmap drawn = icon.pixmap(QSize(26, 26), ratio);
        // The size is in device pixels, so ratio 2 must give 52 by 52.
        EXPECT_EQ(drawn.size(), QSize(26, 26) * ratio) << "drawn for the ratio, not scaled from another";
        EXPECT_TRUE(iconInkOf(drawn, colour).onlyColour);
    }
}
