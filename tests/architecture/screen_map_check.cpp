/*
 * Compares the screen table of tests/README.md with the source tree in both directions. mapFaults
 * first walks the table's rows, reports paths and declarations that do not hold, and collects the
 * class names in `mapped`. Only then does it take the classes screenClasses reads from the headers
 * and report those that are neither mapped nor a base of a mapped one, which needs the finished
 * set. The findings are sorted last, since the order of a QHash is not fixed.
 */
#include "architecture/screen_map_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <tuple>

namespace screenmap {

namespace {

// A table row: its cells, trimmed, without the outer bars.
QStringList cellsOf(const QString& line)
{
    // `| A | b.h | c.cpp |` splits into five parts, the first and last empty; dropping those two
    // leaves the three cells. A line with fewer than two bars is no row and gives an empty list.
    QStringList cells = line.trimmed().split(QLatin1Char('|'));
    if (cells.size() < 3)
        return {};
    cells = cells.mid(1, cells.size() - 2);
    for (QString& cell : cells)
        cell = cell.trimmed();
    return cells;
}

// The files a cell lists, "a/b.h, c.h (`Note`)": a name without a folder is in the folder of the one
// before it.
QStringList filesOf(const QString& cell)
{
    // Notes go before the split, so a comma inside the parentheses does not start another file.
    static const QRegularExpression note(QStringLiteral(R"(\s*\([^)]*\))"));
    QStringList files;
    QString folder;
    // For example `a/b.h, c.h, d/e.h, f.h` becomes a/b.h, a/c.h, d/e.h, d/f.h. A bare name before
    // any folder stays as it is.
    for (QString file : QString(cell).remove(note).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        file = file.trimmed();
        if (file.contains(QLatin1Char('/')))
            folder = file.left(file.lastIndexOf(QLatin1Char('/')) + 1);
        else
            file.prepend(folder);
        files << file;
    }
    return files;
}

// A file that cannot be opened reads as empty. Without a README there are therefore no rows, and
// every screen class found is reported as left out.
QString textOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Counts the line breaks before `offset` and adds one, so lines start at 1.
int lineAt(const QString& text, qsizetype offset)
{
    return int(QStringView(text).left(offset).count(QLatin1Char('\n'))) + 1;
}

struct ScreenClass {
    QString file;
    int line = 0;
    // In the order they are written; mapFaults follows the first one only.
    QStringList bases;
};

// The classes named `...Screen` defined (not only declared) in the headers below the folders.
QHash<QString, ScreenClass> screenClasses(const QDir& root)
{
    // The base list may not contain a semicolon and a brace must follow, which rules out `class
    // HomeScreen;`. The list may run over lines, so the pattern needs the joined text.
    static const QRegularExpression definition(
        QStringLiteral(R"re(\b(?:class|struct)\s+(\w+Screen)\b(?:\s+final)?\s*(:[^{;]*)?\{)re"));
    // Takes the word before each comma or the end, so `: public A, private ns::B` gives A and B
    // without access words or namespace.
    static const QRegularExpression base(QStringLiteral(R"((\w+)\s*(?:,|$))"));
    QHash<QString, ScreenClass> classes;
    for (const char* folder : {"src/screens", "src/settings_kit"})
        for (const QString& path : scan::sourcesBelow(root.filePath(QString::fromLatin1(folder)))) {
            if (!path.endsWith(QLatin1String(".h")))
                continue;
            const QString text = scan::codeLines(path).join(QLatin1Char('\n'));
            auto found = definition.globalMatch(text);
            while (found.hasNext()) {
                const auto m = found.next();
                ScreenClass c{root.relativeFilePath(path), lineAt(text, m.capturedStart()), {}};
                auto bases = base.globalMatch(m.captured(2).simplified());
                while (bases.hasNext())
                    c.bases << bases.next().captured(1);
                // The key is the bare class name: a second class of the same name replaces the
                // first.
                classes.insert(m.captured(1), c);
            }
        }
    return classes;
}

}  // namespace

std::vector<scan::Finding> mapFaults(const QString& root)
{
    const QDir dir(root);
    const QString readmeName = QStringLiteral("tests/README.md");
    const QStringList lines = textOf(dir.filePath(readmeName)).split(QLatin1Char('\n'));
    static const QRegularExpression className(QStringLiteral(R"(^`(\w+)`$)"));
    std::vector<scan::Finding> found;
    QSet<QString> mapped;
    bool inMap = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // The map lasts from a heading that starts with `## Screens` to the next `## ` heading; a
        // `### ` heading inside it changes nothing.
        if (line.startsWith(QLatin1String("## ")))
            inMap = line.startsWith(QLatin1String("## Screens"));
        const QStringList cells = cellsOf(line);
        // Skips the dashes under a table's head and the head itself, known by its last cell.
        if (!inMap || cells.size() != 3 || cells[1].startsWith(QLatin1Char('-')) ||
            cells[2] == QLatin1String("Test files"))
            continue;
        const auto named = className.match(cells[0]);
        const QStringList sources = filesOf(cells[1]);
        for (const QString& source : sources)
            if (!QFileInfo(dir.filePath(source)).isFile())
                found.push_back(
                    {readmeName, i + 1, QStringLiteral("names %1, which is not there").arg(source)});
        if (named.hasMatch()) {
            // Counts as mapped even if the row's header is wrong, so one bad row is not also
            // reported as a screen left out.
            mapped.insert(named.captured(1));
            static const QString declaration = QStringLiteral(R"re(\b(?:class|struct)\s+%1\b)re");
            const QRegularExpression declared(declaration.arg(named.captured(1)));
            // Checked only for a row with a single header that exists; a missing one was already
            // reported above.
            if (sources.size() == 1 && QFileInfo(dir.filePath(sources[0])).isFile() &&
                !declared.match(textOf(dir.filePath(sources[0]))).hasMatch())
                found.push_back(
                    {readmeName, i + 1,
                     QStringLiteral("%1 is not declared in %2").arg(named.captured(1), sources[0])});
        }
        // Test cells are relative to tests/, while source cells are relative to the root.
        for (const QString& test : filesOf(cells[2]))
            if (!QFileInfo(dir.filePath(QStringLiteral("tests/") + test)).isFile())
                found.push_back(
                    {readmeName, i + 1, QStringLiteral("names tests/%1, which is not there").arg(test)});
    }
    const QHash<QString, ScreenClass> classes = screenClasses(dir);
    QSet<QString> basesOfMapped;
    // Climbs the first bases until a name has no entry in `classes` or no base. From ListScreen it
    // marks ListBaseScreen, then that class's own base, and stops there if this one is not among
    // the screen classes.
    for (const QString& name : mapped)
        for (QString next = name; classes.contains(next);) {
            const QStringList bases = classes.value(next).bases;
            if (bases.isEmpty())
                break;
            next = bases.first();
            basesOfMapped.insert(next);
        }
    for (auto it = classes.cbegin(); it != classes.cend(); ++it)
        if (!mapped.contains(it.key()) && !basesOfMapped.contains(it.key()))
            found.push_back({it->file, it->line,
                             QStringLiteral("%1 is not in the screen map of %2").arg(it.key(), readmeName)});
    // Lines compare as numbers, so 8 comes before 12; `what` settles the order within one line.
    std::sort(found.begin(), found.end(), [](const scan::Finding& a, const scan::Finding& b) {
        return std::tie(a.file, a.line, a.what) < std::tie(b.file, b.line, b.what);
    });
    return found;
}

}  // namespace screenmap
