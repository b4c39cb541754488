/*
 * Turns moments and date texts into plain calendar dates. Both the millisecond reader and the text
 * parser end in the same date writer, so padding and year signs are decided in one place. A text
 * with a zone is moved to UTC before its date is taken, while one without a zone keeps the date it
 * names.
 */
#include "foundation/date_time_utils.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cstdlib>

#include "foundation/log.h"

namespace {

// 100,000,000 days of 86,400,000 ms, counted either way from 1970.
constexpr qint64 kMaxMilliseconds = 8640000000000000LL;

// Years of four digits are written plainly, others with a sign and six digits.
QString yearText(int year)
{
    if (year >= 0 && year <= 9999)
        return QString::number(year).rightJustified(4, QLatin1Char('0'));
    if (year < 0 && year >= -9999)
        return QLatin1Char('-') + QString::number(-year).rightJustified(4, QLatin1Char('0'));
    // Year 12345 gives "+012345"; the sign marks a year wider than four digits.
    return QLatin1Char(year < 0 ? '-' : '+') +
           QString::number(std::abs(year)).rightJustified(6, QLatin1Char('0'));
}

}  // namespace

std::optional<QString> DateTimeUtils::millisecondSecondsToDate(qint64 milliseconds)
{
    if (milliseconds > kMaxMilliseconds || milliseconds < -kMaxMilliseconds) {
        Log::w(QStringLiteral(
                   "DateTime.fromMillisecondsSinceEpoch exception: value %1 is outside the range of a date")
                   .arg(milliseconds));
        return std::nullopt;
    }
    return dateOnlyString(QDateTime::fromMSecsSinceEpoch(milliseconds));
}

QString DateTimeUtils::dateOnlyString(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return {};
    const QDate d = dateTime.date();
    return yearText(d.year()) + QLatin1Char('-') +
           QString::number(d.month()).rightJustified(2, QLatin1Char('0')) + QLatin1Char('-') +
           QString::number(d.day()).rightJustified(2, QLatin1Char('0'));
}

QString DateTimeUtils::dateTimeToDate(const QString& text)
{
    // A date, optionally followed by a time (blank or "T") and a zone ("Z" or an offset).
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s?(Z|z|[+-]\d\d(?::?\d\d)?)?)?$)"));
    // Separators are optional, so "20240131" matches too: the year group first takes six digits,
    // then backs off to "2024" to leave two each for month and day.
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Groups that did not take part are empty and read as 0, so a date alone means midnight.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return dateOnlyString(QDateTime(date, time));
    // "Z" alone keeps offset 0. "+05:30" becomes "0530", thus 5 * 3600 + 30 * 60 = 19800 seconds;
    // 02:00 on 1 January there is 20:30 UTC on 31 December, and that earlier date is returned.
    int offset = 0;
    if (zone.size() > 1) {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        offset = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
        if (zone.startsWith(QLatin1Char('-')))
            offset = -offset;
    }
    // A zoned text stands for a moment in UTC.
    return dateOnlyString(QDateTime(date, time, QTimeZone(offset)).toUTC());
}

QString DateTimeExtension::formatLikeFileNameTimestamp(const QDateTime& dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy-MM-dd-HHmm"));
}
