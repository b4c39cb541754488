#pragma once

#include <QByteArray>
#include <QFile>

namespace test {

// The process's anonymous resident memory in kilobytes (RssAnon of /proc/self/status), -1 when unknown.
inline long anonymousKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace test
