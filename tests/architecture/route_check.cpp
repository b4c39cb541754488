#include "architecture/route_check.h"

#include <QDir>
#include <QRegularExpression>

#include "architecture/source_scan.h"

namespace routes {

QStringList literalPushes(const QString& root)
{
    static const QRegularExpression literal(
        QStringLiteral(R"re(\bpushNamed\s*\(\s*(?:(?:QStringLiteral|QLatin1String|QString)\s*\(\s*)?u?")re"));
    const QDir base(root);
    QStringList found;
    for (const QString& path : scan::sourcesBelow(root)) {
        const QStringList lines = scan::codeLines(path);
        for (int i = 0; i < lines.size(); ++i) {
            if (literal.match(lines[i]).hasMatch())
                found << QStringLiteral("%1:%2").arg(base.relativeFilePath(path)).arg(i + 1);
        }
    }
    return found;
}

}  // namespace routes
