#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <utility>

#include "core/controller/clash_api.h"
#include "core/rule_set_fetcher.h"
#include "core/vpn_service/vpn_service_types.h"
#include "foundation/return_result.h"
#include "stores/proxy_config.h"
#include "stores/server_config.h"

// What the connect road and the status polls share: the user's choice, what the automatic selection
// uses now, and the last service state handled.
struct ConnectRoadState {
    // The user's choice; an empty group id stands for the automatic selection. Never null.
    ProxyConfigPtr currentServer = std::make_shared<ProxyConfig>();
    // What the automatic selection uses now, as the core reported it.
    CurrentServerForUrltest currentUrltest;
    // The last service state the screen handled.
    VpnServiceState serviceState = VpnServiceState::disconnected;
};

// What another screen needs the core for. The latency tests only need it to run: a core started for
// them alone runs quietly (see VPNService::quietRun) and ends when no test is left.
enum class CoreNeed { connection, latencyTests };

// The one road by which the core is started, stopped and reloaded: the connect control, the tray menu
// and links, every other screen's start request and the profile events all end here. It keeps and
// clears the change flags of AppFlags. It holds no widget: what it shows goes through its `View`, and
// it ends its work quietly once the object that owns it is gone.
class ConnectRoad : public QObject {
public:
    // The page that shows the road. Alerts are not awaited: the control is free again while they are up.
    class View {
    public:
        virtual ~View() = default;
        virtual void redraw() = 0;
        virtual QCoro::Task<> showAlert(QString text) = 0;
        // Information on a connection that works, titled as such: `text` in the user's words, and
        // `details` (addresses, the core's own words) one tap away and kept by Copy. A page without a
        // folded part shows both in a plain alert.
        virtual QCoro::Task<> showInfo(QString text, QString details);
        // An alert the user may silence for good: true when they chose "Don't show again". A page
        // that offers no such choice shows the plain alert.
        virtual QCoro::Task<bool> showAlertOfferingSilence(QString text);
        virtual QCoro::Task<> showStartError(QString text) = 0;
        // Screen-reader announcements.
        virtual void announce(const QString& text) = 0;
        // The short notice over the page after a reload with a reason.
        virtual void notify(const QString& text) = 0;
        // The status polls stop while the core reloads; the state change starts them again.
        virtual void stopPolls() = 0;
        virtual bool agreementAccepted() const = 0;
        // TUN mode is switched on but the core lacks the right it needs (`text` says so and why). The
        // user cancels, connects without TUN this once, or grants the right (`retry`: asked again).
        enum class TunChoice { cancel, withoutTun, retry };
        virtual QCoro::Task<TunChoice> askTunWithoutRight(QString text) = 0;
    };

    ConnectRoad(ConnectRoadState& state, View& view, QObject* parent = nullptr);
    ~ConnectRoad() override;

    ConnectRoadState& state() { return state_; }
    // The choice, or a fresh automatic selection for none; the core's current server follows.
    void useAsCurrent(ProxyConfigPtr server);

    // The user's connect; over a quiet run it makes that run the user's. `quiet`: a run for the
    // latency tests alone.
    QCoro::Task<std::optional<ReturnResultError>> start(bool disableShowAlertDialog = false,
                                                        bool quiet = false);
    QCoro::Task<> stop();
    // Writes the core configuration for the current server; the error and the number of outbounds.
    QCoro::Task<std::pair<std::optional<ReturnResultError>, int>> setServer();
    // Only while connected: rebuilds and reloads; `reason`, when given, is shown as a notice after.
    QCoro::Task<std::optional<ReturnResultError>> setServerAndReload(bool disableShowAlertDialog = false,
                                                                     QString reason = {});
    // Only while connected and something changed: saves the settings, then reloads.
    QCoro::Task<std::optional<ReturnResultError>> checkAndReload(bool disableShowAlertDialog = false);
    // Another screen's request for a running, current core: a reload when connected, a start when
    // disconnected, nothing on the way between. For the latency tests the start is a quiet one, and a
    // quiet run counts as connected; any other need makes a quiet run the user's.
    QCoro::Task<std::optional<ReturnResultError>> requestStart(QString source,
                                                               CoreNeed need = CoreNeed::connection);
    QCoro::Task<std::optional<ReturnResultError>> toggle();
    // The tray menu and links, run a moment later; `background` hides the window after success.
    void connectLater(bool background);
    void disconnectLater(bool background);
    void reconnectLater(bool background);

    // The server selection's answer: a different server (or a pending server change) reloads the core.
    QCoro::Task<> choose(ProxyConfigPtr chosen);
    // Profile updates and latency removals reload when a group enabled and asking for it is among them.
    QCoro::Task<> reloadAfterProfileUpdate(QList<ServerConfigGroupItemPtr> groups);
    QCoro::Task<> reloadAfterLatencyRemoval(QList<ServerConfigGroupItemPtr> groups);
    // The core's error file: read, removed unless it holds a panic, and shown unless it is one of the
    // texts the user need not see. `tunEnded`: the core ended by itself in TUN mode, so the alert also
    // says that traffic no longer goes through the proxy, even when the core wrote nothing.
    QCoro::Task<> checkError(bool showAlert = true, bool tunEnded = false);

private:
    // The user's connect with TUN mode switched on and the right missing: absent to go on (with TUN
    // when the user granted it, else without), or the refusal.
    QCoro::Task<std::optional<ReturnResultError>> checkTunRight(bool disableShowAlertDialog);
    // Whether the last `setServer` built a configuration it then could not write.
    bool configWriteFailed_ = false;
    // `setServer` with only the first servers of a large profile when `firstServers` is above 0; when
    // servers were left out, the configuration's own tags are kept in `stagedInCore_`.
    QCoro::Task<std::pair<std::optional<ReturnResultError>, int>> buildConfig(qsizetype firstServers);
    static bool stagedStartFits();
    QStringList stagedInCore_;
    // The core runs for the user, or quietly with its configuration current.
    bool coreServesRoad() const;
    QCoro::Task<std::optional<ReturnResultError>> rebuildAndReload(bool disableShowAlertDialog,
                                                                   QString reason);
    // The user connects over a quiet run: in place when the running configuration is the one a
    // start would write, else after a reload.
    QCoro::Task<std::optional<ReturnResultError>> surfaceQuietRun(bool disableShowAlertDialog);
    // A quiet run ends once no latency test is queued or running.
    void endQuietRunWhenIdle();
    QCoro::Task<> stopQuietRun();
    // The end of a quiet run's stop, before a start of the user's.
    QCoro::Task<> waitForQuietStop();
    // What the quiet core was built for.
    ProxyConfigPtr quietServer_;
    QTimer quietWatch_;
    int latencyListener_ = 0;
    QCoro::Task<> runConnect(bool background);
    QCoro::Task<> runDisconnect(bool background);
    QCoro::Task<> runReconnect(bool background);
    // Tells the user that the configuration could not be written and the running core goes on.
    QCoro::Task<> keepRunningAfterFailedWrite(QString error, bool disableShowAlertDialog);
    // The reload of a profile event when `reload`, with `why` in the notice after it; else a redraw.
    QCoro::Task<> reloadForGroups(bool reload, QString why);

    // The rule sets the running configuration left out: told to the user once per connect, fetched in
    // the background, and the core reloaded when any arrive.
    void tellRuleSetsNotInForce(bool newConnect);
    QSet<QString> toldRuleSets_;

    ConnectRoadState& state_;
    View& view_;
    RuleSetFetcher ruleSets_;
};
