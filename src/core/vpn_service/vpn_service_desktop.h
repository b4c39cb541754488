#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/vpn_service/core_leftovers.h"
#include "core/vpn_service/core_run.h"
#include "core/vpn_service/vpn_service_types.h"
#include "foundation/json_utils.h"

class CoreProcess;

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
// All of its state is static: there is one core per program run. What belongs to one start of the core
// is that start's `CoreRun`; the cores earlier runs left are `CoreLeftovers`'.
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
    static int httpPortForTest() { return commandPort(); }
    // Tests shorten the stop limits instead of waiting the real ones out.
    static void setStopLimitsForTest(VpnServiceStopLimits limits) { stopLimits = limits; }
    // Ends a held process and puts every static back to its initial value.
    static void resetForTest();

private:
    static QCoro::Task<VpnServiceWaitResult> _start(Duration timeout, std::shared_ptr<bool> abandoned);
    // What a start whose core launched makes of the wait for its readiness.
    static VpnServiceWaitResult finishStart(VpnServiceWaitResult outcome,
                                            const std::shared_ptr<CoreRun>& mine,
                                            const std::shared_ptr<CoreProcess>& p, const QString& name,
                                            bool abandoned);
    static QCoro::Task<VpnServiceWaitResult> _stop(Duration unused);
    static QCoro::Task<VpnServiceWaitResult> _stopWithoutUpdateState(Duration timeout);
    static QCoro::Task<VpnServiceWaitResult> _restart(Duration timeout, std::shared_ptr<bool> abandoned);
    // Asks the leftovers to end, sparing `sparePid` and the held core; answers the ids asked.
    static QList<quint32> _killProcesses(qint64 sparePid);
    // Ends the leftovers and waits for them; true once none is left.
    static QCoro::Task<bool> lookForLeftovers();
    static CoreInstallation installation();
    // The core this run holds: the last start's, until it ended or was forgotten.
    static std::shared_ptr<CoreProcess> held();
    static qint64 heldPid();
    // The last start's command port, also after its core ended; 0 before any.
    static int commandPort() { return run ? run->httpPort : 0; }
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
    static void noteStatisticsFailure(const std::shared_ptr<CoreRun>& asked, const QString& body);

    static inline VpnServicePrepared prepared;
    static inline std::shared_ptr<CoreRun> run;
    static inline std::optional<VpnServiceState> pendingState;
    static inline VpnServiceStopLimits stopLimits;
    // When endLeftoverCores last found none left while this run held no core, and whether the stop
    // that a start makes first may take that look for its own.
    static inline std::optional<std::chrono::steady_clock::time_point> leftoversSettledAt;
    static inline bool leftoverLookTaken = false;
    static inline bool settlingTunLeftovers = false;
    static inline bool tunRulesLeftNow = false;
};
