#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <array>
#include <coroutine>
#include <memory>
#include <utility>

#include "ui/navigator.h"

// Awaited, resumes its coroutine once at the next change of the window's routes, or when the window
// goes. The route list may change several times in one turn: the changes after the first find the
// wait over, so the coroutine, which may by then wait anew or have ended, is never resumed twice.
class RouteChange {
public:
    explicit RouteChange(Navigator* navigator) : navigator_(navigator) {}
    bool await_ready() const noexcept { return navigator_.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto state = std::make_shared<std::pair<bool, std::array<QMetaObject::Connection, 2>>>();
        auto resume = [state, waiting] {
            if (std::exchange(state->first, true))
                return;
            for (const auto& connection : state->second)
                QObject::disconnect(connection);
            waiting.resume();
        };
        // Queued: the waiter goes on after the route list settled, not inside its change.
        state->second[0] = QObject::connect(navigator_.data(), &Navigator::routesChanged, qApp, resume,
                                            Qt::QueuedConnection);
        state->second[1] = QObject::connect(navigator_.data(), &QObject::destroyed, qApp, resume);
    }
    void await_resume() const noexcept {}

private:
    QPointer<Navigator> navigator_;
};
