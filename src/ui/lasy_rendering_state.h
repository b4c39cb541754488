#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/page_context.h"

class Navigator;
class Themes;

// The base of every screen: a state that renders lazily, once per turn of the event loop and only while
// it is in sight.
//
// A screen is built in two phases: `setupUi()` once (child widgets with stable objectNames, layouts,
// signal connections) and `render()`, which writes the current state into those widgets and runs again
// on every redraw. `render()` must be idempotent and must not create or delete the widget tree: polls
// call it every second and a rebuilt text field would lose its focus and caret. Texts are set
// in `render()`, so that a change of language reaches the screen. `render()` must be cheap: it writes
// through RenderUtils (only what changed) and never sets palettes or style sheets; colours come from
// palette roles or colour roles given once in `setupUi()`, which the theme's style sheet follows.
//
// `setState(change)` runs the change at once and asks for one redraw. Any number of requests in one turn
// of the event loop give one `render()`. While the window is paused, or while the screen is not the
// newest live one (a page was pushed over it), the redraw is remembered and performed once when the
// screen comes back. A disposed screen never redraws.
//
// Lifecycle (driven by the navigator, or by a test): `mountScreen()` registers the screen, then calls
// `setupUi()`, `initState()` (listeners, timers) and the first `render()`; `disposeScreen()` calls
// `dispose()` (stop timers, drop hooks) and unregisters. Subclasses override the four hooks and never
// need to call the base versions.
//
// A screen subscribes to an event registry with `listen(registry, fn)` and to the window's state with
// `onWindowResumed` / `onWindowPaused`; every subscription ends when the screen is disposed, right after
// `dispose()`, so no screen keeps listener ids of its own.
//
// A screen that must not be left by "back" (the agreement, a step of the first run) overrides
// `canPop()`; the navigator asks it for every back road alike.
class LasyRenderingState : public QWidget {
    Q_OBJECT
public:
    explicit LasyRenderingState(QWidget* parent = nullptr);
    ~LasyRenderingState() override;

    void mountScreen(Navigator* navigator);
    void disposeScreen();

    // Between mountScreen and disposeScreen.
    bool mounted() const { return mounted_; }
    bool disposed() const { return disposed_; }
    PageContext context() { return PageContext(this); }
    Navigator* navigator() const { return navigator_; }

    // The screen's key in the route observer and the resume registry; 0 before mounting.
    int screenId() const { return screenId_; }
    bool redrawPending() const { return redrawPending_; }
    // How many times render() ran; tests and diagnostics read it.
    int renderCount() const { return renderCount_; }

    void setState(const std::function<void()>& change = {});

    // Whether "back" (Esc, Alt+Left, the mouse's back button, the header's arrow) may close this screen
    // now. A screen closing itself through the navigator is not asked.
    virtual bool canPop() const { return true; }

    // A listener held in a registry until the screen is disposed (or `unlisten`).
    struct Subscription {
        int id = 0;
    };

protected:
    // Adds `fn` to `registry` (any `EventRegistry`, which outlives screens) for the screen's life.
    template <typename Registry, typename Fn>
    Subscription listen(Registry& registry, Fn fn)
    {
        if (disposed_)
            return {};
        const int id = registry.add(std::move(fn));
        return hold(id, [&registry, id] { registry.remove(id); });
    }
    // The window-state listeners of AppLifecycleStateNofity, held the same way.
    Subscription onWindowResumed(std::function<void()> fn);
    Subscription onWindowPaused(std::function<void()> fn);
    // Ends one subscription before the screen is disposed.
    void unlisten(Subscription subscription);

    virtual void setupUi() = 0;
    virtual void initState() {}
    virtual void render() = 0;
    virtual void dispose() {}

private:
    bool isCurrentRoute() const;
    void tryRedraw();
    void scheduleRender();
    void flushRender();
    void unregister();
    Subscription hold(int id, std::function<void()> remove);

    struct HeldSubscription {
        int id;
        std::function<void()> remove;
    };

    Navigator* navigator_ = nullptr;
    QPointer<Themes> themes_;
    int screenId_ = 0;
    bool mounted_ = false;
    bool disposed_ = false;
    bool redrawPending_ = false;
    bool renderQueued_ = false;
    int renderCount_ = 0;
    std::vector<HeldSubscription> subscriptions_;
};

// Stops the window from producing frames while it is paused (hidden in the tray or minimised): pending
// repaints wait and run when the window is resumed. Installing it a second time changes nothing.
void initLasyFrameDrawHook();
