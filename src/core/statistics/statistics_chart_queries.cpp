#include "core/statistics/statistics_chart_queries.h"

#include <QTime>
#include <algorithm>

namespace {

// The window's bounds as the store compares them: one lower and one upper bound, so each probe is a
// single range on the index (the finer units' caps folded into the upper bound).
std::pair<QString, QString> chartBounds(DurationUnit unit, const QDateTime& begin, const QDateTime& end)
{
    QDateTime upper = end;
    if (unit == DurationUnit::second)
        upper = std::min(upper, begin.addSecs(24 * 3600));
    else if (unit == DurationUnit::minute)
        upper = std::min(upper, begin.addDays(30));
    return {statisticsBoundTime(begin), statisticsBoundTime(upper)};
}

// The first stored time of the bucket after the one of `p`. Seconds and minutes start at the same
// instants in UTC and local time; hours and days are found in local time.
QString nextBucketStart(DurationUnit unit)
{
    switch (unit) {
        case DurationUnit::second:
            return QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', b.p, '+1 second')");
        case DurationUnit::minute:
            return QStringLiteral("strftime('%Y-%m-%d %H:%M:00', b.p, '+1 minute')");
        case DurationUnit::hour:
            return QStringLiteral(
                "datetime(strftime('%Y-%m-%d %H:00:00', b.p, 'localtime'), '+1 hour', 'utc')");
        case DurationUnit::day:
            break;
    }
    return QStringLiteral("datetime(strftime('%Y-%m-%d 00:00:00', b.p, 'localtime'), '+1 day', 'utc')");
}

template <typename T>
QCoro::Task<StatisticsRecordsResult<T>> readWalk(std::shared_ptr<StatisticsDatabase> database,
                                                 StatisticsWhereClause statement)
{
    StatisticsRecordsResult<T> out;
    if (!database) {
        out.error = QStringLiteral("the statistics database is closed");
        co_return out;
    }
    QCoro::Task<StatisticsReadResult> task =
        database->read(std::move(statement.sql), std::move(statement.values));
    StatisticsReadResult result = co_await std::move(task);
    out.error = result.error;
    if (out.error.isEmpty())
        statisticsRecordsFromRows(result.rows, &out.records, &out.error);
    co_return out;
}

}  // namespace

StatisticsWhereClause StatisticsChartQueries::bucketWalkStatement(const QString& columns,
                                                                  const QString& coreStart, DurationUnit unit,
                                                                  const QDateTime& begin,
                                                                  const QDateTime& end)
{
    const auto [lower, upper] = chartBounds(unit, begin, end);
    const QString format = StatisticsRecordsQueryFormat::getByUnit(unit, begin, end).sqlFormat;
    QStringList picked;
    for (const QString& column : columns.split(QLatin1Char(','), Qt::SkipEmptyParts))
        picked << QStringLiteral("r.%1 AS %1").arg(column.trimmed());
    StatisticsWhereClause s;
    // b: the first stored time of every bucket, each found by one probe past the bucket before (the
    // " " suffix makes the bound strictly later, so the walk always ends); k: each with the next one;
    // then the last record before the next bucket.
    s.sql = QStringLiteral(
                "WITH RECURSIVE b(p) AS ("
                "SELECT (SELECT persist FROM records WHERE core_start = ? AND persist >= ? AND persist <= ? "
                "ORDER BY persist LIMIT 1) "
                "UNION ALL SELECT (SELECT persist FROM records WHERE core_start = ? "
                "AND persist >= max(%1, b.p || ' ') AND persist <= ? ORDER BY persist LIMIT 1) "
                "FROM b WHERE b.p IS NOT NULL), "
                "k(p, n) AS (SELECT p, lead(p) OVER (ORDER BY p) FROM b WHERE p IS NOT NULL) "
                "SELECT strftime(?, r.persist, 'localtime') AS persist, %2 FROM k JOIN records r ON r.id = "
                "(SELECT id FROM records WHERE core_start = ? AND persist >= k.p "
                "AND persist < coalesce(k.n, ? || ' ') ORDER BY persist DESC LIMIT 1) ORDER BY k.p")
                .arg(nextBucketStart(unit), picked.join(QStringLiteral(", ")));
    s.values = {coreStart, lower, upper, coreStart, upper, format, coreStart, upper};
    return s;
}

QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranffic>> StatisticsChartQueries::trafficBuckets(
    std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
    QDateTime end)
{
    StatisticsWhereClause s = bucketWalkStatement(
        QStringLiteral("total_upload, total_download, total_upload_direct, total_download_direct"), coreStart,
        unit, begin, end);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranffic>> task =
        readWalk<StatistcsRecordsTranffic>(std::move(database), std::move(s));
    co_return co_await std::move(task);
}

QCoro::Task<StatisticsRecordsResult<StatistcsRecordsGoRoutines>> StatisticsChartQueries::goroutineBuckets(
    std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
    QDateTime end)
{
    StatisticsWhereClause s = bucketWalkStatement(QStringLiteral("goroutines"), coreStart, unit, begin, end);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsGoRoutines>> task =
        readWalk<StatistcsRecordsGoRoutines>(std::move(database), std::move(s));
    co_return co_await std::move(task);
}

QCoro::Task<StatisticsRecordsResult<StatistcsRecordsMemory>> StatisticsChartQueries::memoryBuckets(
    std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
    QDateTime end)
{
    StatisticsWhereClause s = bucketWalkStatement(QStringLiteral("memory"), coreStart, unit, begin, end);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsMemory>> task =
        readWalk<StatistcsRecordsMemory>(std::move(database), std::move(s));
    co_return co_await std::move(task);
}

QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficMethod>> StatisticsChartQueries::eventRows(
    std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
    QDateTime end)
{
    const auto [lower, upper] = chartBounds(unit, begin, end);
    StatisticsWhereClause s;
    // Through the method index: the two ranges around the idle marks hold the few events; "+" keeps
    // the planner off the run's time index, which would visit every sample of the window.
    s.sql = QStringLiteral(
        "SELECT strftime(?, persist, 'localtime') AS persist, \"begin\", method FROM records "
        "WHERE ((method > '' AND method < 'track:idle') OR method > 'track:idle') "
        "AND +core_start = ? AND +persist >= ? AND +persist <= ? ORDER BY +persist");
    s.values = {StatisticsRecordsQueryFormat::getByUnit(unit, begin, end).sqlFormat, coreStart, lower, upper};
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficMethod>> task =
        readWalk<StatistcsRecordsTranfficMethod>(std::move(database), std::move(s));
    co_return co_await std::move(task);
}

qint64 StatisticsChartAxis::unitSeconds(DurationUnit unit)
{
    switch (unit) {
        case DurationUnit::second:
            return 1;
        case DurationUnit::minute:
            return 60;
        case DurationUnit::hour:
            return 3600;
        case DurationUnit::day:
            break;
    }
    return 86400;
}

QDateTime StatisticsChartAxis::truncated(const QDateTime& time, DurationUnit unit)
{
    const QDateTime local = time.toLocalTime();
    const QTime t = local.time();
    switch (unit) {
        case DurationUnit::second:
            return QDateTime(local.date(), QTime(t.hour(), t.minute(), t.second()));
        case DurationUnit::minute:
            return QDateTime(local.date(), QTime(t.hour(), t.minute()));
        case DurationUnit::hour:
            return QDateTime(local.date(), QTime(t.hour(), 0));
        case DurationUnit::day:
            break;
    }
    return QDateTime(local.date(), QTime(0, 0));
}

qint64 StatisticsChartAxis::position(DurationUnit unit, const QDateTime& begin, const QDateTime& bucket)
{
    const QDateTime base = truncated(begin, unit);
    if (unit == DurationUnit::day)
        return base.date().daysTo(bucket.toLocalTime().date());
    return base.secsTo(bucket) / unitSeconds(unit);
}

QDateTime StatisticsChartAxis::timeAt(DurationUnit unit, const QDateTime& begin, qint64 position)
{
    const QDateTime base = truncated(begin, unit);
    if (unit == DurationUnit::day)
        return base.addDays(position);
    return base.addSecs(position * unitSeconds(unit));
}

qint64 StatisticsChartAxis::maxX(DurationUnit unit, const QDateTime& begin, const QDateTime& end)
{
    const qint64 window = begin.secsTo(end);
    if (unit == DurationUnit::second && window / 3600 > 24)
        return 24 * 3600;
    if (unit == DurationUnit::minute && window / 86400 > 30)
        return 30 * 24 * 60;
    return std::max<qint64>(0, position(unit, begin, end));
}

QList<QPointF> reduceChartPoints(const QList<QPointF>& points, double maxX, int columns)
{
    if (columns <= 0 || maxX <= 0 || points.size() <= 4 * qsizetype(columns))
        return points;
    QList<QPointF> out;
    out.reserve(4 * columns);
    qsizetype i = 0;
    while (i < points.size()) {
        const int column = std::clamp(int(points[i].x() / maxX * columns), 0, columns - 1);
        qsizetype first = i, low = i, high = i, last = i;
        for (++i; i < points.size(); ++i) {
            if (std::clamp(int(points[i].x() / maxX * columns), 0, columns - 1) != column)
                break;
            if (points[i].y() < points[low].y())
                low = i;
            if (points[i].y() > points[high].y())
                high = i;
            last = i;
        }
        qsizetype keep[] = {first, low, high, last};
        std::sort(std::begin(keep), std::end(keep));
        for (qsizetype k = 0; k < 4; ++k)
            if (k == 0 || keep[k] != keep[k - 1])
                out.append(points[keep[k]]);
    }
    return out;
}
