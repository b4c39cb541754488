// The statistics database at a size a long run reaches: one run of 1,000,000 finished requests over
// 12 hours from 400 programs to 5,000 destinations. Times the reads the statistics screens make on
// opening: the run list, the first request page, and each sum table (unit second), summed from the
// records (a store of an older core) and read from the totals the core keeps. The page and the kept
// sums should stay under 200 ms. Built with -DZELVIN_BUILD_BENCH=ON; run ./build/bench/statistics_db_bench.
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cstdio>
#include <string>

#include "core/controller/net_connections_model.h"
#include "core/statistics/statistics_database.h"
#include "support/statistics_fixture.h"

namespace {

constexpr int kRequests = 1'000'000;

template <typename T>
T settled(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.db"));
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QString run = statisticsBoundTime(start);
    QElapsedTimer timer;
    timer.start();
    {
        test::StatisticsWriter writer(path);
        writer.begin();
        writer.insert({{"core_start", run}, {"persist", run}, {"begin", run}, {"method", "core:start"}});
        QSqlQuery insert(writer.db());
        insert.prepare(QStringLiteral(
            "INSERT INTO records (core_start, persist, \"begin\", \"end\", network, process, host, "
            "destination_ip, "
            "destination_port, upload, download, rule0, chain0) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        for (int i = 0; i < kRequests; ++i) {
            const QString at = statisticsBoundTime(start.addMSecs(qint64(i) * 43));
            insert.addBindValue(run);
            insert.addBindValue(at);
            insert.addBindValue(at);
            insert.addBindValue(at);
            insert.addBindValue(i % 3 ? QStringLiteral("tcp") : QStringLiteral("udp"));
            insert.addBindValue(QStringLiteral("/usr/bin/app%1").arg(i % 400));
            insert.addBindValue(QStringLiteral("h%1.test").arg(i % 5000));
            insert.addBindValue(QStringLiteral("10.%1.%2.1").arg(i % 200).arg(i % 25));
            insert.addBindValue(443);
            insert.addBindValue(qint64(i % 1000));
            insert.addBindValue(qint64(i % 10000));
            insert.addBindValue(QStringLiteral("domain_suffix=h%1.test => route(proxy)").arg(i % 50));
            insert.addBindValue(QStringLiteral("proxy-%1").arg(i % 7));
            insert.exec();
        }
        writer.commit();
    }
    std::printf("filled %d requests in %lld ms\n", kRequests, static_cast<long long>(timer.elapsed()));

    QString error;
    auto db = settled(StatisticsDatabase::open(path, &error));
    if (!db) {
        std::printf("open failed: %s\n", qPrintable(error));
        return 1;
    }
    const QDateTime end = start.addSecs(12 * 3600);
    const auto format = StatisticsRecordsQueryFormat::getByUnit(DurationUnit::second, start, end);
    const auto measure = [&](const char* name, auto read) {
        timer.restart();
        const qsizetype rows = read();
        std::printf("%-28s %6lld ms  (%lld rows)\n", name, static_cast<long long>(timer.elapsed()),
                    static_cast<long long>(rows));
    };
    measure("run list", [&] { return settled(db->runList()).records.size(); });
    measure("request page 1",
            [&] { return settled(db->requestPage(run, start, end, {}, 1)).records.size(); });
    NetConnectionFilter filter;
    filter.network.insert(QStringLiteral("udp"));
    filter.host.insert(QStringLiteral("h42.test"));
    measure("request page 1, filtered",
            [&] { return settled(db->requestPage(run, start, end, filter, 1)).records.size(); });
    // A store of an older core: the sums go over the records.
    measure("process sums, records", [&] { return settled(db->processSums(run, format)).records.size(); });
    measure("destination sums, records",
            [&] { return settled(db->destinationSums(run, format)).records.size(); });
    QCoro::waitFor(db->closeAndWait());

    // The totals the core keeps as it writes, read for a window that holds the whole run.
    {
        test::StatisticsWriter writer(path);
        timer.restart();
        if (!writer.keepTotals(run)) {
            std::printf("keeping the totals failed\n");
            return 1;
        }
        std::printf("kept the totals in %lld ms\n", static_cast<long long>(timer.elapsed()));
    }
    db = settled(StatisticsDatabase::open(path, &error));
    if (!db) {
        std::printf("open failed: %s\n", qPrintable(error));
        return 1;
    }
    measure("process sums, kept", [&] { return settled(db->processSums(run, format)).records.size(); });
    measure("destination sums, kept",
            [&] { return settled(db->destinationSums(run, format)).records.size(); });
    // A running core: what it wrote since the window's end is taken off the totals.
    const QDateTime written = start.addMSecs(qint64(kRequests) * 43);
    for (const auto& [name, cut] : {std::pair{"last minute", 60}, std::pair{"last hour", 3600}}) {
        const auto window =
            StatisticsRecordsQueryFormat::getByUnit(DurationUnit::second, start, written.addSecs(-cut));
        measure((std::string("process sums, ") + name + " out").c_str(),
                [&] { return settled(db->processSums(run, window)).records.size(); });
        measure((std::string("destination sums, ") + name + " out").c_str(),
                [&] { return settled(db->destinationSums(run, window)).records.size(); });
    }
    const auto narrowed = StatisticsRecordsQueryFormat::getByUnit(DurationUnit::second, start.addSecs(3600),
                                                                  start.addSecs(7200));
    measure("process sums, one hour", [&] { return settled(db->processSums(run, narrowed)).records.size(); });
    QCoro::waitFor(db->closeAndWait());
    return 0;
}
