// The trend charts' reads against a real SQLite store: the bucket walk must name the same buckets the
// grouped statements do, with the last record's values, within the same time condition.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/statistics/statistics_chart_queries.h"
#include "support/statistics_fixture.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// Both the run's key (`core_start`) and time zero for the offsets below, read as UTC. Starting 30
// s before a full hour puts the offsets 29 and 30 on opposite sides of a minute and an hour
// change, and midnight UTC comes at 3630 s.
const QString kChartRun = QStringLiteral("2026-03-01 22:59:30.000");

// Parsing gives a local time, so its date and time are taken apart and put together again as UTC.
// The digits stay and no conversion takes place: "22:59:30.000" becomes 22:59:30 UTC whatever the
// machine's zone.
QDateTime chartUtc(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return QDateTime(t.date(), t.time(), QTimeZone::utc());
}

QString chartAt(int seconds, int msec = 0)
{
    return chartUtc(kChartRun).addSecs(seconds).addMSecs(msec).toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Gives each test one committed store, opened after the writer has gone. The numbers expected from
// `db` follow from the sample list in SetUp, so a changed offset or an added sample shifts them.
class StatisticsChartQueriesTest : public test::TempProfileDir {
protected:
    void SetUp() override
    {
        TempProfileDir::SetUp();
        const QString path = file(QStringLiteral("db.db"));
        {
            test::StatisticsWriter writer(path, QStringLiteral("chart-writer"));
            writer.begin();
            // The start record carries no totals. As the first record of its second, minute, hour
            // and day it stands for each of those buckets with a download of 0.
            writer.insert({{"core_start", kChartRun}, {"persist", kChartRun}, {"method", "core:start"}});
            // Samples at uneven times across seconds, minutes, hours and a day change, several in one
            // second, totals rising with each; idle marks between.
            int n = 0;
            // Counting from 1, the offsets give n = 7 at 61 s, 14 at 7300 s and 17 at 180000 s;
            // the tests recognise these samples by their downloads of 700, 1400 and 1700.
            for (int s :
                 {0, 0, 1, 29, 30, 59, 61, 62, 125, 1800, 3599, 3600, 3601, 7300, 86400, 90000, 180000}) {
                ++n;
                // The extra 10 ms per sample keep two samples of one second in a clear order: the
                // two at 0 s land at 10 and 20 ms.
                writer.insert({{"core_start", kChartRun},
                               {"persist", chartAt(s, 10 * n)},
                               {"method", n % 3 == 0 ? "track:idle" : ""},
                               {"total_download", 100 * n},
                               {"total_upload", 10 * n},
                               {"goroutines", n},
                               {"memory", 1000 * n}});
            }
            writer.insert({{"core_start", kChartRun},
                           {"persist", chartAt(3600, 500)},
                           {"method", "core:reload"},
                           {"total_download", 1250}});
            // Another run in the same seconds never mixes in.
            writer.insert(
                {{"core_start", "2026-03-01 00:00:00.000"}, {"persist", chartAt(30)}, {"total_download", 7}});
            writer.commit();
        }
        QString error;
        // A failed assertion here makes GoogleTest skip the test body, so the tests use `db`
        // without checking it; TearDown still runs.
        db = test::run(StatisticsDatabase::open(path, &error));
        ASSERT_TRUE(db) << error.toStdString();
    }
    void TearDown() override
    {
        db.reset();
        TempProfileDir::TearDown();
    }
    std::shared_ptr<StatisticsDatabase> db;
};

}  // namespace

// The grouped statement serves as the reference for the walk. Only the bucket keys are compared
// between the two; which record stands for a bucket is checked through the totals, which differ
// from sample to sample.
TEST_F(StatisticsChartQueriesTest, BucketWalkMatchesTheGroupedStatementAndTakesEachBucketsFirstRecord)
{
    // The begin equals the start record's time, so that record is inside only if the lower bound
    // is inclusive. The end lies about 20000 s past the last sample, which leaves the unit's own
    // cap as the only limit.
    const QDateTime begin = chartUtc(kChartRun), end = begin.addSecs(200000);
    for (DurationUnit unit :
         {DurationUnit::second, DurationUnit::minute, DurationUnit::hour, DurationUnit::day}) {
        SCOPED_TRACE(int(unit));
        const auto format = StatisticsRecordsQueryFormat::getByUnit(unit, begin, end);
        const auto grouped = test::run(db->trafficBuckets(kChartRun, format));
        ASSERT_TRUE(grouped.error.isEmpty()) << grouped.error.toStdString();
        const auto walked =
            test::run(StatisticsChartQueries::trafficBuckets(db, kChartRun, unit, begin, end));
        ASSERT_TRUE(walked.error.isEmpty()) << walked.error.toStdString();
        // A walked record keeps its own time; its bucket is that time cut to the unit.
        const char* keyForm[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd HH", "yyyy-MM-dd"};
        // The unit's integer value is the index, so the four forms have to stand in the enum's
        // order, second first and day last.
        const QString form = QLatin1String(keyForm[int(unit)]);
        QStringList groupedKeys, walkedKeys;
        for (const auto& r : grouped.records)
            groupedKeys << r.persist->toLocalTime().toString(form);
        for (const auto& r : walked.records)
            walkedKeys << r.persist->toLocalTime().toString(form);
        // Only the reference is sorted. The walk is compared as it came, so the check fails on a
        // wrong order as well as on a missing or doubled bucket.
        std::sort(groupedKeys.begin(), groupedKeys.end());
        EXPECT_EQ(walkedKeys, groupedKeys) << "the same buckets, in time order";
        // Each bucket's first record: the totals rise from bucket to bucket.
        for (qsizetype i = 0; i + 1 < walked.records.size(); ++i)
            EXPECT_LT(walked.records[i].totalDownload, walked.records[i + 1].totalDownload);
    }
    // At seconds, the start record opens the begin's second; the read stops at 24 hours after the
    // begin, so the sample 150 ms past that is left out.
    const auto seconds =
        test::run(StatisticsChartQueries::trafficBuckets(db, kChartRun, DurationUnit::second, begin, end));
    ASSERT_FALSE(seconds.records.isEmpty());
    EXPECT_EQ(seconds.records[0].totalDownload, 0) << "the start record, first of its second";
    // The sample of 7300 s (n = 14) is the last inside the cap; the next one, n = 15 at 86400.150
    // s, would show 1500.
    EXPECT_EQ(seconds.records.last().totalDownload, 1400) << "nothing past 24 hours";
    const auto days =
        test::run(StatisticsChartQueries::trafficBuckets(db, kChartRun, DurationUnit::day, begin, end));
    EXPECT_EQ(days.records.last().totalDownload, 1700) << "days have no cap";

    const auto memory =
        test::run(StatisticsChartQueries::memoryBuckets(db, kChartRun, DurationUnit::hour, begin, end));
    const auto goroutines =
        test::run(StatisticsChartQueries::goroutineBuckets(db, kChartRun, DurationUnit::hour, begin, end));
    ASSERT_EQ(memory.records.size(), goroutines.records.size());
    ASSERT_FALSE(memory.records.isEmpty());
    // Memory was written as 1000 times the goroutines, so the two pages agree only if both let the
    // same sample stand for the last hour: 17000 against 17.
    EXPECT_EQ(memory.records.last().memory, 1000 * goroutines.records.last().goroutines);
}

TEST_F(StatisticsChartQueriesTest, WindowAndEventsLeaveOutIdleMarksAndOtherRuns)
{
    const QDateTime begin = chartUtc(kChartRun);
    // A window inside the run: only its buckets.
    const auto inner = test::run(StatisticsChartQueries::trafficBuckets(
        db, kChartRun, DurationUnit::minute, begin.addSecs(60), begin.addSecs(3600)));
    // With the begin 60 s in, at 23:00:30 UTC, the minute 23:00 loses its samples of 30 s and 59
    // s. The end at 3600 s shuts out the sample of 3600.120 s, so 3599 s alone stands for 23:59.
    ASSERT_EQ(inner.records.size(), 4) << "the minutes of 61 and 62 s, 125 s, 1800 s and 3599 s";
    EXPECT_EQ(inner.records[0].totalDownload, 700) << "61 s and 62 s share a minute; the first stands for it";

    const auto events = test::run(
        StatisticsChartQueries::eventRows(db, kChartRun, DurationUnit::second, begin, begin.addSecs(7200)));
    ASSERT_TRUE(events.error.isEmpty()) << events.error.toStdString();
    QStringList methods;
    for (const auto& e : events.records)
        methods << e.method;
    EXPECT_EQ(methods, (QStringList{"core:start", "core:reload"}));
    // The reload was stored at 3600.500 s; at the second unit its time comes back cut to 3600.000
    // s.
    EXPECT_EQ(events.records[1].persist, chartUtc(chartAt(3600)).toLocalTime()) << "keyed by its bucket";

    const auto empty = test::run(StatisticsChartQueries::trafficBuckets(
        db, QStringLiteral("no run"), DurationUnit::second, begin, begin.addSecs(60)));
    EXPECT_TRUE(empty.error.isEmpty());
    EXPECT_TRUE(empty.records.isEmpty());
}

TEST_F(StatisticsChartQueriesTest, RulesOfTheWindowMatchThePlainStatementsWithOrWithoutTheRuleIndex)
{
    const QString path = file(QStringLiteral("rules.db"));
    const QDateTime begin = chartUtc(kChartRun), end = begin.addSecs(7200);
    {
        test::StatisticsWriter writer(path, QStringLiteral("chart-rules-writer"));
        struct Row {
            const char* run;
            const char* rule;
            int at;
            bool finished;
            int download;
        };
        // Inside the window, rule a has 100 + 200 + 50 = 350 from finished rows and 999 from an
        // open sample, so a read that counts open rows shows at once. The row at 3700 s still lies
        // within the 7200 s; three days do not.
        const Row rows[] = {
            {"", "a => route(proxy)", 10, true, 100},
            {"", "a => route(proxy)", 15, false, 999},
            {"", "a => route(proxy)", 20, true, 200},
            {"", "a => route(proxy)", 3700, true, 50},
            {"", "b => route(direct)", 30, false, 7},                       // only open: listed, never summed
            {"", "c => reject", 3 * 86400, true, 5},                        // outside the window
            {"", "", 40, true, 1},                                          // no rule
            {"2026-03-01 00:00:00.000", "d => route(proxy)", 50, true, 3},  // another run
        };
        writer.begin();
        for (const Row& r : rows) {
            const QString at = chartAt(r.at);
            QVariantMap record{{"core_start", *r.run ? QString::fromLatin1(r.run) : kChartRun},
                               {"persist", at},
                               {"begin", at},
                               {"rule0", QString::fromLatin1(r.rule)},
                               {"download", r.download},
                               {"upload", 1}};
            if (r.finished)
                record.insert(QStringLiteral("end"), at);
            writer.insert(record);
        }
        writer.commit();
    }
    QString error;
    std::shared_ptr<StatisticsDatabase> rules = test::run(StatisticsDatabase::open(path, &error));
    ASSERT_TRUE(rules) << error.toStdString();
    // The stores of older cores: first without the index of finished connections by rule, then
    // without the rule index either; the plain statements answer.
    for (const char* dropped : {"", "DROP INDEX records_rule_sums", "DROP INDEX records_rules"}) {
        // The drops add up: the store stays the same through the loop, so the last pass runs
        // without both indexes. The first pass, with an empty text, drops nothing.
        if (*dropped) {
            // execute() answers with an error text, empty on success. SQLite fails a plain DROP
            // INDEX on a missing index, so this also proves that the index was there.
            ASSERT_EQ(test::run(rules->execute(QLatin1String(dropped), {})), QString());
        }
        for (DurationUnit unit :
             {DurationUnit::second, DurationUnit::minute, DurationUnit::hour, DurationUnit::day}) {
            SCOPED_TRACE(
                QStringLiteral("unit %1, %2").arg(int(unit)).arg(QLatin1String(dropped)).toStdString());
            const auto format = StatisticsRecordsQueryFormat::getByUnit(unit, begin, end);
            const auto listed = test::run(StatisticsChartQueries::ruleList(rules, kChartRun, format));
            ASSERT_TRUE(listed.error.isEmpty()) << listed.error.toStdString();
            QStringList names = listed.records;
            names.sort();
            // Rule b is known only from its open sample and still belongs in the list; the other
            // run's rule, the one outside the window and the empty rule do not.
            EXPECT_EQ(names, (QStringList{"a => route(proxy)", "b => route(direct)"}));

            const auto buckets = test::run(StatisticsChartQueries::ruleBuckets(rules, kChartRun, format));
            ASSERT_TRUE(buckets.error.isEmpty()) << buckets.error.toStdString();
            ASSERT_EQ(buckets.records.size(), 1) << "only rule a has finished connections";
            EXPECT_EQ(buckets.records[0].first, QStringLiteral("a => route(proxy)"));
            const auto plain = test::run(rules->ruleBuckets(kChartRun, format, buckets.records[0].first));
            ASSERT_TRUE(plain.error.isEmpty()) << plain.error.toStdString();
            const auto& read = buckets.records[0].second;
            ASSERT_EQ(read.size(), plain.records.size());
            // The sum is the same at each unit, since only the split changes. By minutes, 10 s and
            // 20 s fall in 22:59 with 300, and 3700 s falls in 00:01 with 50; together 350.
            double sum = 0;
            for (qsizetype i = 0; i < read.size(); ++i) {
                EXPECT_EQ(*read[i].persist, *plain.records[i].persist) << "bucket " << i;
                EXPECT_EQ(read[i].download, plain.records[i].download) << "bucket " << i;
                sum += read[i].download;
            }
            EXPECT_EQ(sum, 350) << "the open sample's 999 is not counted";
        }
    }
}

namespace {

// A bucket read as text: its time and values, so two reads compare whole.
template <typename Record, typename Values>
QStringList bucketTexts(const StatisticsRecordsResult<Record>& read, Values values)
{
    QStringList texts;
    for (const Record& r : read.records) {
        // The time keeps its milliseconds, so a bucket that took another record of the same minute
        // differs in the text.
        QStringList parts{r.persist ? r.persist->toUTC().toString(Qt::ISODateWithMs)
                                    : QStringLiteral("none")};
        for (double v : values(r))
            parts << QString::number(v, 'f', 0);
        texts << parts.join(QLatin1Char(','));
    }
    // The error goes in as an entry of its own, so a failed read never equals an empty one.
    if (!read.error.isEmpty())
        texts << QStringLiteral("error: ") + read.error;
    return texts;
}

// The minute buckets of the three pages read from one run.
QStringList minuteBuckets(const std::shared_ptr<StatisticsDatabase>& db, const QString& run,
                          const QDateTime& begin, const QDateTime& end)
{
    const auto traffic =
        test::run(StatisticsChartQueries::trafficBuckets(db, run, DurationUnit::minute, begin, end));
    const auto goroutines =
        test::run(StatisticsChartQueries::goroutineBuckets(db, run, DurationUnit::minute, begin, end));
    const auto memory =
        test::run(StatisticsChartQueries::memoryBuckets(db, run, DurationUnit::minute, begin, end));
    return bucketTexts(traffic,
                       [](const StatistcsRecordsTranffic& r) {
                           return QList<double>{r.totalUpload, r.totalDownload, r.totalUploadDirect,
                                                r.totalDownloadDirect};
                       }) +
           bucketTexts(goroutines,
                       [](const StatistcsRecordsGoRoutines& r) { return QList<double>{r.goroutines}; }) +
           bucketTexts(memory, [](const StatistcsRecordsMemory& r) { return QList<double>{r.memory}; });
}

}  // namespace

// The minutes that the core keeps give each page the very buckets the walk over the records gives,
// at the window's edges too; a run without kept minutes is walked.
TEST_F(StatisticsChartQueriesTest, KeptMinutesGiveTheBucketsOfTheWalk)
{
    const QString path = file(QStringLiteral("minutes.db"));
    // Across the change to summer time in central Europe (01:00 UTC).
    const QString run = QStringLiteral("2026-03-29 00:58:30.250"),
                  older = QStringLiteral("2026-03-29 00:00:00.000");
    const QDateTime start = chartUtc(run);
    const auto at = [&](qint64 ms) { return statisticsBoundTime(start.addMSecs(ms)); };
    {
        test::StatisticsWriter writer(path, QStringLiteral("chart-minutes-writer"));
        writer.begin();
        // Rises with each row in writing order, over both runs. Each row thus has its own totals,
        // and a bucket that took the wrong row of its minute shows.
        int n = 0;
        const auto record = [&](const QString& coreStart, const QString& persist, const char* method = "") {
            ++n;
            writer.insert({{"core_start", coreStart},
                           {"persist", persist},
                           {"method", QString::fromLatin1(method)},
                           {"total_upload", n},
                           {"total_download", 10 * n},
                           {"total_upload_direct", 100 * n},
                           {"total_download_direct", 1000 * n},
                           {"goroutines", n % 7},
                           {"memory", 5000 + n}});
        };
        record(run, run, "core:start");
        // Offsets in ms from the start (00:58:30.250): several records a minute, one exactly at a
        // minute's start, two at one time (the first written stands), minutes without records, and
        // a month on.
        for (qint64 ms : {10000LL, 29750LL, 29750LL, 40000LL, 79749LL, 89750LL, 209750LL, 3600000LL,
                          30LL * 86400000 - 5000, 30LL * 86400000 + 60000})
            record(run, at(ms), ms % 2 ? "track:idle" : "");
        // Written after later samples, earlier in their minutes: a connection's closing.
        record(run, at(5000));
        record(run, at(79000));
        // Another run with records in the same minutes.
        record(older, older, "core:start");
        for (qint64 ms : {0LL, 15000LL, 29749LL, 89000LL})
            record(older, at(ms));
        writer.commit();
    }
    QString error;
    std::shared_ptr<StatisticsDatabase> db = test::run(StatisticsDatabase::open(path, &error));
    ASSERT_TRUE(db) << error.toStdString();

    // The edges are set against single records. 29750 ms is 00:59:00.000, so a begin at 30000 ms
    // cuts off that minute's first record and the one at 40000 ms has to stand for it; an end at
    // 89749 ms stops 1 ms before the record of 01:00:00.000.
    const struct {
        const char* name;
        QDateTime begin, end;
    } windows[] = {
        {"the whole run, up to its 30 days", start, start.addDays(31)},
        {"from within a minute, past its first record", start.addMSecs(30000), start.addDays(2)},
        {"from a record's own time", start.addMSecs(79749), start.addDays(2)},
        {"up to within a minute, past its first record", start, start.addMSecs(79749)},
        {"up to within a minute, before its first record", start, start.addMSecs(89749)},
        {"within one minute", start.addMSecs(29760), start.addMSecs(79740)},
        {"after the run", start.addDays(40), start.addDays(41)},
    };
    struct Read {
        QString run;
        QStringList buckets;
    };
    // Read while the store has no kept minutes yet, so these are the walk's answers. The entries
    // follow the order of `windows`, as the second reading uses one index for both.
    QList<std::pair<const char*, QList<Read>>> walked;
    for (const auto& w : windows)
        walked.append({w.name,
                       {{run, minuteBuckets(db, run, w.begin, w.end)},
                        {older, minuteBuckets(db, older, w.begin, w.end)}}});
    // The minutes are 00:58, 00:59, 01:00, 01:02 and 01:58 of the first day and 00:58 thirty days
    // on; the record 60 s past the 30 days is not among them.
    ASSERT_EQ(walked[0].second[0].buckets.size(), 3 * 6) << "six minutes, the last within the 30 days";

    {
        // Only `run` gets kept minutes. The store stays open meanwhile and has to pick up the new
        // rows without being opened again.
        test::StatisticsWriter writer(path, QStringLiteral("chart-minutes-keeper"));
        ASSERT_TRUE(writer.keepMinuteSamples(run));
    }
    for (qsizetype i = 0; i < walked.size(); ++i) {
        SCOPED_TRACE(walked[i].first);
        for (const Read& read : walked[i].second)
            EXPECT_EQ(minuteBuckets(db, read.run, windows[i].begin, windows[i].end), read.buckets)
                << (read.run == run ? "kept minutes" : "a run without kept minutes");
    }
    // The kept minutes are what the pages read.
    ASSERT_EQ(test::run(db->execute(QStringLiteral("UPDATE minute_samples SET memory = 7 WHERE persist = ?"),
                                    {at(89750)})),
              QString());
    // Only the kept row was changed; the record of that time still holds 5007 (n = 7). A 7 here
    // therefore comes from the kept minutes and not from a walk.
    const auto memory = test::run(
        StatisticsChartQueries::memoryBuckets(db, run, DurationUnit::minute, start, start.addDays(1)));
    ASSERT_GE(memory.records.size(), 3);
    EXPECT_EQ(memory.records[2].memory, 7) << "the minute from 01:00";
}

TEST(StatisticsChartAxisTest, RangesAndPositions)
{
    const QDateTime begin(QDate(2026, 5, 1), QTime(8, 30, 20, 500));
    // Seconds stop at 86400 for a window of three days, yet a window of 24.5 hours keeps its full
    // 88200. Minutes stop at 43200, which is 30 days. A rest is dropped: 150 s are 2 minutes.
    const struct {
        DurationUnit unit;
        qint64 windowSeconds;
        qint64 maxX;
    } cases[] = {
        {DurationUnit::second, 3 * 86400, 86400},
        {DurationUnit::second, 24 * 3600 + 1800, 88200},
        {DurationUnit::second, 90, 90},
        {DurationUnit::minute, 40 * 86400, 43200},
        {DurationUnit::minute, 30 * 86400, 43200},
        {DurationUnit::minute, 150, 2},
        {DurationUnit::hour, 5 * 3600, 5},
        {DurationUnit::day, 3 * 86400, 3},
        {DurationUnit::second, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(int(c.unit)).arg(c.windowSeconds).toStdString());
        EXPECT_EQ(StatisticsChartAxis::maxX(c.unit, begin, begin.addSecs(c.windowSeconds)), c.maxX);
    }
    // A bucket's position and the time shown for it name the same bucket, though the begin is not on
    // a unit's start.
    const QDateTime bucket(QDate(2026, 5, 1), QTime(8, 32));
    // From 08:30:20.500 to 08:32 only one whole minute passes. The position is counted from the
    // begin's own minute, 08:30, which gives 2, and timeAt leads back to 08:32.
    EXPECT_EQ(StatisticsChartAxis::position(DurationUnit::minute, begin, bucket), 2);
    EXPECT_EQ(StatisticsChartAxis::timeAt(DurationUnit::minute, begin, 2), bucket);
    EXPECT_EQ(StatisticsChartAxis::position(DurationUnit::second, begin,
                                            QDateTime(QDate(2026, 5, 1), QTime(8, 30, 20))),
              0);
    // Calendar days count: only 39.5 hours lie between, but May 3 is two dates after May 1.
    EXPECT_EQ(
        StatisticsChartAxis::position(DurationUnit::day, begin, QDateTime(QDate(2026, 5, 3), QTime(0, 0))),
        2);
}

TEST(StatisticsChartAxisTest, ReductionKeepsPeaksWithinTheColumns)
{
    // A sawtooth of 0 to 99 with one high and one low point far outside it, which a reduction by
    // averaging or by skipping points would lose.
    QList<QPointF> points;
    for (int i = 0; i < 43200; ++i)
        points.append(QPointF(i, i == 20000 ? 1e9 : (i == 30000 ? -5 : i % 100)));
    const QList<QPointF> reduced = reduceChartPoints(points, 43200, 400);
    // 400 columns of 43200 / 400 = 108 points each may keep four points apiece, 1600 in all.
    EXPECT_LE(reduced.size(), 4 * 400);
    EXPECT_TRUE(std::is_sorted(reduced.begin(), reduced.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    EXPECT_TRUE(reduced.contains(QPointF(20000, 1e9))) << "a peak survives";
    EXPECT_TRUE(reduced.contains(QPointF(30000, -5))) << "a dip survives";
    EXPECT_EQ(reduced.first(), points.first());
    EXPECT_EQ(reduced.last(), points.last());
    const QList<QPointF> few{{0, 1}, {5, 2}};
    EXPECT_EQ(reduceChartPoints(few, 10, 400), few) << "fewer points than columns stay as they are";
}
