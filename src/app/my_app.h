#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "screens/frame/start_failed_reason.h"
#include "ui/route_registry.h"

class AppTray;
class Navigator;
class SingleInstance;

// The main window: the navigator fills it. Closing it and minimising it are told to the state, which
// decides what they mean.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(QWidget* parent = nullptr);
    Navigator* navigator() const { return navigator_; }
    // Lets the next close through (the shut-down road and a desktop without a tray).
    bool allowClose = false;

Q_SIGNALS:
    void closeRequested();
    void minimized();
    void restored();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Navigator* navigator_ = nullptr;
};

// The root of the user interface: the window and its root page, the tray icon, the wake-up of the
// single-instance guard, the window and lifecycle events, and the one shut-down road.
class MyAppState : public QObject {
    Q_OBJECT
public:
    explicit MyAppState(QStringList processArgs, QObject* parent = nullptr);
    ~MyAppState() override;

    MyApp* window() const { return window_; }
    AppTray* tray() const { return tray_; }
    const RouteRegistry& routes() const { return routes_; }
    bool launchedAtStartup() const { return launchedAtStartup_; }
    bool trayIconGrey() const;
    bool quitting() const { return quitting_; }

    // Set by the start sequence before `initState`; none: the start succeeded.
    void setStartFailure(std::optional<StartFailure> failure) { startFailure_ = std::move(failure); }
    const std::optional<StartFailure>& startFailure() const { return startFailure_; }

    // The window's minimum size and place on the screen.
    void prepareWindow();
    // Takes the guard: its messages wake the window up.
    void setSingleInstance(SingleInstance* guard);
    // Tray, hooks, the root page, then the rest of the start.
    void initState();

    // The first trimmed argument that starts with "zelvin://", "clash://" or "sing-box://"; empty when
    // none does.
    static QString launchLink(const QStringList& args);

    // Window events.
    void onWindowClose();
    void onWindowMinimize();
    void onWindowRestore();
    void onTrayIconMouseDown();
    void onTrayMenuItemClick(const QString& key);
    // Whether the arguments were taken: a link needs the home screen, and nothing is taken while quitting.
    bool onWakeUp(const QStringList& args);
    // Another user took over the seat: leaves when the user asked for it.
    void onWindowUserSessionDisconnect();
    void firstShowWindow(bool force);

    // The shut-down road; a second call while it runs does nothing.
    QCoro::Task<> _quit();

    // Where the exit code goes in place of the toolkit's exit.
    static void setExitApplicationForTest(void (*exit)(int code));
    static void resetForTest();

private:
    QCoro::Task<> _init();
    void build();
    void setTray(bool grey, bool quitOnFailure);
    void showAndRestore();
    void watchNavigation();
    static void releaseMemoryLater();
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    QStringList processArgs_;
    std::optional<StartFailure> startFailure_;
    RouteRegistry routes_;
    MyApp* window_ = nullptr;
    AppTray* tray_ = nullptr;
    SingleInstance* singleInstance_ = nullptr;
    bool launchedAtStartup_ = false;
    bool quitting_ = false;
    QStringList lastRoutes_;
    int coreStateListener_ = 0;
    int latencyBatchListener_ = 0;
};
