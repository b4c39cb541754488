/*
 * Keeps one resume callback per key for the whole process and fires them when a paused window
 * resumes.
 */
#include "ui/window_resume.h"

#include <QString>

#include "foundation/app_flags.h"
#include "foundation/event_registry.h"

namespace {
EventRegistry<>& registry()
{
    static EventRegistry<> resumed;
    return resumed;
}
}  // namespace

void WindowResume::onStateResumed(int key, std::function<void()> callback)
{
    if (callback)
        registry().set(key, std::move(callback));
    else
        registry().remove(key);
}

void WindowResume::stateResumed(const QString& reason)
{
    Q_UNUSED(reason);
    if (!AppFlags::windowPaused)
        return;
    // Cleared first, so callbacks see an unpaused window.
    AppFlags::windowPaused = false;
    registry().fire();
}
