/*
 * Keeps the window's paused flag in step with lifecycle calls and tells registered listeners about
 * them. `stateResumed` and `statePaused` test the flag, flip it and only then fire, so a listener
 * that reads `windowPaused` sees the new state. The registries sit in one function-local static
 * shared by registration, firing and `uninit`.
 */
#include "foundation/app_lifecycle_state_nofity.h"

#include "foundation/app_flags.h"
#include "foundation/event_registry.h"
#include "foundation/log.h"

namespace {

struct Listeners {
    EventRegistry<> resumed;
    EventRegistry<> inactive;
    EventRegistry<> paused;
};

Listeners& listeners()
{
    // Built on the first call, so a registration made during static initialisation still finds it
    // ready.
    static Listeners l;
    return l;
}

}  // namespace

bool AppLifecycleStateNofity::windowPaused()
{
    return AppFlags::windowPaused;
}

void AppLifecycleStateNofity::onStateResumed(std::optional<int> id, Callback callback)
{
    auto& resumed = listeners().resumed;
    // Ids come from the process-wide counter, so they never collide with the ids of screens.
    if (!id)
        resumed.add(std::move(callback));
    else
        resumed.set(*id, std::move(callback));
}

void AppLifecycleStateNofity::onStatePaused(int id, Callback callback)
{
    listeners().paused.set(id, std::move(callback));
}

void AppLifecycleStateNofity::removeStateResumed(int id)
{
    listeners().resumed.remove(id);
}

void AppLifecycleStateNofity::removeStatePaused(int id)
{
    listeners().paused.remove(id);
}

void AppLifecycleStateNofity::stateResumed(const QString& source)
{
    if (!AppFlags::windowPaused)
        return;
    AppFlags::windowPaused = false;
    Log::d(QStringLiteral("stateResumed:") + source);
    listeners().resumed.fire();
}

void AppLifecycleStateNofity::statePaused(const QString& source)
{
    if (AppFlags::windowPaused)
        return;
    AppFlags::windowPaused = true;
    Log::d(QStringLiteral("statePaused:") + source);
    listeners().paused.fire();
}

void AppLifecycleStateNofity::stateInactive(const QString& source)
{
    // There is no guard here: the paused flag stays as it is and repeated calls fire each time.
    Log::d(QStringLiteral("stateInactive:") + source);
    listeners().inactive.fire();
}

void AppLifecycleStateNofity::stateLaunch(bool launchedAtStartup)
{
    Log::d(launchedAtStartup ? QStringLiteral("stateLaunch:launch_at_startup")
                             : QStringLiteral("stateLaunch"));
}

void AppLifecycleStateNofity::updateState(bool windowVisible)
{
    // Listeners are not told. After `updateState(false)`, a `statePaused` call returns early and
    // fires nobody, while the next `stateResumed` does fire.
    AppFlags::windowPaused = !windowVisible;
}

void AppLifecycleStateNofity::uninit()
{
    listeners().resumed.clear();
    listeners().inactive.clear();
    listeners().paused.clear();
}

void AppLifecycleStateNofity::resetForTest()
{
    uninit();
    AppFlags::windowPaused = false;
}
