#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <optional>
#include <type_traits>

// A route's name with the type of what it is opened with and the type of what it answers when it is
// popped (`void`: nothing to open it with, nothing to answer). The same constant registers the route's
// factory and pushes it, so the two sides cannot disagree on what travels between them. Each screen
// area declares its routes as such constants in its one routes header.
template <typename Args = void, typename Result = void>
struct TypedRoute {
    using ArgsType = Args;
    using ResultType = Result;

    QString name;

    // What a screen of this route is popped with, as the navigator carries it.
    template <typename R = Result, typename = std::enable_if_t<!std::is_void_v<R>>>
    static QVariant result(const R& value)
    {
        return QVariant::fromValue(value);
    }

    // The popped value when it is this route's result; none when the route was closed without one or
    // with a value of another type.
    template <typename R = Result, typename = std::enable_if_t<!std::is_void_v<R>>>
    static std::optional<R> resultOf(const std::optional<QVariant>& popped)
    {
        if (!popped || popped->metaType() != QMetaType::fromType<R>())
            return std::nullopt;
        return popped->value<R>();
    }
};
