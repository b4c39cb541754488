#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/vpn_service/vpn_service_types.h"

class CoreProcess;
class QTcpSocket;

// What the connect road prepared for the next start: read at each use, since a reload prepares anew
// while its core runs.
struct VpnServicePrepared {
    QString errPath;   // "err_path" of the service settings: the core's error output after readiness
    QString secret;    // "secret": authorises commands and readiness
    bool tun = false;  // "prepare": the core runs in TUN mode
    QString serviceConfigPath;
    QString serviceExePath;
    QList<int> excludePorts;  // the configured local ports, which the core's own two must avoid
};

// One start of the core service: its two loopback ports, the readiness connection it waits for, its
// process and where that process's error output goes. Every start makes a new one; the last stays after
// its core ended, since its command port is the one a reload or a snapshot asks until the next start.
class CoreRun : public std::enable_shared_from_this<CoreRun> {
public:
    // How long the system may take to launch the core's executable.
    static constexpr int kLaunchTimeoutMs = 10000;

    // Two free loopback ports that no configured local port uses, bound through `bind` (loopback, port 0
    // when none); fewer when the system gave no more.
    static QList<quint16> findPorts(const QList<int>& excludePorts,
                                    const std::function<bool(QTcpServer&)>& bind);

    // Listens for the readiness connection on `port`; only a connection that sends the prepared secret
    // (as it stands when it connects) first counts. The error text, or nothing.
    std::optional<QString> listenForReadiness(quint16 port, const VpnServicePrepared& prepared);
    // Stops waiting for readiness: a later start, or the end of this one's wait.
    void closeReadiness();
    // Spawns the core on `prepared` with this run's ports; `endsWithProgram` makes it end when the
    // program ends, however it ends. `onEnded` hears its end before anyone else does. `prepared` stays
    // for as long as the core runs: its "err_path" is read again for every piece of error output.
    std::shared_ptr<CoreProcess> spawn(const VpnServicePrepared& prepared, bool endsWithProgram,
                                       std::function<void(CoreProcess*)> onEnded);
    // Waits until the system launched the spawned core. The error text, or nothing.
    QCoro::Task<std::optional<QString>> awaitLaunch();
    // The first of the core's end, its readiness and the time-out; readiness is closed after.
    QCoro::Task<VpnServiceWaitResult> waitReady(std::chrono::milliseconds timeout);

    // The core of this run while the program holds it: none before its spawn and once it was forgotten.
    std::shared_ptr<CoreProcess> process;
    QPointer<QTcpServer> readinessServer;
    int httpPort = 0;  // the command port; 0 until a readiness port was bound
    bool connected = false;
    // Error output goes to the prepared "err_path" from readiness until the core ends or a stop begins;
    // before that the last piece is kept for a failure's text.
    bool stdErrToFile = false;
    QString keptErrorText;
    int unansweredSnapshots = 0;
    bool statisticsFailureTold = false;

private:
    QCoro::Task<VpnServiceWaitResult> waitConnect();
    void checkReadiness(QTcpServer* server, QTcpSocket* socket, const QString& secret);
};
