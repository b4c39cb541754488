#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <optional>

// The rows of the core's statistics database ("records" table), as the statistics screens read them.
//
// Every time the core stores is UTC, written as "yyyy-MM-dd HH:mm:ss.zzz" without a zone: SQLite's own
// date functions read that form as UTC and it sorts in time order as text, so bounds compare as text
// inside the store. Bucket keys are the exception: the store converts them to local time itself.

// Reads the columns of one result row; the first value of a wrong kind fails the whole row.
class StatisticsRowReader {
public:
    explicit StatisticsRowReader(const QSqlRecord& row) : row_(row) {}

    QString text(const char* column);
    double number(const char* column);
    qint64 integer(const char* column);
    // `local` marks a bucket key that the store already converted to local time.
    std::optional<QDateTime> dateTime(const char* column, bool local = false);

    bool failed() const { return !error_.isEmpty(); }
    const QString& error() const { return error_; }

private:
    QVariant value(const char* column) const;
    void fail(const char* column, const char* kind);

    const QSqlRecord& row_;
    QString error_;
};

// Parses a stored time text; texts without a zone are UTC (bucket keys: local). Absent when it
// does not parse. The result is in local time.
std::optional<QDateTime> parseStatisticsDateTime(const QString& text, bool local = false);
// A time as a bound value: UTC, "yyyy-MM-dd HH:mm:ss.zzz" (six fraction digits with microseconds
// would need a finer clock than QDateTime has, so three always).
QString statisticsBoundTime(const QDateTime& time);

struct StatistcsRecords {
    QString coreStart;
    QString minPersist;
    QString maxPersist;

    bool fromRow(const QSqlRecord& row, QString* error);
};

struct StatistcsRecordsRequestIn {
    std::optional<QDateTime> persist;
    std::optional<QDateTime> begin;
    std::optional<QDateTime> end;
    QString persistText;  // as stored, so "written when the connection ended" compares exactly
    QString endText;
    QString method;
    QString network;
    QString protocol;
    QString process;
    QString package;
    QString sourceIp;
    QString host;
    QString destinationIp;
    QString rule0;
    QString chain0;
    QString chain1;
    qint64 sourcePort = 0;
    qint64 destinationPort = 0;
    double upload = 0;
    double download = 0;
    double uploadSpeed = 0;
    double downloadSpeed = 0;

    bool fromRow(const QSqlRecord& row, QString* error);
    QString getProcessName() const;
};

struct StatistcsRecordsRequestInBy {
    QString process;
    QString host;
    QString destinationIp;
    double upload = 0;
    double download = 0;

    bool fromRow(const QSqlRecord& row, QString* error);
};

struct StatistcsRecordsTranffic {
    std::optional<QDateTime> persist;
    double totalUpload = 0;
    double totalDownload = 0;
    double totalUploadDirect = 0;
    double totalDownloadDirect = 0;

    bool fromRow(const QSqlRecord& row, QString* error);
};

struct StatistcsRecordsTranfficRule {
    std::optional<QDateTime> persist;
    double upload = 0;
    double download = 0;

    bool fromRow(const QSqlRecord& row, QString* error);
};

struct StatistcsRecordsTranfficMethod {
    std::optional<QDateTime> persist;
    std::optional<QDateTime> begin;
    QString method;

    bool fromRow(const QSqlRecord& row, QString* error);
};

struct StatistcsRecordsGoRoutines {
    std::optional<QDateTime> persist;
    double goroutines = 0;

    bool fromRow(const QSqlRecord& row, QString* error);
};

struct StatistcsRecordsMemory {
    std::optional<QDateTime> persist;
    double memory = 0;

    bool fromRow(const QSqlRecord& row, QString* error);
};

// Turns result rows into records; the first row that fails fails the whole list.
template <typename T>
bool statisticsRecordsFromRows(const QList<QSqlRecord>& rows, QList<T>* out, QString* error)
{
    out->reserve(out->size() + rows.size());
    for (const QSqlRecord& row : rows) {
        T record;
        if (!record.fromRow(row, error))
            return false;
        out->append(std::move(record));
    }
    return true;
}

enum class DurationUnit { second = 0, minute = 1, hour = 2, day = 3 };

// A statement's time condition on `persist` with its bound values, in the order they appear.
struct StatisticsWhereClause {
    QString sql;
    QVariantList values;
};

struct StatisticsRecordsQueryFormat {
    QString sqlFormat;
    QString axisFormat;
    QString tooltipFormat;
    StatisticsWhereClause whereClause;
    // Its opposite as two ranges that an index of a run's records by time answers: `persist`
    // before the window's begin, and after its end or its cap, whichever comes first.
    StatisticsWhereClause beforeClause;
    StatisticsWhereClause afterClause;

    static StatisticsRecordsQueryFormat getByUnit(DurationUnit unit, const QDateTime& begin,
                                                  const QDateTime& end);
};
