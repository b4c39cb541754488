#pragma once

#include <QString>
#include <optional>

struct LocalTime;

// The "latest_check" text of the remote state files: local date and time with milliseconds, and three
// more digits while the microseconds are not zero.
class LatestCheckTime {
public:
    static QString format(const LocalTime& time);
    static QString now();
    // Microseconds since 1970 of a text "yyyy-MM-dd HH:mm:ss" (or with "T"), with up to nine fraction
    // digits, read in the zone offset of the clock's present moment; none when it does not parse.
    static std::optional<qint64> parse(const QString& text);
};
