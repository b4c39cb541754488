/*
 * Builds the light and dark themes, decides which one applies and installs it on the application.
 * A chosen name or a change from the system source leads to apply(), which resolves the name
 * through themeData() and installs palette and style sheet only when the result differs from the
 * installed one. Each theme is one static object, so comparing addresses is enough. The rest are
 * size helpers that share one text scale, colour and font adjustments, and the chart colours,
 * which do not depend on the theme.
 */
#include "ui/themes.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <algorithm>

#include "platform/desktop_session.h"
#include "ui/system_color_scheme.h"
#include "ui/theme_fade.h"
#include "ui/theme_style.h"

namespace {

QString css(const QColor& c)
{
    // Alpha is written on the 0 to 255 scale: the light primary colour with alpha 20 becomes
    // "rgba(0, 97, 164, 20)".
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

QPalette buildPalette(const ThemeData& t)
{
    QPalette p;
    // 97 of 255 is about 38% opacity; the style sheet uses the same shade for disabled buttons.
    const QColor disabledText = withAlpha(t.onSurface, 97);
    p.setColor(QPalette::Window, t.surface);
    p.setColor(QPalette::WindowText, t.onSurface);
    p.setColor(QPalette::Base, t.surfaceContainerLow);
    p.setColor(QPalette::AlternateBase, t.secondaryContainer);
    p.setColor(QPalette::Text, t.onSurface);
    p.setColor(QPalette::Button, t.surfaceContainerLow);
    p.setColor(QPalette::ButtonText, t.onSurface);
    p.setColor(QPalette::BrightText, t.error);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, t.onPrimary);
    p.setColor(QPalette::Link, t.primary);
    // Tool tips swap the text and surface colours to stand out from the page; the QToolTip rule in
    // the style sheet does the same.
    p.setColor(QPalette::ToolTipBase, t.onSurface);
    p.setColor(QPalette::ToolTipText, t.surface);
    p.setColor(QPalette::PlaceholderText, QColor(0xFF9E9E9E));
    p.setColor(QPalette::Light, t.surfaceContainerLow.lighter(120));
    p.setColor(QPalette::Midlight, t.surfaceContainerHighest);
    p.setColor(QPalette::Mid, t.surfaceContainerHighest.darker(120));
    p.setColor(QPalette::Dark, t.surfaceContainerHighest.darker(160));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 120));
    // setColor() without a group writes all colour groups, so the disabled shades must come after
    // the calls above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

// The widget rules the palette cannot express. Plain push buttons are the dialogs' text buttons;
// a button with the property elevated=true is the filled, pill-shaped kind.
QString buildStyleSheet(const ThemeData& t)
{
    const QColor primaryHover = withAlpha(t.primary, 20);
    const QColor primaryPressed = withAlpha(t.primary, 40);
    QString s;
    s += QStringLiteral(
             "QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid #2196F3;"
             " border-radius: 4px; padding: 8px; selection-background-color: %3; }\n")
             .arg(css(t.inputFill), css(t.onSurface), css(t.primary));
    s += QStringLiteral(
        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 1px solid #2196F3; }\n");
    s += QStringLiteral(
             "QPushButton { background: transparent; color: %1; border: none; border-radius: 15px;"
             " padding: 6px 14px; min-height: 18px; }\n"
             "QPushButton:hover, QPushButton:focus { background: %2; }\n"
             "QPushButton:pressed { background: %3; }\n"
             "QPushButton:disabled { color: %4; }\n")
             .arg(css(t.primary), css(primaryHover), css(primaryPressed), css(withAlpha(t.onSurface, 97)));
    // An attribute selector weighs as much as a pseudo-state, and between equals the later rule
    // wins. Placed before the plain rules, an elevated button would lose its fill under the mouse.
    s += QStringLiteral(
             "QPushButton[elevated=\"true\"] { background: %1; color: %2; }\n"
             "QPushButton[elevated=\"true\"]:focus { background: %3; }\n"
             "QPushButton[elevated=\"true\"]:checked { background: %4; }\n")
             .arg(css(t.buttonBackground), css(t.buttonText), css(t.buttonFocused), css(t.buttonSelected));
    s += QStringLiteral("QDialog { background: %1; }\n").arg(css(t.sheetBackground));
    s += QStringLiteral(
             "#sheetPanel { background: %1; border-top-left-radius: 16px; border-top-right-radius: 16px; }\n")
             .arg(css(t.sheetBackground));
    // Scroll areas inside the sheet would otherwise paint their own background over the panel's
    // colour and rounded corners.
    s += QStringLiteral(
        "#sheetPanel QAbstractScrollArea, #sheetPanel #qt_scrollarea_viewport,"
        " #sheetPanel #qt_scrollarea_viewport > QWidget { background: transparent; }\n");
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: none; padding: 4px; }\n")
             .arg(css(t.onSurface), css(t.surface));
    // Colours with a meaning, set once per widget by role (RenderUtils::setColorRole).
    s += QStringLiteral(
             "*[colorRole=\"invert\"] { color: %1; }\n"
             "*[colorRole=\"good\"] { color: %2; }\n"
             "*[colorRole=\"bad\"] { color: %3; }\n"
             "*[colorRole=\"muted\"] { color: %4; }\n")
             .arg(css(t.invert), css(t.checkMark), css(t.error), css(t.onSurfaceVariant));
    s += QStringLiteral("*[colorRole=\"danger\"] { color: %1; }\n").arg(css(t.danger));
    s += QStringLiteral("*[colorRole=\"warning\"] { color: %1; }\n").arg(css(t.warning));
    // Looks a widget asks for once by name (RenderUtils::setLook), so no screen writes a style sheet.
    s += QStringLiteral("QLineEdit[look=\"bare\"] { border: none; background: transparent; }\n");
    // The form's input frame, slimmer so it sits inside an option row.
    s += QStringLiteral("QLineEdit[look=\"rowField\"] { padding: 4px 8px; }\n");
    s += QStringLiteral("QPushButton[look=\"tall\"] { min-height: 33px; }\n");
    s += QStringLiteral("QPushButton[look=\"compact\"] { padding: 0px 6px; min-height: 0px; }\n");
    s += QStringLiteral("QPushButton[look=\"link\"] { color: %1; border: none; background: transparent; }\n")
             .arg(css(t.link));
    s += QStringLiteral(
             "QPushButton[look=\"choice\"] { text-align: left; }\n"
             "QPushButton[look=\"chosenChoice\"] { text-align: left; color: %1; }\n")
             .arg(css(t.selected));
    // Both selected rules use %1, and the single arg() fills each of them.
    s += QStringLiteral(
             "QListView[look=\"languageList\"]::item { border-bottom: 1px solid rgba(128,128,128,60);"
             " padding-left: 12px; }\n"
             "QListView[look=\"languageList\"]::item:selected { background: %1; color: white; }\n"
             "QListView[look=\"regionList\"]::item { border-bottom: 1px solid rgba(128,128,128,60); }\n"
             "QListView[look=\"regionList\"]::item:selected { background: %1; }\n")
             .arg(css(t.accent));
    s += QStringLiteral(
        "QLabel[look=\"small\"] { font-size: 12px; }\nQLabel[look=\"large\"] { font-size: 14px; }\n");
    return s;
}

// Completes a theme from its base colours: first the shared colours, then the palette and style
// sheet derived from them.
ThemeData finish(ThemeData t)
{
    // The colours with a meaning read the same on both backgrounds.
    t.accent = QColor(0xFF1E88E5);
    t.link = QColor(0xFF1E88E5);
    t.selected = QColor(0xFF2196F3);
    // Colours with transparency go through fromRgba(), because the QColor constructor taking a
    // QRgb ignores its alpha. 0x60 is 96 of 255.
    t.selectedFill = QColor::fromRgba(0x602196F3);
    t.disabledFill = QColor::fromRgba(0x50808080);
    t.good = QColor(Themes::checkGreen);
    t.warning = QColor(0xFFFF9800);
    t.danger = QColor(0xFFE53935);
    t.thumbOutline = QColor::fromRgba(0x0A000000);
    t.disabledText = QColor::fromRgba(0x737A7A7A);
    t.onAccent = QColor(0xFFFFFFFF);
    t.inactive = QColor(0xFF9E9E9E);
    t.codeGround = QColor(0xFFFFFFFF);
    // Must stay behind the assignments above: the style sheet reads accent, link, selected,
    // warning and danger, and would get invalid colours if built earlier.
    t.palette = buildPalette(t);
    t.styleSheet = buildStyleSheet(t);
    return t;
}

}  // namespace

// Colour scheme from the seed 0xFF2196F3 (material blue), with the surfaces pinned to our own greys.
const ThemeData& ThemeDataLight::theme()
{
    // Built on the first call and kept until the program ends. Themes::apply() recognises the
    // installed theme by this object's address, so the function must keep returning the same
    // object. The empty palette and style sheet are filled in by finish().
    static const ThemeData data = finish(ThemeData{
        .dark = false,
        .primary = QColor(0xFF0061A4),
        .onPrimary = QColor(0xFFFFFFFF),
        .surface = QColor(Themes::lightSurface),
        .surfaceContainerLow = QColor(0xFFFFFFFF),
        .surfaceContainerHighest = QColor(0xFFE2E2E6),
        .secondaryContainer = QColor(0xFFD6D6D6),
        .onSurface = QColor(0xFF1A1C1E),
        .onSurfaceVariant = QColor(0xFF43474E),
        .sheetBackground = QColor(0xFFFFFFFF),
        .inputFill = withAlpha(QColor(Themes::lightSurface), 128),
        .buttonBackground = QColor(0xFF2196F3),
        .buttonFocused = QColor(0xFF1565C0),
        .buttonSelected = QColor(0xFF90CAF9),
        .buttonText = QColor(0xFFFFFFFF),
        .checkFill = QColor(0xFFFFFFFF),
        .checkMark = QColor(Themes::checkGreen),
        .error = QColor(0xFFBA1A1A),
        .invert = QColor(Themes::darkSurface),
        .scrim = QColor(0, 0, 0, 138),
        .palette = {},
        .styleSheet = {},
    });
    return data;
}

const ThemeData& ThemeDataDark::theme()
{
    // secondaryContainer equals the surface here, so alternate rows in lists take the window's
    // colour while ordinary rows take the lighter container colour. Elevated buttons keep the
    // light theme's fills but carry black text.
    static const ThemeData data = finish(ThemeData{
        .dark = true,
        .primary = QColor(0xFF9ECAFF),
        .onPrimary = QColor(0xFF003258),
        .surface = QColor(Themes::darkSurface),
        .surfaceContainerLow = QColor(Themes::darkContainer),
        .surfaceContainerHighest = QColor(0xFF3A3C3F),
        .secondaryContainer = QColor(Themes::darkSurface),
        .onSurface = QColor(0xFFE2E2E6),
        .onSurfaceVariant = QColor(0xFFC3C7CF),
        .sheetBackground = QColor(Themes::darkContainer),
        .inputFill = withAlpha(QColor(Themes::darkSurface), 128),
        .buttonBackground = QColor(0xFF2196F3),
        .buttonFocused = QColor(0xFF1565C0),
        .buttonSelected = QColor(0xFF90CAF9),
        .buttonText = QColor(0xFF000000),
        .checkFill = QColor(Themes::darkContainer),
        .checkMark = QColor(Themes::checkGreen),
        .error = QColor(0xFFFFB4AB),
        .invert = QColor(Themes::lightSurface),
        // Black at the usual strength barely darkens a dark screen; the sheet must still stand out.
        .scrim = QColor(0, 0, 0, 170),
        .palette = {},
        .styleSheet = {},
    });
    return data;
}

// The object is created on first use and is not deleted here, so it stays usable while other
// statics are being destroyed.
Themes& Themes::instance()
{
    static Themes* themes = [] {
        // Before anything installs our palette, which would hide the platform's.
        PaletteColorScheme::rememberPlatformPalette();
        auto* created = new Themes;
        // This already runs systemSchemeChanged(), which does nothing as long as no theme is
        // installed.
        created->setSystemColorScheme(new DesktopColorScheme);
        return created;
    }();
    return *themes;
}

// Unknown names are ignored and the current choice stays. With notify off only the name is stored;
// the look follows at the next apply().
void Themes::setTheme(const QString& theme, bool notify)
{
    if (theme != QLatin1String("system") && theme != QLatin1String("light") && theme != QLatin1String("dark"))
        return;
    theme_ = theme;
    if (!notify)
        return;
    apply();
    // Sent even when apply() had nothing to install, for example on going from "light" to "system"
    // on a light desktop: the chosen name has still changed.
    Q_EMIT changed();
}

const ThemeData& Themes::themeData() const
{
    // Without a chosen name the light theme is used.
    if (theme_ == QLatin1String("dark") || (theme_ == QLatin1String("system") && systemIsDark()))
        return ThemeDataDark::theme();
    return ThemeDataLight::theme();
}

QColor Themes::getThemeInvertBgColor() const
{
    bool dark;
    if (theme_ == QLatin1String("light"))
        dark = false;
    else if (theme_ == QLatin1String("dark"))
        dark = true;
    else
        dark = systemIsDark();
    // The opposite theme's surface: a dark look gets the light grey and the other way round.
    return QColor(dark ? lightSurface : darkSurface);
}

// Returns whether the theme differed from the installed one. Without a QApplication the new theme
// is still recorded and true returned, but there is nothing to set it on.
bool Themes::apply()
{
    const ThemeData& target = themeData();
    if (installed_ == &target)
        return false;
    installed_ = &target;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Has to run before the palette and style sheet change, since it photographs the windows
        // in the old look.
        ThemeFade::coverShownWindows();
        // The application owns its style and deletes it when another one is set.
        static QPointer<ThemeStyle> style;
        // One style object serves both themes. The guarded pointer turns null if the application
        // has deleted it, and then a new one is made.
        if (!style) {
            style = new ThemeStyle;
            QApplication::setStyle(style);
        }
        QApplication::setPalette(target.palette);
        app->setStyleSheet(target.styleSheet);
    }
    return true;
}

// Takes ownership of the source and deletes the previous one, which also ends its connection. Null
// is allowed and leaves no system preference.
void Themes::setSystemColorScheme(SystemColorScheme* source)
{
    // Setting the same source again must stop here, or it would be deleted and then used.
    if (source == systemSource_)
        return;
    delete systemSource_;
    systemSource_ = source;
    if (source) {
        source->setParent(this);
        connect(source, &SystemColorScheme::changed, this, &Themes::systemSchemeChanged);
    }
    // The new source may answer differently from the old one, so the theme is resolved again at
    // once.
    systemSchemeChanged();
}

bool Themes::systemIsDark() const
{
    const auto dark = systemSource_ ? systemSource_->prefersDark() : std::nullopt;
    // No source, or one that states no preference, counts as light.
    return dark.value_or(false);
}

// Emits changed() only when the resolved theme really switches. With "light" chosen, a desktop
// turning dark resolves to the same theme, apply() returns false and nobody is told.
void Themes::systemSchemeChanged()
{
    // Nothing is installed before the first apply(); the start of the program does that.
    if (installed_ && apply())
        Q_EMIT changed();
}

// Ends with the light theme installed, because the name is empty. The final apply() matters when
// nothing was installed before; otherwise changing the source has already done the work.
void Themes::resetForTest()
{
    theme_.clear();
    setSystemColorScheme(new PaletteColorScheme);
    apply();
}

namespace {
double& textScale()
{
    static double scale = 1.0;
    return scale;
}
}  // namespace

double NumExt::textScaleFactor()
{
    return textScale();
}

void NumExt::setTextScaleFactor(double scale)
{
    // Zero, negative and NaN scales all fail the comparison and fall back to 1.0.
    textScale() = scale > 0 ? scale : 1.0;
}

void NumExt::followSystemTextScale(bool disableFontScaler)
{
    // The desktop's scale is read with the fonts' own resolution, which the switch replaces.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, false);
    const double scale = DesktopSession::textScaleFactor();
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, disableFontScaler);
    // With the scaler disabled the factor is 1.0, whatever the desktop asks for.
    setTextScaleFactor(disableFontScaler ? 1.0 : scale);
}

// Applies only half of the text scale's deviation from 1: at scale 1.5, ap(16) is 16 * 1.25 = 20.
double NumExt::ap(double x)
{
    return x * ((textScale() - 1) * 0.5 + 1);
}

// Height for a number of text rows; zero rows give a fixed 50. At scale 1, one row is 78, half a
// row 39 - 8 = 31, and three rows 78 + 64 = 142.
double getWidgetHeight(double rows)
{
    if (rows == 0)
        return 50;
    if (rows <= 1)
        return NumExt::ap(std::max(0.0, 78 * rows + 16 * (rows - 1)));
    // Only the first row follows the text scale; each further row adds a fixed 32.
    return getWidgetHeight(1) + 32 * (rows - 1);
}

int baseInfoEdgeInsets()
{
    // Computed once, on the first call: a text scale set later has no effect, so it must be set
    // before. Adding 0.5 rounds to the nearest integer.
    static const int insets = int(NumExt::ap(16) + 0.5);
    return insets;
}

QColor ColorExtension::opacity80(QColor color)
{
    // 204 is 80% of 255. It replaces the alpha the colour had and is not multiplied with it;
    // opacity60() works the same way with 153.
    color.setAlpha(204);
    return color;
}

QColor ColorExtension::opacity60(QColor color)
{
    color.setAlpha(153);
    return color;
}

QColor TextStyleExtension::toLight(QColor color)
{
    // An invalid colour is handed back as it is.
    return color.isValid() ? ColorExtension::opacity80(color) : color;
}

// `points` is added to the size and may be negative. The font needs a size in points, as
// pointSizeF() is -1 for one set in pixels, and the sum must stay above zero.
QFont TextStyleExtension::adjustSize(QFont font, double points)
{
    font.setPointSizeF(font.pointSizeF() + points);
    return font;
}

namespace {

// The trend charts' hues.

constexpr QRgb kDark[ChartPalette::kHueCount] = {
    0xFFD32F2F, 0xFFC2185B, 0xFF7B1FA2, 0xFF512DA8, 0xFF303F9F, 0xFF1976D2, 0xFF0288D1, 0xFF0097A7,
    0xFF00796B, 0xFF388E3C, 0xFF689F38, 0xFFAFB42B, 0xFFFBC02D, 0xFFFFA000, 0xFFF57C00, 0xFFE64A19};
// Ordered like kDark, so one index gives the strong and the pale shade of the same hue.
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
    // Any index wraps round, negative ones too. In C++ -1 % 16 is -1, so the count is added and
    // the remainder taken again, giving 15; index 16 gives 0.
    return QColor::fromRgb(kDark[((index % kHueCount) + kHueCount) % kHueCount]);
}

QColor ChartPalette::lightAccent(int index)
{
    return QColor::fromRgb(kLightAccent[((index % kHueCount) + kHueCount) % kHueCount]);
}

// The same text gets the same hue in every run, which Qt's per-process seeded qHash would not
// ensure.
int ChartPalette::hueOf(const QString& text)
{
    // FNV-1a over the UTF-8 bytes.
    quint32 hash = 2166136261u;
    for (const char byte : text.toUtf8()) {
        // The cast matters where char is signed: a byte of 0x80 or more would be sign-extended and
        // flip the hash's upper bits.
        hash ^= quint8(byte);
        // Overflow is intended; quint32 wraps modulo 2^32.
        hash *= 16777619u;
    }
    // The remainder is taken while the hash is still unsigned, so the result lies between 0 and
    // kHueCount - 1.
    return int(hash % kHueCount);
}
