#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QProcess>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/vpn_service/vpn_service_types.h"

// A spawned core service process and how it ended. Shared by the roads that wait on it, so that a
// losing wait may still hold it safely.
class CoreProcess : public QObject {
    Q_OBJECT
public:
    CoreProcess();
    ~CoreProcess() override;

    QProcess process;
    // The program's end of the pipe the core watches: it closes with the program, however the program
    // ends. -1 when the core was started without the watch.
    int starterPipe = -1;
    bool exited = false;
    // It was started to run in TUN mode.
    bool tun = false;
    int exitCode = 0;  // a process ended by a signal reads as minus the signal number

    // Ends it at once when it still runs; the exit is reported through `ended` as usual.
    void kill();

Q_SIGNALS:
    void ended();
};

// Deletes through the event loop, never inside one of the process's own signals.
std::shared_ptr<CoreProcess> makeCoreProcess();

// The shared end of one race: the first outcome that came in.
class VpnWaitRaceState : public QObject {
    Q_OBJECT
public:
    std::optional<VpnServiceWaitResult> result;
Q_SIGNALS:
    void decided();
};

// Wakes the start that waits for the core's readiness as soon as something it waits on changed: the
// readiness line arrived, or the readiness port it listens on went.
class VpnReadinessSignal : public QObject {
    Q_OBJECT
public:
    static VpnReadinessSignal& instance();
Q_SIGNALS:
    void changed();
};

class VpnWait {
public:
    using Action = std::function<QCoro::Task<VpnServiceWaitResult>(std::chrono::milliseconds)>;

    // After the duration: outcome timeout without an error.
    static QCoro::Task<VpnServiceWaitResult> waitTimeout(std::chrono::milliseconds duration);
    // Runs the action with the duration and answers its outcome.
    static QCoro::Task<VpnServiceWaitResult> wait(Action action, std::chrono::milliseconds duration);
    // When the process ends: outcome processExit with its exit code as text.
    static QCoro::Task<VpnServiceWaitResult> waitProcessExit(std::shared_ptr<CoreProcess> process);

    // The first outcome of several; the others keep running and their outcomes are dropped.
    static QCoro::Task<VpnServiceWaitResult> race(std::vector<QCoro::Task<VpnServiceWaitResult>> contenders);
};
