/*
 * Reads C++ headers and sources as text, with regular expressions and brace counting, to check how
 * test-only state is undone and used. Headers are turned into a list of resets and seams; one
 * check follows calls from the given reset sources through the bodies of the resets they reach,
 * and another looks for each seam's name in the test sources. A separate scan lists static
 * callback members. Nothing but the compiled patterns is kept between calls, and files are visited
 * in sorted order, so results come out in a stable order.
 */
#include "architecture/reset_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace resets {

namespace {

// A file that can't be opened reads as empty, so to the checks it declares and calls nothing;
// callers that depend on a file must make sure it exists.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString withoutComments(const QString& text)
{
    // The dot has to match newlines for block comments that span lines, while a line comment stops
    // at its own line end. The newlines inside a block comment go with it, so line numbers in the
    // result need not match the file.
    static const QRegularExpression comments(QStringLiteral(R"re(//[^\n]*|/\*.*?\*/)re"),
                                             QRegularExpression::DotMatchesEverythingOption);
    QString out = text;
    return out.replace(comments, QString());
}

QStringList filesBelow(const QString& root, const QString& suffix)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(suffix))
            files << path;
    }
    // QDirIterator promises no order; sorting makes the lists and failure messages built from it
    // repeatable.
    files.sort();
    return files;
}

// The reset and seam declarations of one header, with the class each stands in.
// `memberSeams` keeps the seams of ordinary objects too, which a reset never has to undo.
void declarationsOf(const QString& header, const QString& relative, std::vector<Reset>& out,
                    bool memberSeams = false)
{
    // A head line must hold no semicolon, which passes over forward declarations such as `class
    // A;`.
    static const QRegularExpression classHead(QStringLiteral(R"re(^\s*(?:class|struct)\s+(\w+)\b[^;]*$)re"));
    // Group 1 is `static`, group 3 a reset with empty parentheses, group 4 a seam, which matches
    // only up to its opening parenthesis because it takes arguments.
    static const QRegularExpression member(QStringLiteral(
        R"re(\b(static\s+)?[\w:<>&\s]*?\b((reset\w*ForTest)\s*\(\s*\)|(set\w+ForTest)\s*\())re"));
    static const QRegularExpression instance(QStringLiteral(R"re(\binstance\s*\(\s*\))re"));

    struct Open {
        QString name;
        int depth;
        bool hasInstance = false;
        std::vector<Reset> members;  // non-static resets, kept until the class proves a singleton
    };
    std::vector<Open> stack;
    QString pending;
    int depth = 0;
    // Each line is matched before its braces are counted, so a declaration belongs to the class
    // that was open when its line began. For `class A {` the name goes to `pending`, the brace
    // raises depth to 1 and pushes {A, 1}; the closing brace at depth 1 pops it.
    for (const QString& line : withoutComments(readText(header)).split('\n')) {
        const QRegularExpressionMatch head = classHead.match(line);
        if (head.hasMatch())
            pending = head.captured(1);
        if (!stack.empty()) {
            if (instance.match(line).hasMatch() && line.contains(QLatin1String("static")))
                stack.back().hasInstance = true;
            QRegularExpressionMatchIterator it = member.globalMatch(line);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                const bool isStatic = !m.captured(1).isEmpty();
                const bool seam = !m.captured(4).isEmpty();
                Reset r{stack.back().name, seam ? m.captured(4) : m.captured(3), relative, seam};
                // A non-static seam takes neither branch unless `memberSeams` is set, and so is
                // dropped.
                if (isStatic || (seam && memberSeams))
                    out.push_back(r);
                else if (!seam)
                    stack.back().members.push_back(r);
            }
        }
        for (const QChar ch : line) {
            if (ch == '{') {
                ++depth;
                if (!pending.isEmpty()) {
                    stack.push_back({pending, depth});
                    pending.clear();
                }
            } else if (ch == '}') {
                if (!stack.empty() && stack.back().depth == depth) {
                    // Decided only here because `instance()` may be declared after the reset;
                    // without it the held members are discarded with the class.
                    if (stack.back().hasInstance)
                        out.insert(out.end(), stack.back().members.begin(), stack.back().members.end());
                    stack.pop_back();
                }
                --depth;
            }
        }
    }
}

// The class name must be part of the call: `A::resetForTest(` and `A::instance().resetForTest(`
// match, a bare `resetForTest()` does not.
QRegularExpression callOf(const Reset& r)
{
    // A call, or the function handed on by its address (`addStateReset(&X::resetForTest)`).
    return QRegularExpression(
        QStringLiteral(R"re(\b%1::(?:instance\(\)\.)?%2\s*\(|&\s*%1::%2\b)re").arg(r.className, r.method));
}

// The body of `Class::method()` as a .cpp file defines it; empty when none does.
QString bodyOf(const QString& sources, const Reset& r)
{
    const QRegularExpression head(
        QStringLiteral(R"re(\b%1::%2\s*\(\s*\)\s*(?:const\s*)?\{)re").arg(r.className, r.method));
    const QRegularExpressionMatch m = head.match(sources);
    if (!m.hasMatch())
        return {};
    // The pattern has already consumed the opening brace, hence the start at 1. Scanning ends just
    // past the matching closing brace, which is part of the returned text.
    int depth = 1;
    qsizetype i = m.capturedEnd();
    const qsizetype start = i;
    for (; i < sources.size() && depth > 0; ++i) {
        if (sources[i] == '{')
            ++depth;
        else if (sources[i] == '}')
            --depth;
    }
    return sources.mid(start, i - start);
}

}  // namespace

std::vector<Reset> declared(const QString& srcRoot)
{
    std::vector<Reset> found;
    const QDir root(srcRoot);
    for (const QString& header : filesBelow(srcRoot, QStringLiteral(".h")))
        declarationsOf(header, root.relativeFilePath(header), found);
    return found;
}

std::vector<Reset> unreached(const QString& srcRoot, const QStringList& resetSources)
{
    const std::vector<Reset> all = declared(srcRoot);
    QString definitions;
    for (const QString& file : filesBelow(srcRoot, QStringLiteral(".cpp")))
        definitions += withoutComments(readText(file)) + '\n';

    // What the reached code says, grown by the body of every reset it reaches until nothing new comes.
    QString reachedText;
    for (const QString& file : resetSources)
        reachedText += withoutComments(readText(file)) + '\n';
    std::vector<bool> reached(all.size(), false);
    // Repeats until a pass reaches nothing new. If B stands before A in `all` and only A's body
    // calls B, the first pass reaches A and adds its body, the second reaches B, and the third
    // changes nothing and ends the loop. A reached entry is skipped from then on, so resets that
    // call each other end too.
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < all.size(); ++i) {
            if (reached[i] || !callOf(all[i]).match(reachedText).hasMatch())
                continue;
            reached[i] = true;
            grew = true;
            // A seam counts as reached itself but leads no further: its body is not searched for
            // calls.
            if (!all[i].seam)
                reachedText += bodyOf(definitions, all[i]) + '\n';
        }
    }
    QSet<QString> classesReset;
    for (size_t i = 0; i < all.size(); ++i)
        if (reached[i] && !all[i].seam)
            classesReset.insert(all[i].className);

    std::vector<Reset> missing;
    for (size_t i = 0; i < all.size(); ++i) {
        // One reached reset covers the seams declared under the same class name, while an
        // unreached reset is missing even if another reset of its class is reached.
        const bool undone = reached[i] || (all[i].seam && classesReset.contains(all[i].className));
        if (!undone)
            missing.push_back(all[i]);
    }
    return missing;
}

std::vector<Reset> uncalledSeams(const QString& srcRoot, const QStringList& testSources)
{
    // A name inside a string is no call: the checks' own tests plant sources as strings.
    static const QRegularExpression strings(QStringLiteral(R"re("(?:[^"\\\n]|\\.)*")re"));
    QString tests;
    for (const QString& file : testSources)
        tests += withoutComments(readText(file)).replace(strings, QStringLiteral("\"\"")) + '\n';
    std::vector<Reset> seams;
    const QDir root(srcRoot);
    // With `memberSeams` set, the list also holds the setters of ordinary objects; the resets in
    // it are filtered out below.
    for (const QString& header : filesBelow(srcRoot, QStringLiteral(".h")))
        declarationsOf(header, root.relativeFilePath(header), seams, true);
    std::vector<Reset> uncalled;
    for (const Reset& r : seams) {
        // Tests reach a seam by its class, through an object, or by its bare name inside a fixture.
        const QRegularExpression use(QStringLiteral(R"re(\b%1\s*\()re").arg(r.method));
        if (r.seam && !use.match(tests).hasMatch())
            uncalled.push_back(r);
    }
    return uncalled;
}

QStringList testSourcesBelow(const QString& testsRoot, const QStringList& resetSources)
{
    // Both sides go through cleanPath, so `tests//a.cpp` and `tests/a.cpp` compare as the same
    // file.
    QSet<QString> excluded;
    for (const QString& file : resetSources)
        excluded.insert(QDir::cleanPath(file));
    QStringList files;
    for (const QString& suffix : {QStringLiteral(".cpp"), QStringLiteral(".h")})
        for (const QString& file : filesBelow(testsRoot, suffix))
            if (!excluded.contains(QDir::cleanPath(file)))
                files << file;
    return files;
}

QStringList staticCallbacks(const QString& srcRoot)
{
    static const QRegularExpression classHead(QStringLiteral(R"re(^\s*(?:class|struct)\s+(\w+)\b[^;]*$)re"));
    static const QRegularExpression alias(
        QStringLiteral(R"re(\busing\s+(\w+)\s*=\s*(?:std::function\b|[\w:<>\s]+\(\s*\*\s*\)\s*\())re"));
    // `static [inline] [const] Type name [= …];`, or a function pointer `static R (*name)(…)`.
    static const QRegularExpression member(QStringLiteral(
        R"re(^\s*static\s+(?:inline\s+)?(?:const\s+)?(?:(std::function)\s*<.*>|([\w:]+))\s+(\w+)\s*(?:=[^;]*)?;)re"));
    static const QRegularExpression pointer(
        QStringLiteral(R"re(^\s*static\s+(?:inline\s+)?[\w:<>\s]+\(\s*\*\s*(\w+)\s*\)\s*\()re"));

    struct Open {
        QString name;
        int depth;
    };
    const QDir root(srcRoot);
    const QStringList headers = filesBelow(srcRoot, QStringLiteral(".h"));
    QStringList texts;
    QSet<QString> aliases;
    // Aliases from all headers are gathered before any member is judged, since a header may use an
    // alias from one sorted after it. Matching the whole text lets an alias run over two lines.
    for (const QString& header : headers) {
        texts << withoutComments(readText(header));
        QRegularExpressionMatchIterator it = alias.globalMatch(texts.back());
        while (it.hasNext())
            aliases.insert(it.next().captured(1));
    }
    QStringList found;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        std::vector<Open> stack;
        QString pending;
        int depth = 0;
        for (const QString& line : texts.at(i).split('\n')) {
            const QRegularExpressionMatch head = classHead.match(line);
            if (head.hasMatch())
                pending = head.captured(1);
            // Only lines that begin directly in the class body count: a static on its own line
            // inside an inline function sits at least one brace deeper and is passed over.
            if (!stack.empty() && stack.back().depth == depth) {
                QString name;
                const QRegularExpressionMatch m = member.match(line);
                const QRegularExpressionMatch p = pointer.match(line);
                // Aliases are kept by bare name, so `Other::Callback` is looked up as `Callback`.
                if (m.hasMatch() && (!m.captured(1).isEmpty() ||
                                     aliases.contains(m.captured(2).section(QStringLiteral("::"), -1))))
                    name = m.captured(3);
                else if (p.hasMatch())
                    name = p.captured(1);
                if (!name.isEmpty())
                    found << root.relativeFilePath(headers.at(i)) + QStringLiteral(": ") + stack.back().name +
                                 QStringLiteral("::") + name;
            }
            for (const QChar ch : line) {
                if (ch == '{') {
                    ++depth;
                    if (!pending.isEmpty()) {
                        stack.push_back({pending, depth});
                        pending.clear();
                    }
                } else if (ch == '}') {
                    if (!stack.empty() && stack.back().depth == depth)
                        stack.pop_back();
                    --depth;
                }
            }
        }
    }
    return found;
}

QString describe(const std::vector<Reset>& found)
{
    QStringList lines;
    for (const Reset& r : found)
        lines << r.header + QStringLiteral(": ") + r.className + QStringLiteral("::") + r.method +
                     (r.seam ? QStringLiteral(" is a seam that nothing in resetAllState undoes")
                             : QStringLiteral(" is not reached from resetAllState"));
    return lines.join('\n');
}

QString describeUncalled(const std::vector<Reset>& found)
{
    QStringList lines;
    for (const Reset& r : found)
        lines << r.header + QStringLiteral(": ") + r.className + QStringLiteral("::") + r.method +
                     QStringLiteral(" is a seam that no test calls");
    return lines.join('\n');
}

}  // namespace resets
