#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <optional>

#include "foundation/event_registry.h"
#include "foundation/return_result.h"
#include "ui/page_context.h"

// The application's event hub: the second half of the start (profile store, core service, notices),
// the moments "managers ready", "home screen ready" and "both", the hooks through which the frame
// quits and recolours its tray icon, and the one road by which a screen gets a running, current core.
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

    // Set by the home screen to its start request; answers an error, or none when the core runs.
    static inline StartProvider startOrRestartProvider;
    // Set by the frame.
    static inline std::function<void()> quitHook;
    static inline std::function<void(bool connected)> trayStateHook;
    // Set by the home screen once it has started; empty while it is not ready (the tray menu then does
    // nothing).
    static inline HomeCallback homeConnectCallback;
    static inline HomeCallback homeDisconnectCallback;
    static inline HomeCallback homeReconnectCallback;
    // Set by the link handler once it exists: a "zelvin://", "clash://" or "sing-box://" link that a
    // second start of the program handed over. While it is empty such links are only logged.
    static inline std::function<void(const QString& link)> launchLinkHook;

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
    static QCoro::Task<std::optional<ReturnResultError>> _startOrRestartIfDirtyVPN(QString source);

    static void vpnStateChanged(bool connected);
    // Runs the quit hook 10 ms later.
    static void quit();

    // Update timer, window-state listeners, the core (when the user asked to stop it at quit), the
    // subscription timer; only on the shut-down road of a successful start.
    static QCoro::Task<> uninit();

    // A fresh run: flags false, hooks and listeners gone.
    static void resetForTest();

private:
    static inline bool initDone_ = false;
    static inline bool homeDone_ = false;
    static inline bool allDone_ = false;
};
