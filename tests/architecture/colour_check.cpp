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

}  // namespace

std::vector<scan::Finding> findFindings(const QString& root)
{
    static const QRegularExpression hexInString(
        QStringLiteral(R"re("[^"]*#(?:[0-9A-Fa-f]{8}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{3})\b)re"));
    static const QRegularExpression hexInCode(
        QStringLiteral(R"re(\b0x(?:[0-9A-Fa-f]{8}|[0-9A-Fa-f]{6})[uU]?\b)re"));
    static const QRegularExpression rgb(QStringLiteral(R"re(\bQRgb\b)re"));
    static const QRegularExpression styleSheet(QStringLiteral(R"re(\bsetStyleSheet\s*\()re"));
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
                if (hexInString.match(line).hasMatch() || hexInCode.match(line).hasMatch())
                    findings.push_back({relative, number, QStringLiteral("hex colour")});
                if (rgb.match(line).hasMatch())
                    findings.push_back({relative, number, QStringLiteral("QRgb constant")});
                if (styleSheet.match(line).hasMatch())
                    findings.push_back({relative, number, QStringLiteral("setStyleSheet")});
            }
        }
    }
    return findings;
}

}  // namespace colours
