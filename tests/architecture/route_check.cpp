/*
 * Finds route names spelled out as quoted text by running regular expressions over source lines.
 * literalRoutes makes two passes over each file: the patterns of routeForms() line by line, then
 * pageByQuotedId() over the lines joined into one text. Both add to one list, so a file's line
 * findings come before its option-page findings, whatever their line numbers.
 */
#include "architecture/route_check.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace routes {

namespace {

// A quoted text, bare or in one of Qt's string wrappers, at the start of an argument.
const QString kQuoted = QStringLiteral(R"re(\s*(?:(?:QStringLiteral|QLatin1String|QString)\s*\(\s*)?u?")re");

struct RouteForm {
    QRegularExpression pattern;
    const char* what;
    // True for a form that is legal in a file whose name ends in `_routes.h`; the other forms
    // count there as well.
    bool allowedInRoutesHeader;
};

const std::vector<RouteForm>& routeForms()
{
    static const std::vector<RouteForm> forms{
        {QRegularExpression(QStringLiteral(R"re(\bpushNamed\s*\()re") + kQuoted), "push by a quoted name",
         false},
        {QRegularExpression(QStringLiteral(R"re(\broutSettings\s*\()re") + kQuoted),
         "page route from a quoted id", false},
        {QRegularExpression(QStringLiteral(R"re(\bTypedRoute\s*<[^;{}]*>\s*\w*\s*[{(])re") + kQuoted),
         "route constant outside a routes header", true},
    };
    return forms;
}

// An option page opened by a quoted id, its first argument the context; a call may run over lines.
const QRegularExpression& pageByQuotedId()
{
    // The first argument runs to the first comma and the quote must follow at once, so `open(from,
    // key, QStringLiteral("Mux"), ...)` does not match: `key` stands where the quote is needed.
    static const QRegularExpression pattern(QStringLiteral(R"re(\bGroupScreen::open\s*\(\s*[^,;]*,)re") +
                                            kQuoted);
    return pattern;
}

}  // namespace

std::vector<scan::Finding> literalRoutes(const QString& root)
{
    const QDir base(root);
    std::vector<scan::Finding> found;
    for (const QString& path : scan::sourcesBelow(root)) {
        const bool routesHeader = QFileInfo(path).fileName().endsWith(QLatin1String("_routes.h"));
        const QStringList lines = scan::codeLines(path);
        for (int i = 0; i < lines.size(); ++i) {
            for (const RouteForm& form : routeForms()) {
                if (routesHeader && form.allowedInRoutesHeader)
                    continue;
                // Gives at most one finding per form and line, even if the form occurs twice in
                // it.
                if (form.pattern.match(lines[i]).hasMatch())
                    found.push_back({base.relativeFilePath(path), i + 1, QString::fromLatin1(form.what)});
            }
        }
        const QString code = lines.join('\n');
        QRegularExpressionMatchIterator it = pageByQuotedId().globalMatch(code);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const int line = static_cast<int>(code.left(m.capturedEnd()).count('\n')) + 1;
            found.push_back(
                {base.relativeFilePath(path), line, QStringLiteral("option page opened by a quoted id")});
        }
    }
    return found;
}

}  // namespace routes
