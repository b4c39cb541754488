#include "ui/app_route_observer.h"

#include <QTimer>

AppRouteObserver& AppRouteObserver::instance()
{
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
    routeStack_.removeOne(id);
    QTimer::singleShot(1, this, [this] { routeChanged(); });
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
