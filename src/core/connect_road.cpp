// The road to the core: start, stop, build and reload, and the reloads that the server selection and
// profile events ask for.
#include "core/connect_road.h"

#include <qcoro/qcorotimer.h>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "core/cluster/proxy_cluster.h"
#include "core/tun_right_texts.h"
#include "core/vpn_service.h"
#include "core/vpn_service_options.h"
#include "core/zashboard.h"
#include "foundation/app_flags.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "platform/move_to_background_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

namespace {

const QString kRoadUrltestGroup = QStringLiteral("urltest");
// How often a quiet run looks whether any latency test is left for it.
constexpr int kQuietWatchMs = 2000;
// A quiet run of more servers starts with this many (see VPNService::beginStaging): the first tests
// leave at once, and the core takes the rest while they run.
constexpr qsizetype kQuietFirstServers = 200;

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

bool roadLatencyTestsPending()
{
    if (ServerManager::hasTestOutboundServer())
        return true;
    const auto& groups = ServerManager::getConfig().items;
    return std::any_of(groups.cbegin(), groups.cend(), [](const ServerConfigGroupItemPtr& g) {
        return g && ServerManager::isTestLatency(g->groupid);
    });
}

QString roadWrongStateText(VpnServiceState state)
{
    return QStringLiteral("start failed: wrong state VpnServiceState.") + toText(state);
}

}  // namespace

QCoro::Task<> ConnectRoad::View::showInfo(QString text, QString details)
{
    co_await showAlert(details.isEmpty() ? text : text + QStringLiteral("\n\n") + details);
}

QCoro::Task<bool> ConnectRoad::View::showAlertOfferingSilence(QString text)
{
    co_await showAlert(std::move(text));
    co_return false;
}

namespace {

// Why the desktop proxy was not set: a failed change each time, a desktop without a setting of its own
// once per run until the user silences it.
QCoro::Task<> alertSystemProxyError(ConnectRoad::View& view, ReturnResultError error)
{
    if (!VPNService::takeSystemProxyAlert(error))
        co_return;
    if (!VPNService::isSilenceableSystemProxyError(error)) {
        view.showAlert(error.message);
        co_return;
    }
    // The page may go while the alert is up; nothing of it is touched after the answer.
    const bool silence = co_await view.showAlertOfferingSilence(VPNService::systemProxyAlertText(error));
    if (silence)
        VPNService::silenceSystemProxyAlert();
}

}  // namespace

ConnectRoad::ConnectRoad(ConnectRoadState& state, View& view, QObject* parent)
    : QObject(parent), state_(state), view_(view), ruleSets_([this](const QStringList&) {
          if (state_.serviceState == VpnServiceState::connected && !VPNService::quietRun())
              setServerAndReload(true, LocaleSettings::instance().translations()->meta.ruleSetsArrived());
      })
{
    // Besides the end of each batch, a look now and then ends a quiet run whose tests were refused.
    quietWatch_.setInterval(kQuietWatchMs);
    connect(&quietWatch_, &QTimer::timeout, this, [this] { endQuietRunWhenIdle(); });
    latencyListener_ =
        ServerManager::onEventTestLatency().add([this](const QString&, const QString&, bool, bool finished) {
            if (finished)
                QMetaObject::invokeMethod(
                    this, [this] { endQuietRunWhenIdle(); }, Qt::QueuedConnection);
        });
}

ConnectRoad::~ConnectRoad()
{
    ServerManager::onEventTestLatency().remove(latencyListener_);
}

bool ConnectRoad::coreServesRoad() const
{
    return state_.serviceState == VpnServiceState::connected ||
           (VPNService::quietRun() && VPNService::getCoreState() == VpnServiceState::connected);
}

void ConnectRoad::useAsCurrent(ProxyConfigPtr server)
{
    state_.currentServer = server ? std::move(server) : std::make_shared<ProxyConfig>();
    VPNService::_setCurrent(state_.currentServer);
}

QCoro::Task<std::optional<ReturnResultError>> ConnectRoad::start(bool disableShowAlertDialog, bool quiet)
{
    QPointer<ConnectRoad> self(this);
    state_.currentUrltest.clear();
    co_await ProxyCluster::stop();
    if (!self)
        co_return makeError(QStringLiteral("start failed: home screen closed"));
    if (!view_.agreementAccepted())
        co_return makeError(QStringLiteral("agreement"));

    const auto texts = LocaleSettings::instance().translations();
    QString missing;
    if (!QFileInfo(PathUtils::serviceExePath()).isFile())
        missing = PathUtils::serviceExePath();
    else if (!QFileInfo(PathUtils::uiAssetsDir()).isDir())
        missing = PathUtils::uiAssetsDir();
    if (!missing.isEmpty()) {
        const QString text = texts->fileNotExistReinstall({.p = missing});
        // Not awaited: the control is free again while the alert is up.
        if (!disableShowAlertDialog)
            view_.showAlert(text);
        Log::w(QStringLiteral("start failed: ") + text);
        co_return makeError(text);
    }

    if (!quiet) {
        const auto refused = co_await checkTunRight(disableShowAlertDialog);
        if (refused || !self)
            co_return refused ? refused : makeError(QStringLiteral("start failed: home screen closed"));
    }

    co_await waitForQuietStop();
    if (!self)
        co_return makeError(QStringLiteral("start failed: home screen closed"));
    if (VPNService::quietRun()) {
        if (!quiet && VPNService::getCoreState() == VpnServiceState::connected) {
            const auto surfaced = co_await surfaceQuietRun(disableShowAlertDialog);
            co_return surfaced;
        }
        // A quiet start is on its way: its own state refuses, as the plugin's would.
        const VpnServiceState core = VPNService::getCoreState();
        const QString text =
            roadWrongStateText(core == VpnServiceState::disconnected ? VpnServiceState::connecting : core);
        if (!disableShowAlertDialog)
            view_.showAlert(text);
        Log::w(text);
        co_return makeError(text);
    }

    const VpnServiceState current = co_await VPNService::getState();
    if (!self)
        co_return makeError(QStringLiteral("start failed: home screen closed"));
    if (roadStateRefusesStart(current)) {
        const QString text = roadWrongStateText(current);
        if (!disableShowAlertDialog)
            view_.showAlert(text);
        Log::w(text);
        co_return makeError(text);
    }
    // Before the build: a quiet run leaves TUN out.
    VPNService::setQuietRun(quiet);
    view_.redraw();

    // Kept whole: GCC 12 mishandles structured bindings that live across a suspension.
    const qsizetype firstServers = quiet && stagedStartFits() ? kQuietFirstServers : 0;
    auto built = co_await buildConfig(firstServers);
    // A configuration of the first servers alone may lack what the selection needs (a custom group
    // whose servers all come later): the quiet core then starts with all of them, as any start.
    if (self && built.first && firstServers > 0) {
        auto whole = co_await buildConfig(0);
        built = std::move(whole);
    }
    const std::optional<ReturnResultError> buildError = built.first;
    const int outboundCount = built.second;
    if (!self) {
        VPNService::setQuietRun(false);
        co_return buildError ? buildError : makeError(QStringLiteral("start failed: home screen closed"));
    }
    const bool tunMode = VPNService::getTunModeForRun();
    if (buildError) {
        VPNService::setQuietRun(false);
        view_.redraw();
        if (!disableShowAlertDialog)
            view_.showStartError(buildError->message);
        co_return buildError;
    }

    AppFlags::settingsDirty = AppFlags::serverDirty = AppFlags::profileUpdated = false;
    if (!quiet)
        view_.announce(texts->meta.connecting());
    // Arguments are made before the await: GCC 12 mishandles temporaries inside a co_await operand.
    const std::chrono::milliseconds startTimeout =
        VPNService::getTimeoutByOutboundCount(outboundCount, tunMode);
    std::optional<ReturnResultError> systemProxyError;
    auto starting = VPNService::start(startTimeout, &systemProxyError);
    // While the core starts, what the tests look up first is made ready.
    if (quiet)
        ServerManager::prepareLatencyTests();
    const auto startError = co_await std::move(starting);
    if (startError && quiet)
        VPNService::setQuietRun(false);
    if (!self)
        co_return startError;
    view_.redraw();

    if (!startError && quiet) {
        // A core of the first servers is not what a connect would start: connecting over it reloads.
        if (stagedInCore_.isEmpty())
            quietServer_ = state_.currentServer;
        else
            VPNService::beginStaging(std::exchange(stagedInCore_, {}), state_.currentServer);
        quietWatch_.start();
        co_return std::nullopt;
    }
    stagedInCore_.clear();
    if (!startError) {
        view_.announce(texts->meta.connected());
        tellRuleSetsNotInForce(true);
        // The core runs; the user still has to hear why nothing else uses it.
        if (systemProxyError)
            alertSystemProxyError(view_, *systemProxyError);
        if (SettingManager::getConfig().proxy.enable_cluster) {
            const auto clusterError = co_await ProxyCluster::start();
            if (self && clusterError && !disableShowAlertDialog)
                view_.showAlert(*clusterError);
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
        view_.showStartError(text);
    view_.announce(text);
    co_return makeError(text);
}

void ConnectRoad::tellRuleSetsNotInForce(bool newConnect)
{
    if (newConnect)
        toldRuleSets_.clear();
    const QList<RuleSetNotInForce>& sets = RuleSetCache::leftOut();
    QList<RuleSetNotInForce> untold;
    for (const RuleSetNotInForce& set : sets) {
        if (toldRuleSets_.contains(set.tag))
            continue;
        toldRuleSets_.insert(set.tag);
        untold.append(set);
    }
    // Not an error: the core runs. Told even when the start was asked for without alerts, as the user
    // would otherwise never learn why a rule does nothing.
    if (!untold.isEmpty()) {
        const auto texts = LocaleSettings::instance().translations();
        view_.showInfo(RuleSetCache::notInForceSummary(*texts, untold),
                       RuleSetCache::notInForceText(*texts, untold));
    }
    ruleSets_.begin(sets);
}

QCoro::Task<> ConnectRoad::stop()
{
    // The user is not connected; the latency tests keep their core until they are done.
    if (VPNService::quietRun())
        co_return;
    QPointer<ConnectRoad> self(this);
    state_.currentUrltest.clear();
    co_await ProxyCluster::stop();
    Zashboard::stop();
    if (!self)
        co_return;
    if (state_.currentServer->groupid() == kRoadUrltestGroup)
        state_.currentServer->setLatency(QString());
    ruleSets_.stop();
    const auto texts = LocaleSettings::instance().translations();
    co_await VPNService::stop();
    if (self)
        view_.announce(texts->meta.disconnected());
}

QCoro::Task<std::optional<ReturnResultError>> ConnectRoad::checkTunRight(bool disableShowAlertDialog)
{
    QPointer<ConnectRoad> self(this);
    // Read now: a right granted or lost since the last look counts for this connect.
    VPNService::readRunAsAdmin();
    // A run without TUN while the user believes every program goes through the proxy would leave
    // the others unprotected without a word: the user decides.
    for (;;) {
        if (!VPNService::tunWantedWithoutRight())
            co_return std::nullopt;
        const auto texts = LocaleSettings::instance().translations();
        const QString text = TunRightTexts::connectRefused(*texts);
        Log::w(QStringLiteral("start refused: ") + text);
        if (disableShowAlertDialog)
            co_return makeError(text);
        const View::TunChoice choice = co_await view_.askTunWithoutRight(text);
        if (!self)
            co_return makeError(text);
        if (choice == View::TunChoice::withoutTun) {
            Log::i(QStringLiteral("start: without TUN, as the user chose"));
            co_return std::nullopt;
        }
        if (choice == View::TunChoice::cancel)
            co_return makeError(text);
        VPNService::readRunAsAdmin();
    }
}

QCoro::Task<std::pair<std::optional<ReturnResultError>, int>> ConnectRoad::setServer()
{
    return buildConfig(0);
}

bool ConnectRoad::stagedStartFits()
{
    // The user's own configuration is run as written, and the cluster's inbounds route to servers
    // by name: both start whole.
    const SettingConfig& settings = SettingManager::getConfig();
    return (settings.novice || settings.origin_sb_profile.isEmpty()) && !settings.proxy.enable_cluster;
}

QCoro::Task<std::pair<std::optional<ReturnResultError>, int>> ConnectRoad::buildConfig(qsizetype firstServers)
{
    const QString path = PathUtils::serviceCoreConfigFilePath();
    const auto texts = LocaleSettings::instance().translations();
    VPNServiceSetServerOptions options;
    options.disabledServer = texts->HomeScreen.disabledServer();
    options.invalidServer = texts->HomeScreen.invalidServer();
    options.expiredServer = texts->HomeScreen.expiredServer();
    if (state_.currentServer->groupid().isEmpty())
        state_.currentServer = ServerManager::getUrltest();
    options.firstServers = firstServers;
    std::optional<ReturnResultError> error;
    configWriteFailed_ = false;
    stagedInCore_.clear();
    try {
        const ProxyConfigPtr current = state_.currentServer;
        error = co_await VPNService::setServer(current, options, path);
        configWriteFailed_ = error && options.writeFailed;
        if (!error && options.leftForLater)
            stagedInCore_ = options.outboundTags.list();
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        Log::w(QStringLiteral("setServer exception: ") + what + QStringLiteral(", "));
        error = ReturnResultError{what};
    }
    co_return std::pair{error, int(options.outboundTags.size())};
}

QCoro::Task<std::optional<ReturnResultError>> ConnectRoad::setServerAndReload(bool disableShowAlertDialog,
                                                                              QString reason)
{
    if (state_.serviceState != VpnServiceState::connected)
        co_return std::nullopt;
    auto reloaded = rebuildAndReload(disableShowAlertDialog, std::move(reason));
    co_return co_await std::move(reloaded);
}

QCoro::Task<std::optional<ReturnResultError>> ConnectRoad::rebuildAndReload(bool disableShowAlertDialog,
                                                                            QString reason)
{
    QPointer<ConnectRoad> self(this);
    const bool quiet = VPNService::quietRun();
    VPNService::readRunAsAdmin();
    // Taken now so edits made while the reload runs stay pending; given back when the core did not
    // get this configuration.
    const RoadDirtyFlags taken = RoadDirtyFlags::take();
    co_await ProxyCluster::stop();
    if (!self) {
        taken.restore();
        co_return std::nullopt;
    }
    state_.currentUrltest.clear();
    view_.redraw();
    const auto texts = LocaleSettings::instance().translations();

    // Kept whole: GCC 12 mishandles structured bindings that live across a suspension.
    const auto built = co_await setServer();
    const std::optional<ReturnResultError> buildError = built.first;
    const int outboundCount = built.second;
    const bool tunMode = VPNService::getTunModeForRun();
    if (buildError && configWriteFailed_) {
        // The running core still has the file it was started with: it goes on, and the change waits.
        taken.restore();
        co_await keepRunningAfterFailedWrite(buildError->message, disableShowAlertDialog);
        co_return buildError;
    }
    if (buildError) {
        // The running core would go on with a configuration that no longer matches the settings.
        taken.restore();
        co_await VPNService::stop();
        Zashboard::stop();
        if (self && !disableShowAlertDialog)
            view_.showStartError(buildError->message);
        co_return buildError;
    }
    if (self) {
        view_.stopPolls();
        if (!quiet)
            view_.announce(texts->meta.reconnect());
    }
    const std::chrono::milliseconds reloadTimeout =
        VPNService::getTimeoutByOutboundCount(outboundCount, tunMode);
    const auto reloadError = co_await VPNService::reload(reloadTimeout);
    if (reloadError) {
        taken.restore();
        if (self) {
            view_.announce(reloadError->message);
            if (!disableShowAlertDialog)
                view_.showStartError(reloadError->message);
        }
        co_return reloadError;
    }
    if (!self)
        co_return std::nullopt;
    if (quiet) {
        quietServer_ = state_.currentServer;
        co_return std::nullopt;
    }
    view_.announce(texts->meta.connected());
    tellRuleSetsNotInForce(false);
    if (SettingManager::getConfig().proxy.enable_cluster) {
        const auto clusterError = co_await ProxyCluster::start();
        if (clusterError) {
            if (self && !disableShowAlertDialog)
                view_.showAlert(*clusterError);
            co_return makeError(*clusterError);
        }
    }
    if (self && !reason.isEmpty())
        view_.notify(reason);
    co_return std::nullopt;
}

QCoro::Task<std::optional<ReturnResultError>> ConnectRoad::checkAndReload(bool disableShowAlertDialog)
{
    if (!coreServesRoad() || !(AppFlags::settingsDirty || AppFlags::serverDirty))
        co_return std::nullopt;
    if (state_.currentServer->groupid().isEmpty()) {
        useAsCurrent(ServerManager::getUrltest());
        ServerManager::addRecent(state_.currentServer);
        ServerManager::saveUse();
    }
    QPointer<ConnectRoad> self(this);
    if (AppFlags::settingsDirty)
        co_await SettingManager::save();
    if (!self)
        co_return std::nullopt;
    // The flags are cleared by the reload once the core runs the new configuration.
    const auto error = co_await rebuildAndReload(disableShowAlertDialog, QString());
    co_return error;
}

QCoro::Task<std::optional<ReturnResultError>> ConnectRoad::requestStart(QString source, CoreNeed need)
{
    Q_UNUSED(source);
    QPointer<ConnectRoad> self(this);
    if (AppFlags::profileUpdated)
        AppFlags::serverDirty = true;
    co_await waitForQuietStop();
    if (!self)
        co_return std::nullopt;
    const bool forTests = need == CoreNeed::latencyTests;
    if (VPNService::quietRun()) {
        if (!forTests) {
            const auto error = co_await start(true);
            co_return error;
        }
        if (VPNService::getCoreState() != VpnServiceState::connected)
            co_return std::nullopt;
        const auto error = co_await checkAndReload(true);
        co_return error;
    }
    if (state_.serviceState == VpnServiceState::connected) {
        const auto error = co_await checkAndReload(true);
        co_return error;
    }
    if (state_.serviceState == VpnServiceState::disconnected) {
        const auto error = co_await start(true, forTests);
        co_return error;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ReturnResultError>> ConnectRoad::surfaceQuietRun(bool disableShowAlertDialog)
{
    QPointer<ConnectRoad> self(this);
    quietWatch_.stop();
    const auto texts = LocaleSettings::instance().translations();
    view_.announce(texts->meta.connecting());
    // The quiet core runs what a start would write unless something changed since, or TUN is wanted.
    const bool current = !AppFlags::settingsDirty && !AppFlags::serverDirty && !AppFlags::profileUpdated &&
                         !VPNService::getTunMode() && quietServer_ &&
                         quietServer_->isSame(*state_.currentServer);
    quietServer_.reset();
    std::optional<ReturnResultError> systemProxyError;
    if (current) {
        systemProxyError = co_await VPNService::surfaceQuietRun();
    } else {
        // From here on the listeners hear the reload and the state it ends in.
        VPNService::setQuietRun(false);
        const auto reloaded = co_await rebuildAndReload(disableShowAlertDialog, QString());
        if (!self)
            co_return reloaded;
        if (reloaded) {
            // A configuration that could not be written leaves the earlier one running: it is the
            // user's connection now, as the connect asked.
            if (VPNService::getCoreState() == VpnServiceState::connected)
                co_await VPNService::surfaceQuietRun();
            co_return reloaded;
        }
        if (SettingManager::getConfig().proxy.auto_set_system_proxy)
            systemProxyError = co_await VPNService::setSystemProxy(true);
    }
    if (!self)
        co_return std::nullopt;
    view_.redraw();
    if (current) {
        view_.announce(texts->meta.connected());
        tellRuleSetsNotInForce(true);
        if (SettingManager::getConfig().proxy.enable_cluster) {
            const auto clusterError = co_await ProxyCluster::start();
            if (self && clusterError && !disableShowAlertDialog)
                view_.showAlert(*clusterError);
        }
    }
    if (self && systemProxyError)
        alertSystemProxyError(view_, *systemProxyError);
    co_return std::nullopt;
}

void ConnectRoad::endQuietRunWhenIdle()
{
    if (!VPNService::quietRun()) {
        quietWatch_.stop();
        return;
    }
    // Starting, reloading or stopping: that road decides.
    if (VPNService::getCoreState() != VpnServiceState::connected || roadLatencyTestsPending())
        return;
    quietWatch_.stop();
    stopQuietRun();
}

QCoro::Task<> ConnectRoad::stopQuietRun()
{
    quietServer_.reset();
    co_await VPNService::stop();
}

QCoro::Task<> ConnectRoad::waitForQuietStop()
{
    QPointer<ConnectRoad> self(this);
    while (self && VPNService::quietRun() && VPNService::getCoreState() == VpnServiceState::disconnecting)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
}

void ConnectRoad::connectLater(bool background)
{
    QTimer::singleShot(0, this, [this, background] { runConnect(background); });
}

void ConnectRoad::disconnectLater(bool background)
{
    QTimer::singleShot(0, this, [this, background] { runDisconnect(background); });
}

void ConnectRoad::reconnectLater(bool background)
{
    QTimer::singleShot(0, this, [this, background] { runReconnect(background); });
}

QCoro::Task<> ConnectRoad::runConnect(bool background)
{
    const auto error = co_await start();
    if (!error && background)
        MoveToBackgroundUtils::moveToBackground();
}

QCoro::Task<> ConnectRoad::runDisconnect(bool background)
{
    co_await stop();
    if (background)
        MoveToBackgroundUtils::moveToBackground();
}

QCoro::Task<> ConnectRoad::keepRunningAfterFailedWrite(QString error, bool disableShowAlertDialog)
{
    const auto texts = LocaleSettings::instance().translations();
    const QString text = texts->meta.configNotWrittenKeptRunning({.p = error});
    Log::w(QStringLiteral("reconnect: ") + error + QStringLiteral("; the running core is kept"));
    view_.announce(text);
    if (!disableShowAlertDialog)
        co_await view_.showStartError(text);
}

QCoro::Task<> ConnectRoad::runReconnect(bool background)
{
    QPointer<ConnectRoad> self(this);
    const bool running = co_await VPNService::getStarted();
    if (!self)
        co_return;
    if (running) {
        // The new configuration is written before the working connection is taken down: a disk that
        // cannot take it leaves the user connected.
        const auto built = co_await setServer();
        if (!self)
            co_return;
        const std::optional<ReturnResultError> buildError = built.first;
        if (buildError && configWriteFailed_) {
            co_await keepRunningAfterFailedWrite(buildError->message, false);
            co_return;
        }
    }
    co_await stop();
    if (!self)
        co_return;
    const auto error = co_await start();
    if (!error && background)
        MoveToBackgroundUtils::moveToBackground();
}

QCoro::Task<std::optional<ReturnResultError>> ConnectRoad::toggle()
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

QCoro::Task<> ConnectRoad::checkError(bool showAlert, bool tunEnded)
{
    const QString path = PathUtils::serviceStdErrorFilePath();
    QString text;
    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll()).trimmed();
    file.close();
    if (!text.isEmpty() && !text.contains(QLatin1String("panic:")))  // a panic stays for later reading
        QFile::remove(path);
    if (text.contains(QLatin1String("Config expired, Please start from app")) ||
        text.contains(QLatin1String("FromSockAddr failed on netmask")))
        text.clear();
    if (tunEnded) {
        const QString note = LocaleSettings::instance().translations()->meta.tunCoreEnded();
        text = text.isEmpty() ? note : note + QStringLiteral("\n\n") + text;
    }
    if (text.isEmpty() || !showAlert)
        co_return;
    co_await view_.showAlert(text);
}

QCoro::Task<> ConnectRoad::reloadAfterProfileUpdate(QList<ServerConfigGroupItemPtr> groups)
{
    const bool reload = std::any_of(groups.cbegin(), groups.cend(), [](const ServerConfigGroupItemPtr& g) {
        return g && g->enable && g->reloadAfterProfileUpdate;
    });
    const auto texts = LocaleSettings::instance().translations();
    auto reloaded = reloadForGroups(reload, texts->reloadReason.profileUpdate());
    co_await std::move(reloaded);
}

QCoro::Task<> ConnectRoad::reloadAfterLatencyRemoval(QList<ServerConfigGroupItemPtr> groups)
{
    const bool reload = std::any_of(groups.cbegin(), groups.cend(), [](const ServerConfigGroupItemPtr& g) {
        return g && g->enable && g->testLatencyAutoRemove;
    });
    const auto texts = LocaleSettings::instance().translations();
    auto reloaded = reloadForGroups(reload, texts->reloadReason.latencyTest());
    co_await std::move(reloaded);
}

QCoro::Task<> ConnectRoad::reloadForGroups(bool reload, QString why)
{
    if (!reload) {
        view_.redraw();
        co_return;
    }
    const auto texts = LocaleSettings::instance().translations();
    // Named before the await: GCC 12 destroys the braced texts of an awaited expression twice.
    const QString reason = texts->meta.appNotifyWithReason({.p = texts->meta.reconnect(), .p1 = why});
    auto reloaded = setServerAndReload(false, reason);
    co_await std::move(reloaded);
}

QCoro::Task<> ConnectRoad::choose(ProxyConfigPtr chosen)
{
    QPointer<ConnectRoad> self(this);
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
    // A quiet core still runs what it was built with: the flags stay for the user's connect over it.
    if (reloaded && !VPNService::quietRun()) {
        AppFlags::serverDirty = false;
        AppFlags::profileUpdated = false;
    }
    view_.redraw();
}
