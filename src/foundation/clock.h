#pragma once

#include <QDateTime>
#include <functional>

// A moment of local time with microseconds and the zone offset in force at that moment
// (QDateTime keeps milliseconds only).
struct LocalTime {
    qint64 usecSinceEpoch = 0;
    int offsetSeconds = 0;  // east of UTC is positive

    qint64 msecSinceEpoch() const
    {
        return usecSinceEpoch >= 0 ? usecSinceEpoch / 1000 : -((-usecSinceEpoch + 999) / 1000);
    }
    int microsecondOfSecond() const { return int(((usecSinceEpoch % 1000000) + 1000000) % 1000000); }
    int microsecondOfMillisecond() const { return int(((usecSinceEpoch % 1000) + 1000) % 1000); }
    // The wall-clock date and time in the zone of `offsetSeconds`.
    QDateTime dateTime() const;
};

// The one source of "now" for logic. Tests replace it with a fixed or stepping source.
class Clock {
public:
    static LocalTime now();
    static qint64 currentMSecsSinceEpoch() { return now().msecSinceEpoch(); }
    static QDateTime currentDateTime() { return now().dateTime(); }

    static void setSource(std::function<LocalTime()> source);
    static void reset();

    // The real system clock and the zone offset of the machine at that moment.
    static LocalTime systemNow();
};
