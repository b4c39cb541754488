#pragma once

// What the outbound record headers share: the value types of their fields and the two ways a record is
// made from a map. The reading and writing rules are in outbound_fields.h, for the .cpp files.

#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "foundation/compact_object.h"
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

// A value held in the model's own form `T` that may have been read from another form the core also
// takes (a list for a text, base64 for bytes). While it still holds what was read, it is written back
// in the stored form, so a stored map keeps its form; a value set anew is written in the model's form.
template <typename T>
class KeptForm : public T {
public:
    KeptForm() = default;
    KeptForm(const T& value) : T(value) {}

    // The stored value and what the model read it as; absent when it was read in the model's form.
    std::shared_ptr<const Json> storedForm;
    T storedAs;

    bool holdsStoredForm() const { return storedForm && static_cast<const T&>(*this) == storedAs; }
    void keepForm(const Json& stored);
};

// "network": one of "tcp" and "udp", or the empty text for both; the core also takes a list.
class NetworkText : public KeptForm<QString> {
public:
    using KeptForm<QString>::KeptForm;
};

// Bytes as base64 text (hysteria "auth"); the core also takes the list of byte values.
class Base64Bytes : public KeptForm<QString> {
public:
    using KeptForm<QString>::KeptForm;
};

// WireGuard "reserved": byte values; the core also takes them as base64 text.
class ReservedBytes : public KeptForm<QList<qint64>> {
public:
    using KeptForm<QList<qint64>>::KeptForm;
};

// A whole number or a text the core reads as one ("300ms" for a delay, "0x1f" for a mark), kept as read.
using WholeOrText = std::variant<qint64, QString>;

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
