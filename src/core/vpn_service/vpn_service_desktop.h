#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/vpn_service/vpn_service_types.h"
#include "foundation/json_utils.h"

class CoreProcess;
struct ProcessDetails;
class QTcpSocket;

// How long a stop waits for the core to end by itself before it is ended by id. A stop answers only once
// the core is gone: a core that ignores "stop" (frozen, suspended) would otherwise stay "connected" and
// refuse every later start.
struct VpnServiceStopLimits {
    std::chrono::milliseconds processExit = std::chrono::seconds(10);
    // A leftover of an earlier run is asked to end, then ended by force after this long.
    std::chrono::milliseconds leftoverExit = std::chrono::seconds(2);
};

// A core whose command port leaves this many connection snapshots in a row unanswered while it is
// connected is frozen: it is ended, and its end is reported as any other.
constexpr int kUnansweredSnapshotsOfAFrozenCore = 3;

// Runs the proxy core as a separate service process, reports its state through one callback and sends
// it commands over its loopback command port; the plugin's other requests are VpnServiceNativeCalls'.
// All of its state is static: there is one core per program run.
class VpnServiceDesktop {
public:
    using Duration = std::chrono::milliseconds;

    static std::optional<QString> getAppGroupDirectory();
    // `config` is the service settings as written to "service.json"; its "err_path" names the file
    // that receives the core's error output after readiness.
    static void prepareConfig(const Json& config, const QString& serviceConfigPath,
                              const QList<int>& excludePorts, const QString& serviceExePath);

    static QCoro::Task<VpnServiceWaitResult> start(Duration timeout);
    static QCoro::Task<VpnServiceWaitResult> stop(Duration timeout);
    // Ends every core service process an earlier run of this program left (the one its pid file names,
    // and any other of this installation and profile whose starter is gone) and waits until they are
    // gone; the core this run holds stays. A start that follows at once, holding no core, takes this
    // look for its own instead of looking again.
    static QCoro::Task<> endLeftoverCores();
    static std::optional<VpnServiceResultError> uninstallService() { return std::nullopt; }
    static VpnServiceState currentState();
    static void onStateChanged(VpnServiceStateCallback callback);
    static QCoro::Task<VpnServiceWaitResult> restart(Duration timeout);
    static QCoro::Task<QString> clashiApiConnections();
    // Policy rules a TUN core left when it ended without closing (killed, crashed) remain, and no TUN
    // core of the program runs: they send traffic past the proxy, so TUN is not in force. As of the
    // last look: the program's start, every start and every end of a TUN core.
    static bool tunRulesLeft() { return tunRulesLeftNow; }

    // How one port-search socket is bound (loopback, port 0 unless a test says otherwise).
    static void setPortBindForTest(std::function<bool(QTcpServer&)> bind);
    static qint64 processIdForTest();
    static int httpPortForTest() { return _httpPort; }
    // Tests shorten the stop limits instead of waiting the real ones out.
    static void setStopLimitsForTest(VpnServiceStopLimits limits) { stopLimits = limits; }
    // Ends a held process and puts every static back to its initial value.
    static void resetForTest();

private:
    static QCoro::Task<VpnServiceWaitResult> _start(Duration timeout, std::shared_ptr<bool> abandoned);
    static QCoro::Task<VpnServiceWaitResult> _stop(Duration unused);
    static QCoro::Task<VpnServiceWaitResult> _stopWithoutUpdateState(Duration timeout);
    static QCoro::Task<VpnServiceWaitResult> _restart(Duration timeout, std::shared_ptr<bool> abandoned);
    static QCoro::Task<VpnServiceWaitResult> waitConnect();
    static void checkReadiness(QTcpServer* server, QTcpSocket* socket, const QString& secret);
    // Asks the leftovers to end; answers the ids asked.
    static QList<quint32> _killProcesses(qint64 sparePid);
    // Ends the leftovers and waits for them; true once none is left.
    static QCoro::Task<bool> lookForLeftovers();
    static QCoro::Task<> waitGone(QList<quint32> pids);
    static void writePidFile(const CoreProcess& p);
    static bool isLeftoverOfThisProfile(const ProcessDetails& d);
    static void notify(VpnServiceState state);
    static VpnServiceState _currentState();
    static void watchExit(std::shared_ptr<CoreProcess> p);
    static void removeTunLeftovers(CoreProcess* ended);
    // Removes what ended TUN cores left, through the core's file where the window lacks the right.
    static QCoro::Task<> settleTunLeftovers();
    static void setTunRulesLeft(bool left);
    static void forget(const std::shared_ptr<CoreProcess>& p);
    static void noteSnapshotAnswer(const std::shared_ptr<CoreProcess>& asked,
                                   const HttpResponseResult& reply);
    // Tells the user once per core run when the core's statistics database ran out of disk.
    static void noteStatisticsFailure(const std::shared_ptr<CoreProcess>& asked, const QString& body);

    static inline QString _configErrPath;   // "err_path" of the prepared service settings
    static inline QString _configSecret;    // "secret": authorises commands and readiness
    static inline bool _configTun = false;  // "prepare": the core runs in TUN mode
    static inline QString serviceConfigPath;
    static inline QString serviceExePath;
    static inline QList<int> _excludePorts;
    static inline std::shared_ptr<CoreProcess> process;
    static inline bool stdErrToFile = false;
    static inline QString keptErrorText;
    static inline QPointer<QTcpServer> readinessServer;
    static inline int _httpPort = 0;
    static inline bool connected = false;
    static inline std::optional<VpnServiceState> pendingState;
    static inline VpnServiceStopLimits stopLimits;
    static inline int unansweredSnapshots = 0;
    // When endLeftoverCores last found none left while this run held no core, and whether the stop
    // that a start makes first may take that look for its own.
    static inline std::optional<std::chrono::steady_clock::time_point> leftoversSettledAt;
    static inline bool leftoverLookTaken = false;
    static inline bool settlingTunLeftovers = false;
    static inline bool tunRulesLeftNow = false;
};
