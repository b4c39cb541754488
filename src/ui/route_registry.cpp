/*
 * Keeps page factories in a hash by route name and runs them on request.
 */
#include "ui/route_registry.h"

#include <QtGlobal>

bool RouteRegistry::add(const QString& name, Factory factory)
{
    // Refusing an empty factory here lets create() call what it finds unchecked.
    if (name.isEmpty() || !factory || factories_.contains(name)) {
        qWarning("RouteRegistry: refused the route \"%s\" (empty, or registered twice)", qPrintable(name));
        return false;
    }
    factories_.insert(name, std::move(factory));
    return true;
}

LasyRenderingState* RouteRegistry::create(const QString& name, const QVariant& args) const
{
    const auto it = factories_.constFind(name);
    return it == factories_.constEnd() ? nullptr : (*it)(args);
}

QStringList RouteRegistry::names() const
{
    QStringList list = factories_.keys();
    // QHash gives its keys in no fixed order.
    list.sort();
    return list;
}
