#include "architecture/listener_check.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>

namespace listeners {

std::vector<scan::Finding> bareListeners(const QString& root)
{
    static const QRegularExpression bare(QStringLiteral(R"re(\bonEvent\w*\s*\(\s*\)\s*\.\s*add\s*\()re"));
    const QDir base(root);
    std::vector<scan::Finding> findings;
    for (const QString& path : scan::sourcesBelow(root)) {
        const QStringList lines = scan::codeLines(path);
        // The code joined, so that a call broken after the registry is seen whole; each match is
        // reported on the line the registry is named on.
        QString code;
        QList<qsizetype> starts;
        for (const QString& line : lines) {
            starts << code.size();
            code += line + QLatin1Char('\n');
        }
        QRegularExpressionMatchIterator it = bare.globalMatch(code);
        while (it.hasNext()) {
            const qsizetype at = it.next().capturedStart();
            const auto line = std::upper_bound(starts.cbegin(), starts.cend(), at) - starts.cbegin();
            findings.push_back({base.relativeFilePath(path), int(line), QStringLiteral("bare listener")});
        }
    }
    return findings;
}

}  // namespace listeners
