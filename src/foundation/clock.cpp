/*
 * Supplies the current time from a replaceable function, or from the system clock while none is
 * set.
 */
#include "foundation/clock.h"

#include <QTimeZone>
#include <chrono>

namespace {
std::function<LocalTime()>& source()
{
    static std::function<LocalTime()> s;
    return s;
}
}  // namespace

QDateTime LocalTime::dateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(msecSinceEpoch(), Qt::OffsetFromUTC, offsetSeconds);
}

LocalTime Clock::systemNow()
{
    using namespace std::chrono;
    LocalTime t;
    t.usecSinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // The offset is taken for the moment just read, so it follows daylight saving at that moment.
    t.offsetSeconds = QDateTime::fromMSecsSinceEpoch(t.msecSinceEpoch()).offsetFromUtc();
    return t;
}

LocalTime Clock::now()
{
    // An empty function means no replacement; `reset` returns to that state.
    auto& s = source();
    return s ? s() : systemNow();
}

void Clock::setSource(std::function<LocalTime()> s)
{
    source() = std::move(s);
}

void Clock::reset()
{
    source() = nullptr;
}
