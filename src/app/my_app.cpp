#include "app/my_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_routes.h"
#include "app/app_tray.h"
#include "app/memory_trim.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "core/vpn_service.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/log.h"
#include "online/remote_check.h"
#include "platform/desktop_session.h"
#include "platform/keyring_secrets.h"
#include "platform/move_to_background_utils.h"
#include "screens/frame/biz.h"
#include "screens/home/home_routes.h"
#include "screens/profiles/scheme_handler.h"
#include "screens/settings/settings_routes.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "ui/lasy_rendering_state.h"
#include "ui/navigator.h"
#include "ui/themes.h"
#include "ui/translation_provider.h"

// ---- MyApp

MyApp::MyApp(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MyApp"));
    setWindowTitle(QStringLiteral("Zelvin"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new Navigator(this);
    layout->addWidget(navigator_);
}

void MyApp::closeEvent(QCloseEvent* event)
{
    if (allowClose) {
        event->accept();
        return;
    }
    // Closing only hides the window; the state decides.
    event->ignore();
    Q_EMIT closeRequested();
}

void MyApp::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    if (isMinimized())
        Q_EMIT minimized();
    else if (old & Qt::WindowMinimized)
        Q_EMIT restored();
}

// ---- MyAppState

namespace {

constexpr std::chrono::milliseconds kStartSettled = RemoteCheck::kTriggerDelay + std::chrono::seconds(1);

// Where a test takes the exit code; none for the toolkit's exit.
using ExitApplication = void (*)(int code);
ExitApplication& exitApplicationSeam()
{
    static ExitApplication exitCall = nullptr;
    return exitCall;
}

// After the listeners of this turn have let go of what they held.
void releaseFreedPagesLater()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { MemoryTrim::releaseFreedPages(); }, Qt::QueuedConnection);
}

}  // namespace

MyAppState::MyAppState(QStringList processArgs, QObject* parent)
    : QObject(parent), processArgs_(std::move(processArgs))
{
    window_ = new MyApp;
}

MyAppState::~MyAppState()
{
    Biz::detachFrame();
    if (coreStateListener_)
        VPNService::onEventStateChanged().remove(coreStateListener_);
    if (latencyBatchListener_)
        ServerManager::onEventTestLatency().remove(latencyBatchListener_);
    MoveToBackgroundUtils::setHideWindowHook({});
    if (tray_)
        tray_->destroy();
    delete window_;
}

bool MyAppState::trayIconGrey() const
{
    return !tray_ || tray_->grey();
}

QString MyAppState::launchLink(const QStringList& args)
{
    for (const QString& arg : args) {
        const QString link = arg.trimmed();
        for (const QString& scheme : SchemeHandler::schemes()) {
            if (link.startsWith(scheme + QStringLiteral("://")))
                return link;
        }
    }
    return {};
}

void MyAppState::prepareWindow()
{
    window_->setMinimumSize(400, 700);
    window_->resize(400, 700);
    if (const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

void MyAppState::setSingleInstance(SingleInstance* guard)
{
    singleInstance_ = guard;
    guard->setHandler([this](const QStringList& args) { return onWakeUp(args); });
}

void MyAppState::initState()
{
    connect(window_, &MyApp::closeRequested, this, &MyAppState::onWindowClose);
    connect(window_, &MyApp::minimized, this, &MyAppState::onWindowMinimize);
    connect(window_, &MyApp::restored, this, &MyAppState::onWindowRestore);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MyAppState::didChangeAppLifecycleState);
    // The desktop session ends (log-out, shut-down): leave through the one road.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { _quit(); });
    // So do log-out and `kill`: without this the core service would outlive the program.
    QuitSignals::install(this, [this](int) { _quit(); });
    DesktopSession& session = DesktopSession::instance();
    connect(&session, &DesktopSession::userSessionDisconnected, this,
            &MyAppState::onWindowUserSessionDisconnect);
    connect(&session, &DesktopSession::memoryPressure, this,
            [] { Log::w(QStringLiteral("memoryPressure")); });
    session.watch();

    // A connect asked for from the background sends the window back there; without a tray it only
    // minimises, since a hidden window could not be opened again.
    MoveToBackgroundUtils::setHideWindowHook([this] {
        if (tray_ && tray_->available()) {
            window_->hide();
            AppLifecycleStateNofity::statePaused(QStringLiteral("background"));
            releaseMemoryLater();
        } else {
            window_->showMinimized();
        }
    });

    tray_ = new AppTray(this);
    connect(tray_, &AppTray::clicked, this, &MyAppState::onTrayIconMouseDown);
    connect(tray_, &AppTray::menuItemClicked, this, &MyAppState::onTrayMenuItemClick);
    connect(tray_, &AppTray::quitRequested, this, [this] { _quit(); });
    setTray(true, true);

    launchedAtStartup_ = processArgs_.contains(QStringLiteral("--launch_startup"));
    AppLifecycleStateNofity::stateLaunch(launchedAtStartup_);
    build();
    _init();
}

QCoro::Task<> MyAppState::_init()
{
    Biz::attachFrame({.quit = [this] { _quit(); },
                      .trayState =
                          [this](bool connected) {
                              if (trayIconGrey() != !connected)
                                  setTray(!connected, false);
                          },
                      .showMainWindow = [this] { showAndRestore(); },
                      .hasTray = [this] { return tray_ && tray_->available(); }});
    if (!startFailure_) {
        Biz::onEventInitHomeFinish().add([this] { firstShowWindow(false); });
        co_await Biz::init();
        // The stores have been read: what their reading built and dropped goes back to the system. The
        // window is about to draw its first frame, so the pages of code stay for now.
        releaseFreedPagesLater();
        // Once the first frame is out and the first checks of notices and updates have answered (they
        // start a fixed time after the managers), the start is over: what only it touched goes too.
        QTimer::singleShot(kStartSettled, this, [] { MemoryTrim::releaseIdlePages(); });
        // A connect builds the whole configuration (on several threads for a large profile, each
        // with its own heap) and drops it once written: without this, every reconnect kept its peak.
        coreStateListener_ = VPNService::onEventStateChanged().add([](VpnServiceState state, const auto&) {
            if (state == VpnServiceState::connected || state == VpnServiceState::disconnected)
                releaseFreedPagesLater();
        });
        // A latency test with the core stopped starts one of its own, quietly (no state is heard), for
        // the whole profile, and a large profile's results come and go with it: without this, a group
        // test of a large profile kept the peak of that build until the next connect.
        latencyBatchListener_ =
            ServerManager::onEventTestLatency().add([](const QString&, const QString&, bool, bool finished) {
                if (finished)
                    releaseFreedPagesLater();
            });
    } else {
        firstShowWindow(true);
    }
}

void MyAppState::build()
{
    TranslationProvider::install();
    AppRoutes::registerRoutes(routes_);
    Navigator* navigator = window_->navigator();
    navigator->setRouteRegistry(&routes_);
    const SettingConfig& config = SettingManager::getConfig();
    if (!config.disable_app_improve_data)
        watchNavigation();
    Themes::instance().setTheme(config.ui.theme, true);
    // Before the first page is made, so its fonts and lengths take the chosen scale from the start.
    NumExt::followSystemTextScale(config.ui.disable_font_scaler);

    if (startFailure_)
        navigator->push(SettingsRoutes::launchFailedScreen, *startFailure_);
    else
        navigator->push(HomeRoutes::homeScreen, launchLink(processArgs_));
}

void MyAppState::watchNavigation()
{
    Navigator* navigator = window_->navigator();
    connect(navigator, &Navigator::routesChanged, this, [this, navigator] {
        const QStringList now = navigator->routeNames();
        const QString before = lastRoutes_.isEmpty() ? QString() : lastRoutes_.last();
        const QString after = now.isEmpty() ? QString() : now.last();
        const auto observer = SentryUtils::getOvserver();
        if (now.size() > lastRoutes_.size())
            observer.didPush(after, before);
        else if (now.size() < lastRoutes_.size())
            observer.didPop(before, after);
        else if (before != after)
            observer.didReplace(after, before);
        lastRoutes_ = now;
    });
}

void MyAppState::setTray(bool grey, bool quitOnFailure)
{
    tray_->setTray(grey, quitOnFailure);
}

void MyAppState::firstShowWindow(bool force)
{
    const auto show = [this, force] {
        if (quitting_)
            return;
        if (force || !SettingManager::getConfig().ui.hide_after_launch)
            showAndRestore();
    };
    // A normal start gets here from the home screen's first layout: the window shows at once, before
    // the work the finished start sets off (the URL-scheme registrations, an automatic connect) keeps
    // the loop busy and holds the first frame back. After a failed start the root page was only just
    // pushed and has laid out by the next turn.
    if (force)
        QTimer::singleShot(0, this, show);
    else
        show();
}

void MyAppState::showAndRestore()
{
    if (window_->isMinimized()) {
        window_->showNormal();
    } else {
        window_->show();
    }
    window_->raise();
    window_->activateWindow();
    onWindowRestore();
}

void MyAppState::onWindowClose()
{
    Log::d(QStringLiteral("onWindowClose"));
    if (!tray_ || !tray_->available()) {
        // Without a tray a hidden window could never be opened again.
        _quit();
        return;
    }
    window_->hide();
    AppLifecycleStateNofity::statePaused(QStringLiteral("close"));
    releaseMemoryLater();
}

void MyAppState::onWindowMinimize()
{
    Log::d(QStringLiteral("onWindowMinimize"));
    AppLifecycleStateNofity::statePaused(QStringLiteral("minimize"));
    releaseMemoryLater();
}

void MyAppState::releaseMemoryLater()
{
    // After the listeners of this turn have let go of what they held. Nothing draws while the window
    // is away, so the pages of its painting go as well.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { MemoryTrim::releaseIdlePages(); }, Qt::QueuedConnection);
}

void MyAppState::onWindowRestore()
{
    Log::d(QStringLiteral("onWindowRestore"));
    AppLifecycleStateNofity::stateResumed(QStringLiteral("restore"));
}

void MyAppState::onTrayIconMouseDown()
{
    showAndRestore();
}

void MyAppState::onTrayMenuItemClick(const QString& key)
{
    if (key == QStringLiteral("connect")) {
        Biz::homeConnect(QStringLiteral("menu"), false);
    } else if (key == QStringLiteral("disconnect")) {
        Biz::homeDisconnect(QStringLiteral("menu"), false);
    } else if (key == QStringLiteral("exit_app")) {
        _quit();
    } else if (key == QStringLiteral("show_window")) {
        showAndRestore();
    }
}

bool MyAppState::onWakeUp(const QStringList& args)
{
    if (quitting_)
        return false;
    showAndRestore();
    const QString link = launchLink(args);
    if (link.isEmpty())
        return true;
    if (Biz::launchLink(link))
        return true;
    Log::i(QStringLiteral("a second start handed over a link; no handler yet"));
    return false;
}

void MyAppState::onWindowUserSessionDisconnect()
{
    Log::d(QStringLiteral("main onWindowUserSessionDisconnect"));
    if (SettingManager::getConfig().quit_when_switch_systemUser)
        _quit();
}

void MyAppState::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    switch (state) {
        case Qt::ApplicationActive:
            AppLifecycleStateNofity::stateResumed(QStringLiteral("resumed"));
            break;
        case Qt::ApplicationInactive:
            AppLifecycleStateNofity::stateInactive(QStringLiteral("inactive"));
            break;
        case Qt::ApplicationHidden:
            AppLifecycleStateNofity::stateInactive(QStringLiteral("hidden"));
            break;
        case Qt::ApplicationSuspended:
            AppLifecycleStateNofity::statePaused(QStringLiteral("paused"));
            break;
    }
}

QCoro::Task<> MyAppState::_quit()
{
    if (quitting_)
        co_return;
    quitting_ = true;
    window_->hide();
    if (!startFailure_)
        co_await Biz::uninit();
    // A secret changed just before is in the keyring before the program ends; a keyring that does not
    // answer holds the exit a few seconds at most, and what it did not take is kept in the file.
    constexpr int kKeyringWaitMs = 3000;
    QCoro::Task<> flushing = KeyringSecrets::flush(kKeyringWaitMs);
    co_await std::move(flushing);
    if (tray_)
        tray_->destroy();
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        Log::uninit();
        if (const ExitApplication exitCall = exitApplicationSeam())
            exitCall(0);
        else
            QCoreApplication::exit(0);
    });
}

void MyAppState::setExitApplicationForTest(void (*exit)(int code))
{
    exitApplicationSeam() = exit;
}

void MyAppState::resetForTest()
{
    exitApplicationSeam() = nullptr;
}
