#pragma once

#include <QColor>
#include <QString>

// The named colours of the trend charts' lines. They are the same in both themes: a line keeps its
// colour when the theme changes, as its legend entry does.
struct ChartPalette {
    static QColor red();
    static QColor purple();
    static QColor blue();
    static QColor brown();
    static QColor green();
    static QColor greenAccent();

    // The 16 hues in their order: red, pink, purple, deep purple, indigo, blue, light blue, cyan,
    // teal, green, light green, lime, yellow, amber, orange, deep orange.
    static constexpr int kHueCount = 16;
    // The dark shade of hue `index`, and the light shade of its accent.
    static QColor dark(int index);
    static QColor lightAccent(int index);
    // A hue for a text, the same in every run of the program (not Qt's seeded hash).
    static int hueOf(const QString& text);
};
