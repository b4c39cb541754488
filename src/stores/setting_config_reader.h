#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/json_utils.h"

// Reads one object of the settings file by the file's strict rules. A present value of the wrong
// JSON type ends the reading: the first fault is kept and every later read leaves its field alone,
// so what was read before the fault stays and nothing after it changes.
class SettingConfigReader {
public:
    // `map` is an object, or null for "nothing to read".
    explicit SettingConfigReader(const Json& map);

    bool failed() const { return error_.has_value(); }
    const std::optional<QString>& error() const { return error_; }
    const Json& map() const { return map_; }

    // The value of a key that is present and not null, else nullptr.
    const Json* value(const char* key) const;
    bool has(const char* key) const { return value(key) != nullptr; }

    // Records a fault (only the first one counts).
    void fail(const QString& message);
    void failType(const char* key, const char* expected);

    // Each read below assigns `field` unless the reading has failed: the value of a present key, or
    // `missing` for an absent or null key. A present value of another type fails the reading.
    void boolean(const char* key, bool& field, bool missing);
    void boolean(const char* key, bool& field) { boolean(key, field, field); }
    void string(const char* key, QString& field, const QString& missing);
    void string(const char* key, QString& field) { string(key, field, field); }
    // Whole numbers only: a number with a fraction is of another type.
    void integer(const char* key, int& field, int missing);
    void integer(const char* key, int& field) { integer(key, field, field); }

    // Whole seconds (or milliseconds), read only when present and not null; otherwise the field keeps
    // its value.
    void duration(const char* key, qint64& field);
    void duration(const char* key, std::optional<qint64>& field);

    // The list rule: a value that is not an array gives `missing`; of an array the texts are kept in
    // order without repeats, other items dropped. Never fails.
    void stringList(const char* key, QStringList& field, const QStringList& missing = {});
    static QStringList listOf(const Json* value, const QStringList& missing = {});

    // The present text of a key, std::nullopt when absent or null; another type fails the reading.
    std::optional<QString> optString(const char* key);

    // Whole number of a JSON value, clamped into qint64 (values beyond it saturate).
    static std::optional<qint64> wholeNumber(const Json& value);

private:
    const Json& map_;
    std::optional<QString> error_;
};

// Reads a section into `field` through its `fromJsonStatic`. On a fault the section is left as it
// was and the fault is passed on to `reader`.
template <typename Section>
void readSection(SettingConfigReader& reader, const char* key, const Json& map, Section& field)
{
    if (reader.failed())
        return;
    std::optional<QString> error;
    Section section = Section::fromJsonStatic(map, &error);
    if (error) {
        reader.fail(QStringLiteral("%1.%2").arg(QLatin1String(key), *error));
        return;
    }
    field = std::move(section);
}

// The body of every section's `fromJsonStatic`: a section with its defaults, read from `map`.
template <typename Section>
Section sectionFromJson(const Json& map, std::optional<QString>* error)
{
    Section section;
    std::optional<QString> fault = section.fromJson(map);
    if (error)
        *error = std::move(fault);
    return section;
}
