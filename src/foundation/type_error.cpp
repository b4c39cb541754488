/*
 * Builds the message once, in the constructor, and also keeps its three parts, so that `under` can
 * make a new error with a longer key path while the fault travels outwards.
 */
#include "foundation/type_error.h"

#include <nlohmann/json.hpp>

// Passing all texts to one `arg` call replaces the markers in a single pass, so a key that itself
// contains "%2" stays intact.
TypeError::TypeError(const QString& key, const QString& expected, const QString& found)
    : std::runtime_error(
          (key.isEmpty()
               ? QStringLiteral("type error: expected %1, found %2").arg(expected, found)
               : QStringLiteral("type error at \"%1\": expected %2, found %3").arg(key, expected, found))
              .toStdString()),
      key_(key),
      expected_(expected),
      found_(found)
{
}

TypeError TypeError::at(const QString& key, const QString& expected, const Json& found)
{
    return TypeError(key, expected, kindName(found));
}

TypeError TypeError::under(const QString& outer) const
{
    // Each enclosing level puts its own name in front: "port" under "server" becomes
    // "server.port". An error without a key takes `outer` alone.
    if (outer.isEmpty())
        return *this;
    return TypeError(key_.isEmpty() ? outer : outer + QLatin1Char('.') + key_, expected_, found_);
}

QString TypeError::kindName(const Json& v)
{
    switch (v.type()) {
        case Json::value_t::null:
            return QStringLiteral("null");
        case Json::value_t::boolean:
            return QStringLiteral("boolean");
        case Json::value_t::number_integer:
        // Signed and unsigned are one kind to the reader of the message: 1 is "integer", 1.0 is
        // "number".
        case Json::value_t::number_unsigned:
            return QStringLiteral("integer");
        case Json::value_t::number_float:
            return QStringLiteral("number");
        case Json::value_t::string:
            return QStringLiteral("string");
        case Json::value_t::array:
            return QStringLiteral("array");
        case Json::value_t::object:
            return QStringLiteral("object");
        // Binary and discarded values end up here.
        default:
            return QStringLiteral("value");
    }
}
