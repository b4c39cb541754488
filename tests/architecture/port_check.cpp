/*
 * Finds test code that uses a port number the program itself has as a default. programDefaults
 * reads those numbers out of the declarations in the program's source, and findFindings looks for
 * them in the tests, line by line, in assignments, command-line options and socket calls. The
 * caller hands the first result to the second.
 */
#include "architecture/port_check.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

namespace ports {

namespace {

// Adds the number in the pattern's first group for each match, once per value; a number too large
// for int becomes 0.
void addMatches(QList<int>& out, const QString& text, const QRegularExpression& pattern)
{
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const int port = it.next().captured(1).toInt();
        if (!out.contains(port))
            out << port;
    }
}

// The line with its string literals emptied: a text that says "port = 3067" hands nothing over.
QString withoutStrings(const QString& line)
{
    static const QRegularExpression literal(QStringLiteral(R"re("(?:[^"\\]|\\.)*")re"));
    return QString(line).replace(literal, QStringLiteral("\"\""));
}

// Ports given to a variable or a setting; a designated initializer (`{.port = 3050}`) fills the
// arguments of a text, not something that listens.
void addGivenPorts(QList<int>& out, const QString& code)
{
    // A comparison such as `port == 3050` doesn't match, because a second `=` follows where a
    // digit is needed.
    static const QRegularExpression given(QStringLiteral(R"re(\b\w*[Pp]ort\w*\s*=\s*(\d+)\b)re"));
    static const QRegularExpression designated(QStringLiteral(R"re([{,]\s*\.$)re"));
    for (auto it = given.globalMatch(code); it.hasNext();) {
        const auto m = it.next();
        // The text before the match decides: `{.` or `, .` means a designated initializer, while
        // `config.port = 3050` has a name before the dot and is counted.
        if (designated.match(code.left(m.capturedStart())).hasMatch())
            continue;
        const int port = m.captured(1).toInt();
        if (!out.contains(port))
            out << port;
    }
}

void addMatchesOfFiles(QList<int>& out, const QString& root, const QRegularExpression& pattern)
{
    // The lines are joined so that a declaration broken over several lines still matches.
    for (const QString& path : scan::sourcesBelow(root))
        addMatches(out, scan::codeLines(path).join(QLatin1Char('\n')), pattern);
}

}  // namespace

QList<int> programDefaults(const QString& sourceRoot)
{
    static const QRegularExpression setting(QStringLiteral(R"re(\bint\s+\w*port\w*\s*=\s*(\d+)\s*;)re"));
    static const QRegularExpression constant(
        QStringLiteral(R"re(\bconstexpr\s+int\s+k\w*Port\s*=\s*(\d+)\s*;)re"));
    QList<int> out;
    addMatchesOfFiles(out, sourceRoot + QStringLiteral("/src/stores"), setting);
    addMatchesOfFiles(out, sourceRoot + QStringLiteral("/src"), constant);
    // Drops defaults of 0 along with numbers that didn't fit an int, so a test that passes port 0
    // isn't reported against this list.
    out.removeAll(0);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<scan::Finding> findFindings(const QString& testsRoot, const QList<int>& defaults)
{
    static const QRegularExpression call(QStringLiteral(R"re(\b(?:listen|bind|connectToHost)\s*\((.*))re"));
    static const QRegularExpression option(QStringLiteral(R"re(--[\w-]*port=(\d+)\b)re"));
    static const QRegularExpression number(QStringLiteral(R"re(\b(\d+)\b)re"));
    const QDir base(testsRoot);
    std::vector<scan::Finding> findings;
    for (const QString& path : scan::sourcesBelow(testsRoot)) {
        const QStringList lines = scan::codeLines(path);
        for (int i = 0; i < lines.size(); ++i) {
            QList<int> named;
            const QString code = withoutStrings(lines[i]);
            addGivenPorts(named, code);
            // Options stand inside string literals, so this one search takes the line with its
            // strings intact.
            addMatches(named, lines[i], option);
            // From `listen(QHostAddress::LocalHost, 3067)` the rest of the line after the bracket
            // is taken, and each whole number in it is a candidate, wherever the port stands among
            // the arguments.
            if (const auto m = call.match(code); m.hasMatch())
                addMatches(named, m.captured(1), number);
            // `named` holds a port once per line, so `port = 3067; listen(address, 3067);` gives a
            // single finding.
            for (const int port : named)
                if (defaults.contains(port))
                    findings.push_back(
                        {base.relativeFilePath(path), i + 1, QStringLiteral("default port %1").arg(port)});
        }
    }
    return findings;
}

}  // namespace ports
