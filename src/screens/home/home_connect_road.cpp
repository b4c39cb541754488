// The home screen's road to the core: start, stop, build and reload, the start provider behind Biz,
// the tray and link hooks, and the reloads that the server selection and profile events ask for.
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "core/cluster/proxy_cluster.h"
#include "core/vpn_service.h"
#include "core/vpn_service_options.h"
#include "core/zashboard.h"
#include "foundation/app_flags.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "platform/move_to_background_utils.h"
#include "screens/frame/biz.h"
#include "screens/home/home_routes.h"
#include "screens/home/home_screen.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/common_dialog.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

namespace {

const QString kRoadUrltestGroup = QStringLiteral("urltest");

// The change flags as one value, so a failed reload can give back what it took.
struct RoadDirtyFlags {
    bool settings = false;
    bool server = false;
    bool profile = false;

    static RoadDirtyFlags take()
    {
        RoadDirtyFlags taken{AppFlags::settingsDirty, AppFlags::serverDirty, AppFlags::profileUpdated};
        AppFlags::settingsDirty = AppFlags::serverDirty = AppFlags::profileUpdated = false;
        return taken;
    }
    // Keeps the changes made meanwhile and adds back the ones this attempt did not bring to the core.
    void restore() const
    {
        AppFlags::settingsDirty = AppFlags::settingsDirty || settings;
        AppFlags::serverDirty = AppFlags::serverDirty || server;
        AppFlags::profileUpdated = AppFlags::profileUpdated || profile;
    }
};

bool roadStateRefusesStart(VpnServiceState state)
{
    return state == VpnServiceState::connecting || state == VpnServiceState::connected ||
           state == VpnServiceState::disconnecting || state == VpnServiceState::reasserting;
}

}  // namespace

QCoro::Task<> HomeScreen::showAlert(QString text)
{
    return DialogUtils::showAlertDialog(context(), std::move(text), AlertOptions{true, true, true});
}

QCoro::Task<> HomeScreen::handleStartError(QString text)
{
    return CommonDialog::handleStartError(context(), std::move(text));
}

QCoro::Task<std::optional<ReturnResultError>> HomeScreen::start(bool disableShowAlertDialog)
{
    QPointer<HomeScreen> self(this);
    state_.currentUrltest.clear();
    co_await ProxyCluster::stop();
    if (!self)
        co_return makeError(QStringLiteral("start failed: home screen closed"));
    if (!agreementAccepted_)
        co_return makeError(QStringLiteral("agreement"));

    const auto texts = context().texts();
    QString missing;
    if (!QFileInfo(PathUtils::serviceExePath()).isFile())
        missing = PathUtils::serviceExePath();
    else if (!QFileInfo(PathUtils::uiAssetsDir()).isDir())
        missing = PathUtils::uiAssetsDir();
    if (!missing.isEmpty()) {
        const QString text = texts->fileNotExistReinstall({.p = missing});
        // Not awaited: the control is free again while the alert is up.
        if (!disableShowAlertDialog)
            showAlert(text);
        Log::w(QStringLiteral("start failed: ") + text);
        co_return makeError(text);
    }

    const VpnServiceState current = co_await VPNService::getState();
    if (!self)
        co_return makeError(QStringLiteral("start failed: home screen closed"));
    if (roadStateRefusesStart(current)) {
        const QString text = QStringLiteral("start failed: wrong state VpnServiceState.") + toText(current);
        if (!disableShowAlertDialog)
            showAlert(text);
        Log::w(text);
        co_return makeError(text);
    }
    setState();

    // Kept whole: GCC 12 mishandles structured bindings that live across a suspension.
    const auto built = co_await setServer();
    const std::optional<ReturnResultError> buildError = built.first;
    const int outboundCount = built.second;
    if (!self)
        co_return buildError ? buildError : makeError(QStringLiteral("start failed: home screen closed"));
    const bool tunMode = VPNService::getTunMode();
    if (buildError) {
        setState();
        if (!disableShowAlertDialog)
            handleStartError(buildError->message);
        co_return buildError;
    }

    AppFlags::settingsDirty = AppFlags::serverDirty = AppFlags::profileUpdated = false;
    announce(texts->meta.connecting());
    // Arguments are made before the await: GCC 12 mishandles temporaries inside a co_await operand.
    const std::chrono::milliseconds startTimeout =
        VPNService::getTimeoutByOutboundCount(outboundCount, tunMode);
    const auto startError = co_await VPNService::start(startTimeout);
    if (!self)
        co_return startError;
    setState();

    if (!startError) {
        announce(texts->meta.connected());
        if (SettingManager::getConfig().proxy.enable_cluster) {
            const auto clusterError = co_await ProxyCluster::start();
            if (self && clusterError && !disableShowAlertDialog)
                showAlert(*clusterError);
        }
        co_return std::nullopt;
    }

    QString text = startError->message;
    if (text == QLatin1String("willCompleteAfterReboot")) {
        text = texts->meta.willCompleteAfterRebootInstall();
    } else if (text == QLatin1String("requestNeedsUserApproval")) {
        text = texts->meta.requestNeedsUserApproval();
    } else if (text.contains(QLatin1String("FullDiskAccessPermissionRequired"))) {
        Log::w(QStringLiteral("start failed: FullDiskAccessPermissionRequired ") + text);
        text = texts->meta.FullDiskAccessPermissionRequired();
    }
    if (!disableShowAlertDialog)
        handleStartError(text);
    announce(text);
    co_return makeError(text);
}

QCoro::Task<> HomeScreen::stop()
{
    QPointer<HomeScreen> self(this);
    state_.currentUrltest.clear();
    co_await ProxyCluster::stop();
    Zashboard::stop();
    if (!self)
        co_return;
    if (state_.currentServer->groupid() == kRoadUrltestGroup)
        state_.currentServer->setLatency(QString());
    const auto texts = context().texts();
    co_await VPNService::stop();
    if (self)
        announce(texts->meta.disconnected());
}

QCoro::Task<std::pair<std::optional<ReturnResultError>, int>> HomeScreen::setServer()
{
    const QString path = PathUtils::serviceCoreConfigFilePath();
    const auto texts = context().texts();
    VPNServiceSetServerOptions options;
    options.disabledServer = texts->HomeScreen.disabledServer();
    options.invalidServer = texts->HomeScreen.invalidServer();
    options.expiredServer = texts->HomeScreen.expiredServer();
    if (state_.currentServer->groupid().isEmpty())
        state_.currentServer = ServerManager::getUrltest();
    std::optional<ReturnResultError> error;
    try {
        const ProxyConfigPtr current = state_.currentServer;
        error = co_await VPNService::setServer(current, options, path);
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        Log::w(QStringLiteral("setServer exception: ") + what + QStringLiteral(", "));
        error = ReturnResultError{what};
    }
    co_return std::pair{error, int(options.outboundTags.size())};
}

QCoro::Task<std::optional<ReturnResultError>> HomeScreen::setServerAndReload(bool disableShowAlertDialog,
                                                                             QString reason)
{
    if (state_.serviceState != VpnServiceState::connected)
        co_return std::nullopt;
    QPointer<HomeScreen> self(this);
    // Taken now so edits made while the reload runs stay pending; given back when the core did not
    // get this configuration.
    const RoadDirtyFlags taken = RoadDirtyFlags::take();
    co_await ProxyCluster::stop();
    if (!self) {
        taken.restore();
        co_return std::nullopt;
    }
    stopPolls();
    state_.currentUrltest.clear();
    setState();
    const auto texts = context().texts();

    // Kept whole: GCC 12 mishandles structured bindings that live across a suspension.
    const auto built = co_await setServer();
    const std::optional<ReturnResultError> buildError = built.first;
    const int outboundCount = built.second;
    const bool tunMode = VPNService::getTunMode();
    if (buildError) {
        // The running core would go on with a configuration that no longer matches the settings.
        taken.restore();
        co_await VPNService::stop();
        Zashboard::stop();
        if (self && !disableShowAlertDialog)
            handleStartError(buildError->message);
        co_return buildError;
    }
    if (self)
        announce(texts->meta.reconnect());
    const std::chrono::milliseconds reloadTimeout =
        VPNService::getTimeoutByOutboundCount(outboundCount, tunMode);
    const auto reloadError = co_await VPNService::reload(reloadTimeout);
    if (reloadError) {
        taken.restore();
        if (self) {
            announce(reloadError->message);
            if (!disableShowAlertDialog)
                handleStartError(reloadError->message);
        }
        co_return reloadError;
    }
    if (!self)
        co_return std::nullopt;
    announce(texts->meta.connected());
    if (SettingManager::getConfig().proxy.enable_cluster) {
        const auto clusterError = co_await ProxyCluster::start();
        if (clusterError) {
            if (self && !disableShowAlertDialog)
                showAlert(*clusterError);
            co_return makeError(*clusterError);
        }
    }
    if (self && !reason.isEmpty())
        _showNotifyWith(reason);
    co_return std::nullopt;
}

QCoro::Task<std::optional<ReturnResultError>> HomeScreen::checkAndReload(bool disableShowAlertDialog)
{
    if (state_.serviceState != VpnServiceState::connected ||
        !(AppFlags::settingsDirty || AppFlags::serverDirty))
        co_return std::nullopt;
    if (state_.currentServer->groupid().isEmpty()) {
        useAsCurrent(ServerManager::getUrltest());
        ServerManager::addRecent(state_.currentServer);
        ServerManager::saveUse();
    }
    QPointer<HomeScreen> self(this);
    if (AppFlags::settingsDirty)
        co_await SettingManager::save();
    if (!self)
        co_return std::nullopt;
    // The flags are cleared by the reload once the core runs the new configuration.
    const auto error = co_await setServerAndReload(disableShowAlertDialog);
    co_return error;
}

QCoro::Task<std::optional<ReturnResultError>> HomeScreen::_onRequestStartVPN(QString source)
{
    Q_UNUSED(source);
    if (AppFlags::profileUpdated)
        AppFlags::serverDirty = true;
    if (state_.serviceState == VpnServiceState::connected) {
        const auto error = co_await checkAndReload(true);
        co_return error;
    }
    if (state_.serviceState == VpnServiceState::disconnected) {
        const auto error = co_await start(true);
        co_return error;
    }
    co_return std::nullopt;
}

void HomeScreen::_vpnConnect(const QString& source, bool background)
{
    Q_UNUSED(source);
    QTimer::singleShot(0, this, [this, background] { runConnect(background); });
}

void HomeScreen::_vpnDisconnect(const QString& source, bool background)
{
    Q_UNUSED(source);
    QTimer::singleShot(0, this, [this, background] { runDisconnect(background); });
}

void HomeScreen::_vpnReconnect(const QString& source, bool background)
{
    Q_UNUSED(source);
    QTimer::singleShot(0, this, [this, background] { runReconnect(background); });
}

QCoro::Task<> HomeScreen::runConnect(bool background)
{
    const auto error = co_await start();
    if (!error && background)
        MoveToBackgroundUtils::moveToBackground();
}

QCoro::Task<> HomeScreen::runDisconnect(bool background)
{
    co_await stop();
    if (background)
        MoveToBackgroundUtils::moveToBackground();
}

QCoro::Task<> HomeScreen::runReconnect(bool background)
{
    QPointer<HomeScreen> self(this);
    co_await stop();
    if (!self)
        co_return;
    const auto error = co_await start();
    if (!error && background)
        MoveToBackgroundUtils::moveToBackground();
}

QCoro::Task<std::optional<ReturnResultError>> HomeScreen::onTapToggle()
{
    // Plain statements around every await: GCC 12 miscompiles an await inside a condition.
    const bool started = co_await VPNService::getStarted();
    if (!started) {
        const auto error = co_await start();
        co_return error;
    }
    co_await stop();
    co_return std::nullopt;
}

QCoro::Task<bool> HomeScreen::startVPN()
{
    return Biz::startOrRestartIfDirtyVPN(context(), QStringLiteral("HomeScreen"));
}

QCoro::Task<> HomeScreen::onTapServerSelect()
{
    QPointer<HomeScreen> self(this);
    ServerSelectScreenArgs args;
    args.currentIsUrltest = state_.currentServer->groupid() == kRoadUrltestGroup;
    args.singleSelectedOption.selectedServer = state_.currentServer;
    Navigator* nav = navigator();
    auto pushed = nav->push(HomeRoutes::serverSelectScreen, args);
    const std::optional<ProxyConfigPtr> result = co_await std::move(pushed);
    if (!self)
        co_return;
    const ProxyConfigPtr chosen = result.value_or(nullptr);
    if (!chosen) {
        // Nothing chosen: whatever changed on the way stays pending for the next reload.
        setState();
        co_return;
    }
    bool reloaded = true;
    if (!chosen->isSame(*state_.currentServer) || AppFlags::serverDirty) {
        state_.currentServer = chosen;
        state_.currentUrltest.clear();
        ServerManager::addRecent(chosen);
        bool whole = false;
        chosen->latency().toLongLong(&whole);
        ServerUse& use = ServerManager::getUse();
        if (use.select_default != chosen->tag() && !chosen->latency().isEmpty() && whole &&
            chosen->type() != kRoadUrltestGroup)
            use.select_default = chosen->tag();
        // The selection screen saved the use store before this pick was added to it.
        ServerManager::saveUse();
        const auto error = co_await setServerAndReload();
        if (!self)
            co_return;
        reloaded = !error;
    } else {
        state_.currentServer = chosen;
    }
    VPNService::_setCurrent(state_.currentServer);
    if (reloaded) {
        AppFlags::serverDirty = false;
        AppFlags::profileUpdated = false;
    }
    setState();
}

QCoro::Task<> HomeScreen::onOutboundModeChanged()
{
    co_await setServerAndReload();
}

QCoro::Task<> HomeScreen::checkError(bool showAlert)
{
    const QString path = PathUtils::serviceStdErrorFilePath();
    QString text;
    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll()).trimmed();
    file.close();
    if (text.isEmpty())
        co_return;
    // A panic stays for later reading.
    if (!text.contains(QLatin1String("panic:")))
        QFile::remove(path);
    if (text.contains(QLatin1String("Config expired, Please start from app")) ||
        text.contains(QLatin1String("FromSockAddr failed on netmask")) || !showAlert)
        co_return;
    co_await this->showAlert(text);
}

QCoro::Task<> HomeScreen::_onEventUpdateConfig(QList<ServerConfigGroupItemPtr> groups)
{
    const bool reload = std::any_of(groups.cbegin(), groups.cend(), [](const ServerConfigGroupItemPtr& g) {
        return g && g->enable && g->reloadAfterProfileUpdate;
    });
    if (!reload) {
        setState();
        co_return;
    }
    const auto texts = context().texts();
    // Named before the await: GCC 12 destroys the braced texts of an awaited expression twice.
    const QString reason = texts->meta.appNotifyWithReason(
        {.p = texts->meta.reconnect(), .p1 = texts->reloadReason.profileUpdate()});
    auto reloaded = setServerAndReload(false, reason);
    co_await std::move(reloaded);
}

QCoro::Task<> HomeScreen::_onEventLatencyUpdate(QList<ServerConfigGroupItemPtr> groups)
{
    const bool reload = std::any_of(groups.cbegin(), groups.cend(), [](const ServerConfigGroupItemPtr& g) {
        return g && g->enable && g->testLatencyAutoRemove;
    });
    if (!reload) {
        setState();
        co_return;
    }
    const auto texts = context().texts();
    // Named before the await, as above.
    const QString reason = texts->meta.appNotifyWithReason(
        {.p = texts->meta.reconnect(), .p1 = texts->reloadReason.latencyTest()});
    auto reloaded = setServerAndReload(false, reason);
    co_await std::move(reloaded);
}

QCoro::Task<> HomeScreen::_onEventTestLatency(QString groupId, QString tag, bool started, bool finished)
{
    Q_UNUSED(started);
    if (!mounted())
        co_return;
    const ProxyConfigPtr current = state_.currentServer;
    if (!tag.isEmpty() &&
        ((groupId == current->groupid() && tag == current->tag()) || tag == state_.currentUrltest.now)) {
        if (const auto group = ServerManager::getByGroupId(groupId)) {
            if (const auto server = group->getByTag(tag)) {
                current->setLatency(server->latency());
                setState();
            }
        }
    }
    if (finished && current->groupid() == kRoadUrltestGroup &&
        SettingManager::getConfig().auto_select.update_current_server_after_manual_urltest) {
        co_await polls_.refreshAfterManualTest();
    }
}
