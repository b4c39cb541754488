/*
 * Checks how log lines are worded and how they reach app.log in a temporary folder. The Printer
 * cases compare text directly, while the LogTest cases send lines through Log and read the file
 * back. These fix the clock and call Log::resetForTest, with true for a release build, before the
 * file is opened. Writing is finished by the event loop, so a test must wait, as a rule until the
 * output is idle, before it reads the file.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "foundation/clock.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/log.h"
#include "support/temp_profile_dir.h"
#include "support/wait.h"

namespace {

// Pairs a UTC instant with a zone offset, so the expected text does not depend on the zone of the
// machine.
LocalTime logAt(qint64 utcUsec, int offsetSeconds)
{
    LocalTime t;
    t.usecSinceEpoch = utcUsec;
    t.offsetSeconds = offsetSeconds;
    return t;
}

// 2026-06-08 01:05:07.123456 UTC
constexpr qint64 kUtc = 1780880707123456LL;

TEST(Printer, TimeTextHasTheZoneInWholeHoursAndMicrosecondsOnlyWhenSet)
{
    struct Case {
        qint64 usec;
        int offset;
        const char* expected;
    };
    // The offset is cut to whole hours towards zero, but the clock time moves by all of it: 5 h 30
    // min turns 01:05 into 06:35 under "+05", and minus 3 h 30 min gives 21:35 of the day before
    // under "-03". Milliseconds always have three digits. The microsecond part goes only when it
    // is zero: taking 450 from 123456 leaves 123006, which is printed in full, while taking 456
    // leaves just 123.
    const Case cases[] = {
        {kUtc, 8 * 3600, "+08  2026-06-08 09:05:07.123456"},
        {kUtc, 0, "+00  2026-06-08 01:05:07.123456"},
        {kUtc, -5 * 3600, "-05  2026-06-07 20:05:07.123456"},
        {kUtc, 5 * 3600 + 1800, "+05  2026-06-08 06:35:07.123456"},
        {kUtc, -(3 * 3600 + 1800), "-03  2026-06-07 21:35:07.123456"},
        {kUtc, 14 * 3600, "+14  2026-06-08 15:05:07.123456"},
        {kUtc - 456, 8 * 3600, "+08  2026-06-08 09:05:07.123"},
        {kUtc - 123456, 8 * 3600, "+08  2026-06-08 09:05:07.000"},
        {kUtc - 450, 8 * 3600, "+08  2026-06-08 09:05:07.123006"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Printer::timeText(logAt(c.usec, c.offset)), QString(c.expected)) << c.expected;
}

TEST(Printer, LineIsTimeLevelMessageBlankAndLineBreak)
{
    // The printer returns the pieces of a line, and joining them with blanks gives the blank that
    // stands before the line break.
    const QStringList texts =
        Printer().log(LogEvent{LogLevel::warning, "memoryPressure", logAt(kUtc, 8 * 3600)});
    EXPECT_EQ(texts.join(' '), QString("+08  2026-06-08 09:05:07.123456 WARNING memoryPressure \n"));

    // The trace and fatal levels have no word of their own and print as UNKNOWN.
    const std::pair<LogLevel, const char*> words[] = {
        {LogLevel::debug, "DEBUG"}, {LogLevel::info, "INFO"},     {LogLevel::warning, "WARNING"},
        {LogLevel::error, "ERROR"}, {LogLevel::trace, "UNKNOWN"}, {LogLevel::fatal, "UNKNOWN"}};
    for (const auto& [level, word] : words)
        EXPECT_EQ(Printer::levelWord(level), QString(word));
}

class LogTest : public test::TempProfileDir {
protected:
    // With the clock fixed, each line has the same time text and whole files can be compared byte
    // for byte.
    void SetUp() override
    {
        TempProfileDir::SetUp();
        Clock::setSource([] { return logAt(kUtc, 8 * 3600); });
    }
    void TearDown() override
    {
        Clock::reset();
        TempProfileDir::TearDown();
    }
    // Both conditions are needed: the queue can be empty while the last write still runs.
    static bool idle() { return !Log::output().busy() && Log::output().queued() == 0; }
    static QString lineOf(const char* level, const QString& message)
    {
        return QString("+08  2026-06-08 09:05:07.123456 %1 %2 \n").arg(level, message);
    }
};

TEST_F(LogTest, ReleaseBuildsKeepWarningsOnly)
{
    // The build kind is passed in, so both behaviours are tested in one binary.
    Log::resetForTest(true);
    ASSERT_EQ(Log::init(), std::nullopt);
    Log::d("debug line");
    Log::i("info line");
    Log::w("warning line");
    ASSERT_TRUE(test::waitUntil(idle));
    EXPECT_EQ(QString::fromUtf8(readFile("app.log")), lineOf("WARNING", "warning line"));
    EXPECT_TRUE(test::isOwnerOnly(file("app.log")));
}

TEST_F(LogTest, OtherBuildsKeepEveryLineAndAppendToTheFile)
{
    Log::resetForTest(false);
    writeFile("app.log", "earlier run\n");
    ASSERT_EQ(Log::init(), std::nullopt);
    Log::d("a");
    // A line break inside a message is written as it is, so one log call can take up several lines
    // of the file.
    Log::i("two\nlines");
    ASSERT_TRUE(test::waitUntil(idle));
    EXPECT_EQ(QString::fromUtf8(readFile("app.log")),
              "earlier run\n" + lineOf("DEBUG", "a") + lineOf("INFO", "two\nlines"));
}

TEST_F(LogTest, ABurstDuringAWriteKeepsTheFirstHundredAndCountsTheRest)
{
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    Log::w("first");
    // The first line is being written and the event loop does not run during the loop below, so
    // none of the 150 lines can leave the queue early. The first 100, burst 0 to 99, wait and the
    // other 50 are only counted.
    ASSERT_TRUE(Log::output().busy());
    for (int i = 0; i < 150; ++i)
        Log::w(QString("burst %1").arg(i));
    EXPECT_EQ(Log::output().queued(), FileLogOutput::kMaxQueue);
    ASSERT_TRUE(test::waitUntil(idle, 5000));

    const QString text = QString::fromUtf8(readFile("app.log"));
    // One first line, 100 queued lines and one line with the dropped count make 102 line breaks.
    EXPECT_EQ(text.count('\n'), 102);
    EXPECT_TRUE(text.startsWith(lineOf("WARNING", "first")));
    EXPECT_TRUE(text.contains(lineOf("WARNING", "burst 99")));
    EXPECT_FALSE(text.contains("burst 100"));
    EXPECT_TRUE(text.endsWith(lineOf("WARNING", "log: 50 lines dropped (more than 100 waited)")));

    // Once counted, a quiet log says nothing more about it.
    Log::w("after");
    ASSERT_TRUE(test::waitUntil(idle, 5000));
    const QString later = QString::fromUtf8(readFile("app.log"));
    EXPECT_TRUE(later.endsWith(lineOf("WARNING", "after")));
    EXPECT_EQ(later.count(QStringLiteral("lines dropped")), 1);
}

TEST_F(LogTest, AFileAboveTheLimitIsOverwrittenFromTheStart)
{
    Log::resetForTest(false);
    // One byte more than the limit of 102400, the smallest size that makes writing start over.
    writeFile("app.log", QByteArray(102401, 'x'));
    ASSERT_EQ(Log::init(), std::nullopt);
    Log::w("wraps");
    ASSERT_TRUE(test::waitUntil(idle));
    const QByteArray bytes = readFile("app.log");
    const QByteArray line = lineOf("WARNING", "wraps").toUtf8();
    // The new line replaces bytes at the start and the file is not cut, so the size stays the same
    // and the old text follows right after the line.
    EXPECT_EQ(bytes.size(), 102401);
    EXPECT_TRUE(bytes.startsWith(line));
    EXPECT_EQ(bytes.mid(line.size()), QByteArray(102401 - line.size(), 'x'));

    // Exactly at the limit the file still grows.
    Log::resetForTest(false);
    writeFile("app.log", QByteArray(102400, 'y'));
    ASSERT_EQ(Log::init(), std::nullopt);
    Log::w("grows");
    ASSERT_TRUE(test::waitUntil(idle));
    EXPECT_EQ(readFile("app.log"), QByteArray(102400, 'y') + lineOf("WARNING", "grows").toUtf8());
}

TEST_F(LogTest, AFileEmptiedFromOutsideIsWrittenFromOffsetZero)
{
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    Log::w("before");
    ASSERT_TRUE(test::waitUntil(idle));
    // Cuts the file while the log has it open. Writing on at the old offset would leave a gap of
    // zero bytes before the next line, which the comparison of the whole file would show.
    ASSERT_TRUE(QFile::resize(file("app.log"), 0));
    Log::w("after");
    ASSERT_TRUE(test::waitUntil(idle));
    EXPECT_EQ(QString::fromUtf8(readFile("app.log")), lineOf("WARNING", "after"));
}

TEST_F(LogTest, ReleaseStartRemovesLargeLogFilesOfTheProfileFolder)
{
    const qint64 mib = 1024 * 1024;
    // Only the first entry meets all conditions: it is over the size limit, ends in .log and lies
    // directly in the folder. Each of the others misses exactly one of them.
    const std::pair<const char*, qint64> files[] = {{"service_core.log", 11 * mib},
                                                    {"small.log", 9 * mib},
                                                    {"big.txt", 11 * mib},
                                                    {"sub/deep.log", 11 * mib}};
    for (const auto& [name, size] : files) {
        writeFile(name, "");
        // Sets the size without writing the content.
        ASSERT_TRUE(QFile::resize(file(name), size));
    }
    Log::resetForTest(true);
    ASSERT_EQ(Log::init(), std::nullopt);
    // The file is still there when init returns, because the removal happens later; hence the wait
    // on the next line.
    EXPECT_TRUE(QFile::exists(file("service_core.log")));
    ASSERT_TRUE(test::waitUntil([&] { return !QFile::exists(file("service_core.log")); }, 5000));
    EXPECT_TRUE(QFile::exists(file("small.log")));
    EXPECT_TRUE(QFile::exists(file("big.txt")));
    EXPECT_TRUE(QFile::exists(file("sub/deep.log")));
}

TEST_F(LogTest, AFullDiskStopsTheLogAndRaisesTheAlertOnce)
{
    // /dev/full is a Linux device that fails each write with "no space left", which stands in for
    // a full disk.
    if (!QFileInfo::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this machine";
    int alerts = 0;
    ErrorReporterUtils::setNoSpaceAlertForTest([&] { ++alerts; });
    // The link makes the log open the device under its usual file name.
    ASSERT_TRUE(QFile::link("/dev/full", file("app.log")));
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    Log::w("does not fit");
    ASSERT_TRUE(test::waitUntil([] { return Log::output().stopped(); }));
    EXPECT_EQ(alerts, 1);
    Log::w("dropped");
    // A stopped log takes no more lines: this one is neither queued nor written, so no second
    // alert can come from it.
    EXPECT_EQ(Log::output().queued(), 0);
    EXPECT_FALSE(Log::output().busy());
    EXPECT_EQ(alerts, 1);
}

TEST_F(LogTest, LinesBeforeTheOpeningAndAfterUninitAreDropped)
{
    Log::resetForTest(false);
    // The first line of a run only starts the opening.
    Log::w("too early");
    ASSERT_TRUE(test::waitUntil([] { return Log::output().isOpen(); }));
    Log::w("kept");
    ASSERT_TRUE(test::waitUntil(idle));
    EXPECT_EQ(QString::fromUtf8(readFile("app.log")), lineOf("WARNING", "kept"));

    Log::uninit();
    // Lines after uninit do not open the file again, unlike the first line of a run.
    Log::w("after uninit");
    test::spin(20);
    EXPECT_EQ(QString::fromUtf8(readFile("app.log")), lineOf("WARNING", "kept"));
}

TEST_F(LogTest, ALineFromAWorkerThreadIsWrittenByTheEventLoop)
{
    Log::resetForTest(false);
    ASSERT_EQ(Log::init(), std::nullopt);
    QThread* worker = QThread::create([] { Log::w("from worker"); });
    worker->start();
    // Waiting here blocks the main thread, so its event loop cannot write the line before the
    // worker has ended. The line has to outlive the thread that logged it.
    ASSERT_TRUE(worker->wait(5000));
    delete worker;
    ASSERT_TRUE(test::waitUntil([&] { return readFile("app.log").contains("from worker"); }));
}

TEST_F(LogTest, AFileThatCannotBeOpenedFailsInit)
{
    Log::resetForTest(false);
    writeFile("app.log/blocker", "");  // a folder in the file's place
    EXPECT_TRUE(Log::init().has_value());
    // After a failed init, lines are dropped and do not pile up in the queue.
    Log::w("nowhere");
    EXPECT_EQ(Log::output().queued(), 0);
}

}  // namespace
