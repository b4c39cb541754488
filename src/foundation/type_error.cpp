#include "foundation/type_error.h"

TypeError::TypeError(const QString& key, const QString& expected, const QString& found)
    : std::runtime_error(
          (key.isEmpty()
               ? QStringLiteral("type error: expected %1, found %2").arg(expected, found)
               : QStringLiteral("type error at \"%1\": expected %2, found %3").arg(key, expected, found))
              .toStdString()),
      key_(key)
{
}
