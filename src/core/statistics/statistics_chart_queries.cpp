#include "core/statistics/statistics_chart_queries.h"

#include <QSqlRecord>
#include <QTime>
#include <QTimeZone>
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

// The condition on `persist` that skips past the bucket of the stored time `p`. Seconds and minutes
// start at the same instants in UTC and local time: every time of a second or minute starts with the
// same text, and "~" sorts after every character a time holds. Hours and days are found in local
// time, and the " " suffix keeps the bound strictly later, so the walk always ends.
QString pastBucket(DurationUnit unit, const QString& p)
{
    switch (unit) {
        case DurationUnit::second:
            return QStringLiteral("persist > substr(%1, 1, 19) || '~'").arg(p);
        case DurationUnit::minute:
            return QStringLiteral("persist > substr(%1, 1, 16) || '~'").arg(p);
        case DurationUnit::hour:
            return QStringLiteral(
                       "persist >= max(datetime(strftime('%Y-%m-%d %H:00:00', %1, 'localtime'), '+1 hour', "
                       "'utc'), %1 || ' ')")
                .arg(p);
        case DurationUnit::day:
            break;
    }
    return QStringLiteral(
               "persist >= max(datetime(strftime('%Y-%m-%d 00:00:00', %1, 'localtime'), '+1 day', 'utc'), %1 "
               "|| "
               "' ')")
        .arg(p);
}

// Seconds and minutes start at the same instants in UTC and local time, so a bucket key at those
// units is a prefix of the stored text (turning every record's time to local time costs more than the
// rest of a grouped statement); 0 for the units keyed in local time.
qsizetype textKeyLength(const QString& sqlFormat)
{
    for (const auto& [unit, length] :
         {std::pair{DurationUnit::second, 19}, std::pair{DurationUnit::minute, 16}})
        if (sqlFormat == StatisticsRecordsQueryFormat::getByUnit(unit, {}, {}).sqlFormat)
            return length;
    return 0;
}

// The bucket key of a record's time for a key of `prefix` characters (`textKeyLength`); a local time
// key takes the format as its first bound value.
QString bucketKey(qsizetype prefix)
{
    return prefix ? QStringLiteral("substr(persist, 1, %1)").arg(prefix)
                  : QStringLiteral("strftime(?, persist, 'localtime')");
}

// The rows of a walk come packed in one text ("time,value,...;..."): tens of thousands of result
// rows would each cost a record of fields on the way out of the worker.
struct PackedRow {
    std::optional<QDateTime> time;
    QList<double> values;
};

int twoDigits(QStringView t, qsizetype at)
{
    const QChar a = t[at], b = t[at + 1];
    if (!a.isDigit() || !b.isDigit())
        return -1;
    return a.digitValue() * 10 + b.digitValue();
}

// "yyyy-MM-dd HH:mm[:ss[.zzz]]" without zone, as the core and the bucket keys write it; other forms
// go the long way. Stored times are UTC, bucket keys local.
std::optional<QDateTime> parseChartTime(QStringView t, bool local)
{
    if (t.size() >= 16 && t[4] == QLatin1Char('-') && t[7] == QLatin1Char('-') && t[10] == QLatin1Char(' ') &&
        t[13] == QLatin1Char(':')) {
        const int year = twoDigits(t, 0) * 100 + twoDigits(t, 2);
        const int month = twoDigits(t, 5), day = twoDigits(t, 8), hour = twoDigits(t, 11),
                  minute = twoDigits(t, 14);
        int second = 0, msec = 0;
        bool ok = year >= 0 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0;
        if (t.size() >= 19) {
            second = twoDigits(t, 17);
            ok = ok && t[16] == QLatin1Char(':') && second >= 0;
        }
        if (t.size() >= 23) {
            const int high = twoDigits(t, 20), low = t[22].isDigit() ? t[22].digitValue() : -1;
            ok = ok && t[19] == QLatin1Char('.') && high >= 0 && low >= 0;
            msec = high * 10 + low;
        }
        const QDate date(year, month, day);
        const QTime time(hour, minute, second, msec);
        if (ok && date.isValid() && time.isValid() && (t.size() == 16 || t.size() == 19 || t.size() == 23))
            return local ? QDateTime(date, time) : QDateTime(date, time, Qt::UTC);
    }
    return parseStatisticsDateTime(t.toString(), local);
}

// A value of a packed row: the store's integers read digit by digit (tens of thousands of rows a
// read), anything else as a number text.
std::optional<double> packedNumber(QStringView field)
{
    qsizetype i = field.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (i < field.size() && field.size() - i <= 15) {
        qint64 n = 0;
        for (; i < field.size() && field[i].isDigit(); ++i)
            n = n * 10 + field[i].digitValue();
        if (i == field.size())
            return double(field.startsWith(QLatin1Char('-')) ? -n : n);
    }
    bool ok = false;
    const double value = field.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Unpacks `packed`; the first row that does not read ends the list with an error.
QString unpackRows(const QString& packed, int valueCount, bool local, QList<PackedRow>* out)
{
    if (packed.isEmpty())
        return {};
    const QStringView all(packed);
    out->reserve(out->size() + all.count(QLatin1Char(';')) + 1);
    for (qsizetype at = 0; at <= all.size();) {
        qsizetype rowEnd = all.indexOf(QLatin1Char(';'), at);
        if (rowEnd < 0)
            rowEnd = all.size();
        const QStringView row = all.sliced(at, rowEnd - at);
        at = rowEnd + 1;
        if (row.count(QLatin1Char(',')) != valueCount)
            return QStringLiteral("a bucket of %1 values in place of %2")
                .arg(row.count(QLatin1Char(',')))
                .arg(valueCount);
        PackedRow r;
        qsizetype fieldEnd = row.indexOf(QLatin1Char(','));
        r.time = parseChartTime(row.first(fieldEnd), local);
        if (!r.time)
            return QStringLiteral("a bucket without a time");
        r.values.reserve(valueCount);
        while (fieldEnd < row.size()) {
            const qsizetype from = fieldEnd + 1;
            fieldEnd = row.indexOf(QLatin1Char(','), from);
            if (fieldEnd < 0)
                fieldEnd = row.size();
            const QStringView field = row.sliced(from, fieldEnd - from);
            const std::optional<double> value = packedNumber(field);
            if (!value)
                return QStringLiteral("not a number in a bucket: ") + field.toString();
            r.values.append(*value);
        }
        out->append(std::move(r));
    }
    // The walk yields time order; a store that does not is put in order here.
    const auto earlier = [](const PackedRow& a, const PackedRow& b) { return *a.time < *b.time; };
    if (!std::is_sorted(out->begin(), out->end(), earlier))
        std::stable_sort(out->begin(), out->end(), earlier);
    return {};
}

// `mayBeMissing`: the statement's second column tells whether the run has what it reads; without
// it the answer is an error, for the caller to read another way.
QCoro::Task<StatisticsRecordsResult<PackedRow>> readPacked(std::shared_ptr<StatisticsDatabase> database,
                                                           StatisticsWhereClause statement, int valueCount,
                                                           bool mayBeMissing = false)
{
    StatisticsRecordsResult<PackedRow> out;
    if (!database) {
        out.error = QStringLiteral("the statistics database is closed");
        co_return out;
    }
    // A walk hops across the whole index: mapped pages spare it a read call per probe. Only the
    // connection's way of reading changes.
    QCoro::Task<QString> mapping = database->execute(QStringLiteral("PRAGMA mmap_size=1073741824"), {});
    co_await std::move(mapping);
    QCoro::Task<StatisticsReadResult> task =
        database->read(std::move(statement.sql), std::move(statement.values));
    StatisticsReadResult result = co_await std::move(task);
    out.error = result.error;
    if (out.error.isEmpty() && mayBeMissing && (result.rows.isEmpty() || !result.rows[0].value(1).toBool()))
        out.error = QStringLiteral("the run has no kept rows");
    if (out.error.isEmpty() && !result.rows.isEmpty())
        out.error = unpackRows(result.rows[0].value(0).toString(), valueCount, false, &out.records);
    co_return out;
}

QString packedValues(const QStringList& columns, const QString& table)
{
    QStringList parts{table + QStringLiteral(".persist")};
    for (const QString& column : columns)
        parts << QStringLiteral("ifnull(%1.%2, 0)").arg(table, column);
    return parts.join(QStringLiteral(" || ',' || "));
}

// Reads the minutes of the window from the run's kept minute rows, or walks its records when the
// core kept none for it (a store or a run written by an older core).
QCoro::Task<StatisticsRecordsResult<PackedRow>> readMinutes(std::shared_ptr<StatisticsDatabase> database,
                                                            QStringList columns, QString coreStart,
                                                            QDateTime begin, QDateTime end)
{
    QCoro::Task<StatisticsRecordsResult<PackedRow>> kept =
        readPacked(database, StatisticsChartQueries::minuteRowsStatement(columns, coreStart, begin, end),
                   columns.size(), true);
    StatisticsRecordsResult<PackedRow> read = co_await std::move(kept);
    if (read.error.isEmpty())
        co_return read;
    QCoro::Task<StatisticsRecordsResult<PackedRow>> walk = readPacked(
        std::move(database),
        StatisticsChartQueries::bucketWalkStatement(columns, coreStart, DurationUnit::minute, begin, end),
        columns.size());
    co_return co_await std::move(walk);
}

QCoro::Task<StatisticsRecordsResult<PackedRow>> readBuckets(std::shared_ptr<StatisticsDatabase> database,
                                                            QStringList columns, QString coreStart,
                                                            DurationUnit unit, QDateTime begin, QDateTime end)
{
    if (unit == DurationUnit::minute) {
        QCoro::Task<StatisticsRecordsResult<PackedRow>> minutes =
            readMinutes(std::move(database), std::move(columns), std::move(coreStart), begin, end);
        co_return co_await std::move(minutes);
    }
    const int valueCount = int(columns.size());
    QCoro::Task<StatisticsRecordsResult<PackedRow>> walk = readPacked(
        std::move(database),
        StatisticsChartQueries::bucketWalkStatement(columns, coreStart, unit, begin, end), valueCount);
    co_return co_await std::move(walk);
}

// A walk of one value column into records of (time, value).
template <typename T>
QCoro::Task<StatisticsRecordsResult<T>> readOneValue(std::shared_ptr<StatisticsDatabase> database,
                                                     QString column, QString coreStart, DurationUnit unit,
                                                     QDateTime begin, QDateTime end)
{
    QCoro::Task<StatisticsRecordsResult<PackedRow>> task =
        readBuckets(std::move(database), {column}, std::move(coreStart), unit, begin, end);
    StatisticsRecordsResult<PackedRow> read = co_await std::move(task);
    StatisticsRecordsResult<T> out;
    out.error = read.error;
    out.records.reserve(read.records.size());
    for (const PackedRow& r : std::as_const(read.records))
        out.records.append({r.time, r.values[0]});
    co_return out;
}

}  // namespace

StatisticsWhereClause StatisticsChartQueries::bucketWalkStatement(const QStringList& columns,
                                                                  const QString& coreStart, DurationUnit unit,
                                                                  const QDateTime& begin,
                                                                  const QDateTime& end)
{
    const auto [lower, upper] = chartBounds(unit, begin, end);
    StatisticsWhereClause s;
    // b: the first record of every bucket, packed ("time,value,..."), each found by one probe of the
    // index past the bucket before. The probe reads the values itself: joining the records again by
    // id afterwards would look every bucket's row up a second time.
    const QString p = QStringLiteral("substr(b.pi, 1, instr(b.pi, ',') - 1)");
    const QString packed = packedValues(columns, QStringLiteral("records"));
    s.sql = QStringLiteral(
                "WITH RECURSIVE b(pi) AS ("
                "SELECT (SELECT %2 FROM records WHERE core_start = ? AND persist >= ? "
                "AND persist <= ? ORDER BY persist LIMIT 1) "
                "UNION ALL SELECT (SELECT %2 FROM records WHERE core_start = ? "
                "AND %1 AND persist <= ? ORDER BY persist LIMIT 1) "
                "FROM b WHERE b.pi IS NOT NULL) "
                "SELECT group_concat(pi, ';') FROM b")
                .arg(pastBucket(unit, p), packed);
    s.values = {coreStart, lower, upper, coreStart, upper};
    return s;
}

StatisticsWhereClause StatisticsChartQueries::minuteRowsStatement(const QStringList& columns,
                                                                  const QString& coreStart,
                                                                  const QDateTime& begin,
                                                                  const QDateTime& end)
{
    const auto [lower, upper] = chartBounds(DurationUnit::minute, begin, end);
    // The begin's minute from the records, since the window may start after its first record; every
    // later minute's first record is kept, and the last one counts when it is not past the end. All
    // in one statement, so one read sees the rows and the records alike while the core writes.
    StatisticsWhereClause s;
    s.sql =
        QStringLiteral(
            "SELECT (SELECT group_concat(v, ';') FROM (SELECT * FROM (SELECT %1 AS v FROM records "
            "WHERE core_start = ? AND persist >= ? AND persist <= ? AND persist < substr(?, 1, 16) || '~' "
            "ORDER BY persist LIMIT 1) UNION ALL SELECT %2 FROM minute_samples WHERE core_start = ? "
            "AND minute > substr(?, 1, 16) AND minute <= substr(?, 1, 16) AND persist <= ?)), "
            "EXISTS (SELECT 1 FROM minute_samples WHERE core_start = ?)")
            .arg(packedValues(columns, QStringLiteral("records")),
                 packedValues(columns, QStringLiteral("minute_samples")));
    s.values = {coreStart, lower, upper, lower, coreStart, lower, upper, upper, coreStart};
    return s;
}

QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranffic>> StatisticsChartQueries::trafficBuckets(
    std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
    QDateTime end)
{
    QCoro::Task<StatisticsRecordsResult<PackedRow>> task =
        readBuckets(std::move(database),
                    {QStringLiteral("total_upload"), QStringLiteral("total_download"),
                     QStringLiteral("total_upload_direct"), QStringLiteral("total_download_direct")},
                    std::move(coreStart), unit, begin, end);
    StatisticsRecordsResult<PackedRow> read = co_await std::move(task);
    StatisticsRecordsResult<StatistcsRecordsTranffic> out;
    out.error = read.error;
    out.records.reserve(read.records.size());
    for (const PackedRow& r : std::as_const(read.records))
        out.records.append({r.time, r.values[0], r.values[1], r.values[2], r.values[3]});
    co_return out;
}

QCoro::Task<StatisticsRecordsResult<StatistcsRecordsGoRoutines>> StatisticsChartQueries::goroutineBuckets(
    std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
    QDateTime end)
{
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsGoRoutines>> task =
        readOneValue<StatistcsRecordsGoRoutines>(std::move(database), QStringLiteral("goroutines"),
                                                 std::move(coreStart), unit, begin, end);
    co_return co_await std::move(task);
}

QCoro::Task<StatisticsRecordsResult<StatistcsRecordsMemory>> StatisticsChartQueries::memoryBuckets(
    std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
    QDateTime end)
{
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsMemory>> task = readOneValue<StatistcsRecordsMemory>(
        std::move(database), QStringLiteral("memory"), std::move(coreStart), unit, begin, end);
    co_return co_await std::move(task);
}

StatisticsWhereClause StatisticsChartQueries::ruleWalkStatement(const QString& coreStart,
                                                                const StatisticsRecordsQueryFormat& format)
{
    // r: the run's rules in text order, each found by one probe past the one before; a rule is
    // listed when one probe finds a record of it within the window.
    StatisticsWhereClause s;
    s.sql = QStringLiteral(
                "WITH RECURSIVE r(rule) AS ("
                "SELECT (SELECT rule0 FROM records INDEXED BY records_rules WHERE core_start = ? "
                "AND rule0 > '' ORDER BY rule0 LIMIT 1) "
                "UNION ALL SELECT (SELECT rule0 FROM records INDEXED BY records_rules WHERE core_start = ? "
                "AND rule0 > r.rule ORDER BY rule0 LIMIT 1) FROM r WHERE r.rule IS NOT NULL) "
                "SELECT rule AS rule0 FROM r WHERE rule IS NOT NULL AND EXISTS (SELECT 1 FROM records "
                "INDEXED BY records_rules WHERE core_start = ? AND rule0 = r.rule AND %1)")
                .arg(format.whereClause.sql);
    s.values = {coreStart, coreStart, coreStart};
    s.values += format.whereClause.values;
    return s;
}

QCoro::Task<StatisticsRecordsResult<QString>> StatisticsChartQueries::ruleList(
    std::shared_ptr<StatisticsDatabase> database, QString coreStart, StatisticsRecordsQueryFormat format)
{
    StatisticsRecordsResult<QString> out;
    if (!database) {
        out.error = QStringLiteral("the statistics database is closed");
        co_return out;
    }
    StatisticsWhereClause walk = ruleWalkStatement(coreStart, format);
    QCoro::Task<StatisticsReadResult> walking = database->read(std::move(walk.sql), std::move(walk.values));
    StatisticsReadResult result = co_await std::move(walking);
    if (result.error.isEmpty()) {
        out.records.reserve(result.rows.size());
        for (const QSqlRecord& row : std::as_const(result.rows))
            out.records.append(row.value(0).toString());
        co_return out;
    }
    // No rule index (or the walk failed for another reason): the plain statement answers, slowly.
    QCoro::Task<StatisticsRecordsResult<QString>> listing =
        database->ruleList(std::move(coreStart), std::move(format));
    co_return co_await std::move(listing);
}

StatisticsWhereClause StatisticsChartQueries::ruleSumsStatement(const QString& coreStart,
                                                                const StatisticsRecordsQueryFormat& format)
{
    // r: the rules of the run's finished connections, one probe each; then each rule's buckets from
    // its stretch of the index (NULL for a rule without any in the window). At minutes the index
    // holds the bucket key itself, so the grouping reads the stretch in order and sorts nothing.
    const qsizetype prefix = textKeyLength(format.sqlFormat);
    const QString key = bucketKey(prefix);
    StatisticsWhereClause s;
    s.sql =
        QStringLiteral(
            "WITH RECURSIVE r(rule) AS ("
            "SELECT (SELECT rule0 FROM records INDEXED BY records_rule_sums WHERE core_start = ? "
            "AND \"end\" IS NOT NULL AND rule0 > '' ORDER BY rule0 LIMIT 1) "
            "UNION ALL SELECT (SELECT rule0 FROM records INDEXED BY records_rule_sums WHERE core_start = ? "
            "AND \"end\" IS NOT NULL AND rule0 > r.rule ORDER BY rule0 LIMIT 1) FROM r WHERE r.rule IS NOT "
            "NULL) "
            "SELECT rule, (SELECT group_concat(persist || ',' || upload || ',' || download, ';') FROM ("
            "SELECT %2 AS persist, ifnull(SUM(upload), 0) AS upload, ifnull(SUM(download), 0) AS download "
            "FROM records INDEXED BY records_rule_sums WHERE core_start = ? AND \"end\" IS NOT NULL AND "
            "rule0 = r.rule AND %1 GROUP BY 1)) AS buckets FROM r WHERE rule IS NOT NULL")
            .arg(format.whereClause.sql, key);
    s.values = {coreStart, coreStart};
    if (prefix == 0)
        s.values << format.sqlFormat;
    s.values << coreStart;
    s.values += format.whereClause.values;
    return s;
}

QCoro::Task<StatisticsRecordsResult<std::pair<QString, QList<StatistcsRecordsTranfficRule>>>>
StatisticsChartQueries::ruleBuckets(std::shared_ptr<StatisticsDatabase> database, QString coreStart,
                                    StatisticsRecordsQueryFormat format)
{
    StatisticsRecordsResult<std::pair<QString, QList<StatistcsRecordsTranfficRule>>> out;
    if (!database) {
        out.error = QStringLiteral("the statistics database is closed");
        co_return out;
    }
    const qsizetype prefix = textKeyLength(format.sqlFormat);
    StatisticsWhereClause sums = ruleSumsStatement(coreStart, format);
    QCoro::Task<StatisticsReadResult> summing = database->read(std::move(sums.sql), std::move(sums.values));
    StatisticsReadResult result = co_await std::move(summing);
    if (!result.error.isEmpty()) {
        // No index of the finished connections by rule (a store of an older core): the partial index
        // of finished records finds them ("+" keeps the planner off the run's time and rule indexes,
        // which would visit every sample).
        QVariantList values;
        if (prefix == 0)
            values << format.sqlFormat;
        values << coreStart;
        values += format.whereClause.values;
        QCoro::Task<StatisticsReadResult> task = database->read(
            QStringLiteral(
                "SELECT rule0, group_concat(persist || ',' || upload || ',' || download, ';') FROM ("
                "SELECT rule0, %2 AS persist, ifnull(SUM(upload), 0) AS upload, "
                "ifnull(SUM(download), 0) AS download FROM records WHERE core_start = ? AND %1 "
                "AND \"end\" IS NOT NULL AND +rule0 != '' GROUP BY +rule0, 2) GROUP BY rule0")
                .arg(QString(format.whereClause.sql)
                         .replace(QLatin1String("persist"), QLatin1String("+persist")),
                     bucketKey(prefix)),
            std::move(values));
        result = co_await std::move(task);
    }
    out.error = result.error;
    for (const QSqlRecord& row : std::as_const(result.rows)) {
        if (row.isNull(1))
            continue;
        QList<PackedRow> rows;
        const QString error = unpackRows(row.value(1).toString(), 2, prefix == 0, &rows);
        QList<StatistcsRecordsTranfficRule> buckets;
        for (const PackedRow& r : std::as_const(rows))
            buckets.append({r.time, r.values[0], r.values[1]});
        out.records.append({row.value(0).toString(), std::move(buckets)});
        if (!error.isEmpty()) {
            out.error = error;
            break;
        }
    }
    co_return out;
}

QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficMethod>> StatisticsChartQueries::eventRows(
    std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
    QDateTime end)
{
    StatisticsRecordsResult<StatistcsRecordsTranfficMethod> out;
    if (!database) {
        out.error = QStringLiteral("the statistics database is closed");
        co_return out;
    }
    const auto [lower, upper] = chartBounds(unit, begin, end);
    // Through the method index: the two ranges around the idle marks hold the few events; "+" keeps
    // the planner off the run's time index, which would visit every sample of the window.
    QCoro::Task<StatisticsReadResult> task = database->read(
        QStringLiteral("SELECT strftime(?, persist, 'localtime') AS persist, \"begin\", method FROM records "
                       "WHERE ((method > '' AND method < 'track:idle') OR method > 'track:idle') "
                       "AND +core_start = ? AND +persist >= ? AND +persist <= ? ORDER BY +persist"),
        {StatisticsRecordsQueryFormat::getByUnit(unit, begin, end).sqlFormat, coreStart, lower, upper});
    StatisticsReadResult result = co_await std::move(task);
    out.error = result.error;
    if (out.error.isEmpty())
        statisticsRecordsFromRows(result.rows, &out.records, &out.error);
    co_return out;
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
    return StatisticsChartPositions(unit, begin).of(bucket);
}

StatisticsChartPositions::StatisticsChartPositions(DurationUnit unit, const QDateTime& begin)
    : unit_(unit),
      base_(StatisticsChartAxis::truncated(begin, unit)),
      baseMs_(base_.toMSecsSinceEpoch()),
      unitMs_(StatisticsChartAxis::unitSeconds(unit) * 1000)
{
}

qint64 StatisticsChartPositions::of(const QDateTime& bucket) const
{
    if (unit_ == DurationUnit::day)
        return base_.date().daysTo(bucket.toLocalTime().date());
    const qint64 since = bucket.toMSecsSinceEpoch() - baseMs_;
    // Whole units, counted down for times before the begin's unit start.
    return since >= 0 ? since / unitMs_ : -((-since + unitMs_ - 1) / unitMs_);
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
