#pragma once

#include "core/statistics/statistics_database.h"

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

// The reads of the trend charts. They answer what the bucket statements of `StatisticsDatabase`
// answer, but a run of weeks holds millions of once-a-second samples: grouping them all by a local
// time key would convert every one of them. These read the minutes from the first record of each
// minute that the core keeps beside the records, and walk the run's (core_start, persist) index from
// bucket to bucket otherwise, so a read costs one row or a few index probes per bucket, whatever the
// bucket holds.
class StatisticsChartQueries {
public:
    // One record per bucket of the window read at `unit` (the time condition of `getByUnit`), with
    // the values of the bucket's first record, ascending. Minutes come from the run's kept minute
    // rows when the core keeps them, else from the walk. Its `persist` is that record's own time (in
    // the bucket, not the bucket's start): `StatisticsChartAxis::position` gives both the same place.
    static QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranffic>> trafficBuckets(
        std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
        QDateTime end);
    static QCoro::Task<StatisticsRecordsResult<StatistcsRecordsGoRoutines>> goroutineBuckets(
        std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
        QDateTime end);
    static QCoro::Task<StatisticsRecordsResult<StatistcsRecordsMemory>> memoryBuckets(
        std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
        QDateTime end);
    // The run's event records within the window, bucket key as `persist`, idle marks left out (the
    // chart never shows them and a quiet run writes one a second), in time order.
    static QCoro::Task<StatisticsRecordsResult<StatistcsRecordsTranfficMethod>> eventRows(
        std::shared_ptr<StatisticsDatabase> database, QString coreStart, DurationUnit unit, QDateTime begin,
        QDateTime end);

    // The rules of the run's records within the window (the rule-list statement), by the walk over
    // the run's rule index, one probe per rule the run ever used instead of a visit of every
    // sample; ascending by rule text. A store without that index (written by an older core) answers
    // the rule-list statement itself.
    static QCoro::Task<StatisticsRecordsResult<QString>> ruleList(
        std::shared_ptr<StatisticsDatabase> database, QString coreStart, StatisticsRecordsQueryFormat format);
    // The rule walk, forced onto the rule index, so a store without it fails the statement.
    static StatisticsWhereClause ruleWalkStatement(const QString& coreStart,
                                                   const StatisticsRecordsQueryFormat& format);

    // Every rule's buckets of finished connections within the window in one statement (the
    // rule-buckets statement for all rules at once), each rule's ascending; through the core's index
    // of finished connections by rule, or without it for a store of an older core. A bucket's
    // `persist` is its start, in UTC at the units second and minute, else local time.
    static QCoro::Task<StatisticsRecordsResult<std::pair<QString, QList<StatistcsRecordsTranfficRule>>>>
    ruleBuckets(std::shared_ptr<StatisticsDatabase> database, QString coreStart,
                StatisticsRecordsQueryFormat format);

    // The window's minutes read from the run's kept minute rows (the first record of each minute,
    // which the core writes beside the records): packed rows, then whether the run has any.
    static StatisticsWhereClause minuteRowsStatement(const QStringList& columns, const QString& coreStart,
                                                     const QDateTime& begin, const QDateTime& end);
    // The rule buckets through the core's index of finished connections by rule, forced onto it,
    // so a store without it fails the statement.
    static StatisticsWhereClause ruleSumsStatement(const QString& coreStart,
                                                   const StatisticsRecordsQueryFormat& format);
    // The bucket walk selecting `columns` (a fixed list, never outside text); for the benchmark.
    static StatisticsWhereClause bucketWalkStatement(const QStringList& columns, const QString& coreStart,
                                                     DurationUnit unit, const QDateTime& begin,
                                                     const QDateTime& end);
};

// The chart's x geometry. Positions count whole units from the begin truncated to the unit (local
// time), so that the begin plus a position, formatted like a bucket key, names that very bucket.
struct StatisticsChartAxis {
    static QDateTime truncated(const QDateTime& time, DurationUnit unit);
    // The bucket's position; `bucket` is a local bucket time.
    static qint64 position(DurationUnit unit, const QDateTime& begin, const QDateTime& bucket);
    // The time at a position (the inverse of `position` on bucket starts).
    static QDateTime timeAt(DurationUnit unit, const QDateTime& begin, qint64 position);
    // The x range: the window's end position, capped at 24 hours of seconds and 30 days of minutes,
    // the reach of the finer units' reads.
    static qint64 maxX(DurationUnit unit, const QDateTime& begin, const QDateTime& end);
    static qint64 unitSeconds(DurationUnit unit);
};

// `StatisticsChartAxis::position` for many buckets of one window: the begin's unit start is found once.
class StatisticsChartPositions {
public:
    StatisticsChartPositions(DurationUnit unit, const QDateTime& begin);
    qint64 of(const QDateTime& bucket) const;

private:
    DurationUnit unit_;
    QDateTime base_;
    qint64 baseMs_;
    qint64 unitMs_;
};

// Reduces points sorted by x to what `columns` pixel columns can show over [0, maxX]: per column the
// first, the lowest, the highest and the last point, in x order, so peaks and the line's shape survive.
QList<QPointF> reduceChartPoints(const QList<QPointF>& points, double maxX, int columns);
