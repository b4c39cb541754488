// The trend charts over a run of 30 days that the core sampled once a second: 2,592,000 samples
// (half of them idle marks) and a finished connection every 30 s under one of 20 rules, with the
// first record of every minute and the index of finished connections by rule that the core keeps
// beside them. Times the opening of each of the four chart pages, from the push to the first painted
// chart (read at the unit "minute", so 43,200 buckets a line), then again over the store as an older
// core left it (no minute rows, no rule sums index; then no rule index either), and the traffic read
// alone next to the walk and the grouped statement it replaces. The pages should open in under
// 300 ms, better 200 ms. Built with -DZELVIN_BUILD_BENCH=ON; run
// ./build/bench/statistics_chart_bench [store path to keep].
//
// Medians of three runs (each the median of three openings), on 8 cores under a load of 7 to 12:
//   page                 before (bucket walk, grouped rule statement)   after (minute rows, rule sums index)
//   traffic               224 ms                                          86 ms
//   goroutines            179 ms                                          44 ms
//   memory                184 ms                                          48 ms
//   rules                 283 ms                                         164 ms
// Statements alone: the minute rows of the traffic page 58 ms against 238 ms for the walk; the rule
// buckets (86,400 of them, in the sqlite3 shell) 134 ms against 261 ms for the grouped statement.
#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "core/statistics/statistics_chart_queries.h"
#include "screens/monitor/statistics_trend_chart_pages.h"
#include "support/statistics_fixture.h"
#include "ui/navigator.h"

namespace {

constexpr int kDays = 30;

bool exec(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery q(db);
    if (!q.exec(statement)) {
        std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// One statement inserts the whole run inside SQLite: a per-row round trip would take minutes.
bool writeRun(const QString& path, const QString& run)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("chart-bench"));
    db.setDatabaseName(path);
    if (!db.open())
        return false;
    bool ok = exec(db, QStringLiteral("PRAGMA journal_mode=WAL")) &&
              exec(db, QLatin1String(test::statisticsSchema()));
    ok = ok && exec(db, QStringLiteral("INSERT INTO records (core_start, persist, \"begin\", method) VALUES "
                                       "('%1', '%1', '%1', 'core:start')")
                            .arg(run));
    ok = ok &&
         exec(db, QStringLiteral(
                      "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < %2) "
                      "INSERT INTO records (core_start, persist, method, total_download, total_upload, "
                      "total_download_direct, total_upload_direct, goroutines, memory, host, rule0, "
                      "upload, download) "
                      "SELECT '%1', strftime('%Y-%m-%d %H:%M:%S.000', '%1', '+' || i || ' seconds'), "
                      "CASE WHEN i % 2 THEN 'track:idle' ELSE '' END, i * 5000, i * 500, i * 2000, i * 200, "
                      "20 + i % 13, 50000000 + (i % 977) * 1000, 'h' || (i % 300) || '.test', "
                      "'domain_suffix=r' || (i % 20) || '.test => route(proxy)', 100, 1000 FROM s")
                      .arg(run)
                      .arg(kDays * 86400 - 1));
    // A finished connection every 30 s.
    ok = ok &&
         exec(db, QStringLiteral(
                      "INSERT INTO records (core_start, persist, \"begin\", \"end\", host, rule0, upload, "
                      "download, total_download, total_upload, goroutines, memory) "
                      "SELECT core_start, persist, persist, persist, host, rule0, 2000, 30000, "
                      "total_download, total_upload, goroutines, memory FROM records "
                      "WHERE method = '' AND CAST(strftime('%S', persist) AS INTEGER) % 30 = 0"));
    for (const char* index : test::statisticsIndexes())
        ok = ok && exec(db, QLatin1String(index));
    ok = ok && test::keepMinuteSamples(db, run);
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("chart-bench"));
    return ok;
}

template <typename T>
T settled(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

template <typename Page>
void timePage(const char* name, Navigator& navigator, const StatisticsRunArgs& args)
{
    QList<qint64> times;
    qsizetype points = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        auto* page = new Page(args);
        navigator.push(page, page->objectName());
        while (page->loading() || page->drawnCurves().isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        page->grab();
        times << timer.elapsed();
        points = 0;
        for (const auto& curve : page->drawnCurves())
            points += curve.size();
        navigator.back();
        QCoreApplication::processEvents();
    }
    std::sort(times.begin(), times.end());
    std::printf("%-40s median %4lld ms  (min %lld, max %lld)  drawn points %lld\n", name, times[1], times[0],
                times[2], qlonglong(points));
}

void timePages(Navigator& navigator, const StatisticsRunArgs& args)
{
    timePage<StatisticsRecordsTranfficTrendChartScreen>("StatisticsRecordsTranfficTrendChartScreen",
                                                        navigator, args);
    timePage<StatisticsRecordsTranfficTrendChartGoRoutinesScreen>(
        "StatisticsRecordsTranfficTrendChartGoRoutinesScreen", navigator, args);
    timePage<StatisticsRecordsTranfficTrendChartMemoryScreen>(
        "StatisticsRecordsTranfficTrendChartMemoryScreen", navigator, args);
    timePage<StatisticsRecordsTranfficTrendChartDiversionRulesScreen>(
        "StatisticsRecordsTranfficTrendChartDiversionRulesScreen", navigator, args);
}

// Makes the store one of an older core.
bool drop(StatisticsDatabase& db, std::initializer_list<const char*> statements)
{
    for (const char* statement : statements) {
        const QString error = settled(db.execute(QLatin1String(statement), {}));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A path given is where the store is written and kept, to compare statements in other tools.
    QTemporaryDir dir;
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.filePath(QStringLiteral("db.db"));
    QFile::remove(path);
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QString run = statisticsBoundTime(start);
    QElapsedTimer timer;
    timer.start();
    if (!writeRun(path, run))
        return 1;
    std::printf("store of %d days written in %lld ms\n", kDays, timer.elapsed());

    QString error;
    std::shared_ptr<StatisticsDatabase> db = settled(StatisticsDatabase::open(path, &error));
    if (!db) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QDateTime end = start.addSecs(kDays * 86400 - 1);
    const auto format = StatisticsRecordsQueryFormat::getByUnit(DurationUnit::minute, start, end);
    timer.restart();
    const auto kept =
        settled(StatisticsChartQueries::trafficBuckets(db, run, DurationUnit::minute, start, end));
    std::printf("traffic buckets, minute rows:        %5lld ms, %lld buckets\n", timer.elapsed(),
                qlonglong(kept.records.size()));
    const QStringList trafficColumns{QStringLiteral("total_upload"), QStringLiteral("total_download"),
                                     QStringLiteral("total_upload_direct"),
                                     QStringLiteral("total_download_direct")};
    StatisticsWhereClause minutes =
        StatisticsChartQueries::minuteRowsStatement(trafficColumns, run, start, end);
    timer.restart();
    const StatisticsReadResult minutesRead = settled(db->read(minutes.sql, minutes.values));
    std::printf("traffic buckets, minute rows statement only: %5lld ms, %s\n", timer.elapsed(),
                minutesRead.error.isEmpty() ? "ok" : qPrintable(minutesRead.error));
    // The statement alone, its one packed row left unread: the rest of the read above is unpacking.
    StatisticsWhereClause walk =
        StatisticsChartQueries::bucketWalkStatement(trafficColumns, run, DurationUnit::minute, start, end);
    timer.restart();
    const StatisticsReadResult statement = settled(db->read(walk.sql, walk.values));
    std::printf("traffic buckets, walk statement only: %5lld ms, %s\n", timer.elapsed(),
                statement.error.isEmpty() ? "ok" : qPrintable(statement.error));
    timer.restart();
    const auto grouped = settled(db->trafficBuckets(run, format));
    std::printf("traffic buckets, grouped statement:  %5lld ms, %lld buckets\n", timer.elapsed(),
                qlonglong(grouped.records.size()));

    Navigator navigator;
    navigator.resize(480, 860);
    navigator.show();
    QCoreApplication::processEvents();
    const StatisticsRunArgs args{db, run, run, statisticsBoundTime(end),
                                 QStringLiteral("2026-01-01 00:00:00")};
    timePages(navigator, args);
    // Stores written by cores that did not keep minute rows and rule sums yet, and before them the
    // rule index.
    if (!drop(*db, {"DROP TABLE minute_samples", "DROP INDEX records_rule_sums"}))
        return 1;
    std::printf("older store, without minute rows and rule sums:\n");
    timePages(navigator, args);
    if (!drop(*db, {"DROP INDEX records_rules"}))
        return 1;
    timePage<StatisticsRecordsTranfficTrendChartDiversionRulesScreen>("... without the rule index either",
                                                                      navigator, args);
    db->close();
    return 0;
}
