#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class DateTimeUtils {
public:
    // The local date ("yyyy-MM-dd") of a moment in milliseconds since 1970; absent, with a warning,
    // outside the representable range (±8.64e15 ms).
    static std::optional<QString> millisecondSecondsToDate(qint64 milliseconds);
    // The date part of the standard text form of a date-time; empty for an invalid one.
    static QString dateOnlyString(const QDateTime& dateTime);
    // The date part of a parsed date-time text; empty when the text does not parse.
    static QString dateTimeToDate(const QString& text);
};

class DateTimeExtension {
public:
    // "yyyy-MM-dd-HHmm", for backup archive names.
    static QString formatLikeFileNameTimestamp(const QDateTime& dateTime);
};
