#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <algorithm>
#include <cstdlib>

namespace test {

// The pixels of row `y` of `image` that stand between two flat areas: neither fully transparent nor
// within a few steps of a colour that at least `flat` pixels of the row share. A picture drawn at its
// size has about one such pixel at each edge; a small one scaled up smears each edge over several.
inline int blendedPixels(const QImage& source, int y, int flat = 8)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int x = 0; x < image.width(); ++x)
        ++counts[image.pixel(x, y)];
    QList<QRgb> flats;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() >= flat && qAlpha(it.key()) == 255)
            flats << it.key();
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b)) <=
               12;
    };
    int blended = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        if (qAlpha(pixel) == 0)
            continue;
        bool onFlat = qAlpha(pixel) == 255 &&
                      std::any_of(flats.cbegin(), flats.cend(), [&](QRgb f) { return near(pixel, f); });
        blended += onFlat ? 0 : 1;
    }
    return blended;
}

}  // namespace test
