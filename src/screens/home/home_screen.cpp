#include "screens/home/home_screen.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/event_registry.h"
#include "foundation/local_storage.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "platform/accessibility_utils.h"
#include "screens/frame/biz.h"
#include "screens/home/home_connect_button.h"
#include "screens/home/server_select_card.h"
#include "stores/server_manager.h"
#include "ui/convex_button2.h"
#include "ui/render_utils.h"
#include "ui/themes.h"

namespace {

const QColor kHomeRingGreen(0x08, 0xC7, 0x0F);
const QColor kHomeRingRed(0xE5, 0x39, 0x35);
constexpr int kHomeNotifyMs = 3000;

// The in-app notice: dismissed by a tap.
class HomeNotifyLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void mouseReleaseEvent(QMouseEvent*) override { hide(); }
};

}  // namespace

HomeScreen::HomeScreen(QString launchUrl)
    : launchUrl_(std::move(launchUrl)), polls_(state_, cardTexts_, [this] { setState(); })
{
    setObjectName(QStringLiteral("HomeScreen"));
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);

    stateLabel_ = new QLabel(this);
    stateLabel_->setObjectName(QStringLiteral("connectStateLabel"));
    stateLabel_->setAlignment(Qt::AlignHCenter);
    RenderUtils::setColorRole(stateLabel_, ColorRole::muted);
    layout->addWidget(stateLabel_);
    layout->addSpacing(12);

    connectButton_ = new HomeConnectButton;
    connect(connectButton_, &QAbstractButton::clicked, this, [this] { pressConnect(); });
    serverCard_ = new ServerSelectCard;
    serverCard_->onTap = [this] { onTapServerSelect(); };
    const ThemeData& theme = context().theme();
    bottom_ = ConvexButton2::fab2(theme.surfaceContainerLow, connectButton_, kHomeRingRed, serverCard_,
                                  HomeConnectButton::kSize, this);
    bottom_->setObjectName(QStringLiteral("homeBottomBar"));
    layout->addWidget(bottom_);

    notify_ = new HomeNotifyLabel(this);
    notify_->setObjectName(QStringLiteral("homeNotify"));
    notify_->setWordWrap(true);
    notify_->setProperty("elevated", true);
    notify_->setMargin(12);
    notify_->hide();
}

void HomeScreen::initState()
{
    listenerId_ = ListenerIds::next();
    agreementAccepted_ = LocalStorage::read(QStringLiteral("userAgreementAgreedKey")).has_value();
    // The store is read by the second half of the start; the choice waits for it.
    if (Biz::initDone()) {
        pickCurrentServer();
    } else {
        Biz::onEventInitAllFinish().add([self = QPointer<HomeScreen>(this)] {
            if (self && self->mounted())
                self->pickCurrentServer();
        });
    }

    Biz::startOrRestartProvider = [this](QString source) { return _onRequestStartVPN(std::move(source)); };
    Biz::homeConnectCallback = [this](const QString& source, bool background) {
        _vpnConnect(source, background);
    };
    Biz::homeDisconnectCallback = [this](const QString& source, bool background) {
        _vpnDisconnect(source, background);
    };
    Biz::homeReconnectCallback = [this](const QString& source, bool background) {
        _vpnReconnect(source, background);
    };
    stateListenerId_ = VPNService::onEventStateChanged().add(
        [this](VpnServiceState state, const VpnServiceStateMap& texts) { _onStateChanged(state, texts); });
    ServerManager::onEventUpdateConfig().set(
        listenerId_, [this](const ServerManager::GroupList& groups) { return _onEventUpdateConfig(groups); });
    ServerManager::onEventLatencyUpdate().set(
        listenerId_, [this](const ServerManager::GroupList& groups) { _onEventLatencyUpdate(groups); });
    ServerManager::onEventTestLatency().set(
        listenerId_, [this](const QString& groupId, const QString& tag, bool started, bool finished) {
            _onEventTestLatency(groupId, tag, started, finished);
        });
    AppLifecycleStateNofity::onStateResumed(listenerId_, [this] { _onStateResumed(); });
    AppLifecycleStateNofity::onStatePaused(listenerId_, [this] { _onStatePaused(); });
    // After the first layout, as the frame waits for it before it shows the window.
    QMetaObject::invokeMethod(this, &HomeScreen::firstLayoutDone, Qt::QueuedConnection);
}

void HomeScreen::pickCurrentServer()
{
    if (!state_.currentServer->tag().isEmpty())
        return;
    state_.currentUrltest.clear();
    ProxyConfigPtr recent = ServerManager::getMostRecent();
    if (!recent) {
        useAsCurrent(ServerManager::getUrltest());
        ServerManager::addRecent(state_.currentServer);
        ServerManager::saveUse();
    } else {
        if (recent->groupid() == QLatin1String("urltest"))
            recent->setLatency(QString());
        else if (ProxyConfigPtr stored = ServerManager::getConfig().getByTag(recent->tag()))
            recent = stored;
        useAsCurrent(recent);
    }
    setState();
}

void HomeScreen::firstLayoutDone()
{
    if (!mounted())
        return;
    AppLifecycleStateNofity::updateState(window()->isVisible());
    Biz::initHomeFinish();
    checkError(false);
    if (!AppFlags::windowPaused)
        _onStateResumed();
}

void HomeScreen::dispose()
{
    stopPolls();
    VPNService::onEventStateChanged().remove(stateListenerId_);
    ServerManager::removeListener(listenerId_);
    AppLifecycleStateNofity::removeStateResumed(listenerId_);
    AppLifecycleStateNofity::removeStatePaused(listenerId_);
    Biz::startOrRestartProvider = nullptr;
    Biz::homeConnectCallback = nullptr;
    Biz::homeDisconnectCallback = nullptr;
    Biz::homeReconnectCallback = nullptr;
}

bool HomeScreen::busy() const
{
    const VpnServiceState s = state_.serviceState;
    return toggling_ || s == VpnServiceState::connecting || s == VpnServiceState::disconnecting ||
           s == VpnServiceState::reasserting;
}

QString HomeScreen::connectLabel() const
{
    const auto texts = const_cast<HomeScreen*>(this)->context().texts();
    if (busy())
        return texts->meta.connecting();
    return state_.serviceState == VpnServiceState::connected ? texts->meta.connected()
                                                             : texts->meta.disconnected();
}

QString HomeScreen::notifyText() const
{
    return notify_ && notify_->isVisible() ? notify_->text() : QString();
}

void HomeScreen::render()
{
    const bool connected = state_.serviceState == VpnServiceState::connected;
    const bool isBusy = busy();
    const QString label = connectLabel();
    connectButton_->setLook(connected, isBusy);
    RenderUtils::setEnabled(connectButton_, !isBusy);
    RenderUtils::setToolTip(connectButton_, label);
    if (connectButton_->accessibleName() != label)
        connectButton_->setAccessibleName(label);
    RenderUtils::setText(stateLabel_, label);
    bottom_->setBorderColor(connected ? kHomeRingGreen : kHomeRingRed);
    bottom_->setBarColor(context().theme().surfaceContainerLow);
    serverCard_->setSelection(state_.currentServer, state_.currentUrltest);
}

QCoro::Task<> HomeScreen::pressConnect()
{
    if (busy())
        co_return;
    QPointer<HomeScreen> self(this);
    setState([this] { toggling_ = true; });
    co_await onTapToggle();
    if (!self)
        co_return;
    setState([this] { toggling_ = false; });
}

void HomeScreen::announce(const QString& text)
{
    if (AccessibilityUtils::isAnnouncing() && announcer)
        announcer(text);
}

void HomeScreen::stopPolls()
{
    polls_.disconnectToCurrent();
    polls_.disconnectToService();
}

void HomeScreen::startPolls()
{
    polls_.connectToCurrent();
    polls_.connectToService();
}

void HomeScreen::setCurrentServer(ProxyConfigPtr server)
{
    useAsCurrent(std::move(server));
    setState();
}

void HomeScreen::useAsCurrent(ProxyConfigPtr server)
{
    state_.currentServer = server ? std::move(server) : std::make_shared<ProxyConfig>();
    VPNService::_setCurrent(state_.currentServer);
}

void HomeScreen::_showNotifyWith(const QString& text)
{
    if (AppFlags::windowPaused)
        return;
    notify_->setText(context().texts()->meta.tips() + QLatin1Char('\n') + text);
    notify_->setFixedWidth(std::max(200, width() - 40));
    notify_->adjustSize();
    notify_->move((width() - notify_->width()) / 2, 20);
    notify_->show();
    notify_->raise();
    QTimer::singleShot(kHomeNotifyMs, notify_, [label = notify_] { label->hide(); });
}

void HomeScreen::_onStateChanged(VpnServiceState state, const VpnServiceStateMap& texts)
{
    if (state == state_.serviceState)
        return;
    state_.serviceState = state;
    switch (state) {
        case VpnServiceState::disconnected:
            stopPolls();
            Biz::vpnStateChanged(false);
            checkError(true);
            break;
        case VpnServiceState::connected:
            if (!AppFlags::windowPaused)
                startPolls();
            Biz::vpnStateChanged(true);
            break;
        case VpnServiceState::reasserting:
            stopPolls();
            break;
        case VpnServiceState::invalid:
            stopPolls();
            Biz::vpnStateChanged(false);
            break;
        case VpnServiceState::connecting:
        case VpnServiceState::disconnecting:
            break;
    }
    setState();
    if (!texts.isEmpty()) {
        QStringList parts;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            parts << it.key() + QLatin1Char(':') + it.value();
        Log::w(QStringLiteral("VPNService process exit :{") + parts.join(QStringLiteral(", ")) +
               QLatin1Char('}'));
    }
}

QCoro::Task<> HomeScreen::_checkState()
{
    QPointer<HomeScreen> self(this);
    const VpnServiceState state = co_await VPNService::getState();
    if (self)
        _onStateChanged(state, {});
}

void HomeScreen::_onStateResumed()
{
    _checkState();
    startPolls();
}

void HomeScreen::_onStatePaused()
{
    stopPolls();
}
