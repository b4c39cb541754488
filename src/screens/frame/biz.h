#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <optional>

#include "foundation/event_registry.h"
#include "foundation/return_result.h"
#include "ui/page_context.h"

// The application's event hub ("Biz", the business side every screen shares): the second half of the start
// (profile store, core service, notices), the moments "managers ready", "home screen ready" and "both", the
// hooks through which the frame quits and recolours its tray icon, and the one road by which a screen gets a
// running, current core.
//
// It lives with the screens, not with the frame, because the screens call it; the frame installs its
// hooks at start.
class Biz {
public:
    using StartProvider = std::function<QCoro::Task<std::optional<ReturnResultError>>(QString source)>;
    // A source text and the background flag.
    using HomeCallback = std::function<void(const QString& source, bool background)>;

    // Never emptied: each runs once per run.
    static EventRegistry<>& onEventInitFinish();
    static EventRegistry<>& onEventInitHomeFinish();
    static EventRegistry<>& onEventInitAllFinish();

    static bool initDone() { return initDone_; }
    static bool homeDone() { return homeDone_; }

    // What the main window does for the screens; it attaches them while it lives.
    struct Frame {
        std::function<void()> quit;
        std::function<void(bool connected)> trayState;
        std::function<void()> showMainWindow;
        // Whether the desktop shows the tray icon with its Exit; without it the window offers its own.
        std::function<bool()> hasTray;
    };
    // What the home screen offers the tray, the links and the other screens while it lives.
    struct Home {
        // Its start request; answers an error, or none when the core runs.
        StartProvider startOrRestart;
        // The same for the latency tests, which need a running core but no connection of the user's;
        // without it they take `startOrRestart`.
        StartProvider startForLatencyTests;
        HomeCallback connect;
        HomeCallback disconnect;
        HomeCallback reconnect;
        // A "zelvin://", "clash://" or "sing-box://" link that a second start of the program handed over.
        std::function<void(const QString& link)> launchLink;
    };
    static void attachFrame(Frame frame);
    static void attachHome(Home home);
    static void detachFrame();
    static void detachHome();
    static bool hasFrame() { return static_cast<bool>(frame_.quit); }
    static bool hasHome() { return static_cast<bool>(home_.connect); }
    // True also while no frame says otherwise.
    static bool frameHasTray() { return !frame_.hasTray || frame_.hasTray(); }

    // The home screen's entries; each does nothing while no home screen is attached (the tray menu
    // then does nothing, and a handed-over link is only logged). While the start is under way the
    // three connect entries and the start request wait for it to finish, then go on in their order;
    // a link waits in the home screen itself.
    static void homeConnect(const QString& source, bool background);
    static void homeDisconnect(const QString& source, bool background);
    static void homeReconnect(const QString& source, bool background);
    // False when no home screen took the link.
    static bool launchLink(const QString& link);
    static void showMainWindow();

    // Profile store, core service, the finish events, then the notices (not awaited).
    static QCoro::Task<> init();
    // The home screen's first layout is done.
    static void initHomeFinish();
    // Fires the all-finish listeners once both halves are done, and never again: their work (the home
    // screen's start-up, an automatic connect) must not run twice.
    static void initAllFinish();

    // Shows the loading dialog over `context`'s page while the provider starts or reloads the core, and
    // explains an error through the start-error dialog. False on an error or when the page went away
    // meanwhile (then nothing is shown).
    static QCoro::Task<bool> startOrRestartIfDirtyVPN(PageContext context, QString source);
    static QCoro::Task<std::optional<ReturnResultError>> _startOrRestartIfDirtyVPN(
        QString source, bool forLatencyTests = false);
    // The road of `startOrRestartIfDirtyVPN` for the server latency tests: a core the user did not
    // connect runs for them unseen and ends with them.
    static QCoro::Task<bool> startForLatencyTests(PageContext context, QString source);

    static void vpnStateChanged(bool connected);
    // Runs the quit hook 10 ms later.
    static void quit();

    // Update timer, window-state listeners, the core (when the user asked to stop it at quit), the
    // subscription timer; only on the shut-down road of a successful start.
    static QCoro::Task<> uninit();

    // A fresh run: flags false, frame and home detached, listeners gone.
    static void resetForTest();

private:
    static inline bool initDone_ = false;
    static inline bool homeDone_ = false;
    static inline bool allDone_ = false;
    static inline Frame frame_;
    static inline Home home_;
};
