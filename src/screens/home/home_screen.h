#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <utility>

#include "core/connect_road.h"
#include "core/vpn_service/vpn_service_types.h"
#include "foundation/return_result.h"
#include "screens/home/home_auto_backups.h"
#include "screens/home/home_background.h"
#include "screens/home/home_card_actions.h"
#include "screens/home/home_card_texts.h"
#include "screens/home/home_notices.h"
#include "screens/home/home_status_polls.h"
#include "screens/home/home_widget_options.h"
#include "stores/server_config.h"
#include "ui/lasy_rendering_state.h"
#include "ui/typed_route.h"

class ConvexButton2;
class HomeCardGrid;
class HomeConnectButton;
class HomeHeader;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class ServerSelectCard;
class SuperGrid;

// The root page. It owns the connect road (`ConnectRoad`) and shows it: the connect control, the tray
// menu and links (through what it attaches to Biz), every other screen (through
// Biz::startOrRestartIfDirtyVPN) and profile events all end in the road.
class HomeScreen : public LasyRenderingState, private ConnectRoad::View {
    Q_OBJECT
public:
    explicit HomeScreen(QString launchUrl = {});
    ~HomeScreen() override;

    // The "zelvin://", "clash://" or "sing-box://" link the program was started with, for the link
    // handler.
    const QString& launchUrl() const { return launchUrl_; }

    // ---- the connect road ----
    ConnectRoad& road() { return road_; }
    QCoro::Task<bool> startVPN();
    QCoro::Task<> onTapServerSelect();
    QCoro::Task<> onOutboundModeChanged();
    QCoro::Task<> onTunChanged() { return onOutboundModeChanged(); }

    // ---- the service state ----
    void _onStateChanged(VpnServiceState state, const VpnServiceStateMap& texts);
    QCoro::Task<> _checkState();

    // ---- latency events ----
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
    // Writes the backup archive; the store's own unless a test replaces it.
    using BackupWriter = HomeAutoBackups::Writer;
    static void setBackupToZipForTest(BackupWriter writer);
    static void resetForTest();
    bool autoBackupRunning() const { return backups_.running(); }

    // ---- the page: header, card grid and its edit mode, notices ----
    bool editing() const;
    QCoro::Task<> onTapEditWidget();
    QCoro::Task<> onTapAddWidget();
    QCoro::Task<> onTapWidgetExport();
    QCoro::Task<> onTapWidgetImport();
    QCoro::Task<> onTapSetting();
    // After a saved layout change: a newly shown outlet-IP card gets its address at once.
    void handleWidgetChanged(const QStringList& before, const QStringList& after);
    HomeWidgetOptions& widgetOptions() { return widgetOptions_; }
    // The ids of the cards the page shows now, in order (the editable grid's while editing).
    QStringList gridIds() const;
    int gridUnits() const;
    SuperGrid* editableGrid() const;
    QScrollArea* cardArea() const;
    // The red dot over the settings button.
    bool settingsBadgeShown() const;
    // Pops up the first unread notice, unless the window is hidden.
    void _showNotify();
    QCoro::Task<> onTapNotice(HomeNoticeItem item);
    QString shownNoticeTitle() const;
    QString backgroundImagePath() const { return background_.path(); }
    QString failedBackgroundImage() const { return background_.failedImage(); }

    // ---- what the cards open ----
    HomeCardActions& cardActions() { return cardActions_; }
    // The profile the current-profile card shows: the selection's, or for the automatic selection the
    // profile of the server it chose (the only profile before it chose), else "urltest".
    QString getCurrentGroupId() const;

    // ---- window state ----
    void _onStateResumed();
    void _onStatePaused();

    // ---- what the screen shows ----
    bool busy() const;
    QString connectLabel() const;
    void renderTunState(bool connected);
    bool agreementAccepted() const override { return agreementAccepted_; }
    void setAgreementAccepted(bool accepted) { agreementAccepted_ = accepted; }
    const HomeServerState& serverState() const { return state_; }
    ProxyConfigPtr currentServer() const { return state_.currentServer; }
    void setCurrentServer(ProxyConfigPtr server);
    HomeCardTexts& cardTexts() { return cardTexts_; }
    HomeStatusPolls& polls() { return polls_; }
    QString notifyText() const;

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void dispose() override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The header, the card area and the pop-ups over them.
    void setupPage(QVBoxLayout* layout);
    void renderPage();
    void buildWidgetOptions();
    void refreshLiveCards();
    QCoro::Task<> pressConnect();
    // What the road shows.
    void redraw() override;
    QCoro::Task<> showAlert(QString text) override;
    QCoro::Task<> showInfo(QString text, QString details) override;
    QCoro::Task<bool> showAlertOfferingSilence(QString text) override;
    QCoro::Task<> showStartError(QString text) override;
    QCoro::Task<TunChoice> askTunWithoutRight(QString text) override;
    void announce(const QString& text) override;
    void notify(const QString& text) override;
    void stopPolls() override;
    void startPolls();
    void firstLayoutDone();
    // The last choice of the recent list, or the automatic selection.
    void pickCurrentServer();

    QCoro::Task<> handlePendingUrl();
    QCoro::Task<> handleLink(QString link);
    // Takes the waiting links one after the other, each once no dialog is open.
    QCoro::Task<> takeWaitingLinks();

    QString launchUrl_;
    QString pendingUrl_;
    // Links that came after the start-up, in the order they came; one is taken at a time.
    QStringList waitingLinks_;
    bool takingLinks_ = false;
    bool initFinished_ = false;
    bool agreementAccepted_ = false;
    bool toggling_ = false;
    HomeServerState state_;
    HomeCardTexts cardTexts_;
    HomeStatusPolls polls_;
    ConnectRoad road_{state_, *this};

    HomeConnectButton* connectButton_ = nullptr;
    ServerSelectCard* serverCard_ = nullptr;
    ConvexButton2* bottom_ = nullptr;
    QLabel* stateLabel_ = nullptr;
    QLabel* tunStateLabel_ = nullptr;

    HomeWidgetOptions widgetOptions_;
    HomeHeader* header_ = nullptr;
    HomeCardGrid* cards_ = nullptr;
    HomeNotices* notices_ = nullptr;
    HomeBackground background_{*this};
    HomeAutoBackups backups_{*this};
    HomeCardActions cardActions_{*this};
};
