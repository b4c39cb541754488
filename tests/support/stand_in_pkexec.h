#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace test {

// A stand-in for polkit's pkexec at "<dir>/pkexec": it notes its arguments in "<dir>/pkexec.args", one
// a line, then does what `body` says (a shell script's lines: "exec \"$@\"" runs them, as the real one
// does once the password was given).
inline bool writeStandInPkexec(const QString& dir, const QByteArray& body)
{
    QFile f(dir + QStringLiteral("/pkexec"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"${0%/*}/pkexec.args\"\n" + body);
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What the stand-in in `dir` was last given; empty when it did not run.
inline QStringList standInPkexecArgs(const QString& dir)
{
    QFile f(dir + QStringLiteral("/pkexec.args"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace test
