/*
 * Checks the statistics store and the code that opens it against SQLite files that the tests fill
 * themselves. In the database tests a writer connection lives beside the store: a test writes rows
 * through it, opens the store on the same path and compares the answers. The writer can also
 * change or count rows directly, which shows which table an answer came from. The tests of
 * StatisticsRuns work one level higher, where opening also applies retention and may remove an
 * empty default store; they wait for the store to close before its file is compared or deleted.
 */
#include <gtest/gtest.h>

#include "core/controller/net_connections_model.h"
#include "core/statistics/statistics_database.h"
#include "core/statistics/statistics_runs.h"
#include "foundation/path_utils.h"
#include "support/statistics_fixture.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlField>
#include <QSqlQuery>
#include <QTimeZone>

namespace {

// Serves as the run's key and, read as UTC, as the time of its start; offsets in the tests count
// from it.
const QString kRun = QStringLiteral("2026-01-01 10:00:00.000");

// Reads ISO text and converts it to UTC, so the text has to carry its zone: without a "Z" or an
// offset Qt takes it as local time. utcText below differs: it keeps the digits and only calls them
// UTC.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QLatin1String(text), Qt::ISODateWithMs)
        .toTimeZone(QTimeZone::utc())
        .addSecs(0);
}

QDateTime utcText(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return QDateTime(t.date(), t.time(), QTimeZone::utc());
}

class StatisticsDatabaseTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        test::TempProfileDir::SetUp();
        dbPath = file(QStringLiteral("db.db"));
        // The writer comes first because it supplies the `records` table; a store opened on a bare
        // path has none, as MissingTableFailsTheRead shows.
        writer = std::make_unique<test::StatisticsWriter>(dbPath);
    }
    void TearDown() override
    {
        // Some tests never open the store, so `db` may be null. The store is closed first, then
        // the writer goes, and the base class tears down last.
        if (db)
            db->close();
        db.reset();
        writer.reset();
        test::TempProfileDir::TearDown();
    }
    // The store is kept in `db`, so the reference returned stays valid until TearDown or the next
    // call, and TearDown finds it to close.
    StatisticsDatabase& open()
    {
        QString error;
        db = test::run(StatisticsDatabase::open(dbPath, &error));
        EXPECT_TRUE(db) << error.toStdString();
        return *db;
    }
    void startRun(const QString& run, const QString& at)
    {
        writer->insert({{"core_start", run}, {"persist", at}, {"begin", at}, {"method", "core:start"}});
    }
    // A finished connection (its last record) plus an open-connection sample before it.
    void connection(const QString& at, const QVariantMap& extra, const QString& run = kRun)
    {
        // `extra` is laid over these values, so a key given there wins: a connection is "tcp"
        // unless the caller says otherwise.
        QVariantMap sample{{"core_start", run}, {"persist", at}, {"begin", at}, {"network", "tcp"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            sample[it.key()] = it.value();
        writer->insert(sample);
        // The two rows differ only in "end" and both carry the same amounts. A sum that took in
        // open samples would count an upload of 10 as 20.
        QVariantMap last = sample;
        last["end"] = at;
        writer->insert(last);
    }

    void checkSumsOfTheFirstDay(StatisticsDatabase& store, const StatisticsRecordsQueryFormat& format);
    // Runs a statement beside the store: the first value it answers, or -1.
    qint64 sql(const QString& statement)
    {
        // A statement that returns no row, such as an UPDATE or CREATE, gives -1 even when it
        // worked, so the result means something only for a SELECT. A count of 0 stays distinct
        // from a failure.
        QSqlQuery q(writer->db());
        return q.exec(statement) && q.next() ? q.value(0).toLongLong() : -1;
    }

    QString dbPath;
    std::unique_ptr<test::StatisticsWriter> writer;
    std::shared_ptr<StatisticsDatabase> db;
};

TEST_F(StatisticsDatabaseTest, RunsNeedAStartRecordAndSpanAllTheirRecords)
{
    startRun(kRun, kRun);
    // The idle mark at 10:05:00 and the next row, one second before the start record, set the ends
    // of the span; neither is the start record itself.
    writer->insert({{"core_start", kRun}, {"persist", "2026-01-01 10:05:00.000"}, {"method", "track:idle"}});
    writer->insert({{"core_start", kRun}, {"persist", "2026-01-01 09:59:59.000"}, {"method", ""}});
    const QString later = QStringLiteral("2026-01-02 08:00:00.000");
    startRun(later, later);
    // A run whose start record is missing is not listed.
    writer->insert({{"core_start", "2026-01-03 08:00:00.000"}, {"persist", "2026-01-03 08:00:00.000"}});

    auto runs = test::run(open().runList());
    ASSERT_TRUE(runs.error.isEmpty()) << runs.error.toStdString();
    ASSERT_EQ(runs.records.size(), 2);
    EXPECT_EQ(runs.records[0].coreStart, later) << "newest first";
    EXPECT_EQ(runs.records[1].minPersist, "2026-01-01 09:59:59.000");
    EXPECT_EQ(runs.records[1].maxPersist, "2026-01-01 10:05:00.000");

    EXPECT_TRUE(test::run(db->deleteRun(kRun)).isEmpty());
    runs = test::run(db->runList());
    ASSERT_EQ(runs.records.size(), 1);
    EXPECT_EQ(runs.records[0].coreStart, later);
}

TEST_F(StatisticsDatabaseTest, RequestPagesEndWithAnEmptyRead)
{
    startRun(kRun, kRun);
    // One transaction for all rows; otherwise SQLite would commit each of the 7000 inserts on its
    // own.
    writer->begin();
    for (int i = 0; i < 7000; ++i)
        writer->insert({{"core_start", kRun},
                        {"persist", utcText(kRun).addMSecs(i).toString("yyyy-MM-dd HH:mm:ss.zzz")},
                        {"end", kRun},
                        {"host", "a.test"}});
    writer->commit();
    StatisticsDatabase& store = open();
    const QDateTime begin = utcText(kRun), end = begin.addSecs(3600);
    QList<int> sizes;
    // Pages count from 1 and hold up to 3000 rows. The 7000 connections and the start record make
    // 7001 rows, 3000 + 3000 + 1001, and page 4 is empty, which tells a reader that the end is
    // reached.
    for (int page = 1; page <= 4; ++page)
        sizes << int(test::run(store.requestPage(kRun, begin, end, {}, page)).records.size());
    // The start record is an event: it is listed too.
    EXPECT_EQ(sizes, (QList<int>{3000, 3000, 1001, 0}));
}

TEST_F(StatisticsDatabaseTest, RequestFiltersAreJoinedByOr)
{
    startRun(kRun, kRun);
    connection("2026-01-01 10:00:01.000", {{"network", "udp"}, {"host", "a.test"}, {"destination_port", 53}});
    connection("2026-01-01 10:00:02.000",
               {{"network", "tcp"}, {"host", "b.test"}, {"destination_port", 443}});
    connection("2026-01-01 10:00:03.000",
               {{"network", "udp"}, {"host", ""}, {"destination_ip", "10.0.0.9"}, {"destination_port", 0}});
    connection("2026-01-01 10:00:04.000",
               {{"network", "udp"}, {"process", "/usr/bin/app"}, {"rule0", "r=>direct"}});
    // A quote in a value stays a value.
    connection("2026-01-01 10:00:05.000", {{"network", "udp"}, {"host", "x' OR '1'='1"}});
    // Two idle marks: without "end" the row is a mere sample and not listed, with "end" it is
    // listed like a finished connection.
    writer->insert({{"core_start", kRun}, {"persist", "2026-01-01 10:00:06.000"}, {"method", "track:idle"}});
    writer->insert({{"core_start", kRun},
                    {"persist", "2026-01-01 10:00:07.000"},
                    {"end", "2026-01-01 10:00:07.000"},
                    {"method", "track:idle"}});
    StatisticsDatabase& store = open();
    const QDateTime begin = utcText(kRun), end = begin.addSecs(60);

    struct Case {
        const char* name;
        std::function<void(NetConnectionFilter&)> select;
        QStringList hosts;  // of the rows listed, events as their method
    };
    // The fourth connection has neither host nor address and shows as an empty text; the third has
    // an empty domain and shows its address. Port "0" must match the connection that stored 0, not
    // those that stored no port.
    const Case cases[] = {
        {"nothing selected lists finished connections and events but idle samples",
         [](NetConnectionFilter&) {},
         {"core:start", "a.test", "b.test", "10.0.0.9", "", "x' OR '1'='1", "track:idle"}},
        {"network tcp or a host of udp",
         [](NetConnectionFilter& f) {
             // b.test is the tcp connection and a.test a udp one. No row meets both conditions, so
             // joining them by AND would list nothing.
             f.network.insert("tcp");
             f.host.insert("a.test");
         },
         {"a.test", "b.test"}},
        {"a host value matches the address of a record without domain",
         [](NetConnectionFilter& f) { f.host.insert("10.0.0.9"); },
         {"10.0.0.9"}},
        {"ports compare as numbers, 0 included",
         [](NetConnectionFilter& f) { f.port.insert("0"); },
         {"10.0.0.9"}},
        {"app and rule", [](NetConnectionFilter& f) { f.rule.insert("r=>direct"); }, {""}},
        {"quoted value", [](NetConnectionFilter& f) { f.host.insert("x' OR '1'='1"); }, {"x' OR '1'='1"}},
    };
    for (const Case& c : cases) {
        NetConnectionFilter filter;
        c.select(filter);
        auto page = test::run(store.requestPage(kRun, begin, end, filter, 1));
        ASSERT_TRUE(page.error.isEmpty()) << c.name << ": " << page.error.toStdString();
        QStringList hosts;
        for (const auto& r : page.records)
            hosts << (r.method.isEmpty() ? r.host : r.method);
        EXPECT_EQ(hosts, c.hosts) << c.name;
    }
    // A window that starts after the first records leaves them out.
    auto narrowed = test::run(store.requestPage(kRun, begin.addSecs(3), end, {}, 1));
    // The connections at 3, 4 and 5 s and the finished idle mark at 7 s. The row at exactly 3 s
    // counts, so the begin is inclusive.
    EXPECT_EQ(narrowed.records.size(), 4);
}

TEST_F(StatisticsDatabaseTest, DistinctValuesSkipEmptyAndNull)
{
    startRun(kRun, kRun);
    connection("2026-01-01 10:00:01.000", {{"host", "b.test"}, {"destination_port", 0}});
    connection("2026-01-01 10:00:02.000", {{"host", "a.test"}, {"destination_port", 443}});
    // An empty host, and no port at all; neither adds a value. Port 0 above is a real value and
    // stays.
    connection("2026-01-01 10:00:03.000", {{"host", ""}});
    StatisticsDatabase& store = open();
    EXPECT_EQ(test::run(store.distinctValues(kRun, "host")).records, (QList<QString>{"a.test", "b.test"}));
    EXPECT_EQ(test::run(store.distinctValues(kRun, "destination_port")).records,
              (QList<QString>{"0", "443"}));
    // A text that is no column name has to get an error, and the read after it finds both hosts
    // still there.
    auto refused = test::run(store.distinctValues(kRun, "host FROM records; DROP TABLE records; --"));
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_EQ(test::run(store.distinctValues(kRun, "host")).records.size(), 2) << "the table is still there";
}

TEST_F(StatisticsDatabaseTest, SumsCountFinishedConnectionsOfTheFirstDay)
{
    startRun(kRun, kRun);
    connection("2026-01-01 10:00:01.000", {{"process", "/usr/bin/a"},
                                           {"host", "x.test"},
                                           {"upload", 10},
                                           {"download", 100},
                                           {"destination_ip", "1.1.1.1"}});
    connection("2026-01-01 11:00:00.000", {{"process", "/usr/bin/a"},
                                           {"host", "x.test"},
                                           {"upload", 5},
                                           {"download", 50},
                                           {"destination_ip", "1.1.1.2"}});
    connection(
        "2026-01-01 12:00:00.000",
        {{"process", ""}, {"host", ""}, {"destination_ip", "2.2.2.2"}, {"upload", 1}, {"download", 2}});
    // More than 24 hours after the window's begin.
    connection("2026-01-02 10:00:02.000", {{"process", "/usr/bin/a"}, {"upload", 1000}, {"download", 1000}});
    StatisticsDatabase& store = open();
    // The window spans three days, but the second unit reads only the first 24 hours of it. The
    // connection at 24 h and 2 s is out, which leaves uploads of 10 + 5 = 15 for the process.
    const auto format = StatisticsRecordsQueryFormat::getByUnit(DurationUnit::second, utcText(kRun),
                                                                utcText(kRun).addDays(3));
    // The same answers from a store of an older core, from one whose totals cannot be read (tables
    // of another layout) and from one that keeps the run's totals.
    {
        SCOPED_TRACE("records only");
        checkSumsOfTheFirstDay(store, format);
    }
    {
        SCOPED_TRACE("totals of another layout");
        // These tables have the right names but only the `core_start` column, and run_totals even
        // holds a row for the run. The store has to go back to the records and not fail.
        for (const char* statement : {"CREATE TABLE run_totals (core_start TEXT PRIMARY KEY)",
                                      "CREATE TABLE process_totals (core_start TEXT)",
                                      "CREATE TABLE destination_totals (core_start TEXT)",
                                      "INSERT INTO run_totals VALUES ('2026-01-01 10:00:00.000')"})
            sql(QLatin1String(statement));
        checkSumsOfTheFirstDay(store, format);
        for (const char* table : {"run_totals", "process_totals", "destination_totals"})
            sql(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table)));
    }
    {
        SCOPED_TRACE("totals kept");
        ASSERT_TRUE(writer->keepTotals(kRun));
        checkSumsOfTheFirstDay(store, format);
    }
}

void StatisticsDatabaseTest::checkSumsOfTheFirstDay(StatisticsDatabase& store,
                                                    const StatisticsRecordsQueryFormat& format)
{
    auto processes = test::run(store.processSums(kRun, format));
    ASSERT_TRUE(processes.error.isEmpty()) << processes.error.toStdString();
    // The connection with an empty process has no line here, though its upload of 1 appears among
    // the destinations.
    ASSERT_EQ(processes.records.size(), 1);
    EXPECT_EQ(processes.records[0].process, "/usr/bin/a");
    EXPECT_EQ(processes.records[0].upload, 15);
    EXPECT_EQ(processes.records[0].download, 150);

    auto destinations = test::run(store.destinationSums(kRun, format));
    ASSERT_TRUE(destinations.error.isEmpty()) << destinations.error.toStdString();
    QMap<QString, double> byAddress;
    for (const auto& d : destinations.records)
        byAddress[d.destinationIp] = d.upload;
    EXPECT_EQ(byAddress, (QMap<QString, double>{{"1.1.1.1", 10}, {"1.1.1.2", 5}, {"2.2.2.2", 1}}));
    for (const auto& d : destinations.records)
        EXPECT_FALSE(d.host.isEmpty()) << "an empty domain shows the address";

    // The hour unit has no cap.
    const auto hours =
        StatisticsRecordsQueryFormat::getByUnit(DurationUnit::hour, utcText(kRun), utcText(kRun).addDays(3));
    // 15 plus the 1000 of the second day. value(0) gives a default record if the list is empty, so
    // a failure shows as a wrong number.
    EXPECT_EQ(test::run(store.processSums(kRun, hours)).records.value(0).upload, 1015);
}

TEST_F(StatisticsDatabaseTest, KeptTotalsLessTheRecordsOutsideTheWindow)
{
    const QString older = QStringLiteral("2025-12-31 10:00:00.000");
    for (const QString& run : {kRun, older}) {
        startRun(run, run);
        const QDateTime start = utcText(run);
        // Uploads of 1, 2 and 4 make each set of records recognisable by its sum: 3 is the first
        // two, 6 the last two, 7 all. Each download is 1 and so counts the records.
        for (int hour = 0; hour < 3; ++hour)
            connection(
                statisticsBoundTime(start.addSecs(hour * 3600 + 1)),
                {{"process", "/usr/bin/a"}, {"host", "x.test"}, {"upload", 1 << hour}, {"download", 1}}, run);
        connection(statisticsBoundTime(start.addSecs(2 * 3600 + 1)),
                   {{"process", "/usr/bin/b"}, {"host", "y.test"}, {"upload", 8}}, run);
    }
    // `older` was written by a core that kept no totals. The kept ones of "a" are marked, so each
    // case shows which of the two answered.
    ASSERT_TRUE(writer->keepTotals(kRun));
    // A sum above 1000 comes from the kept totals; one below comes from the records alone.
    const qint64 mark = 1000;
    sql(QStringLiteral("UPDATE process_totals SET upload = upload + %1 WHERE process = '/usr/bin/a'")
            .arg(mark));
    sql(QStringLiteral("UPDATE destination_totals SET upload = upload + %1 WHERE host = 'x.test'").arg(mark));
    StatisticsDatabase& store = open();
    const QDateTime start = utcText(kRun);
    using Sums = QMap<QString, double>;
    // In "past the first day" the window begins 23 hours before the run, so its 24 hours end 3600
    // s into it. The record at 1 s is in and the one at 3601 s is out, which gives 1000 + 1. Where
    // all of b's records are taken off, its line goes too.
    const struct {
        const char* name;
        QString run;
        QDateTime begin, end;
        Sums uploads;  // by process; the destinations are one a process
        double download;
    } cases[] = {
        {"the whole run",
         kRun,
         start,
         start.addSecs(2 * 3600 + 1),
         {{"/usr/bin/a", mark + 7}, {"/usr/bin/b", 8}},
         3},
        {"a window past the run",
         kRun,
         start.addSecs(-60),
         start.addDays(1),
         {{"/usr/bin/a", mark + 7}, {"/usr/bin/b", 8}},
         3},
        {"the last records left out", kRun, start, start.addSecs(2 * 3600), {{"/usr/bin/a", mark + 3}}, 2},
        {"the first record left out",
         kRun,
         start.addSecs(2),
         start.addDays(1),
         {{"/usr/bin/a", mark + 6}, {"/usr/bin/b", 8}},
         2},
        {"past the first day",
         kRun,
         start.addSecs(-23 * 3600),
         start.addDays(1),
         {{"/usr/bin/a", mark + 1}},
         1},
        {"a run without kept totals",
         older,
         utcText(older),
         utcText(older).addDays(1),
         {{"/usr/bin/a", 7}, {"/usr/bin/b", 8}},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto format = StatisticsRecordsQueryFormat::getByUnit(DurationUnit::second, c.begin, c.end);
        const auto processes = test::run(store.processSums(c.run, format));
        ASSERT_TRUE(processes.error.isEmpty()) << processes.error.toStdString();
        Sums uploads;
        double download = 0;
        for (const auto& p : processes.records) {
            uploads[p.process] = p.upload;
            if (p.process == QLatin1String("/usr/bin/a"))
                download = p.download;
        }
        EXPECT_EQ(uploads, c.uploads);
        EXPECT_EQ(download, c.download);
        const auto destinations = test::run(store.destinationSums(c.run, format));
        ASSERT_TRUE(destinations.error.isEmpty()) << destinations.error.toStdString();
        Sums byHost;
        // Each process has one host, so naming the host by its process lets one expected map serve
        // both reads.
        for (const auto& d : destinations.records)
            byHost[d.host == QLatin1String("x.test") ? QStringLiteral("/usr/bin/a")
                                                     : QStringLiteral("/usr/bin/b")] = d.upload;
        EXPECT_EQ(byHost, c.uploads);
    }

    // What the running core finished after the window's end is not counted in it.
    const QDateTime end = start.addSecs(2 * 3600 + 1);
    // At 5 s past the window's end, this 64 enters the totals kept below and has to be taken off
    // again: 71 - 64 = 7.
    connection(statisticsBoundTime(end.addSecs(5)), {{"process", "/usr/bin/a"}, {"upload", 64}}, kRun);
    // Keeping the totals anew writes over the marks, so a is expected at 7 and not at 1007.
    ASSERT_TRUE(writer->keepTotals(kRun));
    const auto format = StatisticsRecordsQueryFormat::getByUnit(DurationUnit::second, start, end);
    for (const auto& p : test::run(store.processSums(kRun, format)).records)
        EXPECT_EQ(p.upload, p.process == QLatin1String("/usr/bin/a") ? 7 : 8) << p.process.toStdString();
}

TEST_F(StatisticsDatabaseTest, RetentionDeletesOldRunsOnly)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Ages of two days, one hour and none against a limit of one day: by age only the first run
    // has to go.
    const QString old = statisticsBoundTime(now.addDays(-2)),
                  recent = statisticsBoundTime(now.addSecs(-3600)), gone = statisticsBoundTime(now);
    for (const QString& run : {old, recent}) {
        startRun(run, run);
        connection(run, {{"process", "/usr/bin/a"}, {"host", "x.test"}, {"upload", 1}}, run);
        ASSERT_TRUE(writer->keepTotals(run));
        ASSERT_TRUE(writer->keepMinuteSamples(run));
    }
    // Totals and minute rows of a run whose records a program without them deleted.
    startRun(gone, gone);
    connection(gone, {{"process", "/usr/bin/a"}, {"host", "x.test"}, {"upload", 1}}, gone);
    ASSERT_TRUE(writer->keepTotals(gone));
    ASSERT_TRUE(writer->keepMinuteSamples(gone));
    // Only the records go, so the totals and minute rows stay without them. This run is younger
    // than the limit; its leftovers can go only because no records are left, not by age.
    sql(QStringLiteral("DELETE FROM records WHERE core_start = '%1'").arg(gone));
    StatisticsDatabase& store = open();
    EXPECT_TRUE(test::run(store.retentionDelete(1)).isEmpty());
    auto runs = test::run(store.runList());
    ASSERT_EQ(runs.records.size(), 1);
    EXPECT_EQ(runs.records[0].coreStart, recent);
    // The kept totals and minute rows go with their records.
    for (const char* table : {"run_totals", "process_totals", "destination_totals", "minute_samples"})
        EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE core_start != '%2'")
                          .arg(QLatin1String(table), recent)),
                  0)
            << table;
    // The run's three rows share one time, so they make a single minute row.
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM minute_samples")), 1) << "the recent run's minute";
    EXPECT_TRUE(test::run(store.deleteRun(recent)).isEmpty());
    // Counts cannot be negative, so a sum of 0 means that each of the four tables is empty; a
    // failed statement would give -1.
    EXPECT_EQ(sql(QStringLiteral("SELECT (SELECT COUNT(*) FROM run_totals) + (SELECT COUNT(*) FROM "
                                 "process_totals) + (SELECT COUNT(*) FROM destination_totals) + (SELECT "
                                 "COUNT(*) FROM minute_samples)")),
              0);
}

TEST_F(StatisticsDatabaseTest, BucketsAreLocalKeys)
{
    startRun(kRun, kRun);
    // The rows at 1.000 and 1.500 s share a second; with the start record and the row at 2 s that
    // makes three buckets.
    writer->insert(
        {{"core_start", kRun}, {"persist", "2026-01-01 10:00:01.000"}, {"memory", 100}, {"goroutines", 7}});
    writer->insert(
        {{"core_start", kRun}, {"persist", "2026-01-01 10:00:01.500"}, {"memory", 100}, {"goroutines", 7}});
    writer->insert(
        {{"core_start", kRun}, {"persist", "2026-01-01 10:00:02.000"}, {"memory", 200}, {"goroutines", 8}});
    StatisticsDatabase& store = open();
    const auto format = StatisticsRecordsQueryFormat::getByUnit(DurationUnit::second, utcText(kRun),
                                                                utcText(kRun).addSecs(10));
    auto memory = test::run(store.memoryBuckets(kRun, format));
    ASSERT_TRUE(memory.error.isEmpty()) << memory.error.toStdString();
    ASSERT_EQ(memory.records.size(), 3) << "the start record, then two buckets";
    ASSERT_TRUE(memory.records[2].persist.has_value());
    EXPECT_EQ(memory.records[2].persist->toUTC(), utc("2026-01-01T10:00:02Z"));
    EXPECT_EQ(memory.records[2].memory, 200);
    auto events = test::run(store.eventRows(kRun, format));
    ASSERT_EQ(events.records.size(), 1);
    EXPECT_EQ(events.records[0].method, "core:start");
}

TEST_F(StatisticsDatabaseTest, DamagedFileGivesAnErrorAndStays)
{
    // The writer is closed before its file is replaced by junk, so its connection no longer holds
    // the path.
    writer.reset();
    QFile::remove(dbPath);
    const QByteArray junk(8192, 'x');
    writeFile("db.db", junk);
    QString error;
    auto opened = test::run(StatisticsDatabase::open(dbPath, &error));
    EXPECT_FALSE(opened);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile("db.db"), junk);
}

TEST_F(StatisticsDatabaseTest, MissingTableFailsTheRead)
{
    writer.reset();
    QFile::remove(dbPath);
    // A new file opens without error; only the read fails, as it holds no `records` table.
    auto runs = test::run(open().runList());
    EXPECT_FALSE(runs.error.isEmpty());
    EXPECT_TRUE(QFile::exists(dbPath)) << "opening creates the file";
}

TEST(StatisticsRecordsTest, RowsOfAWrongKindFail)
{
    QSqlRecord row;
    QSqlField host(QStringLiteral("host"), QMetaType(QMetaType::QString));
    // A text field with a number in it; the row is refused and the error names the column.
    host.setValue(QVariant(qlonglong(5)));
    row.append(host);
    StatistcsRecordsRequestIn record;
    QString error;
    EXPECT_FALSE(record.fromRow(row, &error));
    EXPECT_TRUE(error.contains("host"));

    // Columns that are not in the row are no error: the members keep their defaults.
    QSqlRecord empty;
    StatistcsRecordsRequestIn absent;
    EXPECT_TRUE(absent.fromRow(empty, &error));
    EXPECT_FALSE(absent.persist.has_value());
    EXPECT_EQ(absent.destinationPort, 0);
}

TEST(StatisticsRecordsTest, ProcessNamesAndTimes)
{
    struct Case {
        const char* process;
        const char* name;
    };
    // Both slashes count as separators, but one at the very start does not cut: "/top" stays
    // whole.
    const Case cases[] = {
        {"/usr/bin/curl", "curl"}, {"C:\\Apps\\x.exe", "x.exe"}, {"/top", "/top"}, {"plain", "plain"}};
    for (const Case& c : cases) {
        StatistcsRecordsRequestIn r;
        r.process = c.process;
        EXPECT_EQ(r.getProcessName(), c.name) << c.process;
    }
    // Text without a zone is read as UTC, while an offset is honoured: 12:00 at +02:00 is 10:00
    // UTC.
    EXPECT_EQ(parseStatisticsDateTime("2026-01-01 10:00:00.000")->toUTC(), utc("2026-01-01T10:00:00Z"));
    EXPECT_EQ(parseStatisticsDateTime("2026-01-01T12:00:00+02:00")->toUTC(), utc("2026-01-01T10:00:00Z"));
    EXPECT_FALSE(parseStatisticsDateTime("yesterday").has_value());
    EXPECT_EQ(statisticsBoundTime(utc("2026-01-01T10:00:00.5Z")), "2026-01-01 10:00:00.500");
}

}  // namespace

namespace {

// Starts without a store, since the state of the file before opening is what these tests vary.
class StatisticsRunsTest : public test::TempProfileDir {};

TEST_F(StatisticsRunsTest, EmptyDefaultStoreGoesOnlyWhileTheCoreIsStopped)
{
    const QString path = PathUtils::statisticsDBFilePath();
    struct Case {
        const char* name;
        bool isDefault;
        bool coreRunning;
        bool removed;
    };
    // Of the three cases only a default store with the core stopped is removed; one differing flag
    // is enough to keep it.
    const Case cases[] = {{"default store, core stopped", true, false, true},
                          {"default store, core running", true, true, false},
                          {"another store", false, false, false}};
    for (const Case& c : cases) {
        {
            test::StatisticsWriter writer(path);
        }
        auto opened = test::run(StatisticsRuns::open(path, c.isDefault, 7, c.coreRunning));
        EXPECT_EQ(opened.removedEmptyStore, c.removed) << c.name;
        EXPECT_EQ(QFile::exists(path), !c.removed) << c.name;
        EXPECT_EQ(bool(opened.database), !c.removed) << c.name;
        // The cases share one path. A kept store is closed and waited for before its files are
        // deleted for the next case.
        if (opened.database)
            test::run(opened.database->closeAndWait());
        for (const QString& file : PathUtils::statisticsDFilePaths())
            QFile::remove(file);
    }
}

TEST_F(StatisticsRunsTest, DamagedDefaultStoreIsKept)
{
    const QString path = PathUtils::statisticsDBFilePath();
    // The flags used below are those under which an empty store is removed. A file that cannot be
    // read is not taken for empty, so it stays.
    writeFile(QFileInfo(path).fileName(), QByteArray(4096, 'z'));
    auto opened = test::run(StatisticsRuns::open(path, true, 7, false));
    EXPECT_FALSE(opened.database);
    EXPECT_FALSE(opened.failures.isEmpty());
    EXPECT_FALSE(opened.removedEmptyStore);
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(StatisticsRunsTest, RunsOfTheDefaultStoreOutliveRetentionWhenRecent)
{
    const QString path = PathUtils::statisticsDBFilePath();
    test::StatisticsWriter writer(path);
    const QString recent = statisticsBoundTime(QDateTime::currentDateTimeUtc());
    const QString old = statisticsBoundTime(QDateTime::currentDateTimeUtc().addDays(-10));
    for (const QString& run : {recent, old})
        writer.insert({{"core_start", run}, {"persist", run}, {"method", "core:start"}});
    // The store is opened as not the default: the 7 days do not apply, and the run of ten days ago
    // is still there for the second open.
    auto kept = test::run(StatisticsRuns::open(path, false, 7, false));
    EXPECT_EQ(kept.runs.size(), 2) << "no retention on another store";
    test::run(kept.database->closeAndWait());
    auto opened = test::run(StatisticsRuns::open(path, true, 7, false));
    ASSERT_EQ(opened.runs.size(), 1);
    EXPECT_EQ(opened.runs[0].coreStart, recent);
    test::run(opened.database->closeAndWait());
}

// A store picked in the developer options belongs to whoever made it: opening it switches nothing,
// a mistyped path creates nothing, and no run can be deleted from it.
TEST_F(StatisticsRunsTest, AnotherStoreIsOnlyRead)
{
    const QString other = file(QStringLiteral("elsewhere/kept.db"));
    QDir().mkpath(QFileInfo(other).absolutePath());
    {
        test::StatisticsWriter writer(other);
        for (const QString& run :
             {QStringLiteral("2026-01-01 10:00:00.000"), QStringLiteral("2026-01-02 10:00:00.000")})
            writer.insert({{"core_start", run}, {"persist", run}, {"method", "core:start"}});
    }
    {
        // Its maker uses a rollback journal.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
        db.setDatabaseName(other);
        ASSERT_TRUE(db.open());
        // The writer is gone by now; SQLite can change out of WAL mode only when no other
        // connection has the file open.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
        db.close();
    }
    // Done outside the block, after `db` is destroyed, as Qt warns when a connection still in use
    // is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("maker"));
    const QByteArray before = readFile(QStringLiteral("elsewhere/kept.db"));
    // These two header bytes are 1 for a rollback journal and 2 for WAL, so a switch on opening
    // would change the file.
    ASSERT_EQ(before.mid(18, 2), QByteArray("\x01\x01", 2)) << "rollback journal before";

    auto opened = test::run(StatisticsRuns::open(other, false, 7, false));
    ASSERT_TRUE(opened.database) << opened.failures.join(' ').toStdString();
    ASSERT_EQ(opened.runs.size(), 2);
    const QString refused = test::run(opened.database->deleteRun(opened.runs[0].coreStart));
    EXPECT_FALSE(refused.isEmpty()) << "a delete fails on a store opened read-only";
    EXPECT_EQ(test::run(opened.database->runList()).records.size(), 2);
    test::run(opened.database->closeAndWait());
    EXPECT_EQ(readFile(QStringLiteral("elsewhere/kept.db")), before) << "not one byte changed";
    EXPECT_FALSE(QFile::exists(other + QStringLiteral("-wal")));

    const QString mistyped = file(QStringLiteral("elsewhere/kept.bd"));
    auto missing = test::run(StatisticsRuns::open(mistyped, false, 7, false));
    EXPECT_FALSE(missing.database);
    ASSERT_FALSE(missing.failures.isEmpty());
    EXPECT_TRUE(missing.failures[0].contains(mistyped)) << missing.failures[0].toStdString();
    EXPECT_FALSE(QFile::exists(mistyped)) << "no empty database was made";
}

}  // namespace
