#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <functional>

class SystemColorScheme;

// The colour roles of one theme, computed once per theme and kept for the life of the process.
struct ThemeData {
    bool dark = false;
    QColor primary;
    QColor onPrimary;
    QColor surface;                  // screen background
    QColor surfaceContainerLow;      // cards
    QColor surfaceContainerHighest;  // neutral card outline
    QColor secondaryContainer;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor sheetBackground;
    QColor inputFill;
    QColor buttonBackground;
    QColor buttonFocused;
    QColor buttonSelected;
    QColor buttonText;
    QColor checkFill;
    QColor checkMark;
    QColor error;
    QColor invert;  // the contrasting colour drawn on the screen background
    QColor scrim;   // dims the screen under a bottom sheet
    // Colours with a meaning, the same in both themes: lists and screens take them from here only.
    QColor accent;        // a chosen entry's background in the choice lists
    QColor link;          // texts that open something
    QColor selected;      // a chosen entry's text, the check of a chosen row
    QColor selectedFill;  // the chosen server's row
    QColor disabledFill;  // a disabled server's row
    QColor good;          // good latencies, ticks
    QColor warning;       // the favourite star
    QColor danger;        // failures, remove icons, over quota
    QColor thumbOutline;  // the faint edge of a segmented control's thumb
    QColor disabledText;  // a segment that cannot be picked
    QColor onAccent;      // marks and knobs drawn on an accent, green or red fill
    QColor inactive;      // a connection that has ended
    QColor codeGround;    // the ground a QR code is drawn on: readers need dark on light
    QPalette palette;
    QString styleSheet;
};

struct ThemeDataLight {
    static const ThemeData& theme();
};
struct ThemeDataDark {
    static const ThemeData& theme();
};

// The user's theme choice and the one place that applies the look: the Fusion style with the chosen
// theme's palette and generated style sheet. A change of the choice restyles every open widget at once
// and asks every live screen, dialog and sheet to redraw.
//
// Colours reach widgets in two ways that both follow a switch without any code in `render()`: palette
// roles, and the "colorRole" property (RenderUtils::setColorRole) that the style sheet colours.
//
// The system's colour scheme comes from a replaceable source: by default the desktop portal's setting
// when a portal answers, else the palette the platform gave the application before the first theme was
// applied. A change the source reports re-applies the look while the choice is "system".
class Themes : public QObject {
    Q_OBJECT
public:
    // The fixed colours with a meaning of their own.
    static constexpr QRgb darkSurface = 0xFF202020;
    static constexpr QRgb lightSurface = 0xFFF0F0F0;
    static constexpr QRgb darkContainer = 0xFF303030;
    static constexpr QRgb checkGreen = 0xFF08C70F;

    static Themes& instance();

    // "system", "light" or "dark"; anything else is ignored. With `notify` the look is applied and the
    // listeners hear of it, even when the choice did not change.
    void setTheme(const QString& theme, bool notify);
    QString theme() const { return theme_; }

    // The theme the choice resolves to: "dark", or "system" on a dark platform, give the dark theme;
    // everything else (the empty start value included) the light one.
    const ThemeData& themeData() const;
    bool isDark() const { return themeData().dark; }
    // The colour that contrasts with the current background. Unlike themeData(), an empty or unknown
    // choice follows the platform here.
    QColor getThemeInvertBgColor() const;

    // Installs the resolved theme on the application when it differs from the installed one (the first
    // call always installs it). Answers whether it restyled.
    bool apply();

    // Takes ownership of `source` (the earlier one is deleted) and re-applies the look for it.
    void setSystemColorScheme(SystemColorScheme* source);
    SystemColorScheme* systemColorScheme() const { return systemSource_; }
    bool systemIsDark() const;

    // Back to the start state (tests): empty choice, the platform palette as the only source (a desktop
    // portal of the machine running the tests must not decide them), light look installed.
    void resetForTest();

Q_SIGNALS:
    void changed();

private:
    Themes() = default;
    // The source reported a change: re-apply and notify when the look changes.
    void systemSchemeChanged();

    QString theme_;
    SystemColorScheme* systemSource_ = nullptr;
    const ThemeData* installed_ = nullptr;
};

// Lengths that grow with the system's text size s: x * ((s - 1) * 0.5 + 1).
class NumExt {
public:
    static double ap(double x);
    // The platform's text scale factor; tests and the platform layer may set it.
    static double textScaleFactor();
    static void setTextScaleFactor(double scale);
    // At start: lengths and fonts follow the desktop's text scale, or, with `disableFontScaler`, keep
    // their normal size (fonts measured at 96 dots per inch, lengths unscaled).
    static void followSystemTextScale(bool disableFontScaler);
};

// The height of a home card that shows `rows` rows.
double getWidgetHeight(double rows);
// The inner padding of cards on all four sides, computed once.
int baseInfoEdgeInsets();

struct ColorExtension {
    static QColor opacity80(QColor color);
    static QColor opacity60(QColor color);
};

struct TextStyleExtension {
    // An invalid colour (a style without colour) stays invalid.
    static QColor toLight(QColor color);
    static QFont adjustSize(QFont font, double points);
};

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
