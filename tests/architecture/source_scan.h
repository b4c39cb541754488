#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// What the source checks share: the files they read and the code of each line.
namespace scan {

struct Finding {
    QString file;  // relative to the folder checked
    int line = 0;
    QString what;
};

// "file:line: what", one line per finding.
QString describe(const std::vector<Finding>& findings);

// The .h and .cpp files below `root`, sorted.
QStringList sourcesBelow(const QString& root);

// The lines of the file at `path` without their comments (a line inside a block comment is empty); good
// enough for our own code, which keeps no "//" or "/*" inside strings.
QStringList codeLines(const QString& path);

// Writes `text` to the file `relative` below `root`, making its folders, for a check's test to plant a
// source of its own; false when it could not.
bool plant(const QString& root, const QString& relative, const QByteArray& text);

}  // namespace scan
