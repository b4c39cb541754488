#include "platform/move_to_background_utils.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

struct State {
    std::function<void()> hook;
    // A reset cancels the hides still pending from before it.
    int generation = 0;
};

State& state()
{
    static State s;
    return s;
}

}  // namespace

void MoveToBackgroundUtils::setHideWindowHook(std::function<void()> hook)
{
    state().hook = std::move(hook);
}

void MoveToBackgroundUtils::moveToBackground()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QTimer::singleShot(kDelayMs, app, [generation = state().generation] {
        if (generation == state().generation && state().hook)
            state().hook();
    });
}

void MoveToBackgroundUtils::resetForTest()
{
    state().hook = nullptr;
    ++state().generation;
}
