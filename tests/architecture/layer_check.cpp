/*
 * Checks that includes run only downwards through the layer folders. findViolations lists the
 * sources below a root, takes each file's layer from the first folder of its relative path, and
 * passes its quoted includes one by one to fault, which answers with a reason or an empty string.
 * The position of a name in order() serves as its rank in all these comparisons, so moving a name
 * there changes which includes are allowed.
 */
#include "architecture/layer_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace layers {

const QStringList& order()
{
    static const QStringList layers =
        QStringLiteral(
            "app webview screens settings_kit ui import online core stores i18n platform foundation")
            .split(' ');
    return layers;
}

namespace {

QStringList quotedIncludes(const QString& path)
{
    // Only quoted includes at the start of a line match; `#include <QString>` and an include
    // behind `//` are passed over.
    static const QRegularExpression pattern(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
    QStringList includes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return includes;
    while (!file.atEnd()) {
        const QRegularExpressionMatch m = pattern.match(QString::fromUtf8(file.readLine()));
        if (m.hasMatch())
            includes << m.captured(1);
    }
    return includes;
}

// Why `include`, written in `file` of `layer`, is not allowed; empty when it is.
QString fault(const QFileInfo& file, int layer, const QString& include)
{
    const qsizetype slash = include.indexOf('/');
    if (slash < 0) {
        // For m.cpp this accepts "m.moc", which need not exist on disk, and otherwise only a file
        // that lies beside the includer.
        if (include == file.completeBaseName() + QStringLiteral(".moc") ||
            QFileInfo::exists(file.dir().filePath(include)))
            return {};
        return QStringLiteral("names no layer folder");
    }
    const int target = int(order().indexOf(include.left(slash)));
    if (target < 0)
        return QStringLiteral("names a folder that is no layer");
    // A smaller index is a higher layer: stores (8) included from foundation (11) points up, while
    // an equal index is the layer itself and is allowed.
    if (target < layer)
        return QStringLiteral("points up from ") + order()[layer] + QStringLiteral(" to ") + order()[target];
    return {};
}

}  // namespace

std::vector<Violation> findViolations(const QString& root)
{
    std::vector<Violation> found;
    const QDir rootDir(root);
    QStringList files;
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << rootDir.relativeFilePath(it.next());
    files.sort();  // a stable order for the messages

    for (const QString& relative : files) {
        const QFileInfo info(rootDir.filePath(relative));
        const qsizetype slash = relative.indexOf('/');
        const int layer = slash < 0 ? -1 : int(order().indexOf(relative.left(slash)));
        // Without a rank there is nothing to compare the includes with, and fault would index
        // order() with -1, so the file is reported once and its includes are skipped.
        if (layer < 0) {
            found.push_back({relative, {}, QStringLiteral("lies outside every layer folder")});
            continue;
        }
        for (const QString& include : quotedIncludes(info.filePath())) {
            const QString reason = fault(info, layer, include);
            if (!reason.isEmpty())
                found.push_back({relative, include, reason});
        }
    }
    return found;
}

QString describe(const std::vector<Violation>& violations)
{
    QStringList lines;
    for (const Violation& v : violations) {
        // An empty include marks a file outside the layers; the include pattern needs at least one
        // character between the quotes, so the two forms can't be confused.
        lines << (v.include.isEmpty()
                      ? v.file + QStringLiteral(": ") + v.reason
                      : v.file + QStringLiteral(": \"") + v.include + QStringLiteral("\" ") + v.reason);
    }
    return lines.join('\n');
}

}  // namespace layers
