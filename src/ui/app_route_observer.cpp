/*
 * Keeps a list of live screen ids and a registry of callbacks. Screens enter through addRoute and
 * leave through popRoute, and the last id in the list is the current one. The navigator
 * notifications leave that list alone and only decide whether the callbacks fire.
 */
#include "ui/app_route_observer.h"

AppRouteObserver& AppRouteObserver::instance()
{
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static AppRouteObserver* observer = new AppRouteObserver;
    return *observer;
}

std::optional<int> AppRouteObserver::currentRoute() const
{
    if (routeStack_.isEmpty())
        return std::nullopt;
    return routeStack_.last();
}

void AppRouteObserver::onRouteChanged(int id, std::function<void()> callback)
{
    routeListeners_.set(id, std::move(callback));
}

void AppRouteObserver::removeRouteChanged(int id)
{
    routeListeners_.remove(id);
}

void AppRouteObserver::addRoute(int id)
{
    routeStack_.append(id);
}

void AppRouteObserver::popRoute(int id)
{
    // Removed by value, not from the end: with [1, 2, 3], disposing 2 leaves [1, 3] and 3 stays
    // current.
    routeStack_.removeOne(id);
    // Queued rather than timed: the disposing call unwinds first, and a test drains the posted calls
    // instead of sleeping.
    QMetaObject::invokeMethod(this, &AppRouteObserver::routeChanged, Qt::QueuedConnection);
}

void AppRouteObserver::routeChanged()
{
    routeListeners_.fire();
}

void AppRouteObserver::didPush(RouteKind pushed)
{
    if (pushed == RouteKind::page)
        routeChanged();
}

void AppRouteObserver::didPop(RouteKind popped, std::optional<RouteKind> previous)
{
    if (popped == RouteKind::page && previous == RouteKind::page)
        routeChanged();
}

void AppRouteObserver::didReplace(RouteKind replacement)
{
    if (replacement == RouteKind::page)
        routeChanged();
}

void AppRouteObserver::resetForTest()
{
    routeListeners_.clear();
    routeStack_.clear();
}
