#include "core/vpn_service/process_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kUnknown = QStringLiteral("<unknown>");

// The running executable's path; a binary replaced on disk since the start reads as "… (deleted)".
QString exePathOf(quint32 pid)
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

}  // namespace

QStringList processArguments(quint32 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    for (const QByteArray& piece : f.readAll().split('\0'))
        args.append(QString::fromLocal8Bit(piece));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

quint32 processParentId(quint32 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid …": the name may hold blanks and parentheses, so read after the last ')'.
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    return fields.size() > 1 ? fields[1].toUInt() : 0;
}

QString processExePath(quint32 pid)
{
    return exePathOf(pid);
}

QString getWindowsProcessName(quint32 pid)
{
    const QString path = exePathOf(pid);
    return path.isEmpty() ? kUnknown : QFileInfo(path).fileName();
}

QList<ProcessDetails> getWindowsProcesses()
{
    QList<ProcessDetails> list;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const quint32 pid = entry.toUInt(&ok);
        if (!ok || pid == 0)
            continue;
        ProcessDetails d;
        d.pid = pid;
        d.exePath = exePathOf(pid);
        d.name = d.exePath.isEmpty() ? kUnknown : QFileInfo(d.exePath).fileName();
        const QFileInfo info(QStringLiteral("/proc/") + entry);
        d.uid = info.exists() ? qint64(info.ownerId()) : -1;
        list.append(d);
    }
    return list;
}
