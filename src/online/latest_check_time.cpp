/*
 * Turns a local time into the text that marks a check, and reads such a text back into
 * microseconds since 1970.
 */
#include "online/latest_check_time.h"

#include <QDateTime>
#include <QRegularExpression>

#include "foundation/clock.h"

QString LatestCheckTime::format(const LocalTime& time)
{
    QString text = time.dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The padding keeps the place value: 45 microseconds after .123 give .123045, not .12345.
    if (const int micro = time.microsecondOfMillisecond())
        text += QString::number(micro).rightJustified(3, QLatin1Char('0'));
    return text;
}

QString LatestCheckTime::now()
{
    return format(Clock::now());
}

std::optional<qint64> LatestCheckTime::parse(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The text is wall-clock time of the zone the clock is in now.
    const qint64 wallMs = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    // A missing fraction gives zero, "5" is padded to 500000, and digits past the sixth are cut
    // off.
    const qint64 fractionUs = m.captured(7).leftJustified(6, QLatin1Char('0')).left(6).toLongLong();
    // The digits were taken as UTC, so the offset comes off: 12:00 at an offset of 3600 s is 11:00
    // UTC.
    return (wallMs - qint64(Clock::now().offsetSeconds) * 1000) * 1000 + fractionUs;
}
