/*
 * Reads source text for the architecture checks and writes sample sources for their tests. A check
 * takes its files from sourcesBelow, turns each into comment-free lines with codeLines, and
 * describe renders what it found for a test's message. The functions share no state.
 */
#include "architecture/source_scan.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace scan {

QString describe(const std::vector<Finding>& findings)
{
    QStringList lines;
    for (const Finding& f : findings)
        lines << QStringLiteral("%1:%2: %3").arg(f.file).arg(f.line).arg(f.what);
    // No findings give an empty string, which the tests compare against for "nothing found".
    return lines.join(QLatin1Char('\n'));
}

QStringList sourcesBelow(const QString& root)
{
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    // Directory iteration promises no order, so sorting keeps the findings in the same order on
    // each run.
    files.sort();
    return files;
}

QStringList codeLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    bool inBlockComment = false;
    for (QString& line : lines) {
        if (inBlockComment) {
            const int end = line.indexOf(QStringLiteral("*/"));
            if (end < 0) {
                // The line is emptied, not removed, so that an index in the list still gives the
                // line's place in the file.
                line.clear();
                continue;
            }
            line = line.mid(end + 2);
            inBlockComment = false;
        }
        if (const int start = line.indexOf(QStringLiteral("/*")); start >= 0) {
            const int end = line.indexOf(QStringLiteral("*/"), start + 2);
            inBlockComment = end < 0;
            line = line.left(start) + (end < 0 ? QString() : line.mid(end + 2));
        }
        if (const int at = line.indexOf(QStringLiteral("//")); at >= 0)
            line = line.left(at);
    }
    return lines;
}

bool plant(const QString& root, const QString& relative, const QByteArray& text)
{
    const QString path = QDir(root).filePath(relative);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

}  // namespace scan
