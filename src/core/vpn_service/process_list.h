#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <compare>

// One running process.
struct ProcessDetails {
    quint32 pid = 0;
    QString name;        // the executable's file name, or "<unknown>"
    qint64 _memory = 0;  // always 0 on this platform
    QString exePath;     // the executable's full path; empty when it cannot be read
    qint64 uid = -1;     // the owner of the process; -1 when unknown

    // Entries are the same process when their ids match, whatever else they say.
    bool operator==(const ProcessDetails& other) const { return pid == other.pid; }
    std::strong_ordering operator<=>(const ProcessDetails& other) const { return pid <=> other.pid; }
};

// Every running process, from /proc on this machine; empty when the list cannot be read.
QList<ProcessDetails> getWindowsProcesses();

// The running processes whose executable is `exePath` (also one replaced on disk since it started),
// read with one link look-up per process: the list without the rest of each process's details.
QList<quint32> processesRunning(const QString& exePath);

// The owner of one process; -1 when unknown.
qint64 processOwner(quint32 pid);

// The arguments one process was started with (without the executable), empty when unreadable.
QStringList processArguments(quint32 pid);

// The id of the process that started one process (or took it over when that one ended); 0 when unknown.
quint32 processParentId(quint32 pid);

// When one process started, in clock ticks since boot: with the id it names one process for good, since
// an id is handed out again once its process has gone. Empty when unreadable.
QByteArray processStartTime(quint32 pid);

// Whether one process still runs (it exists and has not ended).
bool processAlive(quint32 pid);

// Whether one process runs the executable at `exePath`: its executable link, or where that is hidden
// (a process that gained capabilities at its exec is not the user's to inspect) the executable named
// first on its command line.
bool processRuns(quint32 pid, const QString& exePath);

// The executable's path of one process; empty when it cannot be read.
QString processExePath(quint32 pid);

// The executable's file name of one process, "<unknown>" when it cannot be read (another user's
// process, a process that already ended).
QString getWindowsProcessName(quint32 pid);
