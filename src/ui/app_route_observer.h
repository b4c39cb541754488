#pragma once

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

#include "foundation/event_registry.h"

// What a route in the navigator is. Only full pages take part in screen tracking; dialogs and sheets
// stack above a page without changing which screen is the newest live one.
enum class RouteKind { page, dialog, sheet };

// Tracks the live screens in the order they were created and tells every screen when page routes
// change, so that a screen which stopped being covered can perform the redraw it deferred.
//
// The newest live screen is the last one created that is not yet disposed, not the navigator's top
// route: a screen becomes current again only once every screen created after it is gone.
class AppRouteObserver : public QObject {
    Q_OBJECT
public:
    static AppRouteObserver& instance();

    // The id of the newest live screen, none when no screen is alive.
    std::optional<int> currentRoute() const;
    const QList<int>& routeStack() const { return routeStack_; }

    // Stores the callback under `id` (an earlier one is replaced in place).
    void onRouteChanged(int id, std::function<void()> callback);
    void removeRouteChanged(int id);

    // A screen came alive; it is now the current route.
    void addRoute(int id);
    // A screen was disposed: it leaves the stack at once; the others hear of it on the next turn of the
    // event loop, once the disposing call has unwound.
    void popRoute(int id);
    // Calls every route callback in registration order.
    void routeChanged();

    // Navigator notifications.
    void didPush(RouteKind pushed);
    void didPop(RouteKind popped, std::optional<RouteKind> previous);
    void didReplace(RouteKind replacement);

    // Forgets every screen and listener (tests only).
    void resetForTest();

private:
    AppRouteObserver() = default;

    EventRegistry<> routeListeners_;
    QList<int> routeStack_;
};
