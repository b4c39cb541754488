#include "foundation/type_error.h"

#include <nlohmann/json.hpp>

TypeError::TypeError(const QString& key, const QString& expected, const QString& found)
    : std::runtime_error(
          (key.isEmpty()
               ? QStringLiteral("type error: expected %1, found %2").arg(expected, found)
               : QStringLiteral("type error at \"%1\": expected %2, found %3").arg(key, expected, found))
              .toStdString()),
      key_(key)
{
}

TypeError TypeError::at(const QString& key, const QString& expected, const Json& found)
{
    return TypeError(key, expected, kindName(found));
}

QString TypeError::kindName(const Json& v)
{
    switch (v.type()) {
        case Json::value_t::null:
            return QStringLiteral("null");
        case Json::value_t::boolean:
            return QStringLiteral("a flag");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return QStringLiteral("an integer");
        case Json::value_t::number_float:
            return QStringLiteral("a number");
        case Json::value_t::string:
            return QStringLiteral("a text");
        case Json::value_t::array:
            return QStringLiteral("a list");
        case Json::value_t::object:
            return QStringLiteral("a map");
        default:
            return QStringLiteral("a value");
    }
}
