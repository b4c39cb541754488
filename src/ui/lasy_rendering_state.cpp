#include "ui/lasy_rendering_state.h"

#include <QApplication>
#include <QPointer>
#include <QSet>

#include "foundation/app_flags.h"
#include "foundation/app_lifecycle_state_nofity.h"
#include "foundation/event_registry.h"
#include "ui/app_route_observer.h"
#include "ui/themes.h"
#include "ui/translation_provider.h"

LasyRenderingState::LasyRenderingState(QWidget* parent) : QWidget(parent)
{
}

LasyRenderingState::~LasyRenderingState()
{
    // The navigator disposes screens before deleting them; this only keeps the registries clean when a
    // screen is deleted some other way (the subclass's dispose() cannot run any more at this point).
    if (mounted_)
        unregister();
}

void LasyRenderingState::mountScreen(Navigator* navigator)
{
    if (mounted_ || disposed_)
        return;
    navigator_ = navigator;
    screenId_ = ListenerIds::next();
    mounted_ = true;
    // A new language or theme reaches the screen as an ordinary redraw request.
    TranslationProvider::install();
    themes_ = &context().themes();
    connect(themes_, &Themes::changed, this, [this] { setState(); });
    connect(&TranslationProvider::instance(), &TranslationProvider::changed, this, [this] { setState(); });

    AppLifecycleStateNofity::onStateResumed(screenId_, [this] { tryRedraw(); });
    auto& observer = AppRouteObserver::instance();
    observer.addRoute(screenId_);
    observer.onRouteChanged(screenId_, [this] { tryRedraw(); });

    setupUi();
    initState();
    if (!mounted_)  // initState may have closed the screen again
        return;
    renderQueued_ = false;
    redrawPending_ = false;
    render();
    ++renderCount_;
}

void LasyRenderingState::disposeScreen()
{
    if (!mounted_)
        return;
    dispose();
    unregister();
}

LasyRenderingState::Subscription LasyRenderingState::onWindowResumed(std::function<void()> fn)
{
    const int id = ListenerIds::next();
    if (!disposed_)
        AppLifecycleStateNofity::onStateResumed(id, std::move(fn));
    return hold(id, [id] { AppLifecycleStateNofity::removeStateResumed(id); });
}

LasyRenderingState::Subscription LasyRenderingState::onWindowPaused(std::function<void()> fn)
{
    const int id = ListenerIds::next();
    if (!disposed_)
        AppLifecycleStateNofity::onStatePaused(id, std::move(fn));
    return hold(id, [id] { AppLifecycleStateNofity::removeStatePaused(id); });
}

LasyRenderingState::Subscription LasyRenderingState::hold(int id, std::function<void()> remove)
{
    if (disposed_)
        return {};
    subscriptions_.push_back({id, std::move(remove)});
    return {id};
}

void LasyRenderingState::unlisten(Subscription subscription)
{
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
        if (it->id == subscription.id) {
            const auto remove = std::move(it->remove);
            subscriptions_.erase(it);
            remove();
            return;
        }
    }
}

void LasyRenderingState::unregister()
{
    mounted_ = false;
    disposed_ = true;
    // Newest first, so a listener added in answer to another goes before it.
    for (auto it = subscriptions_.rbegin(); it != subscriptions_.rend(); ++it)
        it->remove();
    subscriptions_.clear();
    if (themes_)
        disconnect(themes_, nullptr, this, nullptr);
    disconnect(&TranslationProvider::instance(), nullptr, this, nullptr);
    AppLifecycleStateNofity::removeStateResumed(screenId_);
    auto& observer = AppRouteObserver::instance();
    observer.removeRouteChanged(screenId_);
    observer.popRoute(screenId_);
}

bool LasyRenderingState::isCurrentRoute() const
{
    return AppRouteObserver::instance().currentRoute() == screenId_;
}

void LasyRenderingState::setState(const std::function<void()>& change)
{
    if (!mounted_)
        return;
    redrawPending_ = true;
    if (change)
        change();
    if (!mounted_)  // the change itself may have closed the screen
        return;
    if (AppFlags::windowPaused || !isCurrentRoute())
        return;
    redrawPending_ = false;
    scheduleRender();
}

void LasyRenderingState::tryRedraw()
{
    if (!mounted_)
        return;
    if (isCurrentRoute() && redrawPending_) {
        redrawPending_ = false;
        setState();
    }
}

void LasyRenderingState::scheduleRender()
{
    if (renderQueued_)
        return;
    renderQueued_ = true;
    QMetaObject::invokeMethod(this, &LasyRenderingState::flushRender, Qt::QueuedConnection);
}

void LasyRenderingState::flushRender()
{
    if (!renderQueued_)
        return;
    renderQueued_ = false;
    if (!mounted_)
        return;
    // The window may have been paused, or a page pushed, between the request and now.
    if (AppFlags::windowPaused || !isCurrentRoute()) {
        redrawPending_ = true;
        return;
    }
    render();
    ++renderCount_;
}

namespace {

// Drops the update requests that start a frame while the window is paused, and hands each window it
// held back one fresh request when the window is resumed (a dropped request would otherwise leave the
// window believing a frame is still on its way).
class FrameDrawHook : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest && AppFlags::windowPaused) {
            if (!heldBack_.contains(watched))
                heldBack_.append(watched);
            return true;
        }
        return false;
    }

    void resumed()
    {
        const auto held = heldBack_;
        heldBack_.clear();
        for (const auto& target : held) {
            if (target)
                QCoreApplication::postEvent(target, new QEvent(QEvent::UpdateRequest));
        }
    }

private:
    QList<QPointer<QObject>> heldBack_;
};

}  // namespace

void initLasyFrameDrawHook()
{
    static bool installed = false;
    static QPointer<FrameDrawHook> hook;
    if (installed)
        return;
    installed = true;
    hook = new FrameDrawHook;
    hook->setParent(qApp);
    qApp->installEventFilter(hook);
    AppLifecycleStateNofity::onStateResumed(ListenerIds::next(), [] {
        if (hook)
            hook->resumed();
    });
}
