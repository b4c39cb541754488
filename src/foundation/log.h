#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "foundation/clock.h"

class QFile;

// Level order decides what a filter lets through.
enum class LogLevel { all, trace, debug, info, warning, error, fatal, off };

struct LogEvent {
    LogLevel level = LogLevel::debug;
    QString message;
    LocalTime time;
};

// The texts the printer made of one event.
struct OutputEvent {
    QStringList lines;
};

class DevelopmentFilter {
public:
    explicit DevelopmentFilter(LogLevel minimum) : minimum_(minimum) {}
    // Release builds keep warnings and above; other builds keep everything.
    static LogLevel minimumFor(bool release) { return release ? LogLevel::warning : LogLevel::trace; }

    bool shouldLog(const LogEvent& event) const { return int(event.level) >= int(minimum_); }

private:
    LogLevel minimum_;
};

class Printer {
public:
    static QString levelWord(LogLevel level);
    // "+08  2026-06-08 09:05:07.123456": the zone offset in whole hours, two blanks, local time with
    // milliseconds and, when not zero, three more digits of microseconds.
    static QString timeText(const LocalTime& time);
    // The time, the level word, the message and the line break; joined with blanks they form a line.
    QStringList log(const LogEvent& event) const;
};

// The pause between two writes of the log, and the wait before a release start removes large logs.
struct FileLogDelays {
    int writeGapMs = 1000;
    int cleanUpMs = 1000;
};

// Appends lines to "app.log". A log call only queues (at most 100 waiting events; one line of the next
// write counts those turned away); the write runs later on the event loop, one at a time, and again one
// second after each batch.
class FileLogOutput {
public:
    static constexpr int kMaxQueue = 100;
    static constexpr qint64 kRewindAbove = 102400;
    static constexpr qint64 kCleanUpAbove = 10485760;
    // Tests shorten the pauses.
    static inline FileLogDelays delays;

    explicit FileLogOutput(bool release);
    ~FileLogOutput();

    // Opens the file once; later calls answer the first outcome. Absent on success.
    std::optional<QString> init();
    void output(const OutputEvent& event);
    void destroy();

    bool isOpen() const;
    bool stopped() const { return stopped_; }
    bool busy() const { return busy_; }
    int queued() const { return int(queue_.size()); }

private:
    void write();
    void finishWrite(const QByteArray& text);
    void cleanUpLargeLogs();

    QString file_;
    std::unique_ptr<QFile> handle_;
    bool release_;
    bool stopped_ = false;
    bool busy_ = false;
    QList<OutputEvent> queue_;
    int dropped_ = 0;  // lines a full queue turned away since the last write
    std::optional<std::optional<QString>> opened_;
    QObject context_;  // owns the timers, so none outlives the output
};

// The program's one log. Never throws; lines logged while the file is not open are dropped.
class Log {
public:
    // Opens "app.log" in the profile directory. Absent on success, else why it could not be opened.
    static std::optional<QString> init();
    static void d(const QString& message);
    static void i(const QString& message);
    static void w(const QString& message);
    static void uninit();

    static bool isReleaseBuild();

    // The output of this run (created on first use).
    static FileLogOutput& output();
    // Forgets the logger and its output, as at the start of a run.
    static void resetForTest(bool release = isReleaseBuild());

private:
    static void log(LogLevel level, const QString& message);
};
