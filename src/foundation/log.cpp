/*
 * Turns log calls into lines of one file without touching the disk inside the call. A call is
 * stamped with its time, passed through the level filter, formatted, and put in a queue that
 * belongs to the application's thread; calls from other threads are posted there first. Writing is
 * split in two: one step empties the queue into a single text, the next runs from a timer and puts
 * it on disk, with a busy flag keeping batches from overlapping. The first call made on the
 * application's thread also schedules the opening of the file, and until that succeeds the output
 * discards what it is given.
 */
#include "foundation/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <cstdlib>

#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/path_utils.h"

// ---- Printer

QString Printer::levelWord(LogLevel level)
{
    switch (level) {
        case LogLevel::debug:
            return QStringLiteral("DEBUG");
        case LogLevel::info:
            return QStringLiteral("INFO");
        case LogLevel::warning:
            return QStringLiteral("WARNING");
        case LogLevel::error:
            return QStringLiteral("ERROR");
        // Levels without a word of their own (all, trace, fatal, off) end here.
        default:
            return QStringLiteral("UNKNOWN");
    }
}

QString Printer::timeText(const LocalTime& time)
{
    // The sign is written separately and the division drops part hours, so 19800 seconds gives
    // "+05" and -12600 gives "-03".
    const int offset = time.offsetSeconds;
    QString text = QLatin1Char(offset >= 0 ? '+' : '-') +
                   QString::number(std::abs(offset) / 3600).rightJustified(2, QLatin1Char('0')) +
                   QStringLiteral("  ") + time.dateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Padding keeps the digits in place: 123 ms and 45 µs end in ".123045", while 0 µs leaves
    // ".123".
    if (const int micro = time.microsecondOfMillisecond())
        text += QString::number(micro).rightJustified(3, QLatin1Char('0'));
    return text;
}

QStringList Printer::log(const LogEvent& event) const
{
    return {timeText(event.time), levelWord(event.level), event.message, QStringLiteral("\n")};
}

// ---- FileLogOutput

FileLogOutput::FileLogOutput(bool release) : release_(release)
{
}

// Defined here because the header only forward-declares QFile, and destroying the unique_ptr needs
// the complete type.
FileLogOutput::~FileLogOutput() = default;

bool FileLogOutput::isOpen() const
{
    return handle_ && handle_->isOpen();
}

std::optional<QString> FileLogOutput::init()
{
    // The outer optional tells whether opening was tried, the inner one holds the error. A failure
    // is remembered too, so later calls do not try again.
    if (opened_)
        return *opened_;
    file_ = PathUtils::logFilePath();
    if (file_.isEmpty()) {
        opened_ = std::optional<QString>(QStringLiteral("open log failed: no profile directory"));
        return *opened_;
    }
    // Kept local until it is open and positioned, so isOpen() stays false after a failure.
    auto handle = std::make_unique<QFile>(file_);
    // Not Append: the writer moves the position itself, which append mode would ignore.
    if (!handle->open(QIODevice::ReadWrite, FileUtils::kOwnerOnly) ||
        (!handle->isSequential() && !handle->seek(handle->size()))) {
        opened_ = std::optional<QString>(FileUtils::ioErrorText(QStringLiteral("open"), *handle));
        file_.clear();
        return *opened_;
    }
    handle_ = std::move(handle);
    // An empty inner optional records success; std::nullopt here would mean "not tried yet".
    opened_ = std::optional<QString>();
    if (release_)
        QTimer::singleShot(delays.cleanUpMs, &context_, [this] { cleanUpLargeLogs(); });
    return *opened_;
}

void FileLogOutput::cleanUpLargeLogs()
{
    if (file_.isEmpty())
        return;
    const QString ownLog = QFileInfo(file_).absoluteFilePath();
    const QStringList logs =
        FileUtils::recursionFile(QFileInfo(file_).absolutePath(), {QStringLiteral(".log")}, false);
    for (const QString& path : logs) {
        const QFileInfo info(path);
        // The open log is skipped: removing it here would send every later line into a deleted file.
        if (info.absoluteFilePath() == ownLog)
            continue;
        // Strictly above the limit: a log of exactly 10485760 bytes stays.
        if (info.size() > kCleanUpAbove)
            QFile::remove(path);
    }
}

void FileLogOutput::output(const OutputEvent& event)
{
    if (!isOpen() || stopped_)
        return;
    // A full queue keeps its older lines and turns the new one away. With an open, idle log, 150
    // lines logged in one turn split up so: the first goes straight into a batch, the next 100
    // wait, and 49 are counted as dropped.
    if (queue_.size() < kMaxQueue)
        queue_.append(event);
    else
        ++dropped_;
    write();
}

void FileLogOutput::write()
{
    if (!isOpen() || stopped_ || busy_ || queue_.isEmpty())
        return;
    busy_ = true;
    QString text;
    for (const OutputEvent& e : std::as_const(queue_))
        text += e.lines.join(QLatin1Char(' '));
    // Emptied before the text reaches the disk, so lines logged meanwhile gather for the next
    // batch.
    queue_.clear();
    // Lines lost to a burst are at least counted where they would have stood.
    if (dropped_ > 0) {
        const LogEvent note{
            LogLevel::warning,
            QStringLiteral("log: %1 lines dropped (more than %2 waited)").arg(dropped_).arg(kMaxQueue),
            Clock::now()};
        text += Printer().log(note).join(QLatin1Char(' '));
        dropped_ = 0;
    }
    // The disk is touched on a later turn of the event loop, never inside the log call.
    QTimer::singleShot(0, &context_, [this, bytes = text.toUtf8()] { finishWrite(bytes); });
}

void FileLogOutput::finishWrite(const QByteArray& text)
{
    QString error;
    if (!isOpen()) {
        error = QStringLiteral("write log failed: the log is closed");
    } else {
        bool ok = true;
        // If something else shortened the file, the old position lies past its end; moving back to
        // the end avoids a gap before the new text.
        const qint64 length = handle_->isSequential() ? 0 : handle_->size();
        if (handle_->isSequential())
            ;  // a device has no position to move
        else if (length > kRewindAbove)
            ok = handle_->seek(0);
        else if (handle_->pos() > length)
            ok = handle_->seek(length);
        // QFile buffers, so a disk error may only show at the flush; without it the write could
        // seem to have succeeded.
        if (ok)
            ok = handle_->write(text) == text.size() && handle_->flush();
        if (!ok)
            error = FileUtils::ioErrorText(QStringLiteral("write"), *handle_);
    }
    // Once set, stopped_ makes output() and write() return at once. Otherwise logging goes on with
    // the next batch; the failed one is not queued again.
    if (!error.isEmpty() && !stopped_)
        stopped_ = ErrorReporterUtils::tryReportNoSpace(error);
    // Cleared on the error path as well, or no later batch could start. The timer then picks up
    // lines queued while busy; a line arriving during the pause starts its own write without
    // waiting for it.
    busy_ = false;
    QTimer::singleShot(delays.writeGapMs, &context_, [this] { write(); });
}

// A batch still waiting for its timer finds the file closed and is not written. opened_ stays set,
// so a later init() answers the first outcome and does not reopen.
void FileLogOutput::destroy()
{
    queue_.clear();
    dropped_ = 0;
    if (handle_)
        handle_->close();
    handle_.reset();
    file_.clear();
}

// ---- Log

namespace {

struct Logger {
    explicit Logger(bool release) : filter(DevelopmentFilter::minimumFor(release)), output(release) {}
    DevelopmentFilter filter;
    Printer printer;
    FileLogOutput output;
};

struct LogState {
    std::unique_ptr<Logger> logger;
    bool release = Log::isReleaseBuild();
    bool opening = false;  // the first log call has asked for the file to be opened
    int generation = 0;    // a reset makes pending opening requests of the old logger void
};

// There is no lock here, so log() sends worker threads away before it reaches this state.
LogState& logState()
{
    static LogState s;
    return s;
}

Logger& logger()
{
    auto& s = logState();
    // The release flag is read only at creation; changing it later needs a new logger.
    if (!s.logger)
        s.logger = std::make_unique<Logger>(s.release);
    return *s.logger;
}

}  // namespace

bool Log::isReleaseBuild()
{
#ifdef ZELVIN_RELEASE_BUILD
    return true;
#else
    return false;
#endif
}

FileLogOutput& Log::output()
{
    return logger().output;
}

std::optional<QString> Log::init()
{
    try {
        return output().init();
    } catch (...) {
        return QStringLiteral("open log failed");
    }
}

void Log::uninit()
{
    // Tested directly because output() would create a logger just to close it.
    if (logState().logger)
        logState().logger->output.destroy();
}

void Log::d(const QString& message)
{
    log(LogLevel::debug, message);
}

void Log::i(const QString& message)
{
    log(LogLevel::info, message);
}

void Log::w(const QString& message)
{
    log(LogLevel::warning, message);
}

void Log::log(LogLevel level, const QString& message)
{
    try {
        auto* app = QCoreApplication::instance();
        // Stamped before any handover, so a worker's line carries the time of its call, not of its
        // turn in the event loop.
        const LogEvent event{level, message, Clock::now()};
        // The queue belongs to the event loop's thread; a line from a worker is handed over to it.
        if (app && QThread::currentThread() != app->thread()) {
            QMetaObject::invokeMethod(app, [event] {
                Logger& l = logger();
                if (l.filter.shouldLog(event))
                    l.output.output(OutputEvent{l.printer.log(event)});
            });
            return;
        }
        auto& s = logState();
        Logger& l = logger();
        // This comes before the filter, so even a line the filter rejects gets the file opened.
        // Without an application object the flag stays false and a later call can still ask.
        if (!s.opening && app) {
            // The first line of a run starts opening the file without waiting for it; that line and
            // any before the opening completes are dropped.
            s.opening = true;
            QTimer::singleShot(0, app, [generation = s.generation] {
                if (generation == logState().generation)
                    Log::init();
            });
        }
        if (l.filter.shouldLog(event))
            l.output.output(OutputEvent{l.printer.log(event)});
    } catch (...) {
    }
}

void Log::resetForTest(bool release)
{
    auto& s = logState();
    // Destroying the logger also destroys the timers' context object, so its pending writes never
    // run. The opening request hangs on the application instead and needs the generation: one
    // posted at 0 finds 1 after this and does nothing.
    s.logger.reset();
    s.release = release;
    s.opening = false;
    ++s.generation;
}
