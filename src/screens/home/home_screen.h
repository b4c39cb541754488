#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "core/vpn_service/vpn_service_types.h"
#include "foundation/return_result.h"
#include "screens/home/home_card_texts.h"
#include "screens/home/home_status_polls.h"
#include "stores/server_config.h"
#include "ui/lasy_rendering_state.h"

class ConvexButton2;
class HomeConnectButton;
class QLabel;
class ServerSelectCard;

// The root page and the one road by which the core is started, stopped and reloaded: the connect
// control, the tray menu and links (through the hooks it installs in Biz), every other screen
// (through Biz::startOrRestartIfDirtyVPN) and profile events all end in start, stop, setServer,
// setServerAndReload and checkAndReload here. It keeps and clears the change flags of AppFlags.
class HomeScreen : public LasyRenderingState {
    Q_OBJECT
public:
    explicit HomeScreen(QString launchUrl = {});
    ~HomeScreen() override;

    // The "zelvin://", "clash://" or "sing-box://" link the program was started with, for the link
    // handler.
    const QString& launchUrl() const { return launchUrl_; }

    // ---- the connect road ----
    QCoro::Task<std::optional<ReturnResultError>> start(bool disableShowAlertDialog = false);
    QCoro::Task<> stop();
    QCoro::Task<std::pair<std::optional<ReturnResultError>, int>> setServer();
    QCoro::Task<std::optional<ReturnResultError>> setServerAndReload(bool disableShowAlertDialog = false,
                                                                     QString reason = {});
    QCoro::Task<std::optional<ReturnResultError>> checkAndReload(bool disableShowAlertDialog = false);
    QCoro::Task<std::optional<ReturnResultError>> _onRequestStartVPN(QString source);
    void _vpnConnect(const QString& source, bool background);
    void _vpnDisconnect(const QString& source, bool background);
    void _vpnReconnect(const QString& source, bool background);
    QCoro::Task<std::optional<ReturnResultError>> onTapToggle();
    QCoro::Task<bool> startVPN();
    QCoro::Task<> onTapServerSelect();
    QCoro::Task<> onOutboundModeChanged();
    QCoro::Task<> onTunChanged() { return onOutboundModeChanged(); }

    // ---- the service state ----
    void _onStateChanged(VpnServiceState state, const VpnServiceStateMap& texts);
    QCoro::Task<> _checkState();
    QCoro::Task<> checkError(bool showAlert = true);

    // ---- profile and latency events ----
    QCoro::Task<> _onEventUpdateConfig(QList<ServerConfigGroupItemPtr> groups);
    QCoro::Task<> _onEventLatencyUpdate(QList<ServerConfigGroupItemPtr> groups);
    QCoro::Task<> _onEventTestLatency(QString groupId, QString tag, bool started, bool finished);

    // ---- start-up, first run and links ----
    // The first-run pages, once per installation, until the agreement mark is stored.
    QCoro::Task<> showAgreement();
    QCoro::Task<> onTapAddProfileByAgreement();
    // Runs once the managers and the first layout are both done.
    QCoro::Task<> _onInitAllFinish();
    // A link the system or a second start handed over: handled at once when start-up is done, else
    // kept (the last one wins) until it is.
    void onProtocolUrlReceived(const QString& link);
    const QString& pendingUrl() const { return pendingUrl_; }
    bool initFinished() const { return initFinished_; }

    // ---- profile events and the automatic backup ----
    void _onEventAddConfig(const ServerConfigGroupItemPtr& group);
    void _onEventRemoveConfig(const QString& groupId);
    QCoro::Task<> _onEventReloadFromZip();
    // Backups run one after another: one asked for while another writes runs once more after it.
    QCoro::Task<> _autoBackup();
    static bool _hasAutoBackup();
    // Deletes the program's dated backups ("yyyy-MM-dd.zip") beyond the newest `keep`; files named
    // otherwise are the user's and stay.
    static void pruneAutoBackups(int keep = kAutoBackupsKept);
    static constexpr int kAutoBackupsKept = 5;
    // Writes the backup archive; the store's own unless a test replaces it.
    using BackupWriter =
        std::function<QCoro::Task<std::optional<ReturnResultError>>(PageContext, QString path)>;
    static inline BackupWriter backupToZip;
    bool autoBackupRunning() const { return backupRunning_; }

    // ---- window state ----
    void _onStateResumed();
    void _onStatePaused();

    // ---- what the screen shows ----
    bool busy() const;
    QString connectLabel() const;
    bool agreementAccepted() const { return agreementAccepted_; }
    void setAgreementAccepted(bool accepted) { agreementAccepted_ = accepted; }
    const HomeServerState& serverState() const { return state_; }
    ProxyConfigPtr currentServer() const { return state_.currentServer; }
    void setCurrentServer(ProxyConfigPtr server);
    HomeCardTexts& cardTexts() { return cardTexts_; }
    HomeStatusPolls& polls() { return polls_; }
    QString notifyText() const;

    // Screen-reader announcements; spoken only while the program's announcements are on.
    static inline std::function<void(const QString&)> announcer;

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;

private:
    QCoro::Task<> pressConnect();
    void announce(const QString& text);
    void stopPolls();
    void startPolls();
    void useAsCurrent(ProxyConfigPtr server);
    void _showNotifyWith(const QString& text);
    QCoro::Task<> showAlert(QString text);
    QCoro::Task<> handleStartError(QString text);
    QCoro::Task<> runConnect(bool background);
    QCoro::Task<> runDisconnect(bool background);
    QCoro::Task<> runReconnect(bool background);
    void firstLayoutDone();
    // The last choice of the recent list, or the automatic selection.
    void pickCurrentServer();

    QCoro::Task<> handlePendingUrl();
    QCoro::Task<> handleLink(QString link);
    QCoro::Task<> runAutoBackups();

    QString launchUrl_;
    QString pendingUrl_;
    bool initFinished_ = false;
    bool backupRunning_ = false;
    bool backupAgain_ = false;
    bool agreementAccepted_ = false;
    bool toggling_ = false;
    HomeServerState state_;
    HomeCardTexts cardTexts_;
    HomeStatusPolls polls_;

    HomeConnectButton* connectButton_ = nullptr;
    ServerSelectCard* serverCard_ = nullptr;
    ConvexButton2* bottom_ = nullptr;
    QLabel* stateLabel_ = nullptr;
    QLabel* notify_ = nullptr;
};
