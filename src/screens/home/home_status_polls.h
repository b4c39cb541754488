#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "core/connect_road.h"
#include "core/controller/clash_api.h"
#include "core/vpn_service/vpn_service_types.h"
#include "foundation/return_result.h"
#include "stores/proxy_config.h"

class HomeCardTexts;

// What the home screen knows about the connection: shared by the connect road and the polls.
// The home screen's share of the connect road's state.
using HomeServerState = ConnectRoadState;

// The two 1 s polls of the home screen while the core runs and the window is visible: the service's
// connection statistics into the card texts, and the automatic selection's current server and delay.
// Around them the exit-address lookup and the hourly refresh of the direct public address that the
// DNS client subnet carries.
//
// A tick that comes while the previous one of the same poll still waits for its answer is skipped:
// a slow core would otherwise pile up requests, one more every second.
class HomeStatusPolls : public QObject {
    Q_OBJECT
public:
    // Where the polls get their answers; tests script them.
    struct Sources {
        std::function<QCoro::Task<bool>()> started;
        // The service's statistics command without the connection lists: a JSON text.
        std::function<QCoro::Task<QString>()> connections;
        std::function<QCoro::Task<ReturnResult<CurrentServerForUrltest>>(QString tag, int port)> urltestGroup;
        std::function<QCoro::Task<std::optional<ReturnResultError>>(int port)> updateUrltestCheck;
        // The exit address through the proxy port as "flag address", or the empty text.
        std::function<QCoro::Task<QString>(int port)> outletIp;
        // The caller's public address as plain text, through the direct port.
        std::function<QCoro::Task<ReturnResult<QString>>(int port)> directIp;
    };
    static Sources defaultSources();

    static constexpr int kPollIntervalMs = 1000;
    static constexpr qint64 kDirectIpRefreshUsec = 3600LL * 1000 * 1000;
    static constexpr const char* kOutletIpCardId = "outlet_ip_by_current_selected_info";

    HomeStatusPolls(HomeServerState& state, HomeCardTexts& texts, std::function<void()> redraw,
                    QObject* parent = nullptr);

    void setSources(Sources sources) { sources_ = std::move(sources); }

    QCoro::Task<> connectToService();
    void disconnectToService();
    QCoro::Task<> connectToCurrent();
    void disconnectToCurrent();

    // One tick of the statistics poll: skipped while the previous answer is still awaited.
    QCoro::Task<> connectionsTick();
    QCoro::Task<> updateConnections();
    QCoro::Task<> updateWanIP();
    QCoro::Task<> updateDirectWanIP();
    // One automatic-selection tick: the group's current server and delay into the state.
    QCoro::Task<> currentTick();
    // Steps 2 to 5 of the tick: the group query and what its answer changed.
    enum class GroupChange { none, delay, server };
    QCoro::Task<GroupChange> readCurrentGroup();
    // After a manual latency run: the core re-tests the automatic selection at once, then the group is
    // read again. No redraw; the next tick or redraw shows it.
    QCoro::Task<> refreshAfterManualTest();

    bool serviceTimerActive() const { return serviceTimer_.isActive(); }
    bool currentTimerActive() const { return currentTimer_.isActive(); }

    // The stamp of `dns.client_subnet_latest_update`, to the microsecond, and its reading.
    static QString subnetStampText(qint64 usecSinceEpoch, int offsetSeconds);
    static std::optional<qint64> parseSubnetStamp(const QString& text);

private:
    bool currentIsUrltest() const;

    HomeServerState& state_;
    HomeCardTexts& texts_;
    std::function<void()> redraw_;
    Sources sources_;
    QTimer serviceTimer_;
    QTimer currentTimer_;
    bool connectionsInFlight_ = false;
    bool currentInFlight_ = false;
};
