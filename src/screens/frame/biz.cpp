/*
 * Joins two halves of the start that may finish in either order, and forwards calls to the hooks
 * attached at that moment. init and initHomeFinish each set a flag and call initAllFinish; the
 * later one fires the last event and opens the one StartupGate. Connect, disconnect, reconnect and
 * start requests pass that gate before they look up their hook in home_, while tray, quit and
 * window calls go to frame_ without it. An empty hook counts as absent.
 */
#include "screens/frame/biz.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

#include "core/vpn_service.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/log.h"
#include "i18n/translations.h"
#include "online/auto_update_manager.h"
#include "online/notice_manager.h"
#include "screens/frame/startup_gate.h"
#include "stores/server_manager.h"
#include "ui/common_dialog.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

EventRegistry<>& Biz::onEventInitFinish()
{
    // Built at the first call, so a listener registered during another source file's static
    // initialisation still finds a constructed registry.
    static EventRegistry<> registry;
    return registry;
}

EventRegistry<>& Biz::onEventInitHomeFinish()
{
    static EventRegistry<> registry;
    return registry;
}

EventRegistry<>& Biz::onEventInitAllFinish()
{
    static EventRegistry<> registry;
    return registry;
}

namespace {

StartupGate& startupGate()
{
    static StartupGate gate;
    return gate;
}

// The newest loading dialog of the navigator's window, wherever it stands in the route list: closing
// only the top route would leave the spinner up when something was opened over it meanwhile.
void closeLoadingDialog(Navigator* navigator)
{
    if (!navigator)
        return;
    const auto dialogs = navigator->window()->findChildren<QDialog*>(QStringLiteral("loadingDialog"));
    // Walked from the back to try the last listed dialog first; one that close refuses is passed
    // over, and at most one is closed per call.
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        if (navigator->close(*it))
            return;
    }
}

QCoro::Task<bool> bizStartThroughHome(PageContext context, QString source, bool forLatencyTests)
{
    if (!context.mounted())
        co_return false;
    // Only this road closes the loading dialog: it is not dismissible by back.
    DialogUtils::showLoadingDialog(context, context.texts()->meta.connecting());
    // The window may go away during the wait; the pointer is then null, which closeLoadingDialog
    // accepts.
    const QPointer<Navigator> navigator = context.navigator();
    const auto error = co_await Biz::_startOrRestartIfDirtyVPN(source, forLatencyTests);
    if (!context.mounted())
        co_return false;
    // The spinner goes before the error dialog opens, so it does not stay up behind it.
    closeLoadingDialog(navigator);
    if (!error)
        co_return true;
    co_await CommonDialog::handleStartError(context, error->message);
    co_return false;
}

}  // namespace

QCoro::Task<> Biz::init()
{
    // Armed before the first wait, so a request that arrives while the store loads is queued
    // instead of run.
    startupGate().arm();
    co_await ServerManager::init();
    co_await VPNService::init();
    onEventInitFinish().fire();
    initDone_ = true;
    Log::d(QStringLiteral("initFinish"));
    initAllFinish();
    NoticeManager::init();
}

void Biz::initHomeFinish()
{
    onEventInitHomeFinish().fire();
    homeDone_ = true;
    Log::d(QStringLiteral("initHomeFinish"));
    initAllFinish();
}

void Biz::initAllFinish()
{
    // If the home screen is ready first, its call returns here with initDone_ false and the later
    // call from init goes on. allDone_ is set before the event fires, so a listener that leads
    // back here cannot fire it twice.
    if (!initDone_ || !homeDone_ || allDone_)
        return;
    allDone_ = true;
    Log::d(QStringLiteral("initAllFinish"));
    onEventInitAllFinish().fire();
    // After the home screen's start-up work, which picks the current server from the loaded store.
    startupGate().open();
}

QCoro::Task<bool> Biz::startOrRestartIfDirtyVPN(PageContext context, QString source)
{
    return bizStartThroughHome(std::move(context), std::move(source), false);
}

QCoro::Task<bool> Biz::startForLatencyTests(PageContext context, QString source)
{
    return bizStartThroughHome(std::move(context), std::move(source), true);
}

QCoro::Task<std::optional<ReturnResultError>> Biz::_startOrRestartIfDirtyVPN(QString source,
                                                                             bool forLatencyTests)
{
    // A gate not yet armed answers true at once. A cancelled one answers false, and the request
    // then ends in the same error as a missing hook.
    auto passing = startupGate().passed();
    const bool started = co_await std::move(passing);
    // Read after the wait: the home screen may have come or gone meanwhile.
    if (started && forLatencyTests && home_.startForLatencyTests)
        co_return co_await home_.startForLatencyTests(source);
    if (started && home_.startOrRestart)
        co_return co_await home_.startOrRestart(source);
    co_return makeError(QStringLiteral("startOrRestartIfDirtyVPN failed: no provider"));
}

void Biz::vpnStateChanged(bool connected)
{
    if (frame_.trayState)
        frame_.trayState(connected);
}

void Biz::quit()
{
    // The hook is looked up when the timer fires, so a frame detached in the meantime is not
    // called.
    QTimer::singleShot(10, QCoreApplication::instance(), [] {
        if (frame_.quit)
            frame_.quit();
    });
}

QCoro::Task<> Biz::uninit()
{
    // Cancelled before the first wait: queued connects are dropped and a waiting start request
    // resumes with an error, so neither reaches the core while it is taken down. The core service
    // then goes before the store, the reverse of init.
    startupGate().cancel();
    co_await AutoUpdateManager::uninit();
    AppLifecycleStateNofity::uninit();
    co_await VPNService::uninit();
    co_await ServerManager::uninit();
}

void Biz::resetForTest()
{
    onEventInitFinish().clear();
    onEventInitHomeFinish().clear();
    onEventInitAllFinish().clear();
    initDone_ = false;
    homeDone_ = false;
    allDone_ = false;
    startupGate().reset();
    frame_ = {};
    home_ = {};
}

void Biz::attachFrame(Frame frame)
{
    frame_ = std::move(frame);
}

void Biz::attachHome(Home home)
{
    home_ = std::move(home);
}

void Biz::detachFrame()
{
    frame_ = {};
}

void Biz::detachHome()
{
    home_ = {};
}

void Biz::homeConnect(const QString& source, bool background)
{
    // The arguments are copied because the action may run long after this call has returned; home_
    // is read only then, so a home screen attached during the wait gets the request.
    startupGate().run([source, background] {
        if (home_.connect)
            home_.connect(source, background);
    });
}

void Biz::homeDisconnect(const QString& source, bool background)
{
    startupGate().run([source, background] {
        if (home_.disconnect)
            home_.disconnect(source, background);
    });
}

void Biz::homeReconnect(const QString& source, bool background)
{
    startupGate().run([source, background] {
        if (home_.reconnect)
            home_.reconnect(source, background);
    });
}

bool Biz::launchLink(const QString& link)
{
    if (!home_.launchLink)
        return false;
    home_.launchLink(link);
    return true;
}

void Biz::showMainWindow()
{
    if (frame_.showMainWindow)
        frame_.showMainWindow();
}
