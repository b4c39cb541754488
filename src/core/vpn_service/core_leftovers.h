#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <chrono>

class CoreProcess;

// The cores of one installation and profile: the core service executable and the service settings it
// runs on. A core of the same file name elsewhere, or of another profile, is not ours to end.
struct CoreInstallation {
    QString exePath;
    QString configPath;
};

// The cores an earlier run of the program left running (a killed or crashed program, a core that
// outlived its stop) and the pid file through which they are found again. Ended before every start,
// since such a core holds its ports and may still hold the system's proxy or routing.
class CoreLeftovers {
public:
    // Names the core just launched by its id, start time, executable and settings, so that a run that
    // loses it finds it again; removed once it ended.
    static void writePidFile(const CoreProcess& p, const CoreInstallation& core);
    // Asks every leftover of `core` to end, the one the pid file names first; `spared` (and this
    // program) are not asked. Answers the ids asked.
    static QList<quint32> askToEnd(const CoreInstallation& core, const QList<qint64>& spared);
    // Waits until the ids are gone, ending them by force after `forceAfter`; ended means gone, since a
    // start that follows checks the ports they held.
    static QCoro::Task<> waitGone(QList<quint32> pids, std::chrono::milliseconds forceAfter);
    // Asks the leftovers to end and waits for them, and for those another road is ending right now;
    // true once none is left.
    static QCoro::Task<bool> endAll(CoreInstallation core, QList<qint64> spared,
                                    std::chrono::milliseconds forceAfter);

    static void resetForTest();
};
