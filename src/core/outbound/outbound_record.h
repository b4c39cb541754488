#pragma once

// What the outbound record headers share: the value types of their fields and the two ways a record is
// made from a map. The reading and writing rules are in outbound_fields.h, for the .cpp files.

#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>

#include "foundation/conversions.h"
#include "foundation/json_utils.h"

// A list of texts under a key where the core also takes one text, meaning a list of that one text. One
// read as a text is written back as a text while it still holds one item, so a stored map keeps its form.
class TextOrTexts : public QStringList {
public:
    TextOrTexts() = default;
    TextOrTexts(const QStringList& texts) : QStringList(texts) {}
    TextOrTexts(std::initializer_list<QString> texts) : QStringList(texts) {}

    bool readAsText = false;
};

// Header maps whose values are lists of texts; also the "key → allowed values" maps of the editors.
using TextListMap = QList<std::pair<QString, QStringList>>;
// An integer or a real, written back as it was read.
using JsonNumber = std::variant<qint64, double>;

namespace OutboundRecord {

bool isNull(const Json& value);

// A new record filled by its `fromJson`.
template <typename T>
T filled(const Json& map)
{
    T record;
    record.fromJson(map);
    return record;
}

// Null gives no record; a map gives a new record filled by its `fromJson`.
template <typename T>
std::optional<T> filledOrNone(const Json& mapOrNull)
{
    if (isNull(mapOrNull))
        return std::nullopt;
    return filled<T>(mapOrNull);
}

inline bool nonEmpty(const std::optional<QString>& v)
{
    return v && !v->isEmpty();
}

template <typename M>
bool nonEmptyMap(const std::optional<M>& m)
{
    return m && !m->isEmpty();
}

}  // namespace OutboundRecord
