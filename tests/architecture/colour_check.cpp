#include "architecture/colour_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace colours {

const QStringList& checkedFolders()
{
    static const QStringList folders{QStringLiteral("screens"), QStringLiteral("settings_kit"),
                                     QStringLiteral("ui")};
    return folders;
}

namespace {

// A line without its comment; good enough for our own code, which keeps no "//" inside strings that
// would hide a colour.
QString withoutComment(const QString& line)
{
    const int at = line.indexOf(QStringLiteral("//"));
    return at < 0 ? line : line.left(at);
}

bool isTheme(const QString& relative)
{
    return relative == QLatin1String("ui/themes.h") || relative == QLatin1String("ui/themes.cpp");
}

}  // namespace

std::vector<Finding> findFindings(const QString& root)
{
    static const QRegularExpression hexInString(
        QStringLiteral(R"re("[^"]*#(?:[0-9A-Fa-f]{8}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{3})\b)re"));
    static const QRegularExpression hexInCode(
        QStringLiteral(R"re(\b0x(?:[0-9A-Fa-f]{8}|[0-9A-Fa-f]{6})[uU]?\b)re"));
    static const QRegularExpression rgb(QStringLiteral(R"re(\bQRgb\b)re"));
    static const QRegularExpression styleSheet(QStringLiteral(R"re(\bsetStyleSheet\s*\()re"));
    const QDir base(root);
    std::vector<Finding> findings;
    for (const QString& folder : checkedFolders()) {
        QDirIterator it(base.filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& path : files) {
            const QString relative = base.relativeFilePath(path);
            if (isTheme(relative))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            int number = 0;
            bool inBlockComment = false;
            while (!file.atEnd()) {
                ++number;
                QString line = QString::fromUtf8(file.readLine());
                if (inBlockComment) {
                    const int end = line.indexOf(QStringLiteral("*/"));
                    if (end < 0)
                        continue;
                    line = line.mid(end + 2);
                    inBlockComment = false;
                }
                if (const int start = line.indexOf(QStringLiteral("/*")); start >= 0) {
                    const int end = line.indexOf(QStringLiteral("*/"), start + 2);
                    inBlockComment = end < 0;
                    line = line.left(start) + (end < 0 ? QString() : line.mid(end + 2));
                }
                line = withoutComment(line);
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

QString describe(const std::vector<Finding>& findings)
{
    QStringList lines;
    for (const Finding& f : findings)
        lines << QStringLiteral("%1:%2: %3").arg(f.file).arg(f.line).arg(f.what);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace colours
