#include "core/vpn_service/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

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

// Whether the process's first argument, the executable it was started as, is exactly `path`. Read with
// one small read: only as much as the comparison needs.
bool firstArgumentIs(quint32 pid, const QByteArray& path)
{
    const QByteArray file = "/proc/" + QByteArray::number(pid) + "/cmdline";
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray head(path.size() + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, size_t(head.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    return got == head.size() && head.startsWith(path) && head.back() == '\0';
}

}  // namespace

bool processRuns(quint32 pid, const QString& exePath)
{
    const QString seen = exePathOf(pid);
    if (!seen.isEmpty())
        return seen == exePath;
    return firstArgumentIs(pid, QFile::encodeName(exePath));
}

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

namespace {

// The fields of "/proc/<pid>/stat" after the name, from the state on; empty when unreadable.
QList<QByteArray> statFields(quint32 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state ppid …": the name may hold blanks and parentheses, so read after the last ')'.
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 1).simplified().split(' ');
}

}  // namespace

quint32 processParentId(quint32 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 ? fields[1].toUInt() : 0;
}

QByteArray processStartTime(quint32 pid)
{
    // The 22nd field counted from the pid, the 20th after the name.
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 19 ? fields[19] : QByteArray();
}

bool processAlive(quint32 pid)
{
    // A process that ended but was not yet reaped by its new parent holds nothing any more. Its first
    // thread reads as ended as soon as that thread is gone, while the others may still run and hold the
    // process's sockets (a Go program tearing down): the process lives while any of its threads does.
    const auto running = [](const QList<QByteArray>& fields) {
        return !fields.isEmpty() && fields[0] != "Z" && fields[0] != "X";
    };
    const QList<QByteArray> fields = statFields(pid);
    if (fields.isEmpty())
        return false;
    if (running(fields))
        return true;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const qsizetype close = stat.lastIndexOf(')');
        if (close >= 0 && running(stat.mid(close + 1).simplified().split(' ')))
            return true;
    }
    return false;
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

QList<quint32> processesRunning(const QString& exePath)
{
    QList<quint32> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    const QByteArray target = QFile::encodeName(exePath);
    const QByteArray replaced = target + " (deleted)";
    char link[4096];
    // "/proc/" and the entry's own digits, then "/exe": the look runs over every process of the
    // system at each connect, so the path is put together by hand.
    char exe[32] = "/proc/";
    constexpr size_t kPrefix = 6;
    while (const dirent* entry = ::readdir(proc)) {
        quint64 pid = 0;
        const char* c = entry->d_name;
        for (; *c >= '0' && *c <= '9' && pid <= 0xffffffffu; ++c)
            pid = pid * 10 + quint64(*c - '0');
        if (*c != '\0' || c == entry->d_name || c - entry->d_name > 10 || pid == 0 || pid > 0xffffffffu)
            continue;
        const size_t digits = size_t(c - entry->d_name);
        std::memcpy(exe + kPrefix, entry->d_name, digits);
        std::memcpy(exe + kPrefix + digits, "/exe", 5);
        const ssize_t n = ::readlink(exe, link, sizeof link);
        if (n <= 0) {
            // A core that gained capabilities at its exec hides its links from its own user: its
            // command line still says what it runs.
            if ((errno == EACCES || errno == EPERM) && firstArgumentIs(quint32(pid), target))
                pids.append(quint32(pid));
            continue;
        }
        const QByteArrayView seen(link, n);
        if (seen == target || seen == replaced)
            pids.append(quint32(pid));
    }
    ::closedir(proc);
    return pids;
}

qint64 processOwner(quint32 pid)
{
    // The owner of "/proc/<pid>" reads as root for a process that gained capabilities at its exec; its
    // status names the real user all the same.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        const qint64 uid = ids.value(0).toLongLong(&ok);
        return ok ? uid : -1;
    }
    return -1;
}
