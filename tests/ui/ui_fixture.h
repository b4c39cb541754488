#pragma once

#include <gtest/gtest.h>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "foundation/app_flags.h"
#include "reference_routes.h"
#include "reference_screen.h"
#include "support/screen_harness.h"
#include "support/wait.h"
#include "support/widget_events.h"
#include "support/widget_state_reset.h"
#include "ui/app_route_observer.h"
#include "ui/navigator.h"
#include "ui/route_registry.h"
#include "ui/themes.h"

// A shown navigator with a reference screen as its root page, and clean process-wide state.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No profile directory here, so no `resetAllState` either: a test may set the languages first.
        AppFlags::reset();
        test::resetWidgetLayers();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);  // a right-to-left language may have run
        ReferenceRoutes::registerRoutes(harness.routes);
        root = new ReferenceScreen(QStringLiteral("Root"));
        navigator = harness.open(root);
        test::spin();
    }

    void TearDown() override
    {
        harness.close();
        test::spin();
        AppFlags::reset();
    }

    ReferenceScreen* pushReference(const QString& title)
    {
        auto* screen = new ReferenceScreen(title);
        navigator->push(screen, title);
        return screen;
    }

    // The dialog on top of the route list, once it is there.
    QDialog* topDialog() const { return harness.topDialog(); }

    template <typename T = QWidget>
    T* inTop(const QString& name) const
    {
        return harness.inTop<T>(name);
    }

    void click(const QString& name) const { harness.clickInTop(name); }

    // Lets queued redraws and the route observer's notification run.
    static void settle() { test::drainPostedEvents(); }

    test::ScreenHarness harness;
    RouteRegistry& routes = harness.routes;
    Navigator* navigator = nullptr;
    ReferenceScreen* root = nullptr;
};

// Starts a task and keeps its outcome, so a test can act on a dialog while the task waits.
template <typename T>
struct Pending {
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    bool done() const { return value->has_value(); }
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into)
{
    into->emplace(co_await std::move(task));
}

template <typename T>
Pending<T> start(QCoro::Task<T>&& task)
{
    Pending<T> pending;
    collect<T>(std::move(task), pending.value);
    return pending;
}

inline Pending<bool> startVoid(QCoro::Task<void>&& task)
{
    Pending<bool> pending;
    [](QCoro::Task<void> t, std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<void> {
        co_await std::move(t);
        into->emplace(true);
    }(std::move(task), pending.value);
    return pending;
}
