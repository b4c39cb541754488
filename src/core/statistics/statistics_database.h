#pragma once

#include "core/statistics/statistics_records.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

class QThreadPool;
struct NetConnectionFilter;

// The result of one statement: its rows, or the error text (empty on success).
struct StatisticsReadResult {
    QList<QSqlRecord> rows;
    QString error;
};

template <typename T>
struct StatisticsRecordsResult {
    QList<T> records;
    QString error;
};

// One connection to the core's statistics database, owned by a worker thread of its own: SQLite
// connections belong to the thread that opened them, and the core writes the same file meanwhile.
// The runs screen opens it and lends it (shared) to the screens it opens; only the runs screen closes.
class StatisticsDatabase {
public:
    static constexpr int kRequestPageSize = 3000;

    ~StatisticsDatabase();
    StatisticsDatabase(const StatisticsDatabase&) = delete;
    StatisticsDatabase& operator=(const StatisticsDatabase&) = delete;

    // Opens (a missing file is created empty) with write-ahead logging and a 30 s lock wait. A file
    // that is not a database gives an error text and is left as it is. `readOnly`: the file must exist,
    // is never switched to write-ahead logging, and every statement that would change it fails.
    static QCoro::Task<std::shared_ptr<StatisticsDatabase>> open(QString path, QString* error,
                                                                 bool readOnly = false);

    QCoro::Task<StatisticsReadResult> read(QString statement, QVariantList values);
    // Runs a statement that returns nothing; the error text, empty on success.
    QCoro::Task<QString> execute(QString statement, QVariantList values);
    // Not awaited: statements already posted still run first.
    void close();
    // Closes and answers once the connection is gone (before its files are removed).
    QCoro::Task<> closeAndWait();
    bool isClosed() const { return closed_; }
    const QString& path() const { return path_; }

    // The statements of the statistics screens. `coreStart` names the run.
    QCoro::Task<QString> retentionDelete(int cacheDays);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecords>> runList();
    QCoro::Task<QString> deleteRun(QString coreStart);
    // The non-empty values of one of the filterable columns over the whole run, ascending; ports as
    // decimal texts.
    QCoro::Task<StatisticsRecordsResult<QString>> distinctValues(QString coreStart, QString column);
    // Page `page` (from 1) of the listed records within [begin, end], filter conditions joined by "or".
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestIn>> requestPage(
        QString coreStart, QDateTime begin, QDateTime end, NetConnectionFilter filter, int page);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> processSums(
        QString coreStart, StatisticsRecordsQueryFormat format);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> destinationSums(
        QString coreStart, StatisticsRecordsQueryFormat format);
    QCoro::Task<StatisticsRecordsResult<QString>> ruleList(QString coreStart,
                                                           StatisticsRecordsQueryFormat format);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficRule>> ruleBuckets(
        QString coreStart, StatisticsRecordsQueryFormat format, QString rule);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranffic>> trafficBuckets(
        QString coreStart, StatisticsRecordsQueryFormat format);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficMethod>> eventRows(
        QString coreStart, StatisticsRecordsQueryFormat format);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsGoRoutines>> goroutineBuckets(
        QString coreStart, StatisticsRecordsQueryFormat format);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsMemory>> memoryBuckets(
        QString coreStart, StatisticsRecordsQueryFormat format);

    // The request-page statement and its values, for the benchmark and the tests.
    static StatisticsWhereClause requestPageStatement(const QString& coreStart, const QDateTime& begin,
                                                      const QDateTime& end, const NetConnectionFilter& filter,
                                                      int page);

private:
    explicit StatisticsDatabase(QString path);

    template <typename T>
    QCoro::Task<StatisticsRecordsResult<T>> readRecords(QString statement, QVariantList values);
    // Runs `job` on the worker with the connection's name (for work of several statements).
    QCoro::Task<StatisticsReadResult> readOnWorker(std::function<StatisticsReadResult(const QString&)> job);
    QCoro::Task<QString> executeOnWorker(std::function<QString(const QString&)> job);
    QCoro::Task<StatisticsRecordsResult<StatistcsRecordsRequestInBy>> sums(
        QString labelTable, QString totalsStatement, QString recordsStatement, QString coreStart,
        StatisticsRecordsQueryFormat format);

    QString path_;
    QString connectionName_;
    std::unique_ptr<QThreadPool> worker_;
    bool closed_ = false;
};
