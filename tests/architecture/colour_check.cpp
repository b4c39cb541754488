#include "architecture/colour_check.h"

#include <QDir>
#include <QRegularExpression>

namespace colours {

const QStringList& checkedFolders()
{
    static const QStringList folders{QStringLiteral("screens"), QStringLiteral("settings_kit"),
                                     QStringLiteral("ui")};
    return folders;
}

namespace {

bool isTheme(const QString& relative)
{
    return relative == QLatin1String("ui/themes.h") || relative == QLatin1String("ui/themes.cpp");
}

// The screens and the option-page kit draw with the theme's roles alone; the widget kit may still
// make a colour of its own where it draws before any theme is known (a shadow, a fallback scrim).
bool drawsWithRolesOnly(const QString& relative)
{
    return relative.startsWith(QLatin1String("screens/")) ||
           relative.startsWith(QLatin1String("settings_kit/"));
}

}  // namespace

std::vector<scan::Finding> findFindings(const QString& root)
{
    static const QRegularExpression hexInString(
        QStringLiteral(R"re("[^"]*#(?:[0-9A-Fa-f]{8}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{3})\b)re"));
    static const QRegularExpression hexInCode(
        QStringLiteral(R"re(\b0x(?:[0-9A-Fa-f]{8}|[0-9A-Fa-f]{6})[uU]?\b)re"));
    static const QRegularExpression rgb(QStringLiteral(R"re(\bQRgb\b)re"));
    static const QRegularExpression styleSheet(QStringLiteral(R"re(\bsetStyleSheet\s*\()re"));
    // `QColor(158, 158, 158)`, `QColor kGrey(0x9E, …)`, `QColor{"grey"}`, `QColor(Qt::white)`,
    // `QColor::fromRgb(…)`.
    static const QRegularExpression colourLiteral(QStringLiteral(
        R"re(\bQColor\s*(?:\w+\s*)?[({]\s*(?:[0-9."]|QStringLiteral|QLatin1String|u"|Qt::)|\bQColor::from\w+\s*\(\s*[0-9.])re"));
    // One of the theme's fixed colours (`Themes::checkGreen`) read past its roles: the same in both
    // themes, and the role that says what it means is never asked. Its functions are not colours.
    static const QRegularExpression themeConstant(QStringLiteral(R"re(\bThemes\s*::\s*\w+\b(?!\s*\())re"));
    // Transparent is no colour: it clears a picture before drawing on it.
    static const QRegularExpression namedColour(QStringLiteral(
        R"re(\bQt::(?:white|black|red|darkRed|green|darkGreen|blue|darkBlue|cyan|darkCyan|magenta|darkMagenta|yellow|darkYellow|gray|darkGray|lightGray|color0|color1)\b)re"));
    const QDir base(root);
    std::vector<scan::Finding> findings;
    for (const QString& folder : checkedFolders()) {
        for (const QString& path : scan::sourcesBelow(base.filePath(folder))) {
            const QString relative = base.relativeFilePath(path);
            if (isTheme(relative))
                continue;
            const QStringList lines = scan::codeLines(path);
            for (int i = 0; i < lines.size(); ++i) {
                const QString& line = lines[i];
                const int number = i + 1;
                const bool hex = hexInString.match(line).hasMatch() || hexInCode.match(line).hasMatch();
                if (hex)
                    findings.push_back({relative, number, QStringLiteral("hex colour")});
                if (rgb.match(line).hasMatch())
                    findings.push_back({relative, number, QStringLiteral("QRgb constant")});
                if (styleSheet.match(line).hasMatch())
                    findings.push_back({relative, number, QStringLiteral("setStyleSheet")});
                // A hex colour is named once, as that.
                if (hex || !drawsWithRolesOnly(relative))
                    continue;
                if (themeConstant.match(line).hasMatch())
                    findings.push_back({relative, number, QStringLiteral("theme constant")});
                else if (colourLiteral.match(line).hasMatch())
                    findings.push_back({relative, number, QStringLiteral("colour literal")});
                else if (namedColour.match(line).hasMatch())
                    findings.push_back({relative, number, QStringLiteral("named Qt colour")});
            }
        }
    }
    return findings;
}

}  // namespace colours
