#include "architecture/route_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace routes {

QStringList literalPushes(const QString& root)
{
    static const QRegularExpression literal(
        QStringLiteral(R"re(\bpushNamed\s*\(\s*(?:(?:QStringLiteral|QLatin1String|QString)\s*\(\s*)?u?")re"));
    const QDir base(root);
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    files.sort();
    QStringList found;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        int number = 0;
        while (!file.atEnd()) {
            ++number;
            const QString line = QString::fromUtf8(file.readLine());
            const int comment = line.indexOf(QStringLiteral("//"));
            if (literal.match(comment < 0 ? line : line.left(comment)).hasMatch())
                found << QStringLiteral("%1:%2").arg(base.relativeFilePath(path)).arg(number);
        }
    }
    return found;
}

}  // namespace routes
