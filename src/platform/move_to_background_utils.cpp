/*
 * Runs an installed hook a fixed delay after it is asked for. Each request captures the current
 * generation, and its timer calls the hook only if no reset has raised that number since.
 */
#include "platform/move_to_background_utils.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

struct BackgroundHideState {
    std::function<void()> hook;
    // A reset cancels the hides still pending from before it.
    int generation = 0;
};

BackgroundHideState& backgroundHideState()
{
    static BackgroundHideState s;
    return s;
}

}  // namespace

void MoveToBackgroundUtils::setHideWindowHook(std::function<void()> hook)
{
    backgroundHideState().hook = std::move(hook);
}

void MoveToBackgroundUtils::moveToBackground()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The hook is looked up when the timer fires, so one installed or replaced during the delay is
    // the one that runs.
    QTimer::singleShot(kDelayMs, app, [generation = backgroundHideState().generation] {
        if (generation == backgroundHideState().generation && backgroundHideState().hook)
            backgroundHideState().hook();
    });
}

void MoveToBackgroundUtils::resetForTest()
{
    backgroundHideState().hook = nullptr;
    ++backgroundHideState().generation;
}
