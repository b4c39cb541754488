/*
 * Turns rows of the statistics store into typed records, and builds the time conditions and bucket
 * formats for selecting them. Each fromRow puts a fresh row reader over one row, pulls the columns
 * by name and checks for failure once at the end, since the reader remembers it. Times come in
 * through parseStatisticsDateTime as local values and go out through statisticsBoundTime as UTC
 * text, so both must keep to the same stored form.
 */
#include "core/statistics/statistics_records.h"

#include <QTimeZone>

namespace {

// Goes by the held type, not by convertibility: a text "42" or a double 42.0 does not count.
bool isIntegerKind(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::LongLong || id == QMetaType::Int || id == QMetaType::ULongLong ||
           id == QMetaType::UInt;
}

}  // namespace

QVariant StatisticsRowReader::value(const char* column) const
{
    // indexOf gives -1 for a column the statement did not select. The invalid QVariant then counts
    // as null, so the typed readers return their defaults instead of failing.
    const int index = row_.indexOf(QLatin1String(column));
    return index < 0 ? QVariant() : row_.value(index);
}

void StatisticsRowReader::fail(const char* column, const char* kind)
{
    // Later failures are dropped, so the text names the column that first broke the row.
    if (error_.isEmpty())
        error_ = QStringLiteral("column %1 does not hold %2").arg(QLatin1String(column), QLatin1String(kind));
}

QString StatisticsRowReader::text(const char* column)
{
    const QVariant v = value(column);
    if (v.isNull())
        return {};
    // No conversion is tried: a number in a text column fails the row, although toString would
    // accept it.
    if (v.metaType().id() != QMetaType::QString) {
        fail(column, "a text");
        return {};
    }
    return v.toString();
}

double StatisticsRowReader::number(const char* column)
{
    const QVariant v = value(column);
    if (v.isNull())
        return 0;
    // Integers are accepted beside doubles and widened; above 2^53 a double cannot hold every
    // integer exactly.
    if (isIntegerKind(v))
        return double(v.toLongLong());
    if (v.metaType().id() == QMetaType::Double)
        return v.toDouble();
    fail(column, "a number");
    return 0;
}

qint64 StatisticsRowReader::integer(const char* column)
{
    const QVariant v = value(column);
    if (v.isNull())
        return 0;
    // Stricter than number(): a double fails even when it is whole, such as 5.0.
    if (!isIntegerKind(v)) {
        fail(column, "an integer");
        return 0;
    }
    return v.toLongLong();
}

std::optional<QDateTime> StatisticsRowReader::dateTime(const char* column, bool local)
{
    const QString t = text(column);
    // failed() covers the whole row, so an earlier bad column also ends up here; the row is
    // rejected anyway. A text that merely does not parse leaves the time absent without failing
    // the row.
    if (failed())
        return std::nullopt;
    return parseStatisticsDateTime(t, local);
}

std::optional<QDateTime> parseStatisticsDateTime(const QString& text, bool local)
{
    if (text.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        // Bucket keys of the coarser units carry only part of the time.
        static const char* const partial[] = {"yyyy-MM-dd HH:mm", "yyyy-MM-dd HH", "yyyy-MM-dd"};
        // "2024-05-01 13" misses the first pattern and matches the second, giving 13:00.
        for (const char* format : partial) {
            parsed = QDateTime::fromString(text, QLatin1String(format));
            if (parsed.isValid())
                break;
        }
        if (!parsed.isValid())
            return std::nullopt;
    }
    // Qt reads a text without a zone as local time; only the bucket keys are.
    if (!local && parsed.timeSpec() == Qt::LocalTime)
        parsed = QDateTime(parsed.date(), parsed.time(), QTimeZone::utc());
    // "2024-05-01 10:00:00.000" becomes 10:00 UTC, which is 12:00 in a UTC+2 zone; with `local`
    // set it stays 10:00. A text with its own offset keeps that offset and is only converted here.
    return parsed.toLocalTime();
}

QString statisticsBoundTime(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

bool StatistcsRecords::fromRow(const QSqlRecord& row, QString* error)
{
    StatisticsRowReader r(row);
    coreStart = r.text("core_start");
    minPersist = r.text("min_persist");
    maxPersist = r.text("max_persist");
    // `error` is written only on failure. The fields are filled either way, so they mean nothing
    // when this returns false.
    if (r.failed())
        *error = r.error();
    return !r.failed();
}

bool StatistcsRecordsRequestIn::fromRow(const QSqlRecord& row, QString* error)
{
    StatisticsRowReader r(row);
    // persist and end are read both as text and as times, because parsing converts to local time
    // and loses the stored form.
    persistText = r.text("persist");
    endText = r.text("end");
    persist = r.dateTime("persist");
    begin = r.dateTime("begin");
    end = r.dateTime("end");
    method = r.text("method");
    network = r.text("network");
    protocol = r.text("protocol");
    process = r.text("process");
    package = r.text("package");
    sourceIp = r.text("source_ip");
    host = r.text("host");
    destinationIp = r.text("destination_ip");
    rule0 = r.text("rule0");
    chain0 = r.text("chain0");
    chain1 = r.text("chain1");
    sourcePort = r.integer("source_port");
    destinationPort = r.integer("destination_port");
    upload = r.number("upload");
    download = r.number("download");
    uploadSpeed = r.number("upload_speed");
    downloadSpeed = r.number("download_speed");
    // Must come after both reads: a row without a host takes its destination address instead.
    if (host.isEmpty())
        host = destinationIp;
    if (r.failed())
        *error = r.error();
    return !r.failed();
}

QString StatistcsRecordsRequestIn::getProcessName() const
{
    // "/usr/bin/curl" has its last slash at 8 and gives "curl". A slash at index 0 does not count,
    // so "/init" stays whole. Backslashes are tried only when no later slash was found.
    qsizetype at = process.lastIndexOf(QLatin1Char('/'));
    if (at >= 1)
        return process.mid(at + 1);
    at = process.lastIndexOf(QLatin1Char('\\'));
    if (at >= 1)
        return process.mid(at + 1);
    return process;
}

// Columns that a statement leaves out read as empty texts or 0, so sums grouped by different
// columns can share this record.
bool StatistcsRecordsRequestInBy::fromRow(const QSqlRecord& row, QString* error)
{
    StatisticsRowReader r(row);
    process = r.text("process");
    host = r.text("host");
    destinationIp = r.text("destination_ip");
    upload = r.number("upload");
    download = r.number("download");
    if (host.isEmpty())
        host = destinationIp;
    if (r.failed())
        *error = r.error();
    return !r.failed();
}

bool StatistcsRecordsTranffic::fromRow(const QSqlRecord& row, QString* error)
{
    StatisticsRowReader r(row);
    // Without `true` the bucket key would be taken for UTC and shifted by the zone's offset.
    persist = r.dateTime("persist", true);
    totalUpload = r.number("total_upload");
    totalDownload = r.number("total_download");
    totalUploadDirect = r.number("total_upload_direct");
    totalDownloadDirect = r.number("total_download_direct");
    if (r.failed())
        *error = r.error();
    return !r.failed();
}

bool StatistcsRecordsTranfficRule::fromRow(const QSqlRecord& row, QString* error)
{
    StatisticsRowReader r(row);
    persist = r.dateTime("persist", true);
    upload = r.number("upload");
    download = r.number("download");
    if (r.failed())
        *error = r.error();
    return !r.failed();
}

bool StatistcsRecordsTranfficMethod::fromRow(const QSqlRecord& row, QString* error)
{
    StatisticsRowReader r(row);
    // The two times differ in kind: persist is a local bucket key, begin a stored UTC time.
    persist = r.dateTime("persist", true);
    begin = r.dateTime("begin");
    method = r.text("method");
    if (r.failed())
        *error = r.error();
    return !r.failed();
}

bool StatistcsRecordsGoRoutines::fromRow(const QSqlRecord& row, QString* error)
{
    StatisticsRowReader r(row);
    persist = r.dateTime("persist", true);
    // Read as an integer first, so a fractional value such as an average fails the row.
    goroutines = double(r.integer("goroutines"));
    if (r.failed())
        *error = r.error();
    return !r.failed();
}

bool StatistcsRecordsMemory::fromRow(const QSqlRecord& row, QString* error)
{
    StatisticsRowReader r(row);
    persist = r.dateTime("persist", true);
    memory = double(r.integer("memory"));
    if (r.failed())
        *error = r.error();
    return !r.failed();
}

// With begin not after end, a non-null persist meets exactly one of whereClause, beforeClause and
// afterClause. The first includes both its ends, so the other two compare strictly; change them
// together.
StatisticsRecordsQueryFormat StatisticsRecordsQueryFormat::getByUnit(DurationUnit unit,
                                                                     const QDateTime& begin,
                                                                     const QDateTime& end)
{
    const QString b = statisticsBoundTime(begin);
    const QString e = statisticsBoundTime(end);
    StatisticsRecordsQueryFormat f;
    // The caps of the fine units use the store's own date arithmetic on the begin text.
    const QString capped =
        QStringLiteral("persist <= strftime('%Y-%m-%d %H:%M:%f', ?, ?) AND persist >= ? AND persist <= ?");
    const QString open = QStringLiteral("persist >= ? AND persist <= ?");
    const StatisticsWhereClause before{QStringLiteral("persist < ?"), {b}};
    // min picks the earlier of end and cap. With begin 2024-05-01 00:00 UTC, end two days later
    // and "+24 hours", the cap is "2024-05-02 00:00:00.000" and later rows fall outside. %f writes
    // seconds with three decimals like the bound texts, which the text comparison depends on.
    const QString cappedAfter = QStringLiteral("persist > min(?, strftime('%Y-%m-%d %H:%M:%f', ?, ?))");
    const StatisticsWhereClause openAfter{QStringLiteral("persist > ?"), {e}};
    switch (unit) {
        case DurationUnit::second:
            // Values bind by position: begin and modifier feed strftime, then begin and end close
            // the range. The after clause takes the end first.
            f = {QStringLiteral("%Y-%m-%d %H:%M:%S"),
                 QStringLiteral("HH:mm:ss"),
                 QStringLiteral("MM-dd HH:mm:ss"),
                 {capped, {b, QStringLiteral("+24 hours"), b, e}},
                 before,
                 {cappedAfter, {e, b, QStringLiteral("+24 hours")}}};
            break;
        case DurationUnit::minute:
            // A key in this pattern, such as "2024-05-01 13:05", must stay readable by
            // parseStatisticsDateTime; the same holds for the other units.
            f = {QStringLiteral("%Y-%m-%d %H:%M"),
                 QStringLiteral("HH:mm"),
                 QStringLiteral("MM-dd HH:mm"),
                 {capped, {b, QStringLiteral("+30 days"), b, e}},
                 before,
                 {cappedAfter, {e, b, QStringLiteral("+30 days")}}};
            break;
        case DurationUnit::hour:
            // Hours and days have no cap, so the window's own end is the only upper limit.
            f = {QStringLiteral("%Y-%m-%d %H"),
                 QStringLiteral("HH"),
                 QStringLiteral("MM-dd HH"),
                 {open, {b, e}},
                 before,
                 openAfter};
            break;
        case DurationUnit::day:
            f = {QStringLiteral("%Y-%m-%d"),
                 QString(),
                 QStringLiteral("MM-dd"),
                 {open, {b, e}},
                 before,
                 openAfter};
            break;
    }
    return f;
}
