/*
 * Finds words for the user that are written as literals in the calls that show them. findFindings
 * joins each file's comment-free lines into one text, collects the file's named literals with
 * namedTexts, then walks the arguments of each matched call character by character. literalEnd
 * cuts out a string, hasWords judges it, and it is reported only when it stands at the call's own
 * bracket depth, to which wrappers such as QStringLiteral add nothing. This is a scan of text and
 * not a parse: a name is looked up per file, without regard to scope.
 */
#include "architecture/text_check.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace texts {

const QStringList& checkedFolders()
{
    // The platform layer is left out: it logs in English, and the screens word what it finds.
    static const QStringList folders{QStringLiteral("screens"), QStringLiteral("settings_kit"),
                                     QStringLiteral("ui"),      QStringLiteral("core"),
                                     QStringLiteral("online"),  QStringLiteral("webview"),
                                     QStringLiteral("import"),  QStringLiteral("app")};
    return folders;
}

namespace {

// What a user reads the same in every language.
bool isNoWord(const QString& run)
{
    static const QSet<QString> kSame{
        QStringLiteral("Zelvin"), QStringLiteral("HTTP"), QStringLiteral("HTTPS"),  QStringLiteral("SOCKS"),
        QStringLiteral("DNS"),    QStringLiteral("TUN"),  QStringLiteral("TCP"),    QStringLiteral("UDP"),
        QStringLiteral("IP"),     QStringLiteral("IPv"),  QStringLiteral("TLS"),    QStringLiteral("QUIC"),
        QStringLiteral("URL"),    QStringLiteral("JSON"), QStringLiteral("ms"),     QStringLiteral("KB"),
        QStringLiteral("MB"),     QStringLiteral("GB"),   QStringLiteral("B"),      QStringLiteral("GeoSite"),
        QStringLiteral("GeoIP"),  QStringLiteral("ACL"),  QStringLiteral("WebDAV"), QStringLiteral("Webdav")};
    // Runs hold letters only, so "SOCKS5" arrives as "SOCKS" and "IPv4" as "IPv", which is why the
    // table holds those forms. A single letter is never a word.
    return run.size() < 2 || kSame.contains(run);
}

// Splits the literal into runs of letters and stops at the first that counts as a word. "HTTP /
// SOCKS5 / DNS, 4 ms\n" gives HTTP, SOCKS, DNS, ms and the n of the escape, so it has none; "Rule
// Set:" is settled by "Rule".
bool hasWords(const QString& literal)
{
    QString run;
    // The added space ends the last run, so a literal that stops on a letter is judged inside the
    // loop too.
    for (const QChar c : literal + QLatin1Char(' ')) {
        if (c.isLetter()) {
            run += c;
            continue;
        }
        // A placeholder ("%1") or an escape ("\n") is no word either.
        if (!run.isEmpty() && !isNoWord(run))
            return true;
        run.clear();
    }
    return false;
}

// Calls that only wrap a literal into a string; the literal inside is still the one handed on.
bool isWrapper(const QString& name)
{
    static const QSet<QString> kWrappers{QStringLiteral("QStringLiteral"),
                                         QStringLiteral("QLatin1String"),
                                         QStringLiteral("QLatin1StringView"),
                                         QStringLiteral("QString"),
                                         QStringLiteral("fromUtf8"),
                                         QStringLiteral("fromLatin1"),
                                         QStringLiteral("tr")};
    return kWrappers.contains(name);
}

// The identifier that ends just before `at`.
QString nameBefore(const QString& code, qsizetype at)
{
    qsizetype start = at;
    // Blanks between the name and the bracket are skipped. The name itself stops at a colon, so
    // "QString::fromUtf8(" gives "fromUtf8", the bare form the wrapper table holds; a bracket
    // after ">" gives an empty name.
    while (start > 0 && code[start - 1].isSpace())
        --start;
    const qsizetype end = start;
    while (start > 0 && (code[start - 1].isLetterOrNumber() || code[start - 1] == QLatin1Char('_')))
        --start;
    return code.mid(start, end - start);
}

// The end of the string literal that opens at `at` (its closing quote) and its contents.
qsizetype literalEnd(const QString& code, qsizetype at, QString* contents)
{
    // A raw string ends at its bracket, delimiter and quote together, so quotes inside it do not
    // close it, and its backslashes are plain text.
    if (at > 0 && code[at - 1] == QLatin1Char('R')) {
        const qsizetype open = code.indexOf(QLatin1Char('('), at);
        if (open < 0)
            return code.size();
        const QString close = QLatin1Char(')') + code.mid(at + 1, open - at - 1) + QLatin1Char('"');
        const qsizetype end = code.indexOf(close, open);
        if (end < 0)
            return code.size();
        *contents = code.mid(open + 1, end - open - 1);
        // This is the index of the closing quote. For R"(ab)" the quote is at 1, the brackets at 2
        // and 5, and 5 + 2 - 1 gives 6.
        return end + close.size() - 1;
    }
    qsizetype i = at + 1;
    // An ordinary literal cannot run over a line end, so an unpaired quote costs only the rest of
    // its line.
    while (i < code.size() && code[i] != QLatin1Char('"') && code[i] != QLatin1Char('\n')) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // literal. The contents keep their escapes as written.
        i += code[i] == QLatin1Char('\\') ? 2 : 1;
    }
    *contents = code.mid(at + 1, i - at - 1);
    return i;
}

// The texts a file keeps under a name before handing them on: `QString name = "..."` in any of its
// spellings (const, static, auto, a plain character pointer, wrapped in QStringLiteral), with the
// literal's contents.
QHash<QString, QString> namedTexts(const QString& code)
{
    // The pattern ends on the opening quote, so the end of the match minus one is the position
    // literalEnd expects. Group 1 is the name.
    static const QRegularExpression named(QStringLiteral(
        R"re(\b(?:QString|QLatin1String|QStringView|auto|char\s*\*)\s*(\w+)\s*(?:=\s*|\{\s*))re"
        R"re((?:(?:QStringLiteral|QLatin1String|QLatin1StringView|QString)\s*\(\s*)?")re"));
    QHash<QString, QString> texts;
    for (auto it = named.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString contents;
        literalEnd(code, m.capturedEnd() - 1, &contents);
        // A name given twice in one file keeps its last text.
        texts.insert(m.captured(1), contents);
    }
    return texts;
}

}  // namespace

std::vector<scan::Finding> findFindings(const QString& root)
{
    // A push row's constructor takes its label as a call does.
    static const QRegularExpression call(QStringLiteral(
        R"re(\b(showAlertDialog|showActionAlertDialog|showConfirmDialog|showChoiceDialog|showAlert|)re"
        R"re(showAlertOfferingSilence|setText|setTitle|setToolTip|setPlaceholderText|setWindowTitle|)re"
        R"re(GroupItemPushOptions>)\s*\()re"));
    const QDir base(root);
    std::vector<scan::Finding> findings;
    // A checked folder that does not exist under the root yields no files, which lets a test plant
    // a tree with a single folder.
    for (const QString& folder : checkedFolders()) {
        for (const QString& path : scan::sourcesBelow(base.filePath(folder))) {
            // Joining with line ends lets a call span lines, and lets the line of any offset be
            // found by counting the line ends before it.
            const QString code = scan::codeLines(path).join(QLatin1Char('\n'));
            const QHash<QString, QString> named = namedTexts(code);
            for (auto it = call.globalMatch(code); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                // The pattern takes the ">" of make_shared<GroupItemPushOptions>( along to match
                // the constructor call; the report leaves it out.
                const QString what = m.captured(1).remove(QLatin1Char('>'));
                const auto found = [&](qsizetype at, const QString& text) {
                    findings.push_back({base.relativeFilePath(path),
                                        int(code.left(at).count(QLatin1Char('\n'))) + 1,
                                        what + QStringLiteral(": ") + text});
                };
                // Nesting below the call: every bracket but a wrapper's counts.
                QList<bool> counted;
                // The match has already consumed the call's opening bracket, so the walk starts
                // inside it.
                int depth = 1;
                for (qsizetype i = m.capturedEnd(); i < code.size() && depth > 0; ++i) {
                    const QChar c = code[i];
                    if (c == QLatin1Char('\'')) {
                        // Steps to the closing quote of a character literal: two on for 'a', three
                        // for an escaped one. Without this a '(' or '"' in quotes would be taken
                        // for a bracket or the start of a string.
                        i += i + 1 < code.size() && code[i + 1] == QLatin1Char('\\') ? 3 : 2;
                    } else if (c == QLatin1Char('"')) {
                        QString contents;
                        const qsizetype end = literalEnd(code, i, &contents);
                        if (depth == 1 && hasWords(contents))
                            found(i, QLatin1Char('"') + contents + QLatin1Char('"'));
                        i = end;
                    } else if (c.isLetter() || c == QLatin1Char('_')) {
                        qsizetype end = i;
                        while (end < code.size() &&
                               (code[end].isLetterOrNumber() || code[end] == QLatin1Char('_')))
                            ++end;
                        const QString name = code.mid(i, end - i);
                        // A member of something else is not the file's own name.
                        const bool member =
                            i > 0 && (code[i - 1] == QLatin1Char('.') || code[i - 1] == QLatin1Char('>'));
                        if (depth == 1 && !member && named.contains(name) && hasWords(named.value(name)))
                            found(i, name + QStringLiteral(" = \"") + named.value(name) + QLatin1Char('"'));
                        // Taking the identifier whole keeps its tail from being looked up as a
                        // name. The R of a raw string passes here as well, and literalEnd then
                        // sees it just before the quote.
                        i = end - 1;
                    } else if (c == QLatin1Char('(') || c == QLatin1Char('{') || c == QLatin1Char('[')) {
                        // In setText(label, tr("Open")) the bracket of tr keeps the depth at 1 and
                        // the text is reported; in findChild<X*>(QStringLiteral("ok")) the text is
                        // at depth 2 and is passed over.
                        const bool wrapper = c == QLatin1Char('(') && isWrapper(nameBefore(code, i));
                        // Each opening bracket leaves a note of whether it counted, so its closing
                        // one undoes exactly that.
                        counted.append(!wrapper);
                        depth += wrapper ? 0 : 1;
                    } else if (c == QLatin1Char(')') || c == QLatin1Char('}') || c == QLatin1Char(']')) {
                        // With no bracket left open, this one closes the call itself.
                        if (counted.isEmpty())
                            depth = 0;
                        else if (counted.takeLast())
                            --depth;
                    } else if (c == QLatin1Char(';') && depth == 1) {
                        // With paired brackets the call's closing one comes first; stopping here
                        // keeps a miscounted call from running on into later statements.
                        // Semicolons in a lambda's body are deeper and do not stop the walk.
                        break;
                    }
                }
            }
        }
    }
    return findings;
}

}  // namespace texts
