/*
 * Gives fixed opaque colours by name, by hue index or by a text's hash. The two tables run in
 * parallel, so one index, such as the result of hueOf, picks the same hue from both.
 */
#include "ui/chart_palette.h"

namespace {

// A table with fewer than kHueCount values would still compile, its last hues turning black.
constexpr QRgb kDark[ChartPalette::kHueCount] = {
    0xFFD32F2F, 0xFFC2185B, 0xFF7B1FA2, 0xFF512DA8, 0xFF303F9F, 0xFF1976D2, 0xFF0288D1, 0xFF0097A7,
    0xFF00796B, 0xFF388E3C, 0xFF689F38, 0xFFAFB42B, 0xFFFBC02D, 0xFFFFA000, 0xFFF57C00, 0xFFE64A19};
constexpr QRgb kLightAccent[ChartPalette::kHueCount] = {
    0xFFFF8A80, 0xFFFF80AB, 0xFFEA80FC, 0xFFB388FF, 0xFF8C9EFF, 0xFF82B1FF, 0xFF80D8FF, 0xFF84FFFF,
    0xFFA7FFEB, 0xFFB9F6CA, 0xFFCCFF90, 0xFFF4FF81, 0xFFFFFF8D, 0xFFFFE57F, 0xFFFFD180, 0xFFFF9E80};

}  // namespace

QColor ChartPalette::red()
{
    return QColor::fromRgb(0xFFF44336);
}
QColor ChartPalette::purple()
{
    return QColor::fromRgb(0xFF9C27B0);
}
QColor ChartPalette::blue()
{
    return QColor::fromRgb(0xFF2196F3);
}
QColor ChartPalette::brown()
{
    return QColor::fromRgb(0xFF795548);
}
QColor ChartPalette::green()
{
    return QColor::fromRgb(0xFF4CAF50);
}
QColor ChartPalette::greenAccent()
{
    return QColor::fromRgb(0xFF69F0AE);
}

QColor ChartPalette::dark(int index)
{
    // The second remainder brings negative indexes into range as well: -1 becomes 15, and 17
    // becomes 1.
    return QColor::fromRgb(kDark[((index % kHueCount) + kHueCount) % kHueCount]);
}

QColor ChartPalette::lightAccent(int index)
{
    return QColor::fromRgb(kLightAccent[((index % kHueCount) + kHueCount) % kHueCount]);
}

int ChartPalette::hueOf(const QString& text)
{
    // FNV-1a over the UTF-8 bytes.
    quint32 hash = 2166136261u;
    for (const char byte : text.toUtf8()) {
        // Made unsigned first: where char is signed, a byte above 0x7F would otherwise also flip
        // the upper 24 bits of the hash.
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return int(hash % kHueCount);
}
