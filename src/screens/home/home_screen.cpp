#include "screens/home/home_screen.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>

#include "core/vpn_service.h"
#include "foundation/app_flags.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/event_registry.h"
#include "foundation/local_storage.h"
#include "foundation/log.h"
#include "foundation/uri.h"
#include "i18n/app_locale.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "platform/accessibility_utils.h"
#include "platform/desktop_entry.h"
#include "platform/system_scheme_utils.h"
#include "platform/url_launcher_utils.h"
#include "screens/frame/biz.h"
#include "screens/home/home_connect_button.h"
#include "screens/home/server_select_card.h"
#include "screens/profiles/profiles_routes.h"
#include "screens/profiles/scheme_handler.h"
#include "screens/routing/routing_routes.h"
#include "screens/settings/settings_routes.h"
#include "settings_kit/group_screen.h"
#include "stores/remote_config.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/convex_button2.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"
#include "ui/render_utils.h"
#include "ui/route_change.h"
#include "ui/route_registry.h"
#include "ui/screen_reader.h"
#include "ui/themes.h"
#include "ui/webview_helper.h"

namespace {

const QString kAgreementKey = QStringLiteral("userAgreementAgreedKey");

// Links carry subscription tokens and passwords: only their scheme and host reach the log.
QString homeLinkForLog(const QString& link)
{
    const std::optional<Uri> parsed = Uri::parse(link);
    if (!parsed || !parsed->hasScheme())
        return QStringLiteral("(not a link)");
    return parsed->scheme() + QStringLiteral("://") + parsed->host();
}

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
    setupPage(layout);

    // The TUN card says when TUN mode is on but not in force; a home without that card says it here.
    tunStateLabel_ = new QLabel(this);
    tunStateLabel_->setObjectName(QStringLiteral("tunStateLabel"));
    tunStateLabel_->setAlignment(Qt::AlignHCenter);
    RenderUtils::setColorRole(tunStateLabel_, ColorRole::warning);
    tunStateLabel_->hide();
    layout->addWidget(tunStateLabel_);

    stateLabel_ = new QLabel(this);
    stateLabel_->setObjectName(QStringLiteral("connectStateLabel"));
    stateLabel_->setAlignment(Qt::AlignHCenter);
    RenderUtils::setColorRole(stateLabel_, ColorRole::muted);
    layout->addWidget(stateLabel_);
    layout->addSpacing(4);

    connectButton_ = new HomeConnectButton;
    connect(connectButton_, &QAbstractButton::clicked, this, [this] { pressConnect(); });
    serverCard_ = new ServerSelectCard;
    serverCard_->onTap = [this] { onTapServerSelect(); };
    const ThemeData& theme = context().theme();
    bottom_ = ConvexButton2::fab2(theme.surfaceContainerLow, connectButton_, theme.danger, serverCard_,
                                  HomeConnectButton::kSize, this);
    bottom_->setObjectName(QStringLiteral("homeBottomBar"));
    layout->addWidget(bottom_);
}

void HomeScreen::initState()
{
    buildWidgetOptions();
    // Read here rather than in the first-run step, so an automatic connect at start sees the mark of
    // an earlier run.
    agreementAccepted_ = LocalStorage::read(kAgreementKey).has_value();
    pendingUrl_ = launchUrl_;
    // The store is read by the second half of the start; the choice waits for it.
    if (Biz::initDone())
        pickCurrentServer();
    if (Biz::initDone() && Biz::homeDone()) {
        // Both halves finished before this screen came (a later home page): nothing will fire again.
        QMetaObject::invokeMethod(
            this, [this] { _onInitAllFinish(); }, Qt::QueuedConnection);
    } else {
        listen(Biz::onEventInitAllFinish(), [this] {
            if (mounted())
                _onInitAllFinish();
        });
    }

    Biz::attachHome(
        {.startOrRestart = [this](QString source) { return road_.requestStart(std::move(source)); },
         .startForLatencyTests =
             [this](QString source) { return road_.requestStart(std::move(source), CoreNeed::latencyTests); },
         .connect = [this](const QString&, bool background) { road_.connectLater(background); },
         .disconnect = [this](const QString&, bool background) { road_.disconnectLater(background); },
         .reconnect = [this](const QString&, bool background) { road_.reconnectLater(background); },
         .launchLink =
             [self = QPointer<HomeScreen>(this)](const QString& link) {
                 if (self)
                     self->onProtocolUrlReceived(link);
             }});
    listen(VPNService::onEventStateChanged(),
           [this](VpnServiceState state, const VpnServiceStateMap& texts) { _onStateChanged(state, texts); });
    listen(ServerManager::onEventUpdateConfig(),
           [this](const ServerManager::GroupList& groups) { return road_.reloadAfterProfileUpdate(groups); });
    listen(ServerManager::onEventLatencyUpdate(),
           [this](const ServerManager::GroupList& groups) { road_.reloadAfterLatencyRemoval(groups); });
    listen(ServerManager::onEventTestLatency(),
           [this](const QString& groupId, const QString& tag, bool started, bool finished) {
               _onEventTestLatency(groupId, tag, started, finished);
           });
    listen(ServerManager::onEventAddConfig(),
           [this](const ServerConfigGroupItemPtr& group) { _onEventAddConfig(group); });
    listen(ServerManager::onEventRemoveConfig(),
           [this](const QString& groupId, bool, bool) { _onEventRemoveConfig(groupId); });
    listen(ServerManager::onEventReloadFromZip(), [this] { return _onEventReloadFromZip(); });
    listen(ServerManager::onEventRemoteTrafficReloadStart(), [this](const QString&) { setState(); });
    listen(ServerManager::onEventRemoteTrafficReloadEnd(), [this](const QString&) { setState(); });
    // The settings button's red dot follows the notice and update checks.
    listen(NoticeManager::onEventCheck(), [this] { setState(); });
    listen(AutoUpdateManager::onEventCheck(), [this] { setState(); });
    onWindowResumed([this] { _onStateResumed(); });
    onWindowPaused([this] { _onStatePaused(); });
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
        road_.useAsCurrent(ServerManager::getUrltest());
        ServerManager::addRecent(state_.currentServer);
        ServerManager::saveUse();
    } else {
        if (recent->groupid() == QLatin1String("urltest"))
            recent->setLatency(QString());
        else if (ProxyConfigPtr stored = ServerManager::getConfig().getByTag(recent->tag()))
            recent = stored;
        road_.useAsCurrent(recent);
    }
    setState();
}

void HomeScreen::firstLayoutDone()
{
    if (!mounted())
        return;
    AppLifecycleStateNofity::updateState(window()->isVisible());
    Biz::initHomeFinish();
    road_.checkError(false);
    if (!AppFlags::windowPaused)
        _onStateResumed();
    // After the frame has settled, beside whatever the finished start does.
    QMetaObject::invokeMethod(
        this, [this] { showAgreement(); }, Qt::QueuedConnection);
}

QCoro::Task<> HomeScreen::showAgreement()
{
    if (LocalStorage::read(kAgreementKey)) {
        agreementAccepted_ = true;
        AccessibilityUtils::setAccessibilityEnabled(AccessibilityUtils::getAccessibilityEnabled());
        co_return;
    }
    QPointer<HomeScreen> self(this);
    Navigator* nav = navigator();
    if (!nav)
        co_return;
    // A screen reader must be able to read the pages that follow.
    AccessibilityUtils::setAccessibilityEnabled(true);
    const auto nextText = [] { return LocaleSettings::instance().translations()->meta.next(); };

    // GCC 12 can destroy a temporary inside an awaited call twice: every argument and every task is a
    // named value.
    auto agreement = nav->push(SettingsRoutes::userAgreementScreen);
    co_await std::move(agreement);
    if (!self)
        co_return;
    const LanguageSettingsArgs languageArgs{false, false, nextText};
    auto language = nav->push(SettingsRoutes::languageSettingsScreen, languageArgs);
    co_await std::move(language);
    if (!self)
        co_return;
    // Taken once, in the language just chosen.
    const QString next = nextText();
    const AccessibilityArgs accessibilityArgs{next};
    auto accessibility = nav->push(SettingsRoutes::accessibilityScreen, accessibilityArgs);
    co_await std::move(accessibility);
    if (!self)
        co_return;
    const RegionSettingsArgs regionArgs{false, false, next};
    auto region = nav->push(SettingsRoutes::regionSettingsScreen, regionArgs);
    co_await std::move(region);
    if (!self)
        co_return;
    if (nav->routeRegistry() &&
        nav->routeRegistry()->contains(RoutingRoutes::diversionRulesCustomSetScreen)) {
        const DiversionRulesCustomSetArgs rulesArgs{false, false, next,
                                                    SettingManager::getConfig().region_code.toLower()};
        auto rules = nav->push(RoutingRoutes::diversionRulesCustomSetScreen, rulesArgs);
        co_await std::move(rules);
        if (!self)
            co_return;
    }
    auto novice = nav->push(SettingsRoutes::noviceScreen);
    co_await std::move(novice);
    if (!self)
        co_return;

    if (const auto error = LocalStorage::write(kAgreementKey, QStringLiteral("true")))
        Log::w(QStringLiteral("HomeScreen agreement mark not stored: ") + *error);
    setState([this] { agreementAccepted_ = true; });
    if (ServerManager::getConfig().getServersCount(false) == 0)
        onTapAddProfileByAgreement();
    const QString tutorial = RemoteConfigManager::getConfig().tutorial;
    if (tutorial.isEmpty())
        co_return;
    const QString noAnchor;
    const QString bodyLength = QStringLiteral("0");
    const QString signedUrl =
        co_await UrlLauncherUtils::reorganizationUrlWithAnchor(tutorial, noAnchor, bodyLength);
    if (!self || !self->mounted())
        co_return;
    // Titled in the language the first run just chose.
    const PageContext ctx = context();
    const WebviewLoadOptions options{.title = ctx.texts()->SettingsScreen.tutorial(),
                                     .useInappWebViewForPC = true};
    co_await WebviewHelper::loadUrl(ctx, signedUrl, QStringLiteral("HSS_guide_done"), options);
}

QCoro::Task<> HomeScreen::onTapAddProfileByAgreement()
{
    QPointer<HomeScreen> self(this);
    Navigator* nav = navigator();
    if (!nav)
        co_return;
    // The page of ways to add a profile, or, while it does not exist, the way by link.
    const TypedRoute<>& addPage = ProfilesRoutes::addProfilePage;
    if (nav->routeRegistry() && nav->routeRegistry()->contains(addPage)) {
        auto pushed = nav->push(addPage);
        co_await std::move(pushed);
    } else {
        const AddProfileByLinkArgs emptyForm;
        auto pushed = nav->push(ProfilesRoutes::addProfileByLinkOrContentScreen, emptyForm);
        co_await std::move(pushed);
    }
    if (!self)
        co_return;
    co_await road_.checkAndReload(false);
    if (self)
        setState();
}

QCoro::Task<> HomeScreen::_onInitAllFinish()
{
    QPointer<HomeScreen> self(this);
    pickCurrentServer();
    // Each registration reads and writes the desktop entry before it first waits, so they never
    // overwrite one another. A handler the user chose keeps its links.
    for (const QString& scheme : SchemeHandler::schemes()) {
        if (SystemSchemeUtils::isUnclaimed(scheme))
            SystemSchemeUtils::register_(scheme);
    }
    // The menu entry beside them, written again only once the program has moved.
    if (const auto error = DesktopEntry::install())
        Log::w(QStringLiteral("HomeScreen desktop entry not installed: ") + *error);
    setState([this] { initFinished_ = true; });

    if (ServerManager::getConfig().getServersCount(true) == 0 && _hasAutoBackup()) {
        const PageContext ctx = context();
        const QString text = ctx.texts()->meta.noProfileGotAutoBackup();
        const AlertOptions options{.showCopy = false, .showFAQ = true, .withVersion = true};
        co_await DialogUtils::showAlertDialog(ctx, text, options);
        if (!self)
            co_return;
    }
    // Without a server there is nothing to connect to; a start would only greet a fresh install with an
    // error at every launch.
    if (SettingManager::getConfig().auto_connect_after_launch &&
        ServerManager::getConfig().getServersCount(false) > 0) {
        const VpnServiceState state = co_await VPNService::getState();
        if (!self)
            co_return;
        if (state == VpnServiceState::invalid || state == VpnServiceState::disconnected) {
            // Refused without a word while the agreement is not accepted.
            co_await road_.start();
            if (!self)
                co_return;
        }
    }
    co_await handlePendingUrl();
    if (self)
        setState();
}

QCoro::Task<> HomeScreen::handlePendingUrl()
{
    if (pendingUrl_.isEmpty())
        co_return;
    waitingLinks_.prepend(pendingUrl_);
    pendingUrl_.clear();
    co_await takeWaitingLinks();
}

QCoro::Task<> HomeScreen::takeWaitingLinks()
{
    // A link's road shows screens and questions of its own: over an open dialog it would be lost, and
    // two links at once would answer each other's questions.
    if (takingLinks_)
        co_return;
    takingLinks_ = true;
    QPointer<HomeScreen> self(this);
    while (self && !waitingLinks_.isEmpty()) {
        Navigator* nav = context().navigator();
        if (nav && nav->dialogOpen()) {
            // Not a signal wait of the coroutine library: the routes change twice in one turn when a
            // dialog closes as another opens, and its second wake-up would reach a wait already over.
            co_await RouteChange(nav);
            continue;
        }
        const QString link = waitingLinks_.takeFirst();
        co_await handleLink(link);
    }
    if (self)
        takingLinks_ = false;
}

QCoro::Task<> HomeScreen::handleLink(QString link)
{
    // The error may hold the link itself; the log gets its scheme and host.
    const PageContext ctx = context();
    const SchemeHandler::Result result = co_await SchemeHandler::handle(ctx, link);
    if (result)
        Log::w(QStringLiteral("SchemeHandler.handle failed for ") + homeLinkForLog(link));
}

void HomeScreen::onProtocolUrlReceived(const QString& link)
{
    Log::i(QStringLiteral("onProtocolUrlReceived: ") + homeLinkForLog(link));
    if (!mounted())
        return;
    if (!initFinished_) {
        pendingUrl_ = link;
        return;
    }
    waitingLinks_.append(link);
    takeWaitingLinks();
}

void HomeScreen::_onEventAddConfig(const ServerConfigGroupItemPtr&)
{
    if (state_.currentServer->groupid().isEmpty()) {
        road_.useAsCurrent(ServerManager::getUrltest());
        ServerManager::addRecent(state_.currentServer);
        ServerManager::saveUse();
        setState();
    }
    if (SettingManager::getConfig().auto_backup.add_profile)
        _autoBackup();
}

void HomeScreen::_onEventRemoveConfig(const QString&)
{
    // Removing the profile that held the last servers leaves nothing worth a backup.
    if (SettingManager::getConfig().auto_backup.remove_profile &&
        ServerManager::getConfig().getServersCount(false) > 0)
        _autoBackup();
}

QCoro::Task<> HomeScreen::_onEventReloadFromZip()
{
    ProxyConfigPtr recent = ServerManager::getMostRecent();
    if (!recent) {
        road_.useAsCurrent(ServerManager::getUrltest());
        ServerManager::addRecent(state_.currentServer);
        ServerManager::saveUse();
    } else {
        if (recent->groupid() != QLatin1String("urltest"))
            if (ProxyConfigPtr stored = ServerManager::getConfig().getByTag(recent->tag()))
                recent = stored;
        road_.useAsCurrent(recent);
    }
    setState();
    co_return;
}

QCoro::Task<> HomeScreen::_autoBackup()
{
    return backups_.run();
}

bool HomeScreen::_hasAutoBackup()
{
    return HomeAutoBackups::any();
}

void HomeScreen::dispose()
{
    stopPolls();
    Biz::detachHome();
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

void HomeScreen::render()
{
    renderPage();
    background_.render();
    refreshLiveCards();
    const bool connected = state_.serviceState == VpnServiceState::connected;
    const bool isBusy = busy();
    const QString label = connectLabel();
    connectButton_->setLook(connected, isBusy);
    RenderUtils::setEnabled(connectButton_, !isBusy);
    RenderUtils::setToolTip(connectButton_, label);
    if (connectButton_->accessibleName() != label)
        connectButton_->setAccessibleName(label);
    RenderUtils::setText(stateLabel_, label);
    // While the cards are arranged the core can be neither started nor stopped from here.
    RenderUtils::setVisible(bottom_, !editing());
    RenderUtils::setVisible(stateLabel_, !editing());
    renderTunState(connected);
    bottom_->setBorderColor(connected ? context().theme().good : context().theme().danger);
    QColor bar = context().theme().surfaceContainerLow;
    bar.setAlpha(SettingManager::getConfig().ui_screen.getWidgetAlpha());
    bottom_->setBarColor(bar);
    serverCard_->setSelection(state_.currentServer, state_.currentUrltest);
}

void HomeScreen::renderTunState(bool connected)
{
    const bool rulesLeft = VPNService::tunRulesLeft();
    const bool notInForce = connected && (VPNService::tunWantedWithoutRight() || rulesLeft);
    const bool shown = notInForce && !editing() && !gridIds().contains(QStringLiteral("tun"));
    RenderUtils::setVisible(tunStateLabel_, shown);
    if (!shown)
        return;
    const auto texts = context().texts();
    // The card's own pair, its title and its state; the mark keeps "TUN" at the reading start of a
    // right-to-left line, which would otherwise run left to right from its first Latin letter.
    const bool rightToLeft = QLocale(languageCode(texts->locale())).textDirection() == Qt::RightToLeft;
    const QString mark = rightToLeft ? QStringLiteral("\u200F") : QString();
    RenderUtils::setText(tunStateLabel_, mark + QStringLiteral("TUN") + mark + QStringLiteral(": ") +
                                             texts->tunRight.notInForce());
    RenderUtils::setToolTip(tunStateLabel_,
                            rulesLeft ? texts->tunRight.rulesLeftTips() : texts->tunRight.notInForceTips());
}

QCoro::Task<> HomeScreen::pressConnect()
{
    if (busy())
        co_return;
    QPointer<HomeScreen> self(this);
    setState([this] { toggling_ = true; });
    co_await road_.toggle();
    if (!self)
        co_return;
    setState([this] { toggling_ = false; });
}

void HomeScreen::announce(const QString& text)
{
    ScreenReader::announce(this, text);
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
    road_.useAsCurrent(std::move(server));
    setState();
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
            road_.checkError(true, texts.value(kVpnServiceStateTunEnded) == QLatin1String("true"));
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
    // A notice that timed out unread comes back each time the window is shown.
    _showNotify();
}

void HomeScreen::_onStatePaused()
{
    stopPolls();
}

void HomeScreen::setBackupToZipForTest(BackupWriter writer)
{
    HomeAutoBackups::setWriterForTest(std::move(writer));
}

void HomeScreen::resetForTest()
{
    HomeAutoBackups::setWriterForTest({});
}
