#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <type_traits>

#include "ui/typed_route.h"

class LasyRenderingState;

// The page factories by route, so a screen pushes another area's page without linking against it. The
// program keeps one, filled at start by every screen area's `registerRoutes()`; a test builds its own
// with the fakes it needs. Areas register through their typed route constants; the factory gets the
// route's own argument type.
class RouteRegistry {
public:
    using Factory = std::function<LasyRenderingState*(const QVariant& args)>;

    template <typename Args, typename Result, typename Make>
    bool add(const TypedRoute<Args, Result>& route, Make make)
    {
        if constexpr (std::is_void_v<Args>) {
            return add(route.name, [make = std::move(make)](const QVariant&) { return make(); });
        } else {
            return add(route.name, [make = std::move(make)](const QVariant& args) {
                // A push through the route constant always carries its type; anything else gets the
                // argument's defaults rather than a misread value.
                return make(args.metaType() == QMetaType::fromType<Args>() ? args.value<Args>() : Args{});
            });
        }
    }
    // A test puts its fake in place of an area's real page (the area registered it first).
    template <typename Args, typename Result, typename Make>
    bool setForTest(const TypedRoute<Args, Result>& route, Make make)
    {
        factories_.remove(route.name);
        return add(route, std::move(make));
    }
    template <typename Args, typename Result>
    bool contains(const TypedRoute<Args, Result>& route) const
    {
        return contains(route.name);
    }

    // Each name belongs to one area: a second registration of a name is a programming error, reported
    // and refused, so two areas never silently shadow each other.
    bool add(const QString& name, Factory factory);
    bool contains(const QString& name) const { return factories_.contains(name); }
    // A new screen for `name`, none for an unknown name.
    LasyRenderingState* create(const QString& name, const QVariant& args) const;
    QStringList names() const;

private:
    QHash<QString, Factory> factories_;
};
